// Reopening after a drop (SetAutoReopen) on real devices: the simulator's pty taken away and
// brought back at the same link, quorv-sim's TCP port closed and opened again, and ser2net (raw
// TCP and RFC 2217) stopped and started again in front of the simulator. Each time the calls
// fail at once with 10 while the device is away (the execute time-out is a minute: a call that
// waited for it would stall the test; none sends a frame), and once it is back the port goes on
// with its settings and its drives' state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QuorvLib.h"
#include "loopback_listener.h"
#include "net/transport_network.h"
#include "quorv/sim.h"
#include "ser2net.h"
#include "test_support.h"

extern char** environ;

using namespace quorv::testing;
using namespace std::chrono_literals;
using quorv::sim::Simulator;

namespace {

constexpr int kPort = 12;
constexpr int kLongTimeOut = 60000;

std::atomic<int> g_framesSent{0};
void QUORV_CALL CountFrame() {
    ++g_framesSent;
}

// The counters of node 1 (the frames to the simulator's node 2).
QuorvNodeCounters Counters() {
    QuorvNodeCounters counters{};
    EXPECT_EQ(GetNodeCounters(kPort, 1, &counters), 1);
    return counters;
}

// ReadVelocity of node, NaN when it failed.
double Velocity(int node = 1) {
    double value = 0;
    return ReadVelocity(kPort, node, &value) == 1 ? value : std::nan("");
}

// What every line's test shares: the port opened on path with auto reopen, a long time-out and
// strict addressing, and node 1 mapped to the simulator's node 2 (both settings would change
// what is read had they been lost).
class ReopenLine : public ::testing::Test {
protected:
    void OpenOn(const std::string& path) {
        ASSERT_EQ(SetPortDevicePath(kPort, path.c_str()), 1);
        ASSERT_EQ(Open(kPort, 9600), 1) << LastError().message;
        ASSERT_EQ(SetExecuteTimeOut(kPort, kLongTimeOut), 1);
        ASSERT_EQ(SetStrictAddressing(kPort, 1), 1);
        ASSERT_EQ(SetOneNodeIDMapping(kPort, 1, quorv::sim::kDefaultAddresses[1]), 1);
        ASSERT_EQ(SetAutoReopen(kPort, 1), 1);
        OnDataSend(&CountFrame);
    }
    void TearDown() override {
        OnDataSend(nullptr);
        Close(kPort);
        SetPortDevicePath(kPort, nullptr);
    }
    static quorv::sim::Options TwoDrives(const std::string& link = {}) {
        quorv::sim::Options options;
        options.drives = 2;
        options.link = link;
        return options;
    }
    // The drive behind node 1 (the simulator's node 2) reads 7.5; node 1 of the simulator 1.0.
    static void SetValues(Simulator& sim) {
        sim.SetValue(1, "VE", "1.000");
        sim.SetValue(2, "VE", "7.500");
    }

    // The call that finds the device gone, then calls while it is away: every one fails with
    // 10, and none sends a frame (so none waits for a reply).
    static void ExpectAway(int calls) {
        EXPECT_TRUE(std::isnan(Velocity()));
        EXPECT_EQ(LastError().code, 10) << LastError().message;
        const int sent = g_framesSent;
        for (int i = 0; i < calls; ++i) {
            EXPECT_TRUE(std::isnan(Velocity()));
            EXPECT_EQ(LastError(), (Recorded{10, "VE", "Comm port error."}));
        }
        EXPECT_EQ(g_framesSent, sent) << "no frame sent while the device is away";
    }

    // Calls until one gets through (a reopen is tried at most every 500 ms, and a server may
    // refuse a client for a moment after its start); the value it read.
    static double VelocityOnceBack() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        double value = Velocity();
        while (std::isnan(value) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            value = Velocity();
        }
        return value;
    }

