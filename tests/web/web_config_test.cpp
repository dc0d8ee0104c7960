// The page's configuration routes against a simulated servo line: the download is the file of
// quorvctl config save, an uploaded file's diff sends reads only, its load writes what differs
// with each value read back and leaves SA to /api/config/save, which sends it only after a load
// that matched; a load that stops halfway offers no SA; a STOP goes ahead of the rest of a load;
// broken, oversized and foreign files are refused before anything is written; one load per node
// at a time, and a write from the page during a load spoils its SA.
#include <gtest/gtest.h>
#include <quorv/sim.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../cli/process.h"
#include "../cli/sim_frames.h"
#include "http_client.h"

namespace {

using namespace quorv::testing;
using namespace std::chrono_literals;

struct Reply {
    int status = 0;
    std::string headers;
    std::string body;
};

Reply Send(int port, const std::string& token, const std::string& method, const std::string& target,
           const std::string& body = {}) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nX-Quorv-Token: " + token +
                          "\r\nOrigin: http://" + host + "\r\nConnection: close\r\n";
    if (method == "POST") {
        request += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    const std::string reply = SendRequest(port, request + "\r\n" + body);
    const auto end = reply.find("\r\n\r\n");
    return {StatusOfReply(reply), reply.substr(0, end), end == std::string::npos ? "" : reply.substr(end + 4)};
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> WithoutToolAndTime(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(text)) {
        if (!line.starts_with("tool = ") && !line.starts_with("saved = ")) lines.push_back(line);
    }
    return lines;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The command texts of texts that are no query of a key of the file (nor of the identity): the
// writes, SA and ST.
std::vector<std::string> Writes(const std::vector<std::string>& texts, const std::string& file) {
    std::set<std::string> queries = {"MN", "MV"};
    for (const std::string& line : Lines(file)) {
        const auto equals = line.find(" = ");
        if (equals == std::string::npos || line.starts_with("#")) continue;
        std::string key = line.substr(0, equals);
        key.erase(std::remove_if(key.begin(), key.end(), [](char c) { return c == '"' || c == '[' || c == ']'; }), key.end());
        queries.insert(key.substr(0, key.find('/')));
    }
    std::vector<std::string> writes;
    for (const std::string& t : texts) {
        if (!queries.contains(t)) writes.push_back(t);
    }
    return writes;
}

class WebConfigTest : public ::testing::Test {
protected:
    WebConfigTest() : sim_(Options()) {
        for (int node = 1; node <= 2; ++node) sim_.SetModel(node, "servo");
        for (const auto& [key, value] : kSetUp) sim_.SetValue(1, key, value);
        // quorvctl config save's file of node 1, before quorvctl web takes the line.
        const ProcessResult saved = RunProcess({QUORVCTL_PROGRAM, "--device", sim_.DevicePath(), "--timeout", "40", "--node",
                                                "1", "config", "save", Saved()});
        EXPECT_EQ(saved.exitCode, 0) << Describe(saved);
        web_.emplace(std::vector<std::string>{QUORVCTL_PROGRAM, "--device", sim_.DevicePath(), "--timeout", "40", "web",
                                              "--listen", "127.0.0.1:0"});
        const std::string url = web_->ReadLine(10s);
        const std::string prefix = "http://127.0.0.1:";
        EXPECT_EQ(url.rfind(prefix, 0), 0u) << "quorvctl web printed '" << url << "'";
        if (url.rfind(prefix, 0) == 0) {
            port_ = std::stoi(url.substr(prefix.size()));
            token_ = url.substr(url.find("token=") + 6);
        }
    }

    static quorv::sim::Options Options() {
        quorv::sim::Options options;
        options.drives = 2;
        return options;
    }
    std::string Saved() const { return dir_.Path() + "/saved.toml"; }

    Reply Get(const std::string& target) { return Send(port_, token_, "GET", target); }
    Reply Post(const std::string& target, const std::string& body = {}) { return Send(port_, token_, "POST", target, body); }

    // Node 1's file as the page downloads it, with three values changed.
    std::string ChangedFile() {
        const Reply r = Get("/api/config?node=1");
        EXPECT_EQ(r.status, 200) << r.body;
        std::string text = Replaced(r.body, "\nVE = 2.500  #", "\nVE = 7.250  #");
        text = Replaced(text, "\nKP = 1200  #", "\nKP = 900  #");
        return Replaced(text, "\n\"HV[1]\" = 3.500  #", "\n\"HV[1]\" = 1.500  #");
    }

    // The command texts node 2 received since the last ClearReceivedFrames.
    std::vector<std::string> Node2() const {
        std::vector<std::string> texts;
        const std::vector<std::string> frames = sim_.ReceivedFrames();
        const std::vector<std::string> plain = Frames(sim_);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (!frames[i].empty() && frames[i][0] == sim_.AddressOf(2)) texts.push_back(plain[i]);
        }
        return texts;
    }

    static constexpr std::pair<const char*, const char*> kSetUp[] = {
        {"AC", "100.000"}, {"VE", "2.500"}, {"DE", "50.000"}, {"DI", "-400"}, {"KP", "1200"},
        {"CM", "7"},       {"AD2", "5"},    {"HV1", "3.500"}, {"MO3", "1"},
    };

    TempDir dir_;
    quorv::sim::Simulator sim_;
    std::optional<Child> web_;
    int port_ = 0;
    std::string token_;
};

TEST_F(WebConfigTest, TheDownloadIsTheFileOfConfigSave) {
    const Reply r = Get("/api/config?node=1");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.headers.find("Content-Type: application/toml"), std::string::npos) << r.headers;
    EXPECT_NE(r.headers.find("filename=\"node1.toml\""), std::string::npos) << r.headers;
    EXPECT_EQ(WithoutToolAndTime(r.body), WithoutToolAndTime(ReadText(Saved())));
}

