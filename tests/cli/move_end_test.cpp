// Every way quorvctl is ended while it moves a drive stops the drive first: the signals of the
// terminal, of a closed SSH session and of the system, a stdout whose reader has gone, and a
// recording whose target takes nothing more. quorvctl runs as a process against a simulated
// drive whose frame log shows what reached it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "sim_frames.h"
#include "quorv/sim.h"

namespace {

using namespace quorv::testing;
using namespace std::chrono_literals;
using quorv::sim::Simulator;

std::vector<std::string> Quorvctl(const Simulator& sim, std::vector<std::string> args) {
    args.insert(args.begin(), {QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--timeout", "200"});
    return args;
}

// A move of 100,000,000 steps at 1 rev/s: it runs until something stops it.
const std::vector<std::string> kLongMove{"move", "--rel", "100000000", "--vel", "1"};

// ---- signals and a closed output during a move -------------------------------------------------

struct SignalCase {
    const char* name;
    int signal;
    int exit;         // 128 + the signal
    const char* said; // the end of the progress line
};

void PrintTo(const SignalCase& row, std::ostream* os) { *os << row.name; }

class SignalDuringAMove : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalDuringAMove, StopsTheDriveThenExitsWith128PlusTheSignal) {
    const SignalCase& row = GetParam();
    Simulator sim;
    Child child(Quorvctl(sim, kLongMove));
    ASSERT_TRUE(WaitUntilMoving(sim));
    child.Signal(row.signal);
    const ProcessResult r = child.Wait(10s);
    EXPECT_EQ(r.exitCode, row.exit) << Describe(r);
    EXPECT_TRUE(Received(sim, "ST")) << Describe(r);
    EXPECT_FALSE(sim.IsMoving(1));
    EXPECT_NE(r.out.find(std::string("stopped by ") + row.said + " at "), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalDuringAMove,
    ::testing::Values(SignalCase{"SIGINT", SIGINT, 130, "Ctrl-C"}, SignalCase{"SIGTERM", SIGTERM, 143, "SIGTERM"},
                      SignalCase{"SIGHUP", SIGHUP, 129, "SIGHUP"}, SignalCase{"SIGQUIT", SIGQUIT, 131, "SIGQUIT"},
                      SignalCase{"SIGPIPE", SIGPIPE, 141, "a closed output (SIGPIPE)"}),
    [](const auto& row) { return std::string(row.param.name); });

// The arguments run through sh with the signals of ignored ('' traps) ignored in quorvctl too,
// as nohup or a script's background job start a program.
std::vector<std::string> WithIgnored(const std::string& ignored, std::vector<std::string> args) {
    if (ignored.empty()) return args;
    args.insert(args.begin(), {"/bin/sh", "-c", "trap '' " + ignored + "; exec \"$0\" \"$@\""});
    return args;
}

// quorvctl move ... | head -c 40: the reader of stdout ends while the drive moves. With SIGPIPE
// ignored from the start the closed output shows as EPIPE from the write instead.
class ClosedOutput : public ::testing::TestWithParam<const char*> {};

TEST_P(ClosedOutput, DuringAMoveStopsTheDriveThenExits141) {
    Simulator sim;
    Child child(WithIgnored(GetParam(), Quorvctl(sim, kLongMove)));
    ASSERT_NE(child.ReadLine(10s), "") << "the first line of the move";
    ASSERT_TRUE(WaitUntilMoving(sim));
    child.CloseOutput();
    const ProcessResult r = child.Wait(10s);
    EXPECT_EQ(r.exitCode, 141) << Describe(r);
    EXPECT_TRUE(Received(sim, "ST")) << Describe(r);
    EXPECT_FALSE(sim.IsMoving(1));
}

INSTANTIATE_TEST_SUITE_P(Pipes, ClosedOutput, ::testing::Values("", "PIPE"),
                         [](const auto& row) { return std::string(*row.param == '\0' ? "SigpipeDefault" : "SigpipeIgnored"); });

// nohup quorvctl move ...: SIGHUP ignored from the start stays ignored, so the move goes on
// when the terminal closes; Ctrl-C still stops it.
TEST(IgnoredHangup, LeavesTheMoveRunningAndCtrlCStillStopsIt) {
    Simulator sim;
    Child child(WithIgnored("HUP", Quorvctl(sim, kLongMove)));
    ASSERT_TRUE(WaitUntilMoving(sim));
    child.Signal(SIGHUP);
    sim.ClearReceivedFrames();
    ASSERT_TRUE(sim.WaitForFrames(6, 5s)) << "the polls go on";
    EXPECT_FALSE(Received(sim, "ST"));
    EXPECT_TRUE(sim.IsMoving(1));
    child.Signal(SIGINT);
    const ProcessResult r = child.Wait(10s);
    EXPECT_EQ(r.exitCode, 130) << Describe(r);
    EXPECT_TRUE(Received(sim, "ST")) << Describe(r);
}

// The other commands that move a motor: home, and check --motion after its confirmation.
struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    const char* input;  // stdin, or null
    int signal;
    int exit;
};

void PrintTo(const CommandCase& row, std::ostream* os) { *os << row.name; }

class SignalDuringMotion : public ::testing::TestWithParam<CommandCase> {};

TEST_P(SignalDuringMotion, StopsTheDriveThenExits) {
    const CommandCase& row = GetParam();
    Simulator sim;
    sim.SetPosition(1, 100000000);  // home runs back to 0 at 1 rev/s
    const std::string input = row.input != nullptr ? row.input : "";
    Child child(Quorvctl(sim, row.args), {}, row.input != nullptr ? &input : nullptr);
    ASSERT_TRUE(WaitUntilMoving(sim, 20s));
    child.Signal(row.signal);
    const ProcessResult r = child.Wait(10s);
    EXPECT_EQ(r.exitCode, row.exit) << Describe(r);
    EXPECT_TRUE(Received(sim, "ST")) << Describe(r);
    EXPECT_FALSE(sim.IsMoving(1));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SignalDuringMotion,
    ::testing::Values(CommandCase{"home_SIGHUP", {"home", "--vel", "1"}, nullptr, SIGHUP, 129},
                      CommandCase{"home_SIGQUIT", {"home", "--vel", "1"}, nullptr, SIGQUIT, 131},
                      CommandCase{"check_motion_SIGINT",
                                  {"check", "--count", "5", "--motion", "--distance", "1000000"}, "move\n", SIGINT, 130},
                      CommandCase{"check_motion_SIGHUP",
                                  {"check", "--count", "5", "--motion", "--distance", "1000000"}, "move\n", SIGHUP, 129}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- a recording that stops taking the traffic -------------------------------------------------

// A named pipe in a directory of the test.
struct Fifo {
    Fifo() : path(dir.Path() + "/traffic.fifo") {
        if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    }
    TempDir dir;
    std::string path;
};

// Opens the pipe for reading (at once, so that quorvctl finds its reader there), makes its
// buffer as small as the system allows, reads the header (waiting at most 10 s for it) and then
// reads nothing more while it is kept open, unless told to read slowly.
struct StalledReader {
    explicit StalledReader(const std::string& path) {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        ::fcntl(fd, F_SETPIPE_SZ, 4096);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (header.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd in{fd, POLLIN, 0};
            if (::poll(&in, 1, 50) <= 0) continue;
            char c = 0;
            if (::read(fd, &c, 1) == 1) header.push_back(c);
        }
    }
    ~StalledReader() {
        if (fd >= 0) ::close(fd);
    }
    // Reads 4 KB every 500 ms until the writer closes the pipe or done is set.
    void ReadSlowly(const std::atomic<bool>& done) const {
        char buffer[4096];
        while (!done) {
            pollfd in{fd, POLLIN, 0};
            if (::poll(&in, 1, 100) <= 0) continue;
            if (::read(fd, buffer, sizeof buffer) == 0) return;  // closed
            std::this_thread::sleep_for(500ms);
        }
    }
    int fd = -1;
    std::string header;
};

// The first line of stderr that holds text, within timeout.
std::string ErrorLineWith(Child& child, const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const std::string line = child.ReadErrorLine(left);
        if (line.find(text) != std::string::npos) return line;
    }
    return {};
}

const std::string kStopped = "warning: recording to ";

// Ctrl-C while the reader of the recording has stopped: the trace never waits for the pipe, so
// the move goes on, the recording stops with the count of what it dropped, and Ctrl-C stops the
// drive.
TEST(StalledRecording, TheMoveGoesOnTheRecordingStopsWithACountAndCtrlCStillStops) {
    Simulator sim;
    Fifo fifo;
    std::vector<std::string> args{"--record", fifo.path};
    args.insert(args.end(), kLongMove.begin(), kLongMove.end());
    Child child(Quorvctl(sim, args));
    StalledReader reader(fifo.path);
    ASSERT_EQ(reader.header.rfind("{\"quorv_recording\":1,", 0), 0u) << reader.header;
    ASSERT_TRUE(WaitUntilMoving(sim));
    const std::string warning = ErrorLineWith(child, kStopped, 15s);
    EXPECT_NE(warning.find("recording to " + fifo.path + " stopped: nothing could be written for 2 s"), std::string::npos)
        << warning;
    EXPECT_TRUE(std::regex_search(warning, std::regex("; [1-9][0-9]* events? dropped;"))) << warning;
    EXPECT_TRUE(sim.IsMoving(1)) << "the move goes on without the recording";
    sim.ClearReceivedFrames();
    ASSERT_TRUE(sim.WaitForFrames(4, 5s)) << "the polls go on";
    child.Signal(SIGINT);
    const ProcessResult r = child.Wait(10s);
    EXPECT_EQ(r.exitCode, 130) << Describe(r);
    EXPECT_TRUE(Received(sim, "ST")) << Describe(r);
    EXPECT_FALSE(sim.IsMoving(1));
}

// A move that ends while the pipe takes nothing: quorvctl ends with it, and gives up on the
// recording within its bound instead of waiting for the reader.
TEST(StalledRecording, DoesNotKeepTheToolAliveAfterTheMove) {
    Simulator sim;
    Fifo fifo;
    Child child(Quorvctl(sim, {"--record", fifo.path, "move", "--rel", "20000", "--vel", "2"}));
    StalledReader reader(fifo.path);
    ASSERT_FALSE(reader.header.empty());
    const ProcessResult r = child.Wait(15s);
    EXPECT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(sim.Position(1), 20000);
    EXPECT_NE(r.err.find(kStopped + fifo.path + " stopped: "), std::string::npos) << r.err;
}

// A reader that reads, but far slower than the line makes traffic: the writer never stalls for
// long, the queue reaches its bound, and the recording stops there instead of growing in memory
// or slowing the line down to the reader's pace.
TEST(SlowRecording, StopsAtTheQueueBoundAndTheCommandRunsAtItsOwnPace) {
    Simulator sim;
    Fifo fifo;
    // 60,000 round trips, about 13 MB of recording; the reader takes 8 KB a second.
    Child child(Quorvctl(sim, {"--record", fifo.path, "check", "--count", "60000"}));
    StalledReader reader(fifo.path);
    ASSERT_FALSE(reader.header.empty());
    std::atomic<bool> done{false};
    std::thread reading([&] { reader.ReadSlowly(done); });
    const ProcessResult r = child.Wait(60s);
    done = true;
    reading.join();
    EXPECT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("warning: recording to " + fifo.path +
                                                    " stopped: writing fell more than 8 MiB behind the line; "
                                                    "[1-9][0-9]* events dropped;")))
        << r.err;
}

// A pipe that nobody reads yet is waited for, and quorvctl says so; the reader that comes gets
// the whole recording.
TEST(PipeRecording, WithoutAReaderSaysSoAndGoesOnWhenOneComes) {
    Simulator sim;
    Fifo fifo;
    Child child(Quorvctl(sim, {"--record", fifo.path, "get", "VE"}));
    const std::string said = child.ReadErrorLine(5s);
    EXPECT_EQ(said, "quorvctl: --record " + fifo.path +
                        ": a pipe that no program reads yet; waiting up to 10 s for its reader");
    EXPECT_TRUE(sim.ReceivedFrames().empty()) << "the line is opened after the recording";
    const int fd = ::open(fifo.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    const ProcessResult r = child.Wait(10s);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_NE(lines[1].find("\"call\":\"ReadVelocity\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[3].find("\"end\":\"complete\",\"events\":2"), std::string::npos) << lines[3];
}

// A terminal or serial device as the target (another drive line's pty, a --device given to
// --record by mistake): refused before anything is opened or sent.
TEST(TerminalRecording, IsRefusedBeforeTheLineIsOpened) {
    Simulator sim;
    Simulator other;  // its pty stands for a serial port
    const ProcessResult r = RunProcess(Quorvctl(sim, {"--record", other.DevicePath(), "get", "VE"}));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--record " + other.DevicePath() +
                         ": a terminal, serial port or other device"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(sim.ReceivedFrames().empty()) << "nothing reaches the drive";
    EXPECT_TRUE(other.ReceivedFrames().empty()) << "nothing is written to the terminal";
}

}  // namespace