    // Everything the port was given is still in force, and its counters count on: the
    // answered reads of before and after, one reopen.
    static void ExpectSettingsKept(std::uint64_t answered) {
        const QuorvNodeCounters counters = Counters();
        EXPECT_EQ(counters.answered, answered);
        EXPECT_EQ(counters.reopens, 1u);
        EXPECT_EQ(GetExecuteTimeOut(kPort), kLongTimeOut);
        char address = 0;
        ASSERT_EQ(GetOneNodeIDMapping(kPort, 1, &address), 1);
        EXPECT_EQ(address, quorv::sim::kDefaultAddresses[1]);
    }
};

// Bytes written as \xHH escapes, for the raw= argument of a fault rule.
std::string Escaped(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
        out += hex;
    }
    return out;
}

// A frame whose command text is text, to node 2 of the simulator.
std::string FrameToNode2(const std::string& text) {
    return quorv::sim::MakeFrame(text, quorv::sim::kDefaultAddresses[1]);
}

TEST_F(ReopenLine, ThePtyTakenAwayAndBroughtBackAtItsLink) {
    const std::string link = ::testing::TempDir() + "quorv-reopen-" + std::to_string(::getpid());
    Simulator sim(TwoDrives(link));
    SetValues(sim);
    OpenOn(link);
    EXPECT_EQ(Velocity(), 7.5);
    sim.Unplug();
    ExpectAway(20);
    sim.ClearReceivedFrames();
    sim.SetValue(2, "VE", "8.000");
    // Strict addressing still holds after the reopen: another node's reply in front of the
    // node's own is set aside.
    sim.AddFault("2/VE:raw=" +
                 Escaped(quorv::sim::MakeFrame("VE=9.000", quorv::sim::kDefaultAddresses[0]) +
                         quorv::sim::MakeFrame("VE=8.000", quorv::sim::kDefaultAddresses[1])) +
                 "#1");
    sim.Replug();
    EXPECT_EQ(VelocityOnceBack(), 8.0) << LastError().message;
    EXPECT_EQ(sim.ReceivedFrames(), std::vector<std::string>{FrameToNode2("VE")});
    ExpectSettingsKept(2);
}