// Upload: the diff names the values that differ and sends reads only; the load writes just those,
// each read back at once, and no SA; SA comes with /api/config/save after it, once.
TEST_F(WebConfigTest, UploadComparesThenLoadsWithReadBackAndSavesOnlyAfterAMatch) {
    const std::string file = ChangedFile();
    sim_.ClearReceivedFrames();
    const Reply diff = Post("/api/config/diff?node=2", file);
    ASSERT_EQ(diff.status, 200) << diff.body;
    EXPECT_NE(diff.body.find("\"mismatch\":\"\""), std::string::npos) << diff.body;
    for (const char* change : {R"({"label":"KP","before":"0","value":"900"})", R"({"label":"VE","before":"0.000","value":"7.250"})",
                               R"({"label":"HV[1]","before":"0.000","value":"1.500"})", R"({"label":"CM","before":"0","value":"7"})"}) {
        EXPECT_NE(diff.body.find(change), std::string::npos) << change << " in " << diff.body;
    }
    EXPECT_EQ(Writes(Node2(), file), std::vector<std::string>{}) << "the diff wrote";

    const Reply early = Post("/api/config/save?node=2");
    EXPECT_NE(early.body.find("SA was not sent"), std::string::npos) << early.body;

    sim_.ClearReceivedFrames();
    const Reply load = Post("/api/config/load?node=2", file);
    ASSERT_EQ(load.status, 200) << load.body;
    EXPECT_NE(load.body.find("\"complete\":true"), std::string::npos) << load.body;
    EXPECT_NE(load.body.find("\"notWritten\":[]"), std::string::npos) << load.body;
    const std::vector<std::string> texts = Node2();
    const std::vector<std::string> writes = Writes(texts, file);
    EXPECT_EQ(writes, (std::vector<std::string>{"CM7", "DI-400", "KP900", "AC100.000", "DE50.000", "VE7.250", "AD25", "MO31",
                                                 "HV11.500"}));
    for (const std::string& w : writes) {
        const auto at = std::find(texts.begin(), texts.end(), w);
        ASSERT_NE(at + 1, texts.end()) << w;
        EXPECT_TRUE(w.starts_with(*(at + 1)) && (at + 1)->size() >= 2) << w << " read back by " << *(at + 1);
    }
    EXPECT_EQ(sim_.Value(2, "VE"), "7.250");
    EXPECT_EQ(sim_.Value(2, "HV1"), "1.500");
    EXPECT_FALSE(Received(sim_, "SA"));

    // A value written from the page after the load: SA would save it too, and is not offered.
    const Reply info = Get("/api/info");
    const auto ve = info.body.find("\"mnemonic\":\"VE\"");
    ASSERT_NE(ve, std::string::npos) << info.body;
    const std::string id = info.body.substr(info.body.rfind("{\"id\":", ve) + 6);
    const Reply set = Post("/api/parameter?node=2&id=" + id.substr(0, id.find(',')) + "&value=5");
    EXPECT_NE(set.body.find("\"value\":\"5.000\""), std::string::npos) << set.body;
    EXPECT_NE(Post("/api/config/save?node=2").body.find("SA was not sent"), std::string::npos);
    const Reply reload = Post("/api/config/load?node=2", file);
    EXPECT_NE(reload.body.find(R"("written":[{"label":"VE","before":"5.000","value":"7.250"}])"), std::string::npos)
        << reload.body;

    const Reply save = Post("/api/config/save?node=2");
    EXPECT_EQ(save.body, R"({"ok":true})");
    EXPECT_TRUE(Received(sim_, "SA"));
    const Reply again = Post("/api/config/save?node=2");
    EXPECT_NE(again.body.find("SA was not sent"), std::string::npos) << again.body;
}

