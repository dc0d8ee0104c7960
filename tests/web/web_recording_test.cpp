// The page's recording download (GET /api/recording): refused without the run's token like
// every other route, and otherwise the line's traffic since quorvctl web started, in the
// format of --record: the header with the wall-clock start, one line per frame with the bytes
// that crossed the line, the end line. quorv-sim --replay takes the file, and a second page
// served from the replay gets the same answers.

#include <gtest/gtest.h>
#include <quorv/sim.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../cli/process.h"
#include "http_client.h"

namespace {

using namespace quorv::testing;
using namespace std::chrono_literals;

struct Answer {
    int status = -1;
    std::string head;  // the status line and the header fields
    std::string body;
};

Answer Exchange(int port, const std::string& request) {
    Answer a;
    const std::string reply = SendRequest(port, request);
    const auto end = reply.find("\r\n\r\n");
    if (StatusOfReply(reply) < 0 || end == std::string::npos) return a;
    a.status = StatusOfReply(reply);
    a.head = reply.substr(0, end);
    a.body = reply.substr(end + 4);
    return a;
}

// quorvctl web on a device, with requests as the page sends them.
class Page {
public:
    // options: more connection options before the command, e.g. --record FILE.
    explicit Page(const std::string& device, std::vector<std::string> options = {})
        : web_(Arguments(device, std::move(options))) {
        const std::string url = web_.ReadLine(10s);
        const std::string prefix = "http://127.0.0.1:";
        if (url.rfind(prefix, 0) == 0) {
            port_ = std::stoi(url.substr(prefix.size()));
            token_ = url.substr(url.find("token=") + 6);
        }
        host_ = "127.0.0.1:" + std::to_string(port_);
    }
    ~Page() { End(); }
    // Ends quorvctl web as SIGTERM does; its exit status.
    int End() {
        if (!ended_) {
            web_.Signal(SIGTERM);
            status_ = web_.Wait(10s).exitCode;
            ended_ = true;
        }
        return status_;
    }
    bool Serving() const { return port_ > 0 && token_.size() == 32; }

    // headers: what the request carries besides Host, e.g. the token.
    Answer Request(const std::string& method, const std::string& target, const std::string& headers,
                   const std::string& form = "") const {
        return Exchange(port_, method + " " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + headers +
                                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                   std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
    }
    Answer Call(const std::string& method, const std::string& target, const std::string& form = "") const {
        return Request(method, target, "X-Quorv-Token: " + token_ + "\r\nOrigin: http://" + host_ + "\r\n", form);
    }
    const std::string& Token() const { return token_; }

private:
    static std::vector<std::string> Arguments(const std::string& device, std::vector<std::string> options) {
        std::vector<std::string> args{QUORVCTL_PROGRAM, "--device", device, "--timeout", "200"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"web", "--listen", "127.0.0.1:0"});
        return args;
    }
    Child web_;
    bool ended_ = false;
    int status_ = -1;
    int port_ = 0;
    std::string token_, host_;
};

// The bytes of a "bytes" field as the format escapes them; nullopt for an escape it does not use.
std::optional<std::string> Unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 'u':
                if (i + 4 >= text.size() || text.compare(i + 1, 2, "00") != 0) return std::nullopt;
                out += static_cast<char>(std::stoi(text.substr(i + 3, 2), nullptr, 16));
                i += 4;
                break;
            default: return std::nullopt;
        }
    }
    return out;
}

struct Event {
    long long tUs;
    std::string dir, bytes;
};

// The requests of one commissioning step: enable the drive, ask for its identity, disable it.
const std::vector<std::pair<std::string, std::string>> kSteps = {
    {"/api/action", "node=0&op=enable"},
    {"/api/identity?node=0", ""},
    {"/api/action", "node=0&op=disable"},
};

std::vector<std::string> RunSteps(const Page& page) {
    std::vector<std::string> answers;
    for (const auto& [target, form] : kSteps) {
        const Answer a = page.Call(form.empty() ? "GET" : "POST", target, form);
        EXPECT_EQ(a.status, 200) << target << ": " << a.body;
        answers.push_back(a.body);
    }
    return answers;
}

TEST(PageRecording, IsRefusedWithoutTheTokenAndReachesNoDrive) {
    quorv::sim::Simulator sim;
    Page page(sim.DevicePath());
    ASSERT_TRUE(page.Serving());
    for (const std::string& headers : {std::string(), std::string("X-Quorv-Token: 0123456789abcdef0123456789abcdef\r\n")}) {
        const Answer a = page.Request("GET", "/api/recording", headers);
        EXPECT_EQ(a.status, 403) << headers << a.body;
        EXPECT_EQ(a.body.find("quorv_recording"), std::string::npos);
    }
    EXPECT_EQ(page.Call("GET", "/api/recording").status, 200) << "the same request with the token";
    // The token in the address, as the page's own files carry it, is also accepted.
    EXPECT_EQ(page.Request("GET", "/api/recording?token=" + page.Token(), "").status, 200);
    EXPECT_TRUE(sim.ReceivedFrames().empty());
}

