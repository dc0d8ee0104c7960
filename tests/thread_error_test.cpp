// The per-thread error record: it tells what the calling thread's last export call recorded,
// whatever other threads record at the same time, and the library-wide record stays as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "QuorvLib.h"
#include "fake_line.h"
#include "test_support.h"

namespace quorv::testing {
// Readable failures: the record as code, command text and message.
inline void PrintTo(const Recorded& r, std::ostream* os) {
    *os << r.code << " \"" << r.command << "\" \"" << r.message << "\"";
}
}  // namespace quorv::testing

using namespace quorv::testing;

namespace {

Recorded Take(ErrorInfo& info) {
    Recorded r{info.code, info.command ? info.command : "", info.message ? info.message : ""};
    FreeBuffer(info.command);
    FreeBuffer(info.message);
    return r;
}

// The thread record, asked once. (FreeBuffer is an export call too: after it the record
// describes FreeBuffer.)
Recorded ThreadError() {
    ErrorInfo info{};
    GetThreadErrorInfo(&info);
    return Take(info);
}

// Asked twice in a row, before any block is released: both answers must agree.
Recorded ThreadErrorTwice(Recorded& second) {
    ErrorInfo first{}, again{};
    GetThreadErrorInfo(&first);
    GetThreadErrorInfo(&again);
    const Recorded r = Take(first);
    second = Take(again);
    return r;
}

// A failure recorded by a call of this thread: 101 with an empty command text.
void FailHere() { SetAllNodeIDMapping(250, "1"); }

constexpr int kOpen = 7;      // open on the in-memory line
constexpr int kClosed = 200;  // never opened
constexpr int kMissing = 201; // bound to a device that does not exist

struct Case {
    const char* what;
    std::function<void()> call;
    Recorded expected;
};

class ThreadErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        line_.Respond([](const std::string& frame) {
            if (frame.rfind("AC{", 0) == 0) return DriveReply("*", true);
            if (frame.rfind("VE1.000{", 0) == 0) return DriveReply("?5", true);
            if (frame.rfind("DE{", 0) == 0) return DriveReply("DE=2.5", true);
            return std::string();
        });
        ASSERT_EQ(Open(kOpen, 9600), 1);
        SetExecuteTimeOut(kOpen, 200);
        SetPortDevicePath(kMissing, "missing-device");
    }
    void TearDown() override {
        Close(kOpen);
        SetPortDevicePath(kMissing, nullptr);
    }

    // One case per kind of outcome: failures of the library and of the drive with distinct
    // codes or texts, a call that fails without recording, and successes.
    static std::vector<Case> Cases() {
        return {
            {"closed port", [] { double v; ReadVelocity(kClosed, 0, &v); },
             {101, "VE", "Port is not open."}},
            {"missing device", [] { Open(kMissing, 9600); }, {100, "", "Fail to open serial port."}},
            {"bad mapping", [] { SetAllNodeIDMapping(kOpen, "11"); },
             {114, "", "Duplicate Node ID: [1]."}},
            {"bad node", [] { char c; GetOneNodeIDMapping(kOpen, 40, &c); },
             {113, "", "Invalid Node ID: [40]."}},
            {"busy", [] { double v; ReadAccelerationRate(kOpen, 0, &v); },
             {112, "AC", "Drive is busy."}},
            {"rejected", [] { WriteVelocity(kOpen, 0, 1.0); },
             {5, "VE1.000", "Parameter out of range."}},
            {"fails unrecorded", [] { WritePowerupBaudRate(kOpen, 0, 9); }, {}},
            {"transaction", [] { double v; ReadDecelerationRate(kOpen, 0, &v); }, {}},
            {"quiet export", [] { IsOpen(kOpen); }, {}},
        };
    }

    FakeLine line_;
};

TEST_F(ThreadErrorTest, EachCallLeavesItsOwnOutcomeInTheThreadRecord) {
    for (const Case& c : Cases()) {
        FailHere();  // something to clear
        c.call();
        Recorded second;
        EXPECT_EQ(ThreadErrorTwice(second), c.expected) << c.what;
        EXPECT_EQ(second, c.expected) << c.what << " (asked again)";
        if (c.expected.code != 0) {
            EXPECT_EQ(LastError(), c.expected) << c.what;
        }
    }
}

TEST_F(ThreadErrorTest, EveryKindOfExportClearsItWhenItStarts) {
    // A failure, then an export that records nothing: the thread record is empty again while
    // the library-wide record still holds the failure.
    const std::vector<std::pair<const char*, std::function<void()>>> exports = {
        {"IsOpen", [] { IsOpen(kOpen); }},
        {"Close", [] { Close(kClosed); }},
        {"GetLastErrorInfo", [] { LastError(); }},
        {"GetLastCommandSent", [] { CommandData d; GetLastCommandSent(kOpen, &d); }},
        {"GetExecuteTimeOut", [] { GetExecuteTimeOut(kOpen); }},
        {"SetPortDevicePath", [] { SetPortDevicePath(kClosed, nullptr); }},
        {"OnDataSend", [] { OnDataSend(nullptr); }},
        {"SetTriggerSendEvent", [] { SetTriggerSendEvent(1); }},
        {"GetSocketErrorCode", [] { GetSocketErrorCode(); }},
        {"FreeBuffer", [] { FreeBuffer(nullptr); }},
        {"ResetNodeIDMapping", [] { ResetNodeIDMapping(kOpen); }},
        {"SendQuorvCommand", [] { SendQuorvCommand(kOpen, 0, "ME"); }},
    };
    for (const auto& [name, call] : exports) {
        FailHere();
        const Recorded marked = LastError();
        FailHere();
        call();
        EXPECT_EQ(ThreadError(), Recorded{}) << name;
        EXPECT_EQ(LastError(), marked) << name;
    }
    FailHere();
    GetThreadErrorInfo(nullptr);  // no effect, and not a call that clears the record
    EXPECT_EQ(ThreadError().code, 101);
}

TEST_F(ThreadErrorTest, CompositeReportsTheStepThatFailed) {
    double velocity = 1.0, decel = 3.0;
    EXPECT_EQ(RelMove(kOpen, 0, 100, &velocity, nullptr, &decel), 0);
    EXPECT_EQ(ThreadError(), (Recorded{5, "VE1.000", "Parameter out of range."}));
}

TEST_F(ThreadErrorTest, ThreadsFailingSideBySideNeverSeeEachOthersErrors) {
    const std::vector<Case> cases = Cases();
    constexpr int kRounds = 300;
    std::atomic<int> misattributed{0}, calls{0};
    std::vector<std::thread> threads;
    for (const Case& c : cases) {
        threads.emplace_back([&c, &misattributed, &calls] {
            for (int i = 0; i < kRounds; ++i) {
                c.call();
                const Recorded seen = ThreadError();
                if (seen != c.expected) {
                    if (misattributed++ == 0) {
                        ADD_FAILURE() << c.what << ": saw " << seen.code << " \"" << seen.command
                                      << "\" " << seen.message;
                    }
                }
                ++calls;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(calls.load(), kRounds * static_cast<int>(cases.size()));
    EXPECT_EQ(misattributed.load(), 0);
}

}  // namespace