// quorv-sim as a program, with its control lines on stdin.
class SimProgram {
public:
    explicit SimProgram(std::vector<std::string> args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        args.insert(args.begin(), QUORV_SIM_PROGRAM);
        args.push_back("--stdin-control");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, QUORV_SIM_PROGRAM, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = ::fdopen(out[0], "r");
        if (spawned != 0) throw std::runtime_error("posix_spawn quorv-sim");
        path_ = Line();
    }
    ~SimProgram() {
        ::close(stdin_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        std::fclose(stdout_);
    }
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    const std::string& Path() const { return path_; }
    // Sends a control line and waits until it has acted: the answer to "frames" comes after it.
    // The frames the line received so far.
    std::vector<std::string> Control(const std::string& line) {
        const std::string text = line + "\nframes\n";
        if (::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return {};
        const std::string head = Line();
        std::vector<std::string> frames;
        const int count = head.rfind("frames ", 0) == 0 ? std::stoi(head.substr(7)) : 0;
        for (int i = 0; i < count; ++i) frames.push_back(Line());
        return frames;
    }

private:
    std::string Line() {
        char buffer[512] = {};
        if (std::fgets(buffer, sizeof buffer, stdout_) == nullptr) return {};
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::FILE* stdout_ = nullptr;
    std::string path_;
};

TEST_F(ReopenLine, TheSimulatorsTcpPortClosedAndOpenedAgain) {
    SimProgram sim({"--drives", "2", "--set", "2:VE=7.5", "--listen", "127.0.0.1:0"});
    ASSERT_EQ(sim.Path().rfind("socket://", 0), 0u) << sim.Path();
    OpenOn(sim.Path());
    EXPECT_EQ(Velocity(), 7.5);
    ASSERT_EQ(sim.Control("stop-listening").size(), 1u);
    ExpectAway(20);  // the connection dropped, then every new one refused
    EXPECT_EQ(sim.Control("set 2 VE 8").size(), 1u) << "no frame reached the line meanwhile";
    sim.Control("start-listening");
    EXPECT_EQ(VelocityOnceBack(), 8.0) << LastError().message;
    EXPECT_EQ(sim.Control("").size(), 2u);
    ExpectSettingsKept(2);
}

using Kind = Ser2net::Kind;

class ReopenSer2net : public ReopenLine, public ::testing::WithParamInterface<Kind> {};

// ser2net stopped with a reply on its way: the drive answers after the server has gone, into the
// pty that nobody reads, and that late reply must not be taken for the reply to a call after the
// reopen.
TEST_P(ReopenSer2net, TheServerStoppedAndStartedAgain) {
    if (Ser2net::Program().empty()) GTEST_SKIP() << "ser2net is not installed";
    Simulator sim(TwoDrives());
    SetValues(sim);
    Ser2net server(sim.DevicePath(), GetParam());
    OpenOn(server.Url());
    EXPECT_EQ(Velocity(), 7.5) << server.Log();
    sim.AddFault("2/VE:delay=300#1");
    ASSERT_EQ(SetExecuteTimeOut(kPort, 50), 1);
    EXPECT_TRUE(std::isnan(Velocity()));
    EXPECT_EQ(LastError().code, 102);
    server.Stop();
    ASSERT_EQ(SetExecuteTimeOut(kPort, kLongTimeOut), 1);
    ExpectAway(20);
    std::this_thread::sleep_for(400ms);  // the late reply has been written into the pty
    sim.SetValue(2, "VE", "8.000");
    sim.ClearReceivedFrames();
    server.Start();
    EXPECT_EQ(VelocityOnceBack(), 8.0) << LastError().message << "\n" << server.Log();
    EXPECT_EQ(sim.ReceivedFrames(), std::vector<std::string>{FrameToNode2("VE")});
    ExpectSettingsKept(2);
}

// While ser2net is away another program holds its port and never answers: the connection is
// made, the RFC 2217 negotiation gets no answer. A reopen attempt ends by the port's execute
// time-out, not by the negotiation's own bound (here ten minutes: a call that waited for it
// would not end within the minute the test gives it).
TEST_F(ReopenLine, AServerThatDoesNotAnswerHoldsACallNoLongerThanItsTimeOut) {
    if (Ser2net::Program().empty()) GTEST_SKIP() << "ser2net is not installed";
    Simulator sim(TwoDrives());
    SetValues(sim);
    Ser2net server(sim.DevicePath(), Ser2net::Kind::Rfc2217);
    OpenOn(server.Url());
    ASSERT_EQ(SetExecuteTimeOut(kPort, 200), 1);
    EXPECT_EQ(Velocity(), 7.5) << server.Log();
    server.Stop();
    EXPECT_TRUE(std::isnan(Velocity()));  // finds the connection gone
    // The same port, listening but never accepting: connects succeed, nothing answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
    const int on = 1;
    (void)::setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    const int saved = quorv::Bounds().negotiationMs;
    quorv::Bounds().negotiationMs = 600000;
    std::atomic<bool> ended{false};
    int code = 0;
    std::thread call([&] {
        EXPECT_TRUE(std::isnan(Velocity()));
        code = LastError().code;
        ended = true;
    });
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         !ended && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ended) << "the reopen attempt waited for the negotiation's own bound";
    ::close(silent);  // resets the connection waiting in its queue: a call still waiting ends
    call.join();
    quorv::Bounds().negotiationMs = saved;
    EXPECT_EQ(code, 10);
    server.Start();
    ASSERT_EQ(SetExecuteTimeOut(kPort, kLongTimeOut), 1);
    EXPECT_EQ(VelocityOnceBack(), 7.5) << LastError().message << "\n" << server.Log();
    EXPECT_EQ(Counters().reopens, 1u);
}

INSTANTIATE_TEST_SUITE_P(Servers, ReopenSer2net, ::testing::Values(Kind::RawTcp, Kind::Rfc2217),
                         [](const auto& row) {
                             return std::string(row.param == Kind::RawTcp ? "socket" : "rfc2217");
                         });

}  // namespace
