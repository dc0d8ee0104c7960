// quorvctl web refuses every request that does not come from its own page: no token, a wrong
// token, a Host that is not the listening address (DNS rebinding), a foreign or empty Origin, a
// Host or Origin named twice. A refused request reaches no drive: the simulator receives no
// frame. The same request with everything right does move the drive, so the refusals are the
// server's doing. Connections that bring no request cannot hold STOP back, and no value written
// from the page puts the checksum marker, "%", CR or a control byte into a command.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <quorv/sim.h>

#include <cctype>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../cli/process.h"
#include "http_client.h"

namespace {

using namespace quorv::testing;
using namespace std::chrono_literals;

// True when the server has closed the connection (an end or a reset) within the wait.
bool ClosedByServer(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// One HTTP/1.1 request as raw text (so that Host and Origin are exactly what the test says);
// gives the status code, or -1 when no answer came, and what follows the header in body.
int StatusOf(int port, const std::string& request, std::string* body = nullptr) {
    const std::string reply = SendRequest(port, request);
    if (body != nullptr) {
        const auto end = reply.find("\r\n\r\n");
        *body = end == std::string::npos ? "" : reply.substr(end + 4);
    }
    return StatusOfReply(reply);
}

// count connections to the loopback port that send nothing; fewer when one is refused.
std::vector<int> OpenConnections(int port, int count) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = ConnectToLoopback(port);
        if (fd < 0) break;
        fds.push_back(fd);
    }
    return fds;
}

class WebSafety : public ::testing::Test {
protected:
    explicit WebSafety(quorv::sim::Options line = {}) : sim_(line) {}

    void SetUp() override {
        web_ = std::make_unique<Child>(std::vector<std::string>{
            QUORVCTL_PROGRAM, "--device", sim_.DevicePath(), "web", "--listen", "127.0.0.1:0"});
        url_ = web_->ReadLine(10s);
        const std::string prefix = "http://127.0.0.1:";
        ASSERT_EQ(url_.rfind(prefix, 0), 0u) << "quorvctl web printed '" << url_ << "'";
        port_ = std::stoi(url_.substr(prefix.size()));
        token_ = url_.substr(url_.find("token=") + 6);
        ASSERT_EQ(token_.size(), 32u);
        host_ = "127.0.0.1:" + std::to_string(port_);
    }

