// Reopening a port's device after a drop (SetAutoReopen) over the in-memory device: off, a
// device that has gone stays gone; on, the calls fail at once while it is away, the path is
// tried again at most once in every 500 ms, and the device that comes back is opened with the
// line settings of Open under a port that kept all of its own settings.
#include "serial/reopen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "QuorvLib.h"
#include "fake_line.h"
#include "test_support.h"

using namespace quorv::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPort = 5;
constexpr int kBaud = 19200;
// The execute time-out of every test: a call that waited it out would stall the suite for a
// minute, and would show as receiving calls on the device.
constexpr int kLongTimeOut = 60000;

std::atomic<int> g_framesSent{0};
void QUORV_CALL CountFrame() {
    ++g_framesSent;
}

QuorvNodeCounters Counters(int port, int node = 1) {
    QuorvNodeCounters counters{};
    EXPECT_EQ(GetNodeCounters(port, node, &counters), 1);
    return counters;
}

std::uint64_t Reopens(int port) {
    return Counters(port).reopens;
}

double Velocity(int* result) {
    double value = -1;
    *result = ReadVelocity(kPort, 1, &value);
    return value;
}

class Reopen : public ::testing::Test {
protected:
    void SetUp() override {
        line.RespondAlways(DriveReply("VE=2.500", true, '1'));
        ASSERT_EQ(Open(kPort, kBaud), 1);
        ASSERT_EQ(SetExecuteTimeOut(kPort, kLongTimeOut), 1);
        OnDataSend(&CountFrame);
    }
    void TearDown() override {
        OnDataSend(nullptr);
        Close(kPort);
    }

    // Calls while the device is away: each fails with 10, sends nothing and waits for nothing.
    void ExpectFailingAtOnce(int calls) {
        const int sent = g_framesSent;
        const std::size_t frames = line.Frames().size();
        const int receiving = line.ReceiveCalls();
        for (int i = 0; i < calls; ++i) {
            int result = -1;
            Velocity(&result);
            ASSERT_EQ(result, 0);
            ASSERT_EQ(LastError(), (Recorded{10, "VE", "Comm port error."}));
        }
        EXPECT_EQ(g_framesSent, sent) << "no frame sent";
        EXPECT_EQ(line.Frames().size(), frames);
        EXPECT_EQ(line.ReceiveCalls(), receiving) << "nothing awaited";
    }

    FakeLine line;
};

