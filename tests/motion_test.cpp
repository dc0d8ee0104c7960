// The motion builders, the program, register, I/O and wait commands, and the composite motion
// operations against a simulated drive: the command texts in their order, stop-on-failure of the
// composites, and one move watched through the status and position readings until it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "QuorvLib.h"
#include "sim_fixture.h"

using namespace quorv::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// -------------------------------------------------------------------------------------------
// Every row of commands.def: the plain and the expanded forms
// -------------------------------------------------------------------------------------------

// Arguments that every row is called with.
constexpr unsigned char kNumber = 3;
constexpr char kCondition = 'L';
constexpr char kFirstRegister = 'A';
// The lower-case letter shows that a register letter goes out as given: were it made a capital,
// the text expected below as RLb2 would arrive as RLB2 and the comparison would fail.
constexpr char kSecondRegister = 'b';

// One row of the table, built from an entry of commands.def by the QUORV_ macro the entry uses. It
// pairs a function that makes the calls, free of captures so that a test can run it on an open or
// a closed port, with the texts those calls must put on the line.
struct CommandRow {
    const char* name;
    // Calls the export in each of its forms on the port; the number of calls that returned 1.
    int (*send)(int port);
    // Equals the number of texts, since one call sends one command; in a QUORV_REG2 row the
    // register load is one of the two calls.
    int calls;
    std::vector<std::string> texts;  // what the drive receives, in order
};

std::string S(const char* mnemonic, const std::string& rest) { return mnemonic + rest; }
// The letter has to become a string first: added straight to a literal such as "3L", a char would
// move the pointer instead of joining text.
std::string L(char letter) { return std::string(1, letter); }

// The selectors are 0, 1, -1 and 0x100: zero gives the plain form, the other three put the letter
// after the mnemonic. With FS and X the texts are FS3L, FSX3L, FSX3L and FSX255~. The low byte of
// 0x100 is zero, so a selector cut down to 8 bits would show up as a plain form.
#define QUORV_CONDITIONED(name, mn, letter)                                                      \
    CommandRow{#name,                                                                            \
               [](int port) {                                                                    \
                   return name(port, kNode, kNumber, kCondition, 0) +                            \
                          name(port, kNode, kNumber, kCondition, 1) +                            \
                          name(port, kNode, kNumber, kCondition, -1) +                           \
                          name(port, kNode, 255, '~', 0x100);                                    \
               },                                                                                \
               4,                                                                                \
               {S(mn, "3L"), S(mn, L(letter) + "3L"), S(mn, L(letter) + "3L"),                   \
                S(mn, L(letter) + "255~")}},
// The pointer form of the same commands. If the number or the condition is null, the bare mnemonic
// goes out, even with a selector of 1 that would otherwise add the letter; a lone number or
// condition is not sent.
#define QUORV_CONDITIONED_PTR(name, mn, letter)                                                  \
    CommandRow{#name,                                                                            \
               [](int port) {                                                                    \
                   unsigned char number = kNumber;                                               \
                   char condition = kCondition;                                                  \
                   return name(port, kNode, &number, &condition, 0) +                            \
                          name(port, kNode, &number, &condition, 1) +                            \
                          name(port, kNode, &number, nullptr, 1) +                               \
                          name(port, kNode, nullptr, &condition, 1) +                            \
                          name(port, kNode, nullptr, nullptr, 0);                                \
               },                                                                                \
               5,                                                                                \
               {S(mn, "3L"), S(mn, L(letter) + "3L"), mn, mn, mn}},
// These commands carry a number but no condition. Any non-zero selector, here 7, puts a Y between
// mnemonic and number; 12 shows that the number is printed in as many digits as it needs.
#define QUORV_OUTPUT(name, mn)                                                                   \
    CommandRow{#name,                                                                            \
               [](int port) {                                                                    \
                   return name(port, kNode, kNumber, 0) + name(port, kNode, kNumber, 7) +        \
                          name(port, kNode, 12, 0);                                              \
               },                                                                                \
               3,                                                                                \
               {S(mn, "3"), S(mn, "Y3"), S(mn, "12")}},