    // A move request: a form POST, as a foreign page could send one without asking first.
    std::string Move(const std::string& headers) const {
        const std::string body = "node=0&mode=rel&amount=5000&velocity=1";
        return "POST /api/move HTTP/1.1\r\n" + headers +
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    // A request with everything right, as the page sends it.
    std::string Page(const std::string& method, const std::string& path, const std::string& form = "") const {
        return method + " " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\nX-Quorv-Token: " + token_ +
               "\r\nOrigin: http://" + host_ + "\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
               "Content-Length: " + std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form;
    }

    struct Entry {
        int id;
        std::string mnemonic, kind, index;
        bool writable;
    };
    // The parameter table as /api/info gives it.
    std::vector<Entry> Entries() const {
        std::string info;
        EXPECT_EQ(StatusOf(port_, Page("GET", "/api/info"), &info), 200);
        std::vector<Entry> out;
        auto field = [](const std::string& row, const std::string& name) {
            const auto at = row.find("\"" + name + "\":");
            if (at == std::string::npos) return std::string();
            const auto start = at + name.size() + 3;
            if (row[start] != '"') return row.substr(start, row.find_first_of(",}", start) - start);
            return row.substr(start + 1, row.find('"', start + 1) - start - 1);
        };
        for (std::size_t at = info.find("\"parameters\":"); (at = info.find("{\"id\":", at)) != std::string::npos; ++at) {
            const std::string row = info.substr(at, info.find('}', at) - at + 1);
            out.push_back({std::stoi(field(row, "id")), field(row, "mnemonic"), field(row, "kind"), field(row, "index"),
                           field(row, "write") != "null"});
        }
        return out;
    }

    // A text as a form field carries it: every byte but letters and digits as %XX.
    static std::string FormEncoded(const std::string& text) {
        std::string out;
        char hex[4];
        for (const char c : text) {
            if (std::isalnum(static_cast<unsigned char>(c))) {
                out += c;
            } else {
                std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
                out += hex;
            }
        }
        return out;
    }

    quorv::sim::Simulator sim_;
    std::unique_ptr<Child> web_;
    std::string url_, token_, host_;
    int port_ = 0;
};

TEST_F(WebSafety, RefusedRequestsReachNoDrive) {
    const std::string host = "Host: " + host_ + "\r\n";
    const std::string token = "X-Quorv-Token: " + token_ + "\r\n";
    std::string wrong = token_;
    wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
    const std::string origin = "Origin: http://" + host_ + "\r\n";
    const struct {
        const char* what;
        std::string request;
        int status;
    } refused[] = {
        {"no token", Move(host), 403},
        {"wrong token", Move(host + "X-Quorv-Token: " + wrong + "\r\n"), 403},
        {"a prefix of the token", Move(host + "X-Quorv-Token: " + token_.substr(0, 16) + "\r\n"), 403},
        {"foreign Host (DNS rebinding)", Move("Host: attacker.example:" + std::to_string(port_) + "\r\n" + token), 403},
        {"Host of another port", Move("Host: 127.0.0.1:" + std::to_string(port_ + 1) + "\r\n" + token), 403},
        {"no Host", Move(token), 403},
        {"Host without the port (not port 80)", Move("Host: 127.0.0.1\r\n" + token), 403},
        {"Origin without the port (not port 80)", Move(host + token + "Origin: http://127.0.0.1\r\n"), 403},
        {"Origin with a path", Move(host + token + "Origin: http://" + host_ + "/\r\n"), 403},
        {"foreign Origin", Move(host + token + "Origin: http://attacker.example\r\n"), 403},
        {"opaque Origin", Move(host + token + "Origin: null\r\n"), 403},
        {"empty Origin", Move(host + token + "Origin:\r\n"), 403},
        {"Origin of blanks", Move(host + token + "Origin:   \r\n"), 403},
        {"two Hosts, the right one first", Move(host + "Host: attacker.example\r\n" + token), 400},
        {"two Hosts, both right", Move(host + host + token), 400},
        {"two Origins, the right one first", Move(host + token + origin + "Origin: http://attacker.example\r\n"), 400},
        {"two Origins, the second empty", Move(host + token + origin + "Origin:\r\n"), 400},
        {"two tokens, the right one first", Move(host + token + "X-Quorv-Token: " + wrong + "\r\n"), 400},
        {"the page with a foreign Host",
         "GET /?token=" + token_ + " HTTP/1.1\r\nHost: attacker.example\r\nConnection: close\r\n\r\n", 403},
        {"the event stream without token",
         "GET /api/events?node=0 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 403},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(StatusOf(port_, r.request), r.status) << r.what;
    }
    EXPECT_EQ(sim_.ReceivedFrames().size(), 0u) << "a refused request reached the drive";
    EXPECT_EQ(sim_.Position(1), 0);

    // The same move with everything right moves the drive.
    std::string body;
    ASSERT_EQ(StatusOf(port_, Move(host + token + origin), &body), 200);
    EXPECT_EQ(body, R"({"ok":true})");
    ASSERT_TRUE(sim_.WaitForStop(1, 5s));
    EXPECT_EQ(sim_.Position(1), 5000);
}

// Every route of one node refuses a request whose node is not 0 to 32 (or is missing) with the
// same answer, before anything reaches the drive.
TEST_F(WebSafety, EveryRouteOfANodeRefusesANodeOutside0To32) {
    const struct {
        const char* method;
        const char* path;
        const char* rest;  // the route's other parameters
    } routes[] = {
        {"GET", "/api/events", ""},         {"POST", "/api/action", "op=stop"},
        {"POST", "/api/move", "mode=rel&amount=5000&velocity=1"}, {"POST", "/api/jog", "op=alive"},
        {"GET", "/api/parameters", ""},     {"GET", "/api/parameter", "id=0"},
        {"POST", "/api/parameter", "id=0&value=1"}, {"GET", "/api/identity", ""},
    };
    for (const auto& r : routes) {
        for (const std::string node : {"node=33&", "node=-1&", "node=x&", "node=&", ""}) {
            const std::string form = node + r.rest;
            const bool get = std::string_view(r.method) == "GET";
            std::string body;
            EXPECT_EQ(StatusOf(port_, Page(r.method, get ? std::string(r.path) + "?" + form : r.path,
                                           get ? "" : form),
                               &body),
                      400)
                << r.method << " " << r.path << " " << form;
            EXPECT_EQ(body, R"({"ok":false,"error":"node must be 0 to 32"})") << r.method << " " << r.path << " " << form;
        }
    }
    EXPECT_EQ(sim_.ReceivedFrames().size(), 0u) << "a refused request reached the drive";
}

// The overview's sweep takes a list of nodes 0 to 32, each once; any other list is refused
// before anything reaches the drive, and so is a scan that names a node outside 0 to 32.
TEST_F(WebSafety, TheOverviewAndTheScanRefuseNodesOutsideTheLine) {
    for (const char* nodes : {"", "33", "1,33", "1,,2", "1,1", "x", "1,", ",1", "-1", "1;2"}) {
        std::string body;
        EXPECT_EQ(StatusOf(port_, Page("GET", std::string("/api/overview?nodes=") + nodes), &body), 400) << nodes;
        EXPECT_NE(body.find("nodes must be a list of nodes 0 to 32"), std::string::npos) << nodes << ": " << body;
    }
    for (const std::string node : {"node=33", "node=-1", "node=x", "node="}) {
        EXPECT_EQ(StatusOf(port_, Page("POST", "/api/scan", node)), 400) << node;
    }
    EXPECT_EQ(sim_.ReceivedFrames().size(), 0u) << "a refused request reached the drive";
    // A list that is right is swept: node 0, the one drive, answers with its state.
    std::string body;
    EXPECT_EQ(StatusOf(port_, Page("GET", "/api/overview?nodes=0,5"), &body), 200);
    EXPECT_NE(body.find(R"({"node":0,"ok":true,"status":)"), std::string::npos) << body;
    EXPECT_NE(body.find(R"({"node":5,"ok":false,"error":"did not answer"})"), std::string::npos) << body;
}

TEST_F(WebSafety, PageAndFilesNeedTheToken) {
    const std::string host = "Host: " + host_ + "\r\nConnection: close\r\n\r\n";
    for (const char* path : {"/", "/app.js", "/style.css", "/chart.js", "/api/info"}) {
        EXPECT_EQ(StatusOf(port_, std::string("GET ") + path + " HTTP/1.1\r\n" + host), 403) << path;
        std::string body;
        EXPECT_EQ(StatusOf(port_, std::string("GET ") + path + "?token=" + token_ + " HTTP/1.1\r\n" + host, &body), 200)
            << path << ": " << body;
    }
}

// Connections that send nothing hold no thread of the server: STOP is answered at once beside
// 200 of them, and reaches the drive.
TEST_F(WebSafety, StopGetsThroughIdleConnections) {
    const std::vector<int> idle = OpenConnections(port_, 200);
    ASSERT_EQ(idle.size(), 200u) << "connection " << idle.size() << " was refused";
    std::string body;
    EXPECT_EQ(StatusOf(port_, Page("POST", "/api/action", "node=0&op=stop"), &body), 200);
    EXPECT_EQ(body, R"({"ok":true})");
    ASSERT_TRUE(sim_.WaitForFrames(1, 5s));
    EXPECT_EQ(sim_.ReceivedFrames().front().substr(0, 3), "ST{");
    for (const int fd : idle) close(fd);
}

// A connection that has not brought a complete request within the server's deadline is closed:
// one that sends nothing, and one that keeps sending a byte now and then of a request that
// would take half a minute.
TEST_F(WebSafety, ConnectionsWithoutARequestAreClosedAtTheDeadline) {
    const int silent = ConnectToLoopback(port_);
    const int trickling = ConnectToLoopback(port_);
    ASSERT_GE(silent, 0);
    ASSERT_GE(trickling, 0);
    const std::string request = Page("POST", "/api/action", "node=0&op=stop");
    std::size_t sent = 0;
    bool closed = false;
    const auto until = std::chrono::steady_clock::now() + 6s;
    while (!closed && sent < request.size() && std::chrono::steady_clock::now() < until) {
        if (send(trickling, request.data() + sent, 1, MSG_NOSIGNAL) == 1) ++sent;
        closed = ClosedByServer(trickling, 200ms);
    }
    EXPECT_TRUE(closed) << "the trickling connection was still open after " << sent << " bytes";
    EXPECT_TRUE(ClosedByServer(silent, 1s)) << "the silent connection was still open";
    EXPECT_EQ(sim_.ReceivedFrames().size(), 0u) << "the part of a request reached the drive";
    close(silent);
    close(trickling);
}

// Beyond the bound of connections from one client, the oldest that still waits for its request
// is closed to make room, so that the newest (a STOP) is served.
TEST_F(WebSafety, OldestWaitingConnectionsMakeRoomForNewOnes) {
    constexpr int kOpened = 300;     // above the 256 of one client
    constexpr int kMadeRoom = kOpened - 256;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<int> fds = OpenConnections(port_, kOpened);
    ASSERT_EQ(fds.size(), std::size_t{kOpened}) << "connection " << fds.size() << " was refused";
    std::string body;
    EXPECT_EQ(StatusOf(port_, Page("POST", "/api/action", "node=0&op=stop"), &body), 200);
    EXPECT_EQ(body, R"({"ok":true})");
    const bool withinDeadline = std::chrono::steady_clock::now() - start < 1500ms;
    for (int i = 0; i <= kMadeRoom; ++i) {  // and one more for the STOP's own connection
        EXPECT_TRUE(ClosedByServer(fds[static_cast<std::size_t>(i)], 1s)) << "connection " << i << " is still open";
    }
    // The newest are kept, unless this machine took so long that their deadline came.
    if (withinDeadline) {
        EXPECT_FALSE(ClosedByServer(fds.back(), 0ms)) << "the newest connection was closed";
    }
    for (const int fd : fds) close(fd);
}

// The same server on a line that takes a real line's time (9600 baud), where a request for the
// drive stays in flight for as long as the reads queued before it take.
class WebSafetyOnAWire : public WebSafety {
protected:
    WebSafetyOnAWire() : WebSafety(Wire()) {}
    static quorv::sim::Options Wire() {
        quorv::sim::Options line;
        line.wire = true;
        return line;
    }
};

// One client (the page's own, with the token) asks for 300 parameter reads at once, each on a
// connection of its own, more than the line answers in seconds; then STOPs come on new
// connections, after keep-alives of a jog. Every STOP is answered and reaches the drive, every
// keep-alive is answered, and no read is left without an answer: beyond the client's bound of
// requests in flight, a read is answered 503 at once.
TEST_F(WebSafetyOnAWire, StopFindsRoomBesideManyReadsInFlight) {
    int ac = -1;
    for (const Entry& e : Entries()) {
        if (e.mnemonic == "AC") ac = e.id;
    }
    ASSERT_GE(ac, 0) << "no AC in /api/info";
    auto send = [this](const std::string& request) {
        const int fd = ConnectToLoopback(port_);
        if (fd >= 0) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        return fd;
    };
    std::vector<int> reads;
    for (int i = 0; i < 300; ++i) reads.push_back(send(Page("GET", "/api/parameter?node=0&id=" + std::to_string(ac))));
    std::vector<int> alives;  // a jog's keep-alive finds room too (no jog runs: the page is told so)
    for (int i = 0; i < 3; ++i) alives.push_back(send(Page("POST", "/api/jog", "node=0&op=alive")));
    std::vector<int> stops;
    for (int i = 0; i < 5; ++i) stops.push_back(send(Page("POST", "/api/action", "node=0&op=stop")));
    // What a connection brought until the server closed it (10 s without a byte: given up).
    auto reply = [](int fd) {
        std::string text;
        char buffer[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (fd < 0 || poll(&p, 1, 10000) <= 0) break;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        if (fd >= 0) close(fd);
        return text;
    };
    for (std::size_t i = 0; i < stops.size(); ++i) {
        const std::string text = reply(stops[i]);
        EXPECT_EQ(StatusOfReply(text), 200) << "STOP " << i << ": " << (text.empty() ? "closed unanswered" : text);
        EXPECT_NE(text.find(R"({"ok":true})"), std::string::npos) << "STOP " << i << ": " << text;
    }
    for (std::size_t i = 0; i < alives.size(); ++i) {
        const std::string text = reply(alives[i]);
        EXPECT_EQ(StatusOfReply(text), 200) << "keep-alive " << i << ": " << (text.empty() ? "closed unanswered" : text);
        EXPECT_NE(text.find("no jog runs"), std::string::npos) << "keep-alive " << i << ": " << text;
    }
    std::size_t stopFrames = 0;
    for (const std::string& frame : sim_.ReceivedFrames()) stopFrames += frame.starts_with("ST{") ? 1 : 0;
    EXPECT_EQ(stopFrames, stops.size()) << "not every STOP reached the drive";
    std::map<int, int> answers;  // status: reads
    for (const int fd : reads) ++answers[StatusOfReply(reply(fd))];
    EXPECT_EQ(answers[-1], 0) << "reads closed unanswered";
    EXPECT_EQ(answers[200] + answers[503], 300) << "reads answered otherwise";
}

// The direction setting SD takes a number and one of the letters L, H, F, R (either case),
// copied into the command as given, or the base-2 digits that its read gives (as the page shows
// them); anything else is refused before it is sent.
TEST_F(WebSafety, DirectionTakesANumberAndOneOfTheDrivesLetters) {
    int sd = -1;
    for (const Entry& e : Entries()) {
        if (e.mnemonic == "SD") sd = e.id;
    }
    ASSERT_GE(sd, 0) << "no SD in /api/info";
    const struct {
        std::string value;
        const char* sent;  // nullptr: refused
    } cases[] = {
        {"1L", "SD1L"}, {"0H", "SD0H"}, {"255F", "SD255F"}, {"7R", "SD7R"}, {"2l", "SD2l"}, {"3h", "SD3h"},
        {"4f", "SD4f"}, {"255r", "SD255r"},
        {"1{", nullptr}, {"1%", nullptr}, {"1\r", nullptr}, {"1\n", nullptr}, {std::string("1\0", 2), nullptr},
        {"1\x01", nullptr}, {"1\x7f", nullptr}, {"1\xff", nullptr}, {"1 ", nullptr}, {"1X", nullptr},
        {"1A", nullptr}, {"1LL", nullptr}, {"1", "SD1"}, {"101", "SD101"}, {"0", "SD0"}, {"2", nullptr},
        {"12", nullptr}, {"111111111", nullptr}, {"L", nullptr}, {"256L", nullptr}, {"-1L", nullptr},
        {"+1L", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(FormEncoded(c.value));
        sim_.ClearReceivedFrames();
        std::string body;
        const int status = StatusOf(port_, Page("POST", "/api/parameter", "node=0&id=" + std::to_string(sd) +
                                                                               "&value=" + FormEncoded(c.value)),
                                    &body);
        if (c.sent == nullptr) {
            EXPECT_EQ(status, 400) << body;
            EXPECT_EQ(sim_.ReceivedFrames().size(), 0u) << "a refused value reached the drive";
        } else {
            EXPECT_EQ(status, 200) << body;
            const auto frames = sim_.ReceivedFrames();
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(frames.front().substr(0, frames.front().find('{')), c.sent);
        }
    }
    // A "%" that does not begin an escape reaches the value as itself, and is refused too.
    sim_.ClearReceivedFrames();
    EXPECT_EQ(StatusOf(port_, Page("POST", "/api/parameter", "node=0&id=" + std::to_string(sd) + "&value=1%")), 400);
    EXPECT_EQ(sim_.ReceivedFrames().size(), 0u);
}

// No value of any kind, for any parameter that the page writes, puts the checksum marker, "%",
// CR or a control byte into a command: each is refused and nothing is sent.
// Read all reads every parameter without index and sends nothing for an indexed one: the read of a
// channel ("AD1") is also the text of a write of the plain parameter to a drive without channels,
// which the simulated drive takes as AD=1. Its settings are the same after the read.
TEST_F(WebSafety, ReadingTheTableChangesNothingOnTheDrive) {
    const std::vector<Entry> entries = Entries();
    const std::string before = sim_.Value(1, "AD") + " " + sim_.Value(1, "MO");
    std::string body;
    ASSERT_EQ(StatusOf(port_, Page("GET", "/api/parameters?node=0"), &body), 200) << body;
    std::vector<std::string> sent;
    for (std::string frame : sim_.ReceivedFrames()) {
        frame.resize(frame.find('{') == std::string::npos ? frame.size() : frame.find('{'));
        if (!frame.empty() && frame.back() == '\r') frame.pop_back();
        sent.push_back(frame);
    }
    std::size_t plain = 0;
    for (const Entry& e : entries) {
        if (e.index != "none") {
            EXPECT_EQ(std::find(sent.begin(), sent.end(), e.mnemonic + "1"), sent.end()) << e.mnemonic << "1 was sent";
        } else {
            ++plain;
        }
    }
    EXPECT_EQ(sent.size(), plain) << "one read per parameter without index";
    EXPECT_EQ(sim_.Value(1, "AD") + " " + sim_.Value(1, "MO"), before);
}

TEST_F(WebSafety, NoValueCarriesMarkersOrControlBytesIntoACommand) {
    const std::vector<std::string> hostile = {
        "1{", "{", "1%", "%", "1\r", "\r1", "1\n", std::string("1\0", 2), "1\x01", "1\x1b", "1\x7f", "1\xc3\xa9",
        "1,{", "1,%", "{,1", "1,1\r", "1.5{", "1.5%", "1e{", "1{L", "1%L",
    };
    int written = 0;
    for (const Entry& e : Entries()) {
        if (!e.writable) continue;
        ++written;
        for (const std::string& value : hostile) {
            SCOPED_TRACE(e.mnemonic + " (" + e.kind + ") = " + FormEncoded(value));
            std::string body;
            EXPECT_EQ(StatusOf(port_, Page("POST", "/api/parameter", "node=0&id=" + std::to_string(e.id) +
                                                                          "&index=1&value=" + FormEncoded(value)),
                               &body),
                      400)
                << body;
        }
    }
    EXPECT_GT(written, 50) << "the page offers fewer parameters than the tables hold";
    EXPECT_EQ(sim_.ReceivedFrames().size(), 0u) << "a value reached the drive";
}

TEST(WebListen, OtherAddressesNeedTheExplicitFlag) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--listen", "192.0.2.7:0"}, "--allow-remote"},
        {{"--listen", "0.0.0.0:0", "--allow-remote"}, "wildcard"},
        {{"--listen", "localhost:8080"}, "numeric"},
        {{"--listen", "127.0.0.1:99999"}, "port"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{QUORVCTL_PROGRAM, "--sim", "web"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = quorv::testing::RunProcess(argv, 10s);
        EXPECT_EQ(result.exitCode, 2) << c.args[1] << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
