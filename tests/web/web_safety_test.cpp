// quorvctl web refuses every request that does not come from its own page: no token, a wrong
// token, a Host that is not the listening address (DNS rebinding), a foreign Origin. A refused
// request reaches no drive: the simulator receives no frame. The same request with everything
// right does move the drive, so the refusals are the server's doing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <quorv/sim.h>

#include <chrono>
#include <string>

#include "../cli/process.h"

namespace {

using namespace std::chrono_literals;
using quorv::testing::Child;

// One HTTP/1.1 request as raw text (so that Host and Origin are exactly what the test says);
// gives the status code, or -1 when no answer came.
int StatusOf(int port, const std::string& request, std::string* body = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (body != nullptr) {
        const auto end = reply.find("\r\n\r\n");
        *body = end == std::string::npos ? "" : reply.substr(end + 4);
    }
    if (reply.rfind("HTTP/1.1 ", 0) != 0) return -1;
    return std::stoi(reply.substr(9, 3));
}

class WebSafety : public ::testing::Test {
protected:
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
    const struct {
        const char* what;
        std::string request;
    } refused[] = {
        {"no token", Move(host)},
        {"wrong token", Move(host + "X-Quorv-Token: " + wrong + "\r\n")},
        {"a prefix of the token", Move(host + "X-Quorv-Token: " + token_.substr(0, 16) + "\r\n")},
        {"foreign Host (DNS rebinding)", Move("Host: attacker.example:" + std::to_string(port_) + "\r\n" + token)},
        {"Host of another port", Move("Host: 127.0.0.1:" + std::to_string(port_ + 1) + "\r\n" + token)},
        {"no Host", Move(token)},
        {"foreign Origin", Move(host + token + "Origin: http://attacker.example\r\n")},
        {"opaque Origin", Move(host + token + "Origin: null\r\n")},
        {"the page with a foreign Host",
         "GET /?token=" + token_ + " HTTP/1.1\r\nHost: attacker.example\r\nConnection: close\r\n\r\n"},
        {"the event stream without token",
         "GET /api/events?node=0 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(StatusOf(port_, r.request), 403) << r.what;
    }
    EXPECT_EQ(sim_.ReceivedFrames().size(), 0u) << "a refused request reached the drive";
    EXPECT_EQ(sim_.Position(1), 0);

    // The same move with everything right moves the drive.
    std::string body;
    ASSERT_EQ(StatusOf(port_, Move(host + token + "Origin: http://" + host_ + "\r\n"), &body), 200);
    EXPECT_EQ(body, R"({"ok":true})");
    ASSERT_TRUE(sim_.WaitForStop(1, 5s));
    EXPECT_EQ(sim_.Position(1), 5000);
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
