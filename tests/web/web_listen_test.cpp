// quorvctl web and its port: a port that another program listens on is refused, another
// quorvctl web included, and the first server goes on serving alone; Ctrl-C ends the serving
// with status 130, SIGTERM with 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <quorv/sim.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../cli/process.h"
#include "http_client.h"

namespace {

using namespace quorv::testing;
using namespace std::chrono_literals;

// The status of GET path from 127.0.0.1:port, or -1 without an answer.
int Get(int port, const std::string& path) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    return StatusOfReply(SendRequest(port, request));
}

// quorvctl web on a simulated line, serving a free port of 127.0.0.1.
struct Served {
    Served() : web({QUORVCTL_PROGRAM, "--sim", "web", "--listen", "127.0.0.1:0"}) {
        url = web.ReadLine(10s);
        const std::string prefix = "http://127.0.0.1:";
        if (url.rfind(prefix, 0) == 0) port = std::stoi(url.substr(prefix.size()));
        token = url.substr(url.find("token=") + 6);
    }
    Child web;
    std::string url, token;
    int port = 0;
};

std::string RefusalOf(int port) {
    return "quorvctl: web: cannot listen on 127.0.0.1:" + std::to_string(port) +
           ": Address already in use (another program listens there, another quorvctl web too: "
           "'ss -ltnp sport = :" + std::to_string(port) + "' shows which); --listen 127.0.0.1:0 takes a free port";
}

TEST(WebListen, ASecondQuorvctlWebOnTheSamePortIsRefused) {
    Served first;
    ASSERT_GT(first.port, 0) << "quorvctl web printed '" << first.url << "'";
    const ProcessResult second =
        RunProcess({QUORVCTL_PROGRAM, "--sim", "web", "--listen", "127.0.0.1:" + std::to_string(first.port)}, 10s);
    EXPECT_EQ(second.exitCode, 1) << Describe(second);
    EXPECT_EQ(FirstLine(second.err), RefusalOf(first.port)) << Describe(second);
    EXPECT_EQ(second.out, "") << "the second printed an address to open";
    // Every request still reaches the first server (two listeners would share them out).
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Get(first.port, "/api/info?token=" + first.token), 200) << "request " << i;
}

TEST(WebListen, APortAnotherProgramListensOnIsRefusedAlike) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t size = sizeof at;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size), 0);
    const int port = ntohs(at.sin_port);
    const ProcessResult r =
        RunProcess({QUORVCTL_PROGRAM, "--sim", "web", "--listen", "127.0.0.1:" + std::to_string(port)}, 10s);
    close(fd);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(FirstLine(r.err), RefusalOf(port)) << Describe(r);
}

// A connection to address:port; -1 when refused.
int ConnectTo(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// On port 80 a browser leaves the port out of the Host and the Origin alike; the page's own
// STOP, written so, is answered and reaches the drive. The server gets an address of the
// loopback net of its own, so that two runs at once (or another server on 127.0.0.1:80) do not
// meet on the port; the test is skipped when port 80 cannot be had there.
TEST(WebListen, ThePageOnPort80TakesItsOwnStop) {
    const std::string address =
        "127.80." + std::to_string((getpid() >> 7) & 255) + "." + std::to_string((getpid() & 127) + 1);
    {
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(80);
        inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        const int bound = bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at);
        const int error = errno;
        close(probe);
        if (bound != 0) GTEST_SKIP() << "port 80 of " << address << " cannot be had: " << std::strerror(error);
    }
    quorv::sim::Simulator sim;
    Child web({QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "web", "--listen", address + ":80"});
    const std::string url = web.ReadLine(10s);
    if (url.empty()) {
        const ProcessResult r = web.Wait(10s);
        if (r.err.find("already in use") != std::string::npos) GTEST_SKIP() << "port 80 was taken meanwhile";
        FAIL() << Describe(r);
    }
    const std::string token = url.substr(url.find("token=") + 6);
    const std::string form = "node=0&op=stop";
    const std::string request = "POST /api/action HTTP/1.1\r\nHost: " + address + "\r\nOrigin: http://" + address +
                                "\r\nX-Quorv-Token: " + token +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form;
    const int fd = ConnectTo(address, 80);
    ASSERT_GE(fd, 0);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    EXPECT_EQ(StatusOfReply(reply), 200) << reply;
    EXPECT_NE(reply.find(R"({"ok":true})"), std::string::npos) << reply;
    ASSERT_TRUE(sim.WaitForFrames(1, 5s)) << "no STOP reached the drive";
    EXPECT_EQ(sim.ReceivedFrames().front().substr(0, 3), "ST{");
}

struct EndCase {
    int signal;
    int exit;
};

class WebEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(WebEnd, ExitStatusAfterTheSignal) {
    Served served;
    ASSERT_GT(served.port, 0) << "quorvctl web printed '" << served.url << "'";
    ASSERT_EQ(Get(served.port, "/api/info?token=" + served.token), 200);
    served.web.Signal(GetParam().signal);
    const ProcessResult r = served.web.Wait(10s);
    EXPECT_EQ(r.exitCode, GetParam().exit) << Describe(r);
}

INSTANTIATE_TEST_SUITE_P(Signals, WebEnd, ::testing::Values(EndCase{SIGINT, 130}, EndCase{SIGTERM, 0}),
                         [](const auto& row) { return std::string(row.param.signal == SIGINT ? "CtrlC" : "Term"); });

}  // namespace