// A drive that stops answering after 5 writes: the answer names what was written and what not,
// and SA is not offered.
TEST_F(WebConfigTest, ALoadThatStopsHalfwayOffersNoSave) {
    const std::string file = ChangedFile();
    sim_.AddFault("2/*:hang=5");
    sim_.ClearReceivedFrames();
    const Reply load = Post("/api/config/load?node=2", file);
    ASSERT_EQ(load.status, 200) << load.body;
    EXPECT_NE(load.body.find("\"complete\":false"), std::string::npos) << load.body;
    EXPECT_NE(load.body.find(R"("stopped":{"label":"DE","why":"read-back failed")"), std::string::npos) << load.body;
    EXPECT_NE(load.body.find(R"("sent":true)"), std::string::npos) << load.body;
    EXPECT_NE(load.body.find(R"("notWritten":[{"label":"VE")"), std::string::npos) << load.body;
    const Reply save = Post("/api/config/save?node=2");
    EXPECT_NE(save.body.find("SA was not sent"), std::string::npos) << save.body;
    EXPECT_FALSE(Received(sim_, "SA"));
}

// A STOP pressed during a load runs after the transaction in hand; the writes still waiting are
// dropped and the load says so.
TEST_F(WebConfigTest, AStopGoesAheadOfTheRestOfALoad) {
    const std::string file = ChangedFile();
    sim_.AddFault("2/*:delay=15");  // a slow drive, so that the STOP comes halfway
    sim_.ClearReceivedFrames();
    auto load = std::async(std::launch::async, [&] { return Post("/api/config/load?node=2", file); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Writes(Node2(), file).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(Writes(Node2(), file).empty()) << "the load wrote nothing";
    const Reply stop = Post("/api/action?node=2&op=stop");
    EXPECT_EQ(stop.body, R"({"ok":true})");
    ASSERT_EQ(load.wait_for(30s), std::future_status::ready);
    const Reply r = load.get();
    EXPECT_NE(r.body.find("\"complete\":false"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("stopped by STOP"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("\"notWritten\":[]"), std::string::npos) << r.body;
    const std::vector<std::string> texts = Node2();
    const auto st = std::find(texts.begin(), texts.end(), "ST");
    ASSERT_NE(st, texts.end());
    EXPECT_TRUE(std::none_of(st + 1, texts.end(), [&](const std::string& t) { return !Writes({t}, file).empty(); }))
        << "a value was written after the STOP";
}

// Two loads of one node at once, as from two tabs: the second is refused (409, with the reason
// the page shows) while the first is under way, so the drive ends with the first file's values
// exactly, as its answer says, and SA is still offered for it. A load of another node meanwhile
// is not held.
TEST_F(WebConfigTest, ASecondLoadOfTheNodeIsRefusedWhileOneIsUnderWay) {
    const std::string file = ChangedFile();
    std::string other = Replaced(file, "\nVE = 7.250  #", "\nVE = 3.750  #");
    other = Replaced(other, "\nKP = 900  #", "\nKP = 600  #");
    other = Replaced(other, "\n\"HV[1]\" = 1.500  #", "\n\"HV[1]\" = 2.250  #");
    sim_.AddFault("2/*:delay=15");  // a slow drive, so that the loads meet
    sim_.ClearReceivedFrames();
    auto first = std::async(std::launch::async, [&] { return Post("/api/config/load?node=2", file); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Writes(Node2(), file).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(Writes(Node2(), file).empty()) << "the first load wrote nothing";
    const Reply second = Post("/api/config/load?node=2", other);
    EXPECT_EQ(second.status, 409) << second.body;
    EXPECT_NE(second.body.find("another configuration load is under way"), std::string::npos) << second.body;
    const Reply beside = Post("/api/config/load?node=1", other);
    EXPECT_NE(beside.body.find("\"complete\":true"), std::string::npos) << beside.body;
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    const Reply r = first.get();
    EXPECT_NE(r.body.find("\"complete\":true"), std::string::npos) << r.body;
    const std::pair<const char*, const char*> loaded[] = {{"CM", "7"},  {"DI", "-400"},  {"KP", "900"},
                                                          {"AC", "100.000"}, {"DE", "50.000"}, {"VE", "7.250"},
                                                          {"AD2", "5"}, {"MO3", "1"},   {"HV1", "1.500"}};
    for (const auto& [key, value] : loaded) EXPECT_EQ(sim_.Value(2, key), value) << key;
    EXPECT_EQ(sim_.Value(1, "KP"), "600");
    EXPECT_EQ(Post("/api/config/save?node=2").body, R"({"ok":true})");
}

// A value written from another tab while a load runs, one that the load found as the file has
// it and so does not write: the drive no longer holds the file, and SA (which would save that
// value too) is not offered.
TEST_F(WebConfigTest, AWriteFromThePageDuringALoadOffersNoSave) {
    const std::string file = ChangedFile();
    const Reply info = Get("/api/info");
    const auto ki = info.body.find("\"mnemonic\":\"KI\"");
    ASSERT_NE(ki, std::string::npos) << info.body;
    const std::string id = info.body.substr(info.body.rfind("{\"id\":", ki) + 6);
    sim_.AddFault("2/*:delay=15");
    sim_.ClearReceivedFrames();
    auto load = std::async(std::launch::async, [&] { return Post("/api/config/load?node=2", file); });
    // The load's reads under way (its identity read, then one read per value of the file).
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Node2().size() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(Writes(Node2(), file).empty()) << "the load wrote before the plan was read";
    const Reply set = Post("/api/parameter?node=2&id=" + id.substr(0, id.find(',')) + "&value=77");
    EXPECT_NE(set.body.find("\"value\":\"77\""), std::string::npos) << set.body;
    ASSERT_EQ(load.wait_for(30s), std::future_status::ready);
    const Reply r = load.get();
    EXPECT_NE(r.body.find("\"complete\":false"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("another write from the page came between"), std::string::npos) << r.body;
    EXPECT_NE(Post("/api/config/save?node=2").body.find("SA was not sent"), std::string::npos);
    EXPECT_FALSE(Received(sim_, "SA"));
}

// A servo's file against a stepper: a load that is not forced reads nothing but the identity;
// the diff and the forced load send no channel text (the stepper takes "AD1" as the write
// AD = 1): the channels are missing and the stepper's AD stays as it was.
TEST_F(WebConfigTest, AServoFileSendsNoChannelTextToAStepper) {
    sim_.SetModel(2, "stepper");
    sim_.SetValue(2, "AD", "7");
    const std::string file = ChangedFile();
    sim_.ClearReceivedFrames();
    const Reply refused = Post("/api/config/load?node=2", file);
    EXPECT_NE(refused.body.find("nothing was written"), std::string::npos) << refused.body;
    for (const std::string& text : Node2()) EXPECT_TRUE(text == "MN" || text == "MV") << "sent " << text;

    const std::set<std::string> channels{"AD", "FA", "FI", "MO", "AV", "JC"};
    for (const char* target : {"/api/config/diff?node=2", "/api/config/load?node=2&anyModel=1"}) {
        sim_.ClearReceivedFrames();
        const Reply r = Post(target, file);
        EXPECT_NE(r.body.find("\"ok\":true"), std::string::npos) << target << ": " << r.body;
        if (std::string_view(target).find("diff") != std::string_view::npos) {
            EXPECT_NE(r.body.find("\"AD[1]\",\"AD[2]\",\"FA[1]\""), std::string::npos) << "missing: " << r.body;
        }
        for (const std::string& text : Node2()) {
            EXPECT_FALSE(text.size() > 2 && channels.contains(text.substr(0, 2))) << target << " sent " << text;
        }
    }
    EXPECT_EQ(sim_.Value(2, "AD"), "7");
}

TEST_F(WebConfigTest, RefusesBrokenOversizedAndForeignFilesBeforeWriting) {
    const std::string file = ChangedFile();
    sim_.ClearReceivedFrames();

    const Reply broken = Post("/api/config/diff?node=2", Replaced(file, "\nCM = 7  #", "\nCM = 07  #"));
    EXPECT_EQ(broken.status, 400) << broken.body;
    EXPECT_NE(broken.body.find("the file is refused: line "), std::string::npos) << broken.body;

    const Reply large = Post("/api/config/load?node=2", file + std::string(50 * 1024, '#'));
    EXPECT_EQ(large.status, 413) << large.body;

    const Reply foreign = Post("/api/config/load?node=2", Replaced(file, "\nmodel = 90  # 'Z'\n", "\nmodel = 83\n"));
    EXPECT_EQ(foreign.status, 200) << foreign.body;
    EXPECT_NE(foreign.body.find("model 83"), std::string::npos) << foreign.body;
    EXPECT_NE(foreign.body.find("nothing was written"), std::string::npos) << foreign.body;

    EXPECT_EQ(Post("/api/config/diff", file).status, 400);
    EXPECT_EQ(Writes(Node2(), file), std::vector<std::string>{});
}

}  // namespace
