// quorvctl web ended while the page moves a drive: every signal that ends the server stops what
// the page left running (a move, a jog) before the tool exits; and a --record target, or a
// --trace stderr, that takes nothing more never keeps the page's STOP from the drive.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <quorv/sim.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../cli/process.h"
#include "../cli/sim_frames.h"
#include "http_client.h"

namespace {

using namespace quorv::testing;
using namespace std::chrono_literals;
using quorv::sim::Simulator;

// quorvctl web on the simulated line; Post sends a form as the page does, with the token.
class Page {
public:
    Page(const Simulator& sim, std::vector<std::string> options = {}) : web_(Arguments(sim, std::move(options))) {
        const std::string url = web_.ReadLine(15s);
        const std::string prefix = "http://127.0.0.1:";
        if (url.rfind(prefix, 0) == 0) {
            port_ = std::stoi(url.substr(prefix.size()));
            token_ = url.substr(url.find("token=") + 6);
        }
    }
    bool Serving() const { return port_ > 0; }
    int Post(const std::string& path, const std::string& form) const {
        const std::string host = "127.0.0.1:" + std::to_string(port_);
        return StatusOfReply(SendRequest(
            port_, "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nX-Quorv-Token: " + token_ +
                       "\r\nOrigin: http://" + host +
                       "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form));
    }
    Child& Process() { return web_; }

private:
    static std::vector<std::string> Arguments(const Simulator& sim, std::vector<std::string> options) {
        std::vector<std::string> args{QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--timeout", "200"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"web", "--listen", "127.0.0.1:0"});
        return args;
    }
    Child web_;
    int port_ = 0;
    std::string token_;
};

struct EndCase {
    const char* name;
    const char* path;  // what the page started
    const char* form;
    const char* stop;  // the frame that stops it
    int signal;
    int exit;
};

void PrintTo(const EndCase& row, std::ostream* os) { *os << row.name; }

class PageMotionAtTheEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(PageMotionAtTheEnd, IsStoppedBeforeTheToolExits) {
    const EndCase& row = GetParam();
    Simulator sim;
    Page page(sim);
    ASSERT_TRUE(page.Serving());
    ASSERT_EQ(page.Post(row.path, row.form), 200);
    ASSERT_TRUE(WaitUntilMoving(sim));
    page.Process().Signal(row.signal);
    const ProcessResult r = page.Process().Wait(10s);
    EXPECT_EQ(r.exitCode, row.exit) << Describe(r);
    EXPECT_TRUE(Received(sim, row.stop)) << Describe(r);
    EXPECT_FALSE(sim.IsMoving(1));
}

constexpr const char* kMove = "/api/move";
constexpr const char* kLongMove = "node=0&mode=rel&amount=100000000&velocity=1";
constexpr const char* kJog = "/api/jog";
constexpr const char* kJogStart = "node=0&op=start&speed=1&direction=%2B";

INSTANTIATE_TEST_SUITE_P(
    Signals, PageMotionAtTheEnd,
    ::testing::Values(EndCase{"move_SIGINT", kMove, kLongMove, "ST", SIGINT, 130},
                      EndCase{"move_SIGTERM", kMove, kLongMove, "ST", SIGTERM, 0},
                      EndCase{"move_SIGHUP", kMove, kLongMove, "ST", SIGHUP, 129},
                      EndCase{"move_SIGQUIT", kMove, kLongMove, "ST", SIGQUIT, 131},
                      EndCase{"jog_SIGHUP", kJog, kJogStart, "SJ", SIGHUP, 129}),
    [](const auto& row) { return std::string(row.param.name); });

// --record to a pipe whose reader has stopped reading: the page's commands and its STOP are
// answered as before, and the STOP reaches the drive.
TEST(PageRecordingToAStalledPipe, StopIsAnsweredAndReachesTheDrive) {
    TempDir dir;
    const std::string fifo = dir.Path() + "/traffic.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Simulator sim;
    // The reader is there from the start, with a buffer as small as the system allows, and
    // reads nothing.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    Page page(sim, {"--record", fifo});
    ASSERT_TRUE(page.Serving());
    // Enough traffic to fill the pipe several times over (the page names no calls, so the
    // recorder hands on its events in bunches of 256).
    for (int i = 0; i < 500; ++i) {
        const int status = page.Post("/api/action", "node=0&op=enable");
        if (status != 200) {
            ADD_FAILURE() << "command " << i << " answered " << status;
            break;
        }
    }
    EXPECT_EQ(page.Post(kMove, kLongMove), 200);
    EXPECT_EQ(page.Post("/api/action", "node=0&op=stop"), 200);
    EXPECT_TRUE(Received(sim, "ST"));
    EXPECT_FALSE(sim.IsMoving(1));
    page.Process().Signal(SIGTERM);
    const ProcessResult r = page.Process().Wait(10s);
    ::close(reader);
    EXPECT_FALSE(r.timedOut) << Describe(r);
    EXPECT_NE(r.err.find("warning: recording to " + fifo + " stopped: "), std::string::npos) << r.err;
}

// quorvctl web --trace with a stderr that takes nothing (a pipe nobody reads): once the pipe is
// full the page's commands and its STOP are answered as before, and the STOP reaches the drive.
TEST(PageTraceToAStalledStderr, StopIsAnsweredAndReachesTheDrive) {
    Simulator sim;
    Page page(sim, {"--trace"});
    ASSERT_TRUE(page.Serving());
    const int pipe = page.Process().ShrinkErrorPipe();
    ASSERT_GT(pipe, 0);
    // Enough traffic to fill the pipe many times over.
    for (int i = 0; i < 300; ++i) {
        const int status = page.Post("/api/action", "node=0&op=enable");
        if (status != 200) {
            ADD_FAILURE() << "command " << i << " answered " << status;
            break;
        }
    }
    EXPECT_GE(page.Process().ErrorBytesWaiting(), pipe - 200);
    EXPECT_EQ(page.Post(kMove, kLongMove), 200);
    EXPECT_EQ(page.Post("/api/action", "node=0&op=stop"), 200);
    EXPECT_TRUE(Received(sim, "ST"));
    EXPECT_FALSE(sim.IsMoving(1));
    page.Process().Signal(SIGTERM);
    const ProcessResult r = page.Process().Wait(10s);
    EXPECT_FALSE(r.timedOut) << Describe(r);
    EXPECT_NE(r.err.find(" port 1 -> ST"), std::string::npos) << "the STOP's frame in the trace";
}

}  // namespace
