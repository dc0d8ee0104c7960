// The page's line-health panel: what /api/health reports per node is what the simulated line
// received, a silent node is counted in its time-outs and shown as set aside once the page's
// quarantine took it out, and nodes that were never sent a frame are left out.
#include <gtest/gtest.h>
#include <quorv/sim.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../cli/process.h"
#include "http_client.h"

namespace {

using namespace quorv::testing;
using namespace std::chrono_literals;

// A GET of the page's API with the token, as the page sends it: the status and the body.
std::pair<int, std::string> Get(int port, const std::string& token, const std::string& path) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string reply = SendRequest(
        port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nX-Quorv-Token: " + token +
                  "\r\nOrigin: http://" + host + "\r\nConnection: close\r\n\r\n");
    const auto end = reply.find("\r\n\r\n");
    return {StatusOfReply(reply), end == std::string::npos ? "" : reply.substr(end + 4)};
}

int ParameterId(const std::string& info, const std::string& mnemonic) {
    const auto at = info.find("\"mnemonic\":\"" + mnemonic + "\"");
    if (at == std::string::npos) return -1;
    const auto id = info.rfind("{\"id\":", at);
    return id == std::string::npos ? -1 : std::stoi(info.substr(id + 6));
}

// The object of one node in /api/health's "nodes", or "" when it is not there.
std::string NodeObject(const std::string& health, int node) {
    const auto at = health.find("{\"node\":" + std::to_string(node) + ",");
    if (at == std::string::npos) return {};
    return health.substr(at, health.find('}', at) - at + 1);
}

// A number member of a JSON object written by the page's server; -1 when it is absent.
long long Member(const std::string& object, const std::string& name) {
    const auto at = object.find("\"" + name + "\":");
    if (at == std::string::npos) return -1;
    return std::stoll(object.substr(at + name.size() + 3));
}

TEST(WebHealth, CountsWhatTheLineReceivedAndShowsTheSilentNodeSetAside) {
    quorv::sim::Options options;
    options.drives = 3;
    quorv::sim::Simulator sim(options);
    quorv::sim::Fault silent;
    silent.node = 2;
    silent.match = "*";
    silent.kind = quorv::sim::FaultKind::Silent;
    sim.AddFault(silent);

    // Two time-outs in a row set a node aside; the probe interval is longer than the test.
    Child web({QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--timeout", "30", "--quarantine", "2:600000",
               "web", "--listen", "127.0.0.1:0"});
    const std::string url = web.ReadLine(10s);
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << "quorvctl web printed '" << url << "'";
    const int port = std::stoi(url.substr(prefix.size()));
    const std::string token = url.substr(url.find("token=") + 6);

    const int ve = ParameterId(Get(port, token, "/api/info").second, "VE");
    ASSERT_GE(ve, 0);
    const std::string read = "/api/parameter?id=" + std::to_string(ve) + "&node=";
    for (int node : {1, 1, 2, 2, 2}) Get(port, token, read + std::to_string(node));
    const auto third = Get(port, token, read + "2");
    EXPECT_NE(third.second.find("quarantined"), std::string::npos) << third.second;

    const auto [status, health] = Get(port, token, "/api/health");
    ASSERT_EQ(status, 200) << health;
    std::map<int, long long> frames;
    for (const std::string& frame : sim.ReceivedFrames()) {
        for (int node = 1; node <= 3; ++node) frames[node] += !frame.empty() && frame[0] == sim.AddressOf(node);
    }
    const std::string one = NodeObject(health, 1);
    const std::string two = NodeObject(health, 2);
    ASSERT_FALSE(one.empty()) << health;
    ASSERT_FALSE(two.empty()) << health;
    EXPECT_EQ(Member(one, "transactions"), frames[1]) << one;
    EXPECT_EQ(Member(one, "answered"), 2) << one;
    EXPECT_EQ(Member(one, "timeouts"), 0) << one;
    EXPECT_NE(one.find("\"quarantinedNow\":false"), std::string::npos) << one;
    EXPECT_EQ(Member(two, "transactions"), frames[2]) << two;
    EXPECT_EQ(frames[2], 2);  // the calls after the second time-out were refused without a frame
    EXPECT_EQ(Member(two, "timeouts"), 2) << two;
    EXPECT_EQ(Member(two, "quarantined"), 2) << two;
    EXPECT_NE(two.find("\"quarantinedNow\":true"), std::string::npos) << two;
    EXPECT_TRUE(NodeObject(health, 3).empty()) << "node 3 was never sent a frame: " << health;
    EXPECT_EQ(Member(health, "reopens"), 0) << health;
}

// The page's line keeps working across a drop: while the device is away its requests fail at
// once, and once the device is back at its path they are answered again, with no restart.
TEST(WebHealth, ThePageKeepsWorkingAcrossADropOfItsDevice) {
    TempDir dir;
    quorv::sim::Options options;
    options.link = dir.Path() + "/line";
    quorv::sim::Simulator sim(options);
    Child web({QUORVCTL_PROGRAM, "--device", options.link, "--timeout", "5000", "web", "--listen", "127.0.0.1:0"});
    const std::string url = web.ReadLine(10s);
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << "quorvctl web printed '" << url << "'";
    const int port = std::stoi(url.substr(prefix.size()));
    const std::string token = url.substr(url.find("token=") + 6);
    const std::string read = "/api/parameter?node=0&id=" + std::to_string(ParameterId(Get(port, token, "/api/info").second, "VE"));
    ASSERT_NE(Get(port, token, read).second.find("\"ok\":true"), std::string::npos);

    sim.Unplug();
    // While the device is away the page's reads fail (the library answers 10 at once).
    for (int i = 0; i < 3; ++i) {
        const auto [status, body] = Get(port, token, read);
        EXPECT_NE(body.find("\"ok\":false"), std::string::npos) << body;
    }
    sim.Replug();
    std::string body;
    for (int i = 0; i < 200 && body.find("\"ok\":true") == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        body = Get(port, token, read).second;
    }
    EXPECT_NE(body.find("\"ok\":true"), std::string::npos) << "no answer after the device came back: " << body;
    EXPECT_GE(Member(Get(port, token, "/api/health").second, "reopens"), 1);
}

TEST(WebHealth, RefusesAQuarantineSettingOutOfItsRange) {
    for (const char* setting : {"2:x", "0", "x", "2:0"}) {
        const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--sim", "--quarantine", setting, "status"});
        EXPECT_EQ(r.exitCode, 2) << setting << "\n" << Describe(r);
        EXPECT_NE(r.err.find("--quarantine"), std::string::npos) << setting << "\n" << Describe(r);
    }
}

}  // namespace