TEST_F(Reopen, OffAGoneDeviceStaysGoneAndOpenSwitchesItOff) {
    for (const bool switchedOnBefore : {false, true}) {
        SCOPED_TRACE(switchedOnBefore ? "switched on, then Close and Open" : "never switched on");
        if (switchedOnBefore) {
            ASSERT_EQ(SetAutoReopen(kPort, 1), 1);
            ASSERT_EQ(Close(kPort), 1);
            ASSERT_EQ(Open(kPort, kBaud), 1);
            ASSERT_EQ(SetExecuteTimeOut(kPort, kLongTimeOut), 1);
        }
        int result = -1;
        EXPECT_EQ(Velocity(&result), 2.5);
        const int opens = line.OpenCalls();
        line.HangUp();
        for (int i = 0; i < 3; ++i) {
            Velocity(&result);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(LastError(), (Recorded{10, "VE", "Comm port error."}));
        }
        std::this_thread::sleep_for(quorv::kReopenInterval + 10ms);
        Velocity(&result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(line.OpenCalls(), opens) << "no reopen";
        ASSERT_EQ(Close(kPort), 1);
        ASSERT_EQ(Open(kPort, kBaud), 1);
        ASSERT_EQ(SetExecuteTimeOut(kPort, kLongTimeOut), 1);
    }
}

TEST_F(Reopen, FailsAtOnceWhileAwayTriesAtMostEveryIntervalThenReopens) {
    ASSERT_EQ(SetAutoReopen(kPort, 1), 1);
    int result = -1;
    EXPECT_EQ(Velocity(&result), 2.5);
    line.SetAbsent(true);
    line.HangUp();
    // The call that finds the device gone fails with 10, as without reopening.
    Velocity(&result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LastError(), (Recorded{10, "VE", "Comm port error."}));
    const int opens = line.OpenCalls();
    const auto start = Clock::now();
    ExpectFailingAtOnce(50);
    std::this_thread::sleep_for(150ms);
    ExpectFailingAtOnce(50);
    const auto elapsed = Clock::now() - start;
    // The first call after the loss tries at once; after a failed attempt the next one waits
    // 500 ms, however many calls come meanwhile.
    const int attempts = line.OpenCalls() - opens;
    EXPECT_GE(attempts, 1);
    EXPECT_LE(attempts, 1 + elapsed / quorv::kReopenInterval) << "at most one in every 500 ms";
    EXPECT_EQ(Reopens(kPort), 0u);

    line.SetAbsent(false);
    std::this_thread::sleep_for(quorv::kReopenInterval + 10ms);
    EXPECT_EQ(Velocity(&result), 2.5);
    EXPECT_EQ(result, 1) << LastError().message;
    EXPECT_EQ(Reopens(kPort), 1u);
    ASSERT_FALSE(line.OpenedWith().empty());
    EXPECT_EQ(line.OpenedWith().back().baudRate, kBaud) << "the line settings of Open";
    EXPECT_EQ(GetExecuteTimeOut(kPort), kLongTimeOut);
    // The device of before was closed: the port closes and opens its path again as ever.
    ASSERT_EQ(Close(kPort), 1);
    ASSERT_EQ(Open(kPort, kBaud), 1);
}

// Echo suppression, strict addressing and the node's address character, each of which would
// change the value read had it been lost: the line hands the frame back, then another node's
// reply, then the node's own. The counters go on from where they were, and count the reopen.
TEST_F(Reopen, ThePortKeepsItsSettingsAndCountersAcrossAReopen) {
    const char address = '@';
    line.Respond([&](const std::string& frame) {
        return frame + DriveReply("VE=9.000", true, '2') + DriveReply("VE=2.500", true, address);
    });
    ASSERT_EQ(SetOneNodeIDMapping(kPort, 1, address), 1);
    ASSERT_EQ(SetEchoSuppression(kPort, 1), 1);
    ASSERT_EQ(SetStrictAddressing(kPort, 1), 1);
    ASSERT_EQ(SetAutoReopen(kPort, 1), 1);
    int result = -1;
    EXPECT_EQ(Velocity(&result), 2.5);
    line.HangUp();
    Velocity(&result);  // finds it gone
    EXPECT_EQ(result, 0);
    const int opens = line.OpenCalls();
    EXPECT_EQ(Velocity(&result), 2.5) << LastError().message;  // the device is back at once
    EXPECT_EQ(line.OpenCalls(), opens + 1);
    EXPECT_EQ(line.Frames().back().front(), address);
    EXPECT_EQ(GetExecuteTimeOut(kPort), kLongTimeOut);
    // Two reads answered; the call that found the device gone sent nothing and counts nothing.
    const QuorvNodeCounters after = Counters(kPort);
    EXPECT_EQ(after.transactions, 2u);
    EXPECT_EQ(after.answered, 2u);
    EXPECT_EQ(after.reopens, 1u);
    EXPECT_EQ(Counters(kPort, 7).reopens, 1u) << "the port's figure, in every node's record";
    ASSERT_EQ(ResetNodeCounters(kPort, -1), 1);
    EXPECT_EQ(Reopens(kPort), 0u);
}

// Read retries and a node's quarantine are the port's too: a read whose first reply is damaged
// still succeeds after the reopen, and the silent node stays set aside.
TEST_F(Reopen, RetriesAndQuarantineLastAcrossAReopen) {
    int replies = 0;
    line.Respond([&](const std::string& frame) {
        if (frame.front() == '5') return std::string();  // node 5 is silent
        std::string reply = DriveReply("VE=2.500", true, '1');
        if (replies++ % 2 == 0) reply[reply.size() - 2] ^= 0x01;  // every other checksum wrong
        return reply;
    });
    ASSERT_EQ(SetExecuteTimeOut(kPort, 20), 1);
    ASSERT_EQ(SetReadRetries(kPort, 1), 1);
    ASSERT_EQ(SetNodeQuarantine(kPort, 2, 600000), 1);
    ASSERT_EQ(SetAutoReopen(kPort, 1), 1);
    double value = 0;
    EXPECT_EQ(ReadVelocity(kPort, 5, &value), 0);  // two time-outs: set aside
    ASSERT_EQ(IsNodeQuarantined(kPort, 5), 1);
    int result = -1;
    EXPECT_EQ(Velocity(&result), 2.5) << "retried once";
    line.HangUp();
    Velocity(&result);  // finds it gone
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Velocity(&result), 2.5) << LastError().message;
    EXPECT_EQ(Reopens(kPort), 1u);
    EXPECT_EQ(Counters(kPort).retries, 2u) << "one retry before the drop, one after";
    EXPECT_EQ(IsNodeQuarantined(kPort, 5), 1);
    EXPECT_EQ(ReadVelocity(kPort, 5, &value), 0);
    EXPECT_EQ(LastError().code, 107);
}

