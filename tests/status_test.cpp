// The status and alarm queries and the fixed action commands against a simulated drive: every
// bit export tests its own bit of the code its query returns, the typed status reads and their
// failure values, and every action sends its fixed text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "QuorvLib.h"
#include "sim_fixture.h"

using namespace quorv::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// -------------------------------------------------------------------------------------------
// Status and alarm bits: every row of status.def
// -------------------------------------------------------------------------------------------

enum class Code { Status, Alarm, Channel1Alarm };

// One row per exported bit test. The name serves three ends: it is the key into kDriveBits, the
// text in failure messages and the suffix of the generated test's name. The code selects the query
// whose reply carries the bit.
struct BitRow {
    const char* name;
    Code code;
    int (*test)(int, int);
};

// The name expands twice, as a string and as the export's own address. The table's bit number is
// dropped on purpose: the expected bit comes from kDriveBits, so a wrong number in the table
// cannot confirm itself. The trailing comma lets the expanded rows form one initializer list.
#define QUORV_STATUS_BIT(name, bit) BitRow{#name, Code::Status, name},
#define QUORV_ALARM_BIT(name, bit) BitRow{#name, Code::Alarm, name},
#define QUORV_ALARM1_BIT(name, bit) BitRow{#name, Code::Channel1Alarm, name},
const std::vector<BitRow> kBitRows = {
#include "quorv/status.def"
};

// The bit each export tests, as the drives define them (independent of the table above).
const std::map<std::string, int> kDriveBits = {
    {"IsMotorEnabled", 0}, {"IsSampling", 1}, {"IsInFault", 2}, {"IsInPosition", 3},
    {"IsMoving", 4}, {"IsJogging", 5}, {"IsStopping", 6}, {"IsWaitingforInput", 7},
    {"IsSavingParam", 8}, {"IsInAlarm", 9}, {"IsHoming", 10}, {"IsWaitingforTime", 11},
    {"IsRunningWizard", 12}, {"IsCheckingEncoder", 13}, {"IsRunningQProgram", 14},
    {"IsInitializingOrServoReady", 15},
    {"IsInAlarmPositionLimit", 0}, {"IsInAlarmCCWLimit", 1}, {"IsInAlarmCWLimit", 2},
    {"IsInAlarmOverTemp", 3}, {"IsInAlarmOverVoltage", 5}, {"IsInAlarmUnderVoltage", 6},
    {"IsInAlarmOverCurrent", 7}, {"IsInAlarmEncoderFault", 9}, {"IsInAlarmCommError", 10},
    {"IsInAlarmBadFlash", 11}, {"IsInAlarmMoveWhileDisabled", 12},
    {"IsInAlarmBlankQSegment", 14}, {"IsInAlarmMoveWhileDisabledZSeries", 15},
    {"IsInAlarmACPowerPhasseLostZSeries", 0}, {"IsInAlarmSafeTorqueOffZSeries", 1},
    {"IsInAlarmVelocityLimitZSeries", 3}, {"IsInAlarmVoltageWarningZSeries", 4},
};

const char* QueryOf(Code code) {
    switch (code) {
        case Code::Status: return "SC";
        case Code::Alarm: return "AL";
        case Code::Channel1Alarm: return "AL1";
    }
    // Reached only by a value outside the enumeration. With no default case above, a compiler that
    // checks switches over enums can report an enumerator that was added but not handled.
    return "";
}

