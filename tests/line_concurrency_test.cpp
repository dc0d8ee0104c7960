// Line concurrency: with it on, transactions on different ports run at the same time while one
// port's stay one at a time; with it off, one lock serialises them all. The order of the
// exchanges is read from the simulators' frame time stamps: when each line took a frame and
// when it handed the answer back.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QuorvLib.h"
#include "quorv/sim.h"
#include "test_support.h"

using namespace quorv::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFirstPort = 40;
// Long enough that a second thread has sent its frame before the first reply comes, on a
// loaded machine and under a sanitizer.
constexpr int kHoldMs = 250;

// One exchange as a line saw it: from the frame's arrival to the answer's departure.
struct Span {
    Clock::time_point from;
    Clock::time_point to;
};

Span OnlyExchange(const quorv::sim::Simulator& line) {
    const auto times = line.ReceivedFrameTimes();
    EXPECT_EQ(times.size(), 1u);
    if (times.empty()) return {};
    EXPECT_NE(times[0].answered, Clock::time_point{}) << "the frame was answered";
    return {times[0].received, times[0].answered};
}

bool Overlap(const Span& a, const Span& b) { return a.from < b.to && b.from < a.to; }

// ExecuteQuorvCommand, with the code its call left in this thread's own error record (read
// before any other export clears it).
std::string ExecuteNoting(int port, const char* command, int* result, int* code) {
    char* response = nullptr;
    *result = ExecuteQuorvCommand(port, 0, command, &response);
    ErrorInfo info{};
    GetThreadErrorInfo(&info);
    *code = info.code;
    FreeBuffer(info.command);
    FreeBuffer(info.message);
    std::string text = response != nullptr ? response : "<null>";
    FreeBuffer(response);
    return text;
}

// Lines of one drive each, on ports kFirstPort, kFirstPort + 1, ...
class Lines : public ::testing::Test {
protected:
    void Make(int count) {
        for (int i = 0; i < count; ++i) {
            lines_.push_back(std::make_unique<quorv::sim::Simulator>());
            const int port = kFirstPort + i;
            ASSERT_EQ(SetPortDevicePath(port, lines_.back()->DevicePath().c_str()), 1);
            ASSERT_EQ(Open(port, 9600), 1) << LastError().message;
            ASSERT_EQ(SetExecuteTimeOut(port, 2000), 1);
        }
    }
    void TearDown() override { Reset(); }
    // Closes the ports and removes the lines, back to concurrency off.
    void Reset() {
        for (std::size_t i = 0; i < lines_.size(); ++i) Close(kFirstPort + static_cast<int>(i));
        lines_.clear();
        SetLineConcurrency(0);
    }
    quorv::sim::Simulator& Line(int i) { return *lines_[static_cast<std::size_t>(i)]; }
    static int Port(int i) { return kFirstPort + i; }
    // Every line holds its answer to VE for kHoldMs.
    void HoldAnswers() {
        for (auto& line : lines_) line->AddFault("VE:delay=" + std::to_string(kHoldMs));
    }

private:
    std::vector<std::unique_ptr<quorv::sim::Simulator>> lines_;
};

// Two threads, each with a VE read: on two ports, or both on the first port.
struct ModeCase {
    const char* name;
    bool concurrency;
    bool samePort;
    bool overlap;  // whether the two exchanges overlap on the wire
};

class TwoTransactions : public Lines, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(TwoTransactions, OverlapOnlyOnDifferentPortsWithConcurrencyOn) {
    const ModeCase& c = GetParam();
    Make(2);
    HoldAnswers();
    ASSERT_EQ(SetLineConcurrency(c.concurrency ? 1 : 0), 1);
    std::array<int, 2> results{};
    std::array<std::string, 2> replies;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            replies[t] = Execute(Port(c.samePort ? 0 : t), 0, "VE", &results[t]);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(results, (std::array<int, 2>{1, 1}));
    EXPECT_EQ(replies[0], "VE=0.000");
    EXPECT_EQ(replies[1], "VE=0.000");

