// The page on a multi-drop line: a late reply of node 2 that arrives during a read of node 1,
// ahead of node 1's own, is set aside, and the page shows node 1's value; started with
// --no-strict-addressing it takes the first reply, as the library does by default.
#include <gtest/gtest.h>
#include <quorv/sim.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "../cli/process.h"
#include "http_client.h"

namespace {

using namespace quorv::testing;
using namespace std::chrono_literals;

// A GET of the page's API with the token, as the page sends it; the reply's body.
std::string Get(int port, const std::string& token, const std::string& path) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string reply = SendRequest(
        port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nX-Quorv-Token: " + token +
                  "\r\nOrigin: http://" + host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOfReply(reply), 200) << reply;
    const auto end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

// The id of a mnemonic in the parameter table of /api/info.
int ParameterId(const std::string& info, const std::string& mnemonic) {
    const auto at = info.find("\"mnemonic\":\"" + mnemonic + "\"");
    if (at == std::string::npos) return -1;
    const auto id = info.rfind("{\"id\":", at);
    return id == std::string::npos ? -1 : std::stoi(info.substr(id + 6));
}

struct Case {
    std::vector<std::string> options;
    const char* value;  // what the page reads for node 1
};

void PrintTo(const Case& row, std::ostream* os) {
    *os << ::testing::PrintToString(row.options);
}

class WebAddressing : public ::testing::TestWithParam<Case> {};

TEST_P(WebAddressing, AnotherNodesLateReplyIsNotShownAsTheNodeAsked) {
    quorv::sim::Options options;
    options.drives = 2;
    quorv::sim::Simulator sim(options);
    std::vector<std::string> args{QUORVCTL_PROGRAM, "--device", sim.DevicePath()};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.insert(args.end(), {"web", "--listen", "127.0.0.1:0"});
    Child web(args);
    const std::string url = web.ReadLine(10s);
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << "quorvctl web printed '" << url << "'";
    const int port = std::stoi(url.substr(prefix.size()));
    const std::string token = url.substr(url.find("token=") + 6);

    const int ve = ParameterId(Get(port, token, "/api/info"), "VE");
    ASSERT_GE(ve, 0);
    quorv::sim::Fault fault;
    fault.node = 1;
    fault.match = "VE";
    fault.kind = quorv::sim::FaultKind::Raw;
    fault.text = quorv::sim::MakeFrame("VE=2.000", sim.AddressOf(2)) +
                 quorv::sim::MakeFrame("VE=1.000", sim.AddressOf(1));
    sim.AddFault(fault);
    const std::string body = Get(port, token, "/api/parameter?node=1&id=" + std::to_string(ve));
    EXPECT_NE(body.find(std::string("\"value\":\"") + GetParam().value + "\""), std::string::npos)
        << body;
}

INSTANTIATE_TEST_SUITE_P(Page, WebAddressing,
                         ::testing::Values(Case{{}, "1.000"},
                                           Case{{"--no-strict-addressing"}, "2.000"}),
                         [](const auto& row) { return row.index == 0 ? "strict" : "not_strict"; });

}  // namespace