// Four is the least width, not a limit: 0x8 gives "0008", while a larger value would print up to
// eight digits, which with the terminator fill the nine bytes.
std::string Hex4(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of BitRow. Without it a failure would show the row as raw bytes.
void PrintTo(const BitRow& row, std::ostream* os) { *os << row.name; }

// SimLine brings the drive and the opened port, WithParamInterface brings GetParam(). Each row
// runs on a fresh fixture, so no fault rule or recorded frame carries over from one row to the
// next.
class StatusBit : public SimLine, public ::testing::WithParamInterface<BitRow> {
protected:
    // The drive answers the row's query with the code (all three reply with the key "AL=" or
    // "SC=").
    void Answer(const BitRow& row, std::uint32_t code) {
        const std::string key = row.code == Code::Status ? "SC=" : "AL=";
        // The rule serves a single query, so a test calls Answer again before each call of the
        // export.
        ReplyOnceWith(QueryOf(row.code), key + Hex4(code));
    }
};

// The 33 rows are 16 status bits, 13 alarm bits and 4 bits of the channel 1 alarm. The lookup
// matters to TestsExactlyItsBit, where at() throws for a name that kDriveBits lacks. A new row in
// status.def therefore needs an entry there and a new count here.
TEST(StatusTables, NameEveryDriveBitOnce) {
    EXPECT_EQ(kBitRows.size(), 33u);
    for (const BitRow& row : kBitRows) EXPECT_EQ(kDriveBits.count(row.name), 1u) << row.name;
}

// Two complementary replies pin the bit. For IsInPosition, bit 3, the mask is 0x0008: "SC=0008"
// must give 1 and "SC=FFF7", with the other fifteen bits set, must give 0. An export that tests a
// neighbouring bit fails both. The frames received show that each call sends its own query and
// does not reuse an earlier code.
TEST_P(StatusBit, TestsExactlyItsBit) {
    const BitRow& row = GetParam();
    const std::uint32_t mask = std::uint32_t{1} << kDriveBits.at(row.name);
    Answer(row, mask);
    EXPECT_EQ(row.test(kPort, kNode), 1);
    Answer(row, 0xFFFFu & ~mask);
    EXPECT_EQ(row.test(kPort, kNode), 0);
    EXPECT_THAT(Received(), ElementsAre(QueryOf(row.code), QueryOf(row.code)));
}

// The return value 0 cannot tell a clear bit from a failed query; only LastError() can. The
// drive's rejection is recorded with its own code 5, the closed port with 101, and both records
// carry the query text.
TEST_P(StatusBit, FailedQueryCountsAsAClearBit) {
    const BitRow& row = GetParam();
    line.AddFault(std::string(QueryOf(row.code)) + "$:reject=5#1");
    EXPECT_EQ(row.test(kPort, kNode), 0);
    EXPECT_EQ(LastError(), (Recorded{5, QueryOf(row.code), kOutOfRange}));
    EXPECT_EQ(row.test(kClosedPort, kNode), 0);
    EXPECT_EQ(LastError(), (Recorded{101, QueryOf(row.code), kPortNotOpen}));
}

// The row's name becomes the test's suffix. GoogleTest requires these to be unique and made of
// letters, digits and underscores, which function names satisfy.
INSTANTIATE_TEST_SUITE_P(EveryRow, StatusBit, ::testing::ValuesIn(kBitRows),
                         [](const auto& c) { return std::string(c.param.name); });

// 0x0019 is binary 0001 1001, so bits 0, 3 and 4 are set. Unlike a one-time reply, the value set
// here answers all sixteen queries.
TEST_F(SimLine, StatusOf0019SetsOnlyEnabledInPositionAndMoving) {
    line.SetValue(kNode, "SC", "0019");
    for (const BitRow& row : kBitRows) {
        if (row.code != Code::Status) continue;
        const std::string name = row.name;
        const bool set = name == "IsMotorEnabled" || name == "IsInPosition" || name == "IsMoving";
        EXPECT_EQ(row.test(kPort, kNode), set ? 1 : 0) << name;
    }
    EXPECT_EQ(Received(), std::vector<std::string>(16, "SC"));
}

// 0x0002 is bit 1 alone. The channel 1 rows are skipped because they ask "AL1", which leaves the
// 13 rows that ask "AL".
TEST_F(SimLine, AlarmOf0002IsTheCounterClockwiseLimitAlone) {
    line.SetValue(kNode, "AL", "0002");
    for (const BitRow& row : kBitRows) {
        if (row.code != Code::Alarm) continue;
        EXPECT_EQ(row.test(kPort, kNode), std::string(row.name) == "IsInAlarmCCWLimit" ? 1 : 0)
            << row.name;
    }
    EXPECT_EQ(Received(), std::vector<std::string>(13, "AL"));
}

TEST_F(SimLine, StatusFollowsTheDrive) {
    line.SetEnabled(kNode, false);
    EXPECT_EQ(IsMotorEnabled(kPort, kNode), 0);
    line.SetEnabled(kNode, true);
    EXPECT_EQ(IsMotorEnabled(kPort, kNode), 1);
    // 0x0004 is bit 2 of the alarm code. IsInAlarm reads bit 9 of the status code instead, so the
    // checks below need the simulated drive to keep both codes in step, on setting the alarm and
    // on resetting it.
    line.SetAlarm(kNode, 0x0004);
    EXPECT_EQ(IsInAlarm(kPort, kNode), 1);
    EXPECT_EQ(IsInAlarmCWLimit(kPort, kNode), 1);
    EXPECT_EQ(IsInAlarmCCWLimit(kPort, kNode), 0);
    EXPECT_EQ(WriteAlarmReset(kPort, kNode, 1), 1);
    EXPECT_EQ(IsInAlarm(kPort, kNode), 0);
}

// -------------------------------------------------------------------------------------------
// Typed status reads
// -------------------------------------------------------------------------------------------

TEST_F(SimLine, CodesAreHexadecimal) {
    // The values would expose a wrong conversion: 8019 has the top bit of 16 set and must not turn
    // negative, and 00FF and 001A hold digits that a decimal reading would stop at.
    line.SetValue(kNode, "SC", "8019");
    line.SetValue(kNode, "AL", "00FF");
    line.SetValue(kNode, "CE", "001A");
    int code = 0x5A;
    EXPECT_EQ(ReadStatusCode(kPort, kNode, &code), 1);
    EXPECT_EQ(code, 0x8019);
    EXPECT_EQ(ReadAlarmCode(kPort, kNode, &code), 1);
    EXPECT_EQ(code, 0xFF);
    EXPECT_EQ(ReadCommunicationError(kPort, kNode, &code), 1);
    EXPECT_EQ(code, 0x1A);
    EXPECT_THAT(Received(), ElementsAre("SC", "AL", "CE"));
}

TEST_F(SimLine, FailedCodeReadsStoreZero) {
    line.SetValue(kNode, "SC", "8019");
    for (int (*read)(int, int, int*) : {ReadStatusCode, ReadAlarmCode, ReadCommunicationError}) {
        line.AddFault("*:reject=5#1");
        int code = 0x5A;
        EXPECT_EQ(read(kPort, kNode, &code), 0);
        EXPECT_EQ(code, 0);
        // The rejected read has already stored 0, so the marker is put back; otherwise the
        // closed-port read could leave the variable untouched and still pass.
        code = 0x5A;
        EXPECT_EQ(read(kClosedPort, kNode, &code), 0);
        EXPECT_EQ(code, 0);
    }
}

// The channel number is appended to the query, 12 giving "AL12", but the reply's key stays "AL". A
// reply that echoes the channel in its key is refused with 103, and the code is set to 0.
TEST_F(SimLine, ChannelAlarmAsksWithTheChannelAndExpectsThePlainKey) {
    ReplyOnceWith("AL12", "AL=0010");
    int code = 0x5A;
    EXPECT_EQ(ReadAlarmCodeWithChannel(kPort, kNode, 12, &code), 1) << LastError().message;
    EXPECT_EQ(code, 0x10);
    ReplyOnceWith("AL12", "AL12=0010");
    EXPECT_EQ(ReadAlarmCodeWithChannel(kPort, kNode, 12, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(LastError(), (Recorded{103, "AL12", kIncorrectResponse}));
    EXPECT_THAT(Received(), ElementsAre("AL12", "AL12"));
}

// 300 is 0x12C, whose low byte 0x2C is 44. "0x1F" read as decimal ends at the "x" and gives 0, yet
// the call still reports success.
TEST_F(SimLine, BufferStatusKeepsTheLowEightBitsOfTheDecimalValue) {
    for (const auto& [text, expected] :
         std::vector<std::pair<const char*, int>>{{"12", 12}, {"300", 44}, {"0x1F", 0}}) {
        SCOPED_TRACE(text);
        line.SetValue(kNode, "BS", text);
        unsigned char value = 0xAA;
        EXPECT_EQ(ReadBufferStatus(kPort, kNode, &value), 1);
        EXPECT_EQ(value, expected);
    }
    EXPECT_THAT(Received(), ElementsAre("BS", "BS", "BS"));
    unsigned char value = 0xAA;
    EXPECT_EQ(ReadBufferStatus(kClosedPort, kNode, &value), 0);
    EXPECT_EQ(value, 0);
}

TEST_F(SimLine, RequestStatusIsHandedOutInANewBlock) {
    line.SetValue(kNode, "RS", "RP");
    char* text = nullptr;
    EXPECT_EQ(ReadRequestStatus(kPort, kNode, &text), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "RP");
    FreeBuffer(text);
    EXPECT_THAT(Received(), ElementsAre("RS"));

    // Cleared so that the check below proves a new block was handed out and not the pointer just
    // freed. The caller owns this block too and has to release it with FreeBuffer.
    text = nullptr;
    EXPECT_EQ(ReadRequestStatus(kClosedPort, kNode, &text), 0);
    ASSERT_NE(text, nullptr) << "a block also after a failure";
    EXPECT_STREQ(text, "");
    FreeBuffer(text);
    EXPECT_EQ(LastError(), (Recorded{101, "RS", kPortNotOpen}));
}

// -------------------------------------------------------------------------------------------
// Fixed actions: every row of actions.def
// -------------------------------------------------------------------------------------------

struct ActionRow {
    const char* name;
    bool exec;  // straight to the transaction
    // The node is fixed inside the function and the port is left open, so one row can run against
    // both the simulated drive and the closed port.
    int (*send)(int port);
    // Also the expected sum of the return values, since each successful call returns 1.
    int calls;
    std::vector<std::string> texts;
};

#define QUORV_ACTION(name, text) \
    ActionRow{#name, false, [](int port) { return name(port, kNode); }, 1, {text}},
#define QUORV_ACTION_EXEC(name, text) \
    ActionRow{#name, true, [](int port) { return name(port, kNode); }, 1, {text}},
// The flag values show that anything other than 0 selects onText: -1 covers negatives, and 0x100
// has a zero low byte, so an export that narrowed the flag to eight bits would take it for 0.
#define QUORV_ACTION_FLAG(name, onText, offText)                                                \
    ActionRow{#name, false,                                                                     \
              [](int port) {                                                                    \
                  return name(port, kNode, 1) + name(port, kNode, 0) + name(port, kNode, -1) +  \
                         name(port, kNode, 0x100);                                              \
              },                                                                                \
              4, {onText, offText, onText, onText}},
const std::vector<ActionRow> kActionRows = {
#include "quorv/actions.def"
};

void PrintTo(const ActionRow& row, std::ostream* os) { *os << row.name; }

class Action : public SimLine, public ::testing::WithParamInterface<ActionRow> {};

// A flag row sums four results, so a single failed call gives 3 and not 4.
TEST_P(Action, SendsItsFixedText) {
    const ActionRow& row = GetParam();
    EXPECT_EQ(row.send(kPort), row.calls) << LastError().message;
    EXPECT_EQ(Received(), row.texts);
}

TEST_P(Action, ClosedPortFailsWithPortNotOpen) {
    const ActionRow& row = GetParam();
    EXPECT_EQ(row.send(kClosedPort), 0);
    // The write front end records an empty command; PN goes straight to the transaction, which
    // records its text.
    EXPECT_EQ(LastError(), (Recorded{101, row.exec ? row.texts.back() : "", kPortNotOpen}));
    EXPECT_THAT(Received(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(EveryRow, Action, ::testing::ValuesIn(kActionRows),
                         [](const auto& c) { return std::string(c.param.name); });

// The count makes a row added to or lost from actions.def show up here, since the parameterized
// tests simply run whatever rows the table has.
TEST(ActionTables, ProbeOnDemandAloneGoesStraightToTheTransaction) {
    std::vector<std::string> exec;
    for (const ActionRow& row : kActionRows) {
        if (row.exec) exec.push_back(row.name);
    }
    EXPECT_THAT(exec, ElementsAre("WriteProbeonDemand"));
    EXPECT_EQ(kActionRows.size(), 18u);
}

// The texts are written out here, so they are checked without relying on actions.def, from which
// SendsItsFixedText takes its expectations. For the alarm reset, flag 0 sends "AX" and flag 1
// sends "AR".
TEST_F(SimLine, StopAndAlarmResetPickTheirTextByTheFlag) {
    EXPECT_EQ(WriteStop(kPort, kNode, 1), 1);
    EXPECT_EQ(WriteStop(kPort, kNode, 0), 1);
    EXPECT_EQ(WriteStopAndKill(kPort, kNode, 1), 1);
    EXPECT_EQ(WriteStopAndKill(kPort, kNode, 0), 1);
    EXPECT_EQ(WriteAlarmReset(kPort, kNode, 0), 1);
    EXPECT_EQ(WriteAlarmReset(kPort, kNode, 1), 1);
    EXPECT_THAT(Received(), ElementsAre("STD", "ST", "SKD", "SK", "AX", "AR"));
}

}  // namespace