TEST(PageRecording, HoldsTheFramesOfTheLineInTheRecordingFormatAndReplays) {
    TempDir dir;
    const std::string file = dir.Path() + "/page.jsonl";
    std::vector<std::string> answers;
    {
        quorv::sim::Simulator sim;
        Page page(sim.DevicePath());
        ASSERT_TRUE(page.Serving());
        answers = RunSteps(page);
        const Answer a = page.Call("GET", "/api/recording");
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_TRUE(std::regex_search(a.head, std::regex(R"(Content-Disposition: attachment; filename="quorv-[0-9]{8}-[0-9]{6}\.jsonl")")))
            << a.head;
        const std::vector<std::string> lines = Lines(a.body);
        ASSERT_GE(lines.size(), 3u) << a.body;
        EXPECT_TRUE(std::regex_match(
            lines.front(),
            std::regex(R"(\{"quorv_recording":1,"started":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z","tool":"quorvctl [^"]+","argv":\[.*"web".*\],"source":"page","dropped":0\})")))
            << lines.front();
        const std::regex eventLine(
            R"re(\{"t_us":([0-9]+),"port":[0-9]+,"device":"([^"]*)","dir":"(sent|received)","bytes":"((?:[^"\\]|\\.)*)","call":null\})re");
        std::vector<Event> events;
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[i], m, eventLine)) << lines[i];
            EXPECT_EQ(m[2].str(), sim.DevicePath());
            const auto bytes = Unescaped(m[4].str());
            ASSERT_TRUE(bytes) << lines[i];
            events.push_back({std::stoll(m[1].str()), m[3].str(), *bytes});
        }
        std::smatch end;
        ASSERT_TRUE(std::regex_match(lines.back(), end, std::regex(R"(\{"t_us":([0-9]+),"end":"complete","events":([0-9]+)\})")))
            << lines.back();
        EXPECT_EQ(std::stoul(end[2].str()), events.size());

        // The frames sent are those the drive received, in order, each followed by its reply.
        std::vector<std::string> sent;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(events[i].tUs, events[i - 1].tUs);
            }
            EXPECT_EQ(events[i].dir, i % 2 == 0 ? "sent" : "received") << i;
            if (events[i].dir == "sent") sent.push_back(events[i].bytes);
        }
        EXPECT_EQ(sent, sim.ReceivedFrames());
        ASSERT_FALSE(sent.empty());
        bool identityReplied = false;
        for (const Event& e : events) identityReplied |= e.dir == "received" && e.bytes.find("1.07M") != std::string::npos;
        EXPECT_TRUE(identityReplied) << "the revision the drive gave is in the file";
        std::ofstream(file, std::ios::binary) << a.body;
    }

    // The file serves a line: the same steps from a page on the replay get the same answers,
    // every recorded frame matched (with --strict a frame that does not match ends quorv-sim).
    Child replay({QUORV_SIM_PROGRAM, "--replay", file, "--fast", "--strict"});
    const std::string device = replay.ReadLine(10s);
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;
    {
        Page page(device);
        ASSERT_TRUE(page.Serving());
        EXPECT_EQ(RunSteps(page), answers);
    }
    replay.Signal(SIGTERM);
    const ProcessResult ended = replay.Wait(10s);
    EXPECT_TRUE(std::regex_search(ended.err, std::regex(R"(replay: ([0-9]+) of \1 recorded frames matched)"))) << ended.err;
    EXPECT_NE(ended.err.find(", 0 mismatches"), std::string::npos) << ended.err;
}

// quorvctl --record FILE web: the page's traffic reaches FILE too (the page's queue takes the
// library's trace, and hands the frames on to the recorder).
TEST(PageRecording, RecordOptionWritesThePagesTrafficToItsFile) {
    TempDir dir;
    const std::string file = dir.Path() + "/web.jsonl";
    quorv::sim::Simulator sim;
    {
        Page page(sim.DevicePath(), {"--record", file});
        ASSERT_TRUE(page.Serving());
        RunSteps(page);
        EXPECT_EQ(page.End(), 0);
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::vector<std::string> lines = Lines(text.str());
    ASSERT_GE(lines.size(), 2u) << text.str();
    EXPECT_EQ(lines.front().rfind("{\"quorv_recording\":1,", 0), 0u) << lines.front();
    EXPECT_NE(lines.back().find("\"end\":\"complete\""), std::string::npos) << lines.back();
    std::vector<std::string> sent;
    const std::regex sentBytes(R"re("dir":"sent","bytes":"((?:[^"\\]|\\.)*)")re");
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, sentBytes)) sent.push_back(*Unescaped(m[1].str()));
    }
    EXPECT_EQ(sent, sim.ReceivedFrames()) << text.str();
    EXPECT_EQ(sent.size(), 4u) << "enable, model, revision, disable";
}

}  // namespace