// What the line sent before the drop and the device still holds when it is opened again (a late
// reply, handed over by a server at the new connection) is purged, never taken for the reply.
TEST_F(Reopen, WhatTheLineSentBeforeTheDropIsNoReply) {
    ASSERT_EQ(SetAutoReopen(kPort, 1), 1);
    int result = -1;
    EXPECT_EQ(Velocity(&result), 2.5);
    line.HangUp();
    Velocity(&result);  // finds it gone
    line.SetGreeting(DriveReply("VE=9.000", true, '1'));
    EXPECT_EQ(Velocity(&result), 2.5) << LastError().message;
    EXPECT_EQ(Reopens(kPort), 1u);
}

TEST_F(Reopen, AFailureOfADeviceStillThereIsNoDrop) {
    ASSERT_EQ(SetAutoReopen(kPort, 1), 1);
    line.FailNext(FakeLine::Op::Purge);
    int result = -1;
    Velocity(&result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LastError().code, 10);
    const int opens = line.OpenCalls();
    EXPECT_EQ(Velocity(&result), 2.5);
    EXPECT_EQ(line.OpenCalls(), opens) << "the same device, not reopened";
    EXPECT_EQ(Reopens(kPort), 0u);
}

// The device is replaced under the feet of the other threads of the host: one that sends frames
// beside any transaction, one that transacts. Every drop is reopened, and no call crashes or
// hangs (run under ThreadSanitizer in CI).
TEST_F(Reopen, OtherThreadsCallOnAcrossReopens) {
    ASSERT_EQ(SetAutoReopen(kPort, 1), 1);
    std::atomic<bool> stop{false};
    std::thread beside([&] {
        while (!stop) {
            (void)SendQuorvCommand(kPort, 1, "VE");
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread reader([&] {
        while (!stop) {
            int result = -1;
            (void)Velocity(&result);
            std::this_thread::sleep_for(1ms);
        }
    });
    constexpr std::uint64_t kDrops = 5;
    const auto deadline = Clock::now() + 20s;
    for (std::uint64_t drop = 1; drop <= kDrops && Clock::now() < deadline; ++drop) {
        line.HangUp();
        while (Reopens(kPort) < drop && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    stop = true;
    beside.join();
    reader.join();
    EXPECT_EQ(Reopens(kPort), kDrops);
    int result = -1;
    EXPECT_EQ(Velocity(&result), 2.5);
}

TEST(ReopenSwitch, NeedsAnOpenPort) {
    MarkLastError();
    EXPECT_EQ(SetAutoReopen(kPort + 40, 1), 0);
    EXPECT_EQ(LastError(), (Recorded{101, "", "Port is not open."}));
}

}  // namespace