    if (c.samePort) {
        const auto times = Line(0).ReceivedFrameTimes();
        ASSERT_EQ(times.size(), 2u);
        EXPECT_LE(times[0].answered, times[1].received) << "one port's exchanges stay serial";
        EXPECT_TRUE(Line(1).ReceivedFrames().empty());
    } else {
        EXPECT_EQ(Overlap(OnlyExchange(Line(0)), OnlyExchange(Line(1))), c.overlap);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LineConcurrency, TwoTransactions,
    ::testing::Values(ModeCase{"OffTwoPorts", false, false, false},
                      ModeCase{"OnTwoPorts", true, false, true},
                      ModeCase{"OffOnePort", false, true, false},
                      ModeCase{"OnOnePort", true, true, false}),
    [](const auto& param) { return std::string(param.param.name); });

// With concurrency on, a second transaction on a busy port waits its 500 ms and fails with 1,
// while a transaction on another port goes through meanwhile.
TEST_F(Lines, BusyPortStillTimesOutAfterItsWaitWithConcurrencyOn) {
    Make(2);
    Line(0).AddFault("VE:delay=900");
    ASSERT_EQ(SetLineConcurrency(1), 1);
    int first = 0;
    std::thread holder([&] { Execute(Port(0), 0, "VE", &first); });
    ASSERT_TRUE(Line(0).WaitForFrames(1, std::chrono::seconds(5)));

    int other = 0;
    EXPECT_EQ(Execute(Port(1), 0, "VE", &other), "VE=0.000");
    EXPECT_EQ(other, 1) << "another port is not held up";
    EXPECT_EQ(Line(0).ReceivedFrameTimes()[0].answered, Clock::time_point{})
        << "the other port's transaction ran while the first was still waiting for its reply";

    int second = 0, code = 0;
    ExecuteNoting(Port(0), "VE", &second, &code);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(LastError().message, "Waiting for thread process time out.");
    holder.join();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(Line(0).ReceivedFrames().size(), 1u) << "the waiter never touched the port";
}

// Close waits for the running transaction of its own port; of any port only with concurrency
// off.
TEST_F(Lines, CloseWaitsForItsOwnPortOnlyWithConcurrencyOn) {
    for (const bool concurrency : {true, false}) {
        SCOPED_TRACE(concurrency ? "on" : "off");
        Make(2);
        HoldAnswers();
        ASSERT_EQ(SetLineConcurrency(concurrency ? 1 : 0), 1);
        int result = 0;
        std::thread running([&] { Execute(Port(0), 0, "VE", &result); });
        ASSERT_TRUE(Line(0).WaitForFrames(1, std::chrono::seconds(5)));

        EXPECT_EQ(Close(Port(1)), 1);
        const bool answeredFirst = Line(0).ReceivedFrameTimes()[0].answered != Clock::time_point{};
        EXPECT_EQ(answeredFirst, !concurrency)
            << "Close of the other port waited for the running transaction";

        EXPECT_EQ(Close(Port(0)), 1);  // waits for the transaction, which is not cut short
        running.join();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(IsOpen(Port(0)), 0);
        Reset();
    }
}

// Switching while a transaction runs: the port's next transaction still waits for it, in
// either direction of the switch.
TEST_F(Lines, OnePortStaysSerialAcrossASwitch) {
    for (const bool from : {true, false}) {
        SCOPED_TRACE(from ? "on to off" : "off to on");
        Make(1);
        HoldAnswers();
        ASSERT_EQ(SetLineConcurrency(from ? 1 : 0), 1);
        int first = 0;
        std::thread running([&] { Execute(Port(0), 0, "VE", &first); });
        ASSERT_TRUE(Line(0).WaitForFrames(1, std::chrono::seconds(5)));
        ASSERT_EQ(SetLineConcurrency(from ? 0 : 1), 1);
        int second = 0;
        Execute(Port(0), 0, "VE", &second);
        running.join();
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 1);
        const auto times = Line(0).ReceivedFrameTimes();
        ASSERT_EQ(times.size(), 2u);
        EXPECT_LE(times[0].answered, times[1].received);
        Reset();
    }
}

// 8 threads over 8 lines with concurrency on, every thread on every line: each reply goes to
// the caller that asked for it. Every line answers each thread's own parameter with a value
// that names both the line and the parameter.
TEST_F(Lines, NoReplyCrossesToAnotherCallerUnderEightThreadsOnEightLines) {
    constexpr int kLines = 8;
    constexpr int kRounds = 40;
    static const std::array<const char*, 8> kKeys = {"AC", "DE", "DC", "VE", "JS", "JA", "JL", "CC"};
    Make(kLines);
    for (int l = 0; l < kLines; ++l) {
        for (int k = 0; k < 8; ++k) {
            Line(l).SetValue(1, kKeys[static_cast<std::size_t>(k)], std::to_string(l * 10 + k));
        }
    }
    ASSERT_EQ(SetLineConcurrency(1), 1);
    std::atomic<int> crossed{0}, failed{0}, lockWaits{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const char* key = kKeys[static_cast<std::size_t>(t)];
            for (int round = 0; round < kRounds; ++round) {
                const int l = (t + round) % kLines;
                int result = 0, code = 0;
                const std::string reply = ExecuteNoting(Port(l), key, &result, &code);
                if (result != 1) {
                    (code == 1 ? lockWaits : failed)++;
                    continue;
                }
                if (reply != std::string(key) + "=" + std::to_string(l * 10 + t)) ++crossed;
                ++done;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(crossed, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_GT(done, kLines * kRounds / 2) << lockWaits << " transactions timed out waiting";
}

}  // namespace