#define QUORV_REG1(name, mn)                                                                     \
    CommandRow{#name, [](int port) { return name(port, kNode, kFirstRegister); }, 1, {S(mn, "A")}},
// The second register is loaded first: the drive refuses a division by zero.
#define QUORV_REG2(name, mn)                                                                     \
    CommandRow{#name,                                                                            \
               [](int port) {                                                                    \
                   return WriteRegisterLoad(port, kNode, kSecondRegister, 2, 1) +                \
                          name(port, kNode, kFirstRegister, kSecondRegister);                    \
               },                                                                                \
               2,                                                                                \
               {"RLb2", S(mn, "Ab")}},
// 255 must come out as three digits; a number taken as a signed byte would print as -1.
#define QUORV_REG_NUMBER(name, mn)                                                               \
    CommandRow{#name,                                                                            \
               [](int port) {                                                                    \
                   return name(port, kNode, kFirstRegister, kNumber) +                           \
                          name(port, kNode, kFirstRegister, 255);                                \
               },                                                                                \
               2,                                                                                \
               {S(mn, "A3"), S(mn, "A255")}},
#define QUORV_CHAR(name, mn) \
    CommandRow{#name, [](int port) { return name(port, kNode, 'H'); }, 1, {S(mn, "H")}},
// The second call hands over 300, which does not fit in 8 bits: the drive must see 300 - 256 = 44,
// the low byte.
#define QUORV_NUMBER(name, mn)                                                                   \
    CommandRow{#name,                                                                            \
               [](int port) { return name(port, kNode, 7) + WriteAs(name, port, 300); },         \
               2,                                                                                \
               {S(mn, "7"), S(mn, "44")}},
const std::vector<CommandRow> kCommandRows = {
#include "quorv/commands.def"
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of CommandRow; without it a failure would show the row as raw bytes.
void PrintTo(const CommandRow& row, std::ostream* os) { *os << row.name; }

// Takes the parameter through WithParamInterface because SimLine already brings the test base
// class; TestWithParam would add a second one.
class Command : public SimLine, public ::testing::WithParamInterface<CommandRow> {};

// A failed call adds 0, so the sum falls short of the count if any form is refused. The texts are
// compared as a whole and in order, which also catches a command sent twice.
TEST_P(Command, SendsItsTextInEveryForm) {
    const CommandRow& row = GetParam();
    EXPECT_EQ(row.send(kPort), row.calls) << LastError().message;
    EXPECT_THAT(Received(), ElementsAreArray(row.texts));
}

// The forms with null pointers must fail too, so the sum is 0 for the whole row. The error record
// carries an empty command instead of the text that would have been sent.
TEST_P(Command, ClosedPortSendsNothingAndRecordsAnEmptyCommand) {
    const CommandRow& row = GetParam();
    EXPECT_EQ(row.send(kClosedPort), 0);
    EXPECT_EQ(LastError(), (Recorded{101, "", kPortNotOpen}));
}

// The fault applies to all commands, the register load of the QUORV_REG2 rows included, so no call
// of the row may add to the sum. Each refusal replaces the error record, which leaves the text of
// the row's last command in it.
TEST_P(Command, RefusalIsTheResult) {
    const CommandRow& row = GetParam();
    line.AddFault("*:reject=7");
    EXPECT_EQ(row.send(kPort), 0);
    EXPECT_EQ(LastError().code, 7);
    EXPECT_EQ(LastError().command, row.texts.back());
}

// The export's name becomes the test's suffix, so one command can be picked with a filter.
// GoogleTest requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryRow, Command, ::testing::ValuesIn(kCommandRows),
                         [](const auto& c) { return std::string(c.param.name); });

// -------------------------------------------------------------------------------------------
// Commands of their own shape
// -------------------------------------------------------------------------------------------

TEST_F(SimLine, FeedsWithOptionalDistanceSendTheBareMnemonicForNull) {
    int distance = -4000;
    int zero = 0;
    EXPECT_EQ(WriteFeedtoLength(kPort, kNode, &distance), 1);
    // A pointer to zero is a given distance and prints FL0; only the null pointer below leaves the
    // number out.
    EXPECT_EQ(WriteFeedtoLength(kPort, kNode, &zero), 1);
    EXPECT_EQ(WriteFeedtoLength(kPort, kNode, nullptr), 1);
    EXPECT_EQ(WriteFeedtoPosition(kPort, kNode, &distance), 1);
    EXPECT_EQ(WriteFeedtoPosition(kPort, kNode, nullptr), 1);
    EXPECT_THAT(Received(), ElementsAre("FL-4000", "FL0", "FL", "FP-4000", "FP"));
}

TEST_F(SimLine, MotionBuildersOfTheExamples) {
    EXPECT_EQ(WriteFeedtoSensor(kPort, kNode, 3, 'L', 0), 1);
    EXPECT_EQ(WriteFeedtoSensor(kPort, kNode, 3, 'L', 1), 1);
    EXPECT_EQ(WriteSetOutput(kPort, kNode, 2, 'H', 1), 1);
    EXPECT_EQ(WriteFeedtoDoubleSensor(kPort, kNode, 1, 'F', 4, 'R'), 1);
    EXPECT_EQ(WriteFindHome(kPort, kNode, -5), 1);
    // The homing number is reduced to a flag: 7 and -1 both go out as HS1 and 0 as HS0, unlike the
    // -5 above, which is printed with its sign.
    EXPECT_EQ(WriteHardStopHoming(kPort, kNode, 7), 1);
    EXPECT_EQ(WriteHardStopHoming(kPort, kNode, -1), 1);
    EXPECT_EQ(WriteHardStopHoming(kPort, kNode, 0), 1);
    EXPECT_THAT(Received(),
                ElementsAre("FS3L", "FSX3L", "SOY2H", "FD1F4R", "FH-5", "HS1", "HS1", "HS0"));
}

// Digits, lower-case letters and signs pass through as they are. No separator stands between
// number and condition, so input 0 with the condition '1' reads FS01 on the line.
TEST_F(SimLine, ConditionCharacterIsCopiedUnchecked) {
    EXPECT_EQ(WriteFeedtoSensor(kPort, kNode, 0, '1', 0), 1);
    EXPECT_EQ(WriteWaitforInput(kPort, kNode, 12, 'z', 0), 1);
    EXPECT_EQ(WriteStopMove(kPort, kNode, 'Q'), 1);
    EXPECT_EQ(WriteWaitDelay(kPort, kNode, '#'), 1);
    EXPECT_THAT(Received(), ElementsAre("FS01", "WI12z", "SMQ", "WD#"));
}

// Here the selector picks between two mnemonics instead of adding a letter: non-zero, -1 included,
// gives RL and zero gives RX. In TRX-5 the X is the register, followed by the value -5.
TEST_F(SimLine, RegisterLoadPicksRlOrRxByTheSelector) {
    EXPECT_EQ(WriteRegisterLoad(kPort, kNode, 'A', 250, 1), 1);
    EXPECT_EQ(WriteRegisterLoad(kPort, kNode, 'A', 250, 0), 1);
    EXPECT_EQ(WriteRegisterLoad(kPort, kNode, 'C', -12, -1), 1);
    EXPECT_EQ(WriteRegisterAdd(kPort, kNode, 'A', 'B'), 1);
    EXPECT_EQ(WriteTestRegister(kPort, kNode, 'X', -5), 1);
    EXPECT_THAT(Received(), ElementsAre("RLA250", "RXA250", "RLC-12", "R+AB", "TRX-5"));
}

TEST_F(SimLine, RegisterReadAsksWithTheRegisterAndNeedsItInTheKey) {
    ASSERT_EQ(WriteRegisterLoad(kPort, kNode, 'C', -12, 1), 1);
    // Drops the load from the record, so that the check below sees the read request alone.
    Clear();
    // Starts from a value that no reply here holds, so a read that left the variable untouched
    // would be noticed.
    int value = 0x5A;
    EXPECT_EQ(ReadRegisterLoad(kPort, kNode, 'C', &value, 1), 1) << LastError().message;
    EXPECT_EQ(value, -12);
    EXPECT_THAT(Received(), ElementsAre("RLC"));

    // This reply names RX without the register C that was asked for. It has to be refused with
    // code 103, and the caller's variable is set to 0 rather than to the 5 of the wrong reply.
    ReplyOnceWith("RXC", "RX=5");
    value = 0x5A;
    EXPECT_EQ(ReadRegisterLoad(kPort, kNode, 'C', &value, 0), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(LastError(), (Recorded{103, "RXC", kIncorrectResponse}));
}

// The time is rounded, not cut: 1.237 gives 1.24. A time below half a hundredth, such as 0.004,
// still succeeds but goes out as 0.00.
TEST_F(SimLine, WaitTimeHasTwoDecimals) {
    EXPECT_EQ(WriteWaitTime(kPort, kNode, 1.5), 1);
    EXPECT_EQ(WriteWaitTime(kPort, kNode, 1.237), 1);
    EXPECT_EQ(WriteWaitTime(kPort, kNode, 2.0), 1);
    EXPECT_EQ(WriteWaitTime(kPort, kNode, 0.004), 1);
    EXPECT_THAT(Received(), ElementsAre("WT1.50", "WT1.24", "WT2.00", "WT0.00"));
}

TEST_F(SimLine, InputAndOutputStatusAreReadInBaseTwoWithThePlainKey) {
    line.SetInputs(kNode, 0b1010);
    // The drive keeps a plain and an expanded set of inputs, and the same for outputs. All four
    // get different bits, so that a read of the wrong set gives a wrong number: 0b1010 is 10,
    // 0b0110 is 6, 0b0101 is 5 and 0b0011 is 3.
    line.SetInputs(kNode, 0b0110, true);
    line.SetOutputs(kNode, 0b0101);
    line.SetOutputs(kNode, 0b0011, true);
    int inputs = 0x5A;
    EXPECT_EQ(ReadInputStatus(kPort, kNode, &inputs, 0), 1) << LastError().message;
    EXPECT_EQ(inputs, 10);
    EXPECT_EQ(ReadInputStatus(kPort, kNode, &inputs, 1), 1) << LastError().message;
    EXPECT_EQ(inputs, 6);
    unsigned char outputs = 0xAA;
    EXPECT_EQ(ReadOutputStatus(kPort, kNode, &outputs, 0), 1) << LastError().message;
    EXPECT_EQ(outputs, 5);
    EXPECT_EQ(ReadOutputStatus(kPort, kNode, &outputs, -1), 1) << LastError().message;
    EXPECT_EQ(outputs, 3);
    EXPECT_THAT(Received(), ElementsAre("IS", "ISX", "IO", "IOY"));

    // The digits are taken as binary, so this text gives 10 and not one thousand and ten.
    line.SetValue(kNode, "IS", "1010");
    EXPECT_EQ(ReadInputStatus(kPort, kNode, &inputs, 0), 1);
    EXPECT_EQ(inputs, 10);
    line.SetValue(kNode, "IO", "111111111");
    EXPECT_EQ(ReadOutputStatus(kPort, kNode, &outputs, 0), 1);
    EXPECT_EQ(outputs, 255) << "the low 8 bits of 511";

    line.AddFault("IS:reject=5#1");
    // A refused read must overwrite the variable with 0, so the old content cannot pass for a
    // reading.
    inputs = 0x5A;
    EXPECT_EQ(ReadInputStatus(kPort, kNode, &inputs, 0), 0);
    EXPECT_EQ(inputs, 0);
}

// Checks the simulator's own output bits besides the texts. Output n is bit n - 1, so output 3 is
// the mask 0b100, and the plain and the expanded command each act on their own set.
TEST_F(SimLine, ImmediateOutputsReachTheDrive) {
    EXPECT_EQ(WriteImmediateHighOutput(kPort, kNode, 3, 0), 1);
    EXPECT_EQ(WriteImmediateHighOutput(kPort, kNode, 3, 1), 1);
    EXPECT_THAT(Received(), ElementsAre("IH3", "IHY3"));
    EXPECT_EQ(line.Outputs(kNode) & 0b100u, 0b100u) << "output 3 is bit 2";
    EXPECT_EQ(line.Outputs(kNode, true) & 0b100u, 0b100u);
    EXPECT_EQ(WriteImmediateLowOutput(kPort, kNode, 3, 0), 1);
    EXPECT_EQ(line.Outputs(kNode) & 0b100u, 0u);
}

// -------------------------------------------------------------------------------------------
// Composite operations: the steps in order
// -------------------------------------------------------------------------------------------

struct Sequence {
    const char* name;
    // Runs one composite on the given port and returns its result.
    int (*run)(int port);
    std::vector<std::string> texts;
};

// The values behind the pointers of the sequences.
namespace arg {
// These stand at namespace scope because the lambdas below must have no captures to convert to a
// plain function pointer, yet the composites take the addresses of their values.
double v = 1.5, a = 25.0, d = 30.0;
// Nine different values let a text be traced to its argument: HA25.000 is acceleration number 2
// with the value 5.000, which is h[4].
double h[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // homing velocities, accelerations, decelerations
int dist = 4000, change = -200;
unsigned char in4 = 4, out5 = 5, out6 = 6;
char cR = 'R', cH = 'H', cL = 'L';
}  // namespace arg
using namespace arg;

// Shows which steps a composite makes, and in what order. A null pointer leaves its step out, and
// the order differs between operations: the jog profile sends its velocity last, and the moves
// that change velocity or set an output send their distances before the profile, while the sensor
// feeds send them after it.
const Sequence kSequences[] = {
    {"P2PProfile", [](int p) { return SetP2PProfile(p, kNode, &v, &a, &d); },
     {"VE1.500", "AC25.000", "DE30.000"}},
    {"P2PProfileDecelerationOnly", [](int p) { return SetP2PProfile(p, kNode, nullptr, nullptr, &d); },
     {"DE30.000"}},
    {"JogProfile", [](int p) { return SetJogProfile(p, kNode, &v, &a, &d); },
     {"JA25.000", "JL30.000", "JS1.500"}},
    {"RelMove", [](int p) { return RelMove(p, kNode, -4000, &v, &a, &d); },
     {"VE1.500", "AC25.000", "DE30.000", "FL-4000"}},
    {"RelMoveWithoutProfile", [](int p) { return RelMove(p, kNode, 0, nullptr, nullptr, nullptr); },
     {"FL0"}},
    {"AbsMove", [](int p) { return AbsMove(p, kNode, 4000, &v, nullptr, nullptr); },
     {"VE1.500", "FP4000"}},
    {"FeedtoSensor", [](int p) { return FeedtoSensor(p, kNode, &dist, 3, 'L', &v, &a, &d); },
     {"VE1.500", "AC25.000", "DE30.000", "DI4000", "FS3L"}},
    {"FeedtoSensorWithoutDistance",
     [](int p) { return FeedtoSensor(p, kNode, nullptr, 3, 'L', nullptr, &a, nullptr); },
     {"AC25.000", "FS3L"}},
    {"P2PMoveWithVelocityChange",
     [](int p) {
         // The second velocity, h[1], goes out as VC2.000 after the profile; the input number and
         // its condition join in the closing FC4R.
         return P2PMoveWithVelocityChange(p, kNode, &dist, &change, &in4, &cR, &v, &h[1], &a, &d);
     },
     {"DI4000", "DC-200", "VE1.500", "AC25.000", "DE30.000", "VC2.000", "FC4R"}},
    {"P2PMoveWithVelocityChangeNullCondition",
     [](int p) {
         // With the condition null the input number is dropped as well, and the feed goes out as a
         // bare FC.
         return P2PMoveWithVelocityChange(p, kNode, &dist, &change, &in4, nullptr, &v, &h[1], &a,
                                          &d);
     },
     {"DI4000", "DC-200", "VE1.500", "AC25.000", "DE30.000", "VC2.000", "FC"}},
    {"P2PMoveAndSetOutput",
     [](int p) { return P2PMoveAndSetOutput(p, kNode, &dist, &change, 2, 'H', &v, nullptr, &d); },
     {"DI4000", "DC-200", "VE1.500", "DE30.000", "FO2H"}},
    {"FeedtoDoubleSensor",
     [](int p) { return FeedtoDoubleSensor(p, kNode, 1, 'F', 4, 'R', &v, &a, &d); },
     {"VE1.500", "AC25.000", "DE30.000", "FD1F4R"}},
    {"FeedtoSensorWithMaskDistance",
     [](int p) {
         return FeedtoSensorWithMaskDistance(p, kNode, &dist, &change, 3, 'L', &v, &a, &d);
     },
     {"VE1.500", "AC25.000", "DE30.000", "DI4000", "DC-200", "FM3L"}},
    {"SeekHome", [](int p) { return SeekHome(p, kNode, 3, 'L', &v, &a, &d); },
     {"VE1.500", "AC25.000", "DE30.000", "SH3L"}},
    {"ExtendedSeekHome",
     [](int p) {
         // The nine pointers are three velocities, three accelerations and three decelerations,
         // sent in that order with their index from 1 to 3 before the value.
         return ExtendedSeekHome(p, kNode, 3, 'L', &h[0], &h[1], &h[2], &h[3], &h[4], &h[5],
                                 &h[6], &h[7], &h[8]);
     },
     {"HV11.000", "HV22.000", "HV33.000", "HA14.000", "HA25.000", "HA36.000", "HL17.000",
      "HL28.000", "HL39.000", "EH3L"}},
    {"ExtendedSeekHomeWithoutProfile",
     [](int p) {
         return ExtendedSeekHome(p, kNode, 3, 'L', nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr);
     },
     {"EH3L"}},
    {"HardStopHoming",
     [](int p) {
         // Gaps among the nine pointers do not shift the index: h[1] is still velocity 2, h[5]
         // acceleration 3 and h[6] deceleration 1. The 7 goes out as HS1.
         return HardStopHoming(p, kNode, 7, nullptr, &h[1], nullptr, nullptr, nullptr, &h[5],
                               &h[6], nullptr, nullptr);
     },
     {"HV22.000", "HA36.000", "HL17.000", "HS1"}},
    {"HardStopHomingSelectorZero",
     [](int p) {
         return HardStopHoming(p, kNode, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr);
     },
     {"HS0"}},
    {"SetDriveOutputFirstPairOnly",
     [](int p) {
         return SetDriveOutput(p, kNode, 1, 'H', nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
     },
     {"SO1H"}},
    {"SetDriveOutputSkipsHalfNullPairs",
     [](int p) {
         // A pair is sent when both its pointers are set. Output 5 without a condition and the
         // condition L without an output are skipped, and the pairs after them still follow.
         return SetDriveOutput(p, kNode, 1, 'H', &in4, &cL, &out5, nullptr, &out6, &cH, nullptr,
                               &cL, &out5, &cR);
     },
     {"SO1H", "SO4L", "SO6H", "SO5R"}},
};

void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

class CompositeOperation : public SimLine, public ::testing::WithParamInterface<Sequence> {};

TEST_P(CompositeOperation, SendsItsStepsInOrder) {
    const Sequence& s = GetParam();
    EXPECT_EQ(s.run(kPort), 1) << LastError().command << ": " << LastError().message;
    EXPECT_THAT(Received(), ElementsAreArray(s.texts));
}

// Runs the sequence once for each of its steps, with that step refused. Nothing may follow the
// refused text, and the error record must name it and carry the drive's code.
TEST_P(CompositeOperation, StopsAtTheFirstStepTheDriveRefuses) {
    const Sequence& s = GetParam();
    for (std::size_t failing = 0; failing < s.texts.size(); ++failing) {
        SCOPED_TRACE(s.texts[failing]);
        Clear();
        line.ClearFaults();
        // The pattern is the full text closed by $, so the fault hits this step and not another
        // that merely begins alike.
        line.AddFault(s.texts[failing] + "$:reject=5#1");
        EXPECT_EQ(s.run(kPort), 0);
        // The refused text itself has reached the drive: with failing at 2, the first three texts
        // are expected.
        const std::vector<std::string> sent(s.texts.begin(),
                                            s.texts.begin() + static_cast<std::ptrdiff_t>(failing) + 1);
        EXPECT_THAT(Received(), ElementsAreArray(sent));
        EXPECT_EQ(LastError(), (Recorded{5, s.texts[failing], kOutOfRange}));
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, CompositeOperation, ::testing::ValuesIn(kSequences),
                         [](const auto& c) { return std::string(c.param.name); });

// The pattern without $ matches by its beginning, so VE hits VE1.500. A feed sent after this
// failure would run with an old velocity, so neither DI nor FS may go out.
TEST_F(SimLine, FeedtoSensorWhoseVelocityFailsSendsNeitherDistanceNorFeed) {
    line.AddFault("VE:reject=5");
    EXPECT_EQ(FeedtoSensor(kPort, kNode, &dist, 3, 'L', &v, &a, &d), 0);
    EXPECT_THAT(Received(), ElementsAre("VE1.500"));
}

TEST_F(SimLine, ExtendedSeekHomeFailingAtSecondAccelerationLeavesTheEarlierStepsSet) {
    // Matches HA25.000, the index 2 followed by the value 5.000, and leaves the first acceleration
    // HA14.000 alone.
    line.AddFault("HA2:reject=5");
    EXPECT_EQ(ExtendedSeekHome(kPort, kNode, 3, 'L', &h[0], &h[1], &h[2], &h[3], &h[4], &h[5],
                               &h[6], &h[7], &h[8]),
              0);
    EXPECT_THAT(Received(), ElementsAre("HV11.000", "HV22.000", "HV33.000", "HA14.000", "HA25.000"));
    // The composite does not undo its earlier steps, so the drive still holds velocity 3 and
    // acceleration 1 from before the refusal.
    double value = 0;
    ASSERT_EQ(ReadHomingVelocity(kPort, kNode, 3, &value), 1);
    EXPECT_EQ(value, 3.0);
    ASSERT_EQ(ReadHomingAcceleration(kPort, kNode, 1, &value), 1);
    EXPECT_EQ(value, 4.0);
}

TEST_F(SimLine, DriveEnableSendsMeForAnyNonZeroFlag) {
    // Starts with the motor off, so the status bit after the first call can come from that call
    // alone.
    line.SetEnabled(kNode, false);
    EXPECT_EQ(DriveEnable(kPort, kNode, 2), 1);
    EXPECT_TRUE(line.StatusCode(kNode) & 1u) << "motor enabled";
    EXPECT_EQ(DriveEnable(kPort, kNode, 0), 1);
    EXPECT_FALSE(line.StatusCode(kNode) & 1u);
    EXPECT_EQ(DriveEnable(kPort, kNode, -1), 1);
    EXPECT_THAT(Received(), ElementsAre("ME", "MD", "ME"));
}

TEST_F(SimLine, ProfilesWithoutValuesSendNothingAndSucceedEvenOnAClosedPort) {
    // With no value given there is no step and so no use of the port: the calls return 1 even
    // where the port is closed, and the error record must stay as marked here.
    const Recorded mark = MarkLastError();
    EXPECT_EQ(SetP2PProfile(kClosedPort, kNode, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(SetJogProfile(kClosedPort, kNode, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(SetP2PProfile(kPort, kNode, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(SetJogProfile(kPort, kNode, nullptr, nullptr, nullptr), 1);
    EXPECT_THAT(Received(), IsEmpty());
    EXPECT_EQ(LastError(), mark);
    // A distance of 0 is still a feed to send, so this call needs the port and fails.
    EXPECT_EQ(RelMove(kClosedPort, kNode, 0, nullptr, nullptr, nullptr), 0)
        << "the feed itself needs the port";
    EXPECT_EQ(LastError(), (Recorded{101, "", kPortNotOpen}));
}

// -------------------------------------------------------------------------------------------
// A move from start to end
// -------------------------------------------------------------------------------------------

TEST_F(SimLine, RelMoveRunsUntilTheDriveReportsItStopped) {
    ASSERT_EQ(DriveEnable(kPort, kNode, 1), 1);
    constexpr int kTarget = 20000;  // one revolution at 1 rev/s
    double velocity = 1.0;
    double rate = 100.0;
    ASSERT_EQ(RelMove(kPort, kNode, kTarget, &velocity, &rate, &rate), 1) << LastError().message;

    std::vector<int> positions;
    // Bounds the loop if the drive does not report an end; moving then stays at 1 and the check
    // after the loop fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int moving = 1;
    int polls = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // The motion flag is read before the position. Once the flag says stopped, the position
        // read after it is the final one; the other way round, the last position could date from
        // before the end.
        moving = IsMoving(kPort, kNode);
        int position = -1;
        ASSERT_EQ(ReadImmediatePosition(kPort, kNode, &position), 1) << LastError().message;
        positions.push_back(position);
        if (polls++ == 0) {
            EXPECT_EQ(moving, 1) << "moving right after the feed was accepted";
        }
        if (moving == 0) break;
    }
    ASSERT_EQ(moving, 0) << "the move did not end";
    EXPECT_EQ(positions.back(), kTarget);
    EXPECT_EQ(IsInPosition(kPort, kNode), 1);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // Start and target are excluded, so a drive that jumped straight to the target would not pass.
    EXPECT_TRUE(std::any_of(positions.begin(), positions.end(),
                            [](int p) { return p > 0 && p < kTarget; }))
        << "the position advanced on the way";
}

}  // namespace
