// The parameter, motion, status and action exports through the real engine over an in-memory
// line: the exact command texts each export sends (and in which order, for the composites),
// the reply keys they look for, how they decode and store reply values, and what they leave in
// the caller's variables and the last-error record when a step fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "QuorvLib.h"
#include "fake_line.h"
#include "test_support.h"

using namespace quorv::testing;

namespace {

constexpr int kPort = 4;
constexpr int kClosedPort = 9;  // never opened
constexpr int kNode = 1;        // address character '1'

// The command text of a frame the library wrote for kNode: '1', text, '{', checksum, CR.
std::string TextOf(const std::string& frame) {
    if (frame.size() < 4 || frame.front() != '1' || frame[frame.size() - 3] != '{') {
        return "<bad frame>";
    }
    return frame.substr(1, frame.size() - 4);
}

// A drive on the line: "%" to everything, except the replies scripted per command text.
class DriveLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Open(kPort, 9600), 1);
        ASSERT_EQ(SetExecuteTimeOut(kPort, 20), 1);
        line.Respond([this](const std::string& frame) {
            const std::string text = TextOf(frame);
            if (auto raw = raw_.find(text); raw != raw_.end()) return raw->second;
            auto reply = replies_.find(text);
            return DriveReply(reply != replies_.end() ? reply->second : "%", true);
        });
    }
    void TearDown() override { Close(kPort); }

    // The reply text (checksum trailer added) for one command text.
    void Reply(const std::string& command, const std::string& text) { replies_[command] = text; }
    // Bytes sent as they stand (empty: silence) for one command text.
    void ReplyRaw(const std::string& command, const std::string& bytes) { raw_[command] = bytes; }

    // Puts the drive's error 9 for the command "ZZ" into the last-error record, a record that
    // none of the library's own early returns could produce.
    Recorded MarkWithDriveError() {
        Reply("ZZ", "?9");
        Execute(kPort, kNode, "ZZ");
        const Recorded marked = LastError();
        EXPECT_EQ(marked.code, 9);
        return marked;
    }

    std::vector<std::string> Sent() {
        std::vector<std::string> texts;
        for (const std::string& frame : line.Frames()) texts.push_back(TextOf(frame));
        return texts;
    }

    FakeLine line;

private:
    std::map<std::string, std::string> replies_;
    std::map<std::string, std::string> raw_;
};

// Test names from the rows' names.
struct ByName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

// ---------------------------------------------------------------------------------------------
// Writes and composites: result 1 and exactly these texts, in this order
// ---------------------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::function<int()> call;
    std::vector<std::string> texts;
    friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class CommandTexts : public DriveLine, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(CommandTexts, SendsExactlyTheseTexts) {
    const WriteCase& c = GetParam();
    EXPECT_EQ(c.call(), 1);
    EXPECT_EQ(Sent(), c.texts);
}

// Values that the composites and pointer forms take by address.
int distance = 4000, changeDistance = 200, zero = 0, negative = -4000;
double one = 1.0, two = 2.0, three = 3.0, half = 0.5;
unsigned char input3 = 3, output5 = 5;
char letterL = 'L', letterH = 'H';

const WriteCase kParameterWrites[] = {
    {"ByteValuePrintsUnsigned", [] { return WriteAnalogScaling(kPort, kNode, 255); }, {"AS255"}},
    {"ByteValueZero", [] { return WriteAnalogDeadband(kPort, kNode, 0); }, {"AD0"}},
    {"IntegerNegative", [] { return WriteDistanceOrPosition(kPort, kNode, -400); }, {"DI-400"}},
    {"IntegerZero", [] { return WriteDistanceOrPosition(kPort, kNode, 0); }, {"DI0"}},
    {"IntegerLarge", [] { return WriteAnalogFilter(kPort, kNode, 2147483647); }, {"AF2147483647"}},
    {"FlagOne", [] { return WriteAntiResonanceOn(kPort, kNode, 1); }, {"RO1"}},
    {"FlagMinusOne", [] { return WriteAntiResonanceOn(kPort, kNode, -1); }, {"RO1"}},
    {"Flag256", [] { return WriteAntiResonanceOn(kPort, kNode, 256); }, {"RO1"}},
    {"FlagZero", [] { return WriteAntiResonanceOn(kPort, kNode, 0); }, {"RO0"}},
    {"ExecRowPowerupMode", [] { return WritePowerupMode(kPort, kNode, 3); }, {"PM3"}},
    {"ExecRowPulseType", [] { return WritePulseType(kPort, kNode, 2); }, {"PT2"}},
    {"ExecRowSecondaryGearing",
     [] { return WriteSecondaryElectronicGearing(kPort, kNode, 7); },
     {"PV7"}},
    {"RealRounds", [] { return WriteVelocity(kPort, kNode, 1.23456); }, {"VE1.235"}},
    {"RealWhole", [] { return WriteVelocity(kPort, kNode, 2); }, {"VE2.000"}},
    {"RealNegative", [] { return WriteVelocity(kPort, kNode, -0.5); }, {"VE-0.500"}},
    {"RealTiny", [] { return WriteAccelerationRate(kPort, kNode, 0.0004); }, {"AC0.000"}},
    {"RealLargeNoExponent",
     [] { return WriteMaxAcceleration(kPort, kNode, 1e9); },
     {"AM1000000000.000"}},
    {"RealLastRow", [] { return WriteVelocityRipple(kPort, kNode, 0.25); }, {"VR0.250"}},
    {"IndexedByte", [] { return WriteAnalogDeadbandWithChannel(kPort, kNode, 2, 5); }, {"AD25"}},
    {"IndexedInteger", [] { return WriteFilterInput(kPort, kNode, 2, -5); }, {"FI2-5"}},
    {"IndexedReal", [] { return WriteHomingVelocity(kPort, kNode, 1, 2.5); }, {"HV12.500"}},
    {"IndexedRealNegativeIndex",
     [] { return WriteHomingVelocity(kPort, kNode, -1, 2.5); },
     {"HV-12.500"}},
    {"IndexedRealZSeries",
     [] { return WriteAnalogOffsetZSeries(kPort, kNode, 255, 1.5); },
     {"AV2551.500"}},
    {"OmniPair", [] { return WriteAlarmResetInputOmniIO(kPort, kNode, 3, 1); }, {"AI31"}},
    {"OmniPairTwoDigits",
     [] { return WriteAlarmResetInputOmniIO(kPort, kNode, 1, 10); },
     {"AI110"}},
    {"MotionOutputOmniIO", [] { return WriteMotionOutputOmniIO(kPort, kNode, 2, 1); }, {"MO21"}},
    {"MotionOutputZSeriesSameText",
     [] { return WriteMotionOutputZSeries(kPort, kNode, 2, 1); },
     {"MO21"}},
    {"Direction", [] { return WriteSetDirection(kPort, kNode, 1, 'L'); }, {"SD1L"}},
    {"PowerupBaudRateLowest", [] { return WritePowerupBaudRate(kPort, kNode, 1); }, {"PB1"}},
    {"PowerupBaudRateHighest", [] { return WritePowerupBaudRate(kPort, kNode, 5); }, {"PB5"}},
};
INSTANTIATE_TEST_SUITE_P(Parameters, CommandTexts, ::testing::ValuesIn(kParameterWrites), ByName());

const WriteCase kMotionWrites[] = {
    {"FeedtoLengthNull", [] { return WriteFeedtoLength(kPort, kNode, nullptr); }, {"FL"}},
    {"FeedtoLengthZero", [] { return WriteFeedtoLength(kPort, kNode, &zero); }, {"FL0"}},
    {"FeedtoLengthNegative",
     [] { return WriteFeedtoLength(kPort, kNode, &negative); },
     {"FL-4000"}},
    {"FeedtoPositionNull", [] { return WriteFeedtoPosition(kPort, kNode, nullptr); }, {"FP"}},
    {"Conditioned", [] { return WriteFeedtoSensor(kPort, kNode, 3, 'L', 0); }, {"FS3L"}},
    {"ConditionedX", [] { return WriteFeedtoSensor(kPort, kNode, 3, 'L', 1); }, {"FSX3L"}},
    {"ConditionedXMinusOne", [] { return WriteSeekHome(kPort, kNode, 255, 'F', -1); }, {"SHX255F"}},
    {"ConditionedX0x100", [] { return WriteHandWheel(kPort, kNode, 0, 'R', 0x100); }, {"HWX0R"}},
    {"ConditionedY", [] { return WriteSetOutput(kPort, kNode, 2, 'H', 1); }, {"SOY2H"}},
    {"ConditionedYFeed",
     [] { return WriteFeedtoLengthandSetOutput(kPort, kNode, 2, 'L', 7); },
     {"FOY2L"}},
    {"ConditionedCharacterCopied",
     [] { return WriteExtendedHoming(kPort, kNode, 1, '#', 0); },
     {"EH1#"}},
    {"SpeedChangeBoth",
     [] { return WriteFeedtoLengthwithSpeedChange(kPort, kNode, &input3, &letterL, 1); },
     {"FCX3L"}},
    {"SpeedChangeNullCondition",
     [] { return WriteFeedtoLengthwithSpeedChange(kPort, kNode, &input3, nullptr, 1); },
     {"FC"}},
    {"DoubleSensor",
     [] { return WriteFeedtoDoubleSensor(kPort, kNode, 1, 'F', 4, 'R'); },
     {"FD1F4R"}},
    {"FindHome", [] { return WriteFindHome(kPort, kNode, -3); }, {"FH-3"}},
    {"HardStopSelector7", [] { return WriteHardStopHoming(kPort, kNode, 7); }, {"HS1"}},
    {"HardStopSelector0", [] { return WriteHardStopHoming(kPort, kNode, 0); }, {"HS0"}},
    {"QueueLoad", [] { return WriteQueueLoadAndExecute(kPort, kNode, 12); }, {"QX12"}},
    {"OnInputNull", [] { return WriteOnInput(kPort, kNode, nullptr, nullptr, 1); }, {"OI"}},
    {"OnInputBoth", [] { return WriteOnInput(kPort, kNode, &input3, &letterH, 0); }, {"OI3H"}},
    {"RegisterLoadRL", [] { return WriteRegisterLoad(kPort, kNode, 'A', 250, 2); }, {"RLA250"}},
    {"RegisterLoadRX", [] { return WriteRegisterLoad(kPort, kNode, 'A', 250, 0); }, {"RXA250"}},
    {"RegisterRead", [] { return WriteRegisterRead(kPort, kNode, 'B', 200); }, {"RRB200"}},
    {"RegisterAdd", [] { return WriteRegisterAdd(kPort, kNode, 'A', 'B'); }, {"R+AB"}},
    {"RegisterSubstract", [] { return WriteRegisterSubstract(kPort, kNode, 'C', 'D'); }, {"R-CD"}},
    {"RegisterOr", [] { return WriteRegisterOr(kPort, kNode, 'X', 'Y'); }, {"R|XY"}},
    {"CompareRegisters", [] { return WriteCompareRegisters(kPort, kNode, '1', '2'); }, {"CR12"}},
    {"RegisterIncrement", [] { return WriteRegisterIncrement(kPort, kNode, 'Z'); }, {"RIZ"}},
    {"TestRegisterNegative", [] { return WriteTestRegister(kPort, kNode, 'X', -5); }, {"TRX-5"}},
    {"RegisterCounterNull",
     [] { return WriteRegisterCounter(kPort, kNode, nullptr, &letterL, 1); },
     {"RC"}},
    {"RegisterCounterX",
     [] { return WriteRegisterCounter(kPort, kNode, &input3, &letterL, 1); },
     {"RCX3L"}},
    {"HighOutputY", [] { return WriteImmediateHighOutput(kPort, kNode, 3, 1); }, {"IHY3"}},
    {"LowOutput", [] { return WriteImmediateLowOutput(kPort, kNode, 3, 0); }, {"IL3"}},
    {"OutputStatus", [] { return WriteOutputStatus(kPort, kNode, 255, 0); }, {"IO255"}},
    {"TestInputX", [] { return WriteTestInput(kPort, kNode, 4, 'L', 1); }, {"TIX4L"}},
    {"WaitTimeRounds", [] { return WriteWaitTime(kPort, kNode, 1.237); }, {"WT1.24"}},
    {"WaitTimeWhole", [] { return WriteWaitTime(kPort, kNode, 2); }, {"WT2.00"}},
    {"WaitforInput", [] { return WriteWaitforInput(kPort, kNode, 2, 'H', 0); }, {"WI2H"}},
    {"WaitDelay", [] { return WriteWaitDelay(kPort, kNode, 'T'); }, {"WDT"}},
    {"StopMoveAnyCharacter", [] { return WriteStopMove(kPort, kNode, '~'); }, {"SM~"}},
};
INSTANTIATE_TEST_SUITE_P(Motion, CommandTexts, ::testing::ValuesIn(kMotionWrites), ByName());

const WriteCase kActions[] = {
    {"AnalogZero", [] { return WriteAnalogZero(kPort, kNode); }, {"AZ"}},
    {"ProbeonDemand", [] { return WriteProbeonDemand(kPort, kNode); }, {"PN"}},
    {"WaitPosition", [] { return WriteWaitPosition(kPort, kNode); }, {"WP"}},
    {"StopFlag", [] { return WriteStop(kPort, kNode, 1); }, {"STD"}},
    {"StopNoFlag", [] { return WriteStop(kPort, kNode, 0); }, {"ST"}},
    {"StopAndKillFlag", [] { return WriteStopAndKill(kPort, kNode, -7); }, {"SKD"}},
    {"StopAndKillNoFlag", [] { return WriteStopAndKill(kPort, kNode, 0); }, {"SK"}},
    {"AlarmResetFlag", [] { return WriteAlarmReset(kPort, kNode, 1); }, {"AR"}},
    {"AlarmResetNoFlag", [] { return WriteAlarmReset(kPort, kNode, 0); }, {"AX"}},
    {"DriveEnable2", [] { return DriveEnable(kPort, kNode, 2); }, {"ME"}},
    {"DriveEnable0", [] { return DriveEnable(kPort, kNode, 0); }, {"MD"}},
};
INSTANTIATE_TEST_SUITE_P(Actions, CommandTexts, ::testing::ValuesIn(kActions), ByName());

const WriteCase kComposites[] = {
    {"P2PProfileAll",
     [] { return SetP2PProfile(kPort, kNode, &one, &two, &three); },
     {"VE1.000", "AC2.000", "DE3.000"}},
    {"P2PProfileOnlyDeceleration",
     [] { return SetP2PProfile(kPort, kNode, nullptr, nullptr, &three); },
     {"DE3.000"}},
    {"JogProfileOrder",
     [] { return SetJogProfile(kPort, kNode, &one, &two, &three); },
     {"JA2.000", "JL3.000", "JS1.000"}},
    {"RelMoveBare", [] { return RelMove(kPort, kNode, 0, nullptr, nullptr, nullptr); }, {"FL0"}},
    {"RelMoveProfile",
     [] { return RelMove(kPort, kNode, -10, &one, nullptr, &half); },
     {"VE1.000", "DE0.500", "FL-10"}},
    {"AbsMove",
     [] { return AbsMove(kPort, kNode, 5000, nullptr, &two, nullptr); },
     {"AC2.000", "FP5000"}},
    {"FeedtoSensorProfileThenDistance",
     [] { return FeedtoSensor(kPort, kNode, &distance, 3, 'L', &one, &two, &three); },
     {"VE1.000", "AC2.000", "DE3.000", "DI4000", "FS3L"}},
    {"FeedtoSensorNoDistance",
     [] { return FeedtoSensor(kPort, kNode, nullptr, 3, 'L', nullptr, nullptr, nullptr); },
     {"FS3L"}},
    {"VelocityChangeDistancesFirst",
     [] {
         return P2PMoveWithVelocityChange(kPort, kNode, &distance, &changeDistance, &input3,
                                          &letterL, &one, &half, &two, &three);
     },
     {"DI4000", "DC200", "VE1.000", "AC2.000", "DE3.000", "VC0.500", "FC3L"}},
    {"VelocityChangeNullConditionEndsBare",
     [] {
         return P2PMoveWithVelocityChange(kPort, kNode, &distance, &changeDistance, &input3,
                                          nullptr, &one, &half, nullptr, nullptr);
     },
     {"DI4000", "DC200", "VE1.000", "VC0.500", "FC"}},
    {"MoveAndSetOutputDistancesFirst",
     [] {
         return P2PMoveAndSetOutput(kPort, kNode, &distance, &changeDistance, 2, 'H', &one, nullptr,
                                    nullptr);
     },
     {"DI4000", "DC200", "VE1.000", "FO2H"}},
    {"DoubleSensor",
     [] { return FeedtoDoubleSensor(kPort, kNode, 1, 'F', 4, 'R', nullptr, nullptr, &one); },
     {"DE1.000", "FD1F4R"}},
    {"MaskDistanceProfileFirst",
     [] {
         return FeedtoSensorWithMaskDistance(kPort, kNode, &distance, &changeDistance, 6, 'F', &one,
                                             nullptr, nullptr);
     },
     {"VE1.000", "DI4000", "DC200", "FM6F"}},
    {"SeekHome",
     [] { return SeekHome(kPort, kNode, 2, 'L', &half, nullptr, nullptr); },
     {"VE0.500", "SH2L"}},
    {"ExtendedSeekHomeAllNine",
     [] {
         return ExtendedSeekHome(kPort, kNode, 3, 'H', &one, &two, &three, &one, &two, &three, &one,
                                 &two, &three);
     },
     {"HV11.000", "HV22.000", "HV33.000", "HA11.000", "HA22.000", "HA33.000", "HL11.000",
      "HL22.000", "HL33.000", "EH3H"}},
    {"ExtendedSeekHomeNoProfile",
     [] {
         return ExtendedSeekHome(kPort, kNode, 3, 'H', nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr);
     },
     {"EH3H"}},
    {"HardStopHomingSome",
     [] {
         return HardStopHoming(kPort, kNode, 9, nullptr, &two, nullptr, nullptr, nullptr, &half,
                               &one, nullptr, nullptr);
     },
     {"HV22.000", "HA30.500", "HL11.000", "HS1"}},
    {"SetDriveOutputOnlyFirst",
     [] {
         return SetDriveOutput(kPort, kNode, 1, 'H', nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
     },
     {"SO1H"}},
    {"SetDriveOutputSkipsHalfNullPair",
     [] {
         return SetDriveOutput(kPort, kNode, 1, 'H', &input3, &letterL, &output5, nullptr, &output5,
                               &letterH, nullptr, &letterL, &input3, &letterH);
     },
     {"SO1H", "SO3L", "SO5H", "SO3H"}},
};
INSTANTIATE_TEST_SUITE_P(Composites, CommandTexts, ::testing::ValuesIn(kComposites), ByName());

// ---------------------------------------------------------------------------------------------
// Composites stop at the first failing step
// ---------------------------------------------------------------------------------------------

TEST_F(DriveLine, CompositeStopsAtTheFirstRejectedStep) {
    Reply("VE1.000", "?5");
    EXPECT_EQ(FeedtoSensor(kPort, kNode, &distance, 3, 'L', &one, &two, &three), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"VE1.000"}));
    EXPECT_EQ(LastError().code, 5);

    line.ClearFrames();
    Reply("HA22.000", "?6");
    EXPECT_EQ(ExtendedSeekHome(kPort, kNode, 3, 'H', &one, &two, &three, &one, &two, &three, &one,
                               &two, &three),
              0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"HV11.000", "HV22.000", "HV33.000", "HA11.000",
                                                "HA22.000"}));

    line.ClearFrames();
    Reply("SO5H", "*");
    EXPECT_EQ(SetDriveOutput(kPort, kNode, 1, 'H', &output5, &letterH, &input3, &letterL, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"SO1H", "SO5H"}));
}

TEST(Composites, ProfilesWithoutValuesSucceedWithoutAPort) {
    EXPECT_EQ(SetP2PProfile(kClosedPort, kNode, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(SetJogProfile(kClosedPort, kNode, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(RelMove(kClosedPort, kNode, 0, nullptr, nullptr, nullptr), 0);
}

// ---------------------------------------------------------------------------------------------
// Reads: query text, reply key, decoding, and what the caller's variable holds afterwards
// ---------------------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string query;  // the one text the read must send
    std::string reply;  // the drive's reply text to it
    // Runs the read with the caller's variable preset to 77; returns the variable afterwards.
    std::function<double(int& result)> read;
    int result;
    double stored;
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

template <class T, class Read>
std::function<double(int&)> Into(Read read) {
    return [read](int& result) {
        T value = 77;
        result = read(&value);
        return static_cast<double>(value);
    };
}

class Reads : public DriveLine, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Reads, DecodeAndStore) {
    const ReadCase& c = GetParam();
    Reply(c.query, c.reply);
    int result = -1;
    const double stored = c.read(result);
    EXPECT_EQ(result, c.result);
    EXPECT_DOUBLE_EQ(stored, c.stored);
    EXPECT_EQ(Sent(), std::vector<std::string>{c.query});
}

using u8 = unsigned char;

const ReadCase kParameterReads[] = {
    {"ByteKeepsLow8Bits", "AS", "AS=300",
     Into<u8>([](u8* v) { return ReadAnalogScaling(kPort, kNode, v); }), 1, 44},
    {"ByteMinusOne", "AS", "AS=-1",
     Into<u8>([](u8* v) { return ReadAnalogScaling(kPort, kNode, v); }), 1, 255},
    {"ByteFailureStoresZero", "AS", "XX=3",
     Into<u8>([](u8* v) { return ReadAnalogScaling(kPort, kNode, v); }), 0, 0},
    {"ByteAutoBaseOctal", "DL", "DL=010",
     Into<u8>([](u8* v) { return ReadDefineLimits(kPort, kNode, v); }), 1, 8},
    {"ByteBase10NotOctal", "CM", "CM=010",
     Into<u8>([](u8* v) { return ReadCommandMode(kPort, kNode, v); }), 1, 10},
    {"ByteAutoBaseHex", "FX", "FX=0x1F",
     Into<u8>([](u8* v) { return ReadFilterSelectInputs(kPort, kNode, v); }), 1, 31},
    {"ByteBase10StopsAtX", "JM", "JM=0x1F",
     Into<u8>([](u8* v) { return ReadJogMode(kPort, kNode, v); }), 1, 0},
    {"ReadOnlyRevision", "RV", "RV=107",
     Into<u8>([](u8* v) { return ReadRevisionLevel(kPort, kNode, v); }), 1, 107},
    {"PowerupBaudRateRead", "PB", "PB=3",
     Into<u8>([](u8* v) { return ReadPowerupBaudRate(kPort, kNode, v); }), 1, 3},
    {"IntegerNegative", "DI", "DI=-400",
     Into<int>([](int* v) { return ReadDistanceOrPosition(kPort, kNode, v); }), 1, -400},
    {"IntegerStopsAtPoint", "AF", "AF=12.5",
     Into<int>([](int* v) { return ReadAnalogFilter(kPort, kNode, v); }), 1, 12},
    {"IntegerClamped", "EP", "EP=99999999999",
     Into<int>([](int* v) { return ReadEncoderPosition(kPort, kNode, v); }), 1, 2147483647},
    {"IntegerEmptyValueFails", "ZT",
     "ZT=", Into<int>([](int* v) { return ReadRegenResistorPeakTime(kPort, kNode, v); }), 0, 0},
    {"FlagOne", "RO", "RO=1",
     Into<int>([](int* v) { return ReadAntiResonanceOn(kPort, kNode, v); }), 1, 1},
    {"FlagTwoIsOff", "RO", "RO=2",
     Into<int>([](int* v) { return ReadAntiResonanceOn(kPort, kNode, v); }), 1, 0},
    {"FlagFailureIsOff", "RO", "?4",
     Into<int>([](int* v) { return ReadAntiResonanceOn(kPort, kNode, v); }), 0, 0},
    {"Real", "AC", "AC=25.000",
     Into<double>([](double* v) { return ReadAccelerationRate(kPort, kNode, v); }), 1, 25},
    {"RealExponent", "VE", "VE=1e2",
     Into<double>([](double* v) { return ReadVelocity(kPort, kNode, v); }), 1, 100},
    {"RealLettersAreZero", "VR", "VR=abc",
     Into<double>([](double* v) { return ReadVelocityRipple(kPort, kNode, v); }), 1, 0},
    {"RealFailureLeavesValue", "AC", "%",
     Into<double>([](double* v) { return ReadAccelerationRate(kPort, kNode, v); }), 0, 77},
    {"IndexedByteKeyWithIndex", "AD3", "AD3=5",
     Into<u8>([](u8* v) { return ReadAnalogDeadbandWithChannel(kPort, kNode, 3, v); }), 1, 5},
    {"IndexedByteKeyWithoutIndexFails", "AD3", "AD=5",
     Into<u8>([](u8* v) { return ReadAnalogDeadbandWithChannel(kPort, kNode, 3, v); }), 0, 0},
    {"IndexedAutoBase", "FA2", "FA2=010",
     Into<u8>([](u8* v) { return ReadFunctionofAnalogInput(kPort, kNode, 2, v); }), 1, 8},
    {"IndexedInteger", "FI4", "FI4=-9",
     Into<int>([](int* v) { return ReadFilterInput(kPort, kNode, 4, v); }), 1, -9},
    {"IndexedZSeries", "MO2", "MO2=1",
     Into<u8>([](u8* v) { return ReadMotionOutputZSeries(kPort, kNode, 2, v); }), 1, 1},
    {"IndexedRealNegativeIndex", "HL-1", "HL-1=2.5",
     Into<double>([](double* v) { return ReadHomingDeceleration(kPort, kNode, -1, v); }), 1, 2.5},
    {"IndexedRealFailureLeavesValue", "JC1", "JC=2.5",
     Into<double>([](double* v) { return ReadVelocityModeSecondSpeedZSeries(kPort, kNode, 1, v); }),
     0, 77},
    {"DirectionBase2", "SD", "SD=11",
     Into<u8>([](u8* v) { return ReadSetDirection(kPort, kNode, v); }), 1, 3},
    {"DirectionNotBinary", "SD", "SD=2",
     Into<u8>([](u8* v) { return ReadSetDirection(kPort, kNode, v); }), 1, 0},
    {"OptionBoardHex", "OP", "OP=1A",
     Into<u8>([](u8* v) { return ReadOptionBoard(kPort, kNode, v); }), 1, 26},
    {"OptionBoardLow8Bits", "OP", "OP=1FF",
     Into<u8>([](u8* v) { return ReadOptionBoard(kPort, kNode, v); }), 1, 255},
};
INSTANTIATE_TEST_SUITE_P(Parameters, Reads, ::testing::ValuesIn(kParameterReads), ByName());

const ReadCase kImmediateReads[] = {
    {"Temperature", "IT", "IT=01F4",
     Into<double>([](double* v) { return ReadImmediateTemperature(kPort, kNode, v); }), 1, 50},
    {"Voltage", "IU", "IU=0064",
     Into<double>([](double* v) { return ReadImmediateVoltage(kPort, kNode, v); }), 1, 10},
    {"CurrentMinusOne", "IQ", "IQ=FFFF",
     Into<double>([](double* v) { return ReadImmediateActualCurrent(kPort, kNode, v); }), 1, -0.01},
    {"CurrentMostNegative", "IQ", "IQ=8000",
     Into<double>([](double* v) { return ReadImmediateActualCurrent(kPort, kNode, v); }), 1,
     -327.68},
    {"CommandedCurrent", "IC", "IC=FF9C",
     Into<double>([](double* v) { return ReadImmediateCommandedCurrent(kPort, kNode, v); }), 1, -1},
    {"ActualVelocity", "IV0", "IV=0E10",
     Into<double>([](double* v) { return ReadImmediateActualVelocity(kPort, kNode, v); }), 1, 60},
    {"TargetVelocity", "IV1", "IV=003C",
     Into<double>([](double* v) { return ReadImmediateTargetVelocity(kPort, kNode, v); }), 1, 1},
    {"Analog", "IA", "IA=0CCC",
     Into<double>([](double* v) { return ReadImmediateAnalog(kPort, kNode, v); }), 1, 1},
    {"AnalogHalf", "IA", "IA=0666",
     Into<double>([](double* v) { return ReadImmediateAnalog(kPort, kNode, v); }), 1, 0.5},
    {"FiveDigitsCorrectedOnce", "IT", "IT=18000",
     Into<double>([](double* v) { return ReadImmediateTemperature(kPort, kNode, v); }), 1, 3276.8},
    {"ChannelPlainKey", "IT2", "IT=00FA", Into<double>([](double* v) {
         return ReadImmediateTemperatureWithChannel(kPort, kNode, 2, v);
     }),
     1, 25},
    {"ChannelKeyWithChannelFails", "IT2", "IT2=00FA", Into<double>([](double* v) {
         return ReadImmediateTemperatureWithChannel(kPort, kNode, 2, v);
     }),
     0, 77},
    {"AnalogChannelNegative", "IA-1", "IA=0CCC",
     Into<double>([](double* v) { return ReadImmediateAnalogWithChannel(kPort, kNode, -1, v); }), 1,
     1},
    {"VoltageChannel", "IU1", "IU=0064",
     Into<double>([](double* v) { return ReadImmediateVoltageWithChannel(kPort, kNode, 1, v); }), 1,
     10},
    {"CounterMinusOne", "IP", "IP=FFFFFFFF",
     Into<int>([](int* v) { return ReadImmediatePosition(kPort, kNode, v); }), 1, -1},
    {"CounterHex", "IP", "IP=10",
     Into<int>([](int* v) { return ReadImmediatePosition(kPort, kNode, v); }), 1, 16},
    {"CounterDistance", "ID", "ID=FFFFFF9C",
     Into<int>([](int* v) { return ReadImmediateDistance(kPort, kNode, v); }), 1, -100},
    {"CounterError", "IX", "IX=7FFFFFFF",
     Into<int>([](int* v) { return ReadImmediatePositionError(kPort, kNode, v); }), 1, 2147483647},
    {"CounterFailureStoresZero", "IE", "?3",
     Into<int>([](int* v) { return ReadImmediateEncoder(kPort, kNode, v); }), 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Immediate, Reads, ::testing::ValuesIn(kImmediateReads), ByName());

const ReadCase kMotionAndStatusReads[] = {
    {"RegisterLoadRL", "RLC", "RLC=-12",
     Into<int>([](int* v) { return ReadRegisterLoad(kPort, kNode, 'C', v, 1); }), 1, -12},
    {"RegisterLoadRX", "RXC", "RXC=40",
     Into<int>([](int* v) { return ReadRegisterLoad(kPort, kNode, 'C', v, 0); }), 1, 40},
    {"RegisterLoadNeedsRegisterInKey", "RLC", "RL=40",
     Into<int>([](int* v) { return ReadRegisterLoad(kPort, kNode, 'C', v, 1); }), 0, 0},
    {"InputStatusBase2", "IS", "IS=1010",
     Into<int>([](int* v) { return ReadInputStatus(kPort, kNode, v, 0); }), 1, 10},
    {"InputStatusX", "ISX", "IS=11",
     Into<int>([](int* v) { return ReadInputStatus(kPort, kNode, v, 1); }), 1, 3},
    {"OutputStatusY", "IOY", "IO=00000101",
     Into<u8>([](u8* v) { return ReadOutputStatus(kPort, kNode, v, 1); }), 1, 5},
    {"StatusCodeHex", "SC", "SC=8000",
     Into<int>([](int* v) { return ReadStatusCode(kPort, kNode, v); }), 1, 32768},
    {"AlarmCode", "AL", "AL=0400", Into<int>([](int* v) { return ReadAlarmCode(kPort, kNode, v); }),
     1, 1024},
    {"AlarmCodeChannelPlainKey", "AL12", "AL=0010",
     Into<int>([](int* v) { return ReadAlarmCodeWithChannel(kPort, kNode, 12, v); }), 1, 16},
    {"CommunicationError", "CE", "CE=00FF",
     Into<int>([](int* v) { return ReadCommunicationError(kPort, kNode, v); }), 1, 255},
    {"BufferStatusLow8Bits", "BS", "BS=257",
     Into<u8>([](u8* v) { return ReadBufferStatus(kPort, kNode, v); }), 1, 1},
};
INSTANTIATE_TEST_SUITE_P(MotionAndStatus, Reads, ::testing::ValuesIn(kMotionAndStatusReads),
                         ByName());

// ---------------------------------------------------------------------------------------------
// Omni I/O split
// ---------------------------------------------------------------------------------------------

TEST_F(DriveLine, OmniReadSplitsTheValueIntoTwoNumbers) {
    struct Row {
        const char* value;
        int first, second;
    } rows[] = {{"31", 3, 1},   {"7", 7, 0},    {"10", 10, 0},  {"11", 1, 1},   {"99", 9, 9},
                {"105", 10, 5}, {"109", 10, 9}, {"110", 1, 10}, {"199", 1, 99}, {"200", 2, 0},
                {"255", 2, 55}, {"310", 5, 4},  {"0", 0, 0}};
    for (const Row& row : rows) {
        Reply("BO", std::string("BO=") + row.value);
        unsigned char first = 99, second = 99;
        EXPECT_EQ(ReadBrakeOutputOmniIO(kPort, kNode, &first, &second), 1) << row.value;
        EXPECT_EQ(first, row.first) << row.value;
        EXPECT_EQ(second, row.second) << row.value;
    }
}

TEST(OmniIO, FailedReadStoresZeroInBoth) {
    unsigned char first = 99, second = 99;
    EXPECT_EQ(ReadAlarmOutputOmniIO(kClosedPort, kNode, &first, &second), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
}

TEST_F(DriveLine, EveryOmniReadAsksItsBareMnemonic) {
    struct Row {
        const char* mnemonic;
        int (*read)(int, int, unsigned char*, unsigned char*);
    } rows[] = {{"AI", ReadAlarmResetInputOmniIO},
                {"AO", ReadAlarmOutputOmniIO},
                {"BO", ReadBrakeOutputOmniIO},
                {"MO", ReadMotionOutputOmniIO},
                {"SI", ReadEnableInputUsageOmniIO}};
    for (const Row& row : rows) {
        line.ClearFrames();
        Reply(row.mnemonic, std::string(row.mnemonic) + "=42");
        unsigned char first = 0, second = 0;
        EXPECT_EQ(row.read(kPort, kNode, &first, &second), 1) << row.mnemonic;
        EXPECT_EQ(first * 10 + second, 42) << row.mnemonic;
        EXPECT_EQ(Sent(), std::vector<std::string>{row.mnemonic});
    }
}

// ---------------------------------------------------------------------------------------------
// Status and alarm bits
// ---------------------------------------------------------------------------------------------

struct BitRow {
    const char* name;
    int (*test)(int, int);
    const char* query;
    int bit;
};

const BitRow kBits[] = {
    {"IsMotorEnabled", IsMotorEnabled, "SC", 0},
    {"IsSampling", IsSampling, "SC", 1},
    {"IsInFault", IsInFault, "SC", 2},
    {"IsInPosition", IsInPosition, "SC", 3},
    {"IsMoving", IsMoving, "SC", 4},
    {"IsJogging", IsJogging, "SC", 5},
    {"IsStopping", IsStopping, "SC", 6},
    {"IsWaitingforInput", IsWaitingforInput, "SC", 7},
    {"IsSavingParam", IsSavingParam, "SC", 8},
    {"IsInAlarm", IsInAlarm, "SC", 9},
    {"IsHoming", IsHoming, "SC", 10},
    {"IsWaitingforTime", IsWaitingforTime, "SC", 11},
    {"IsRunningWizard", IsRunningWizard, "SC", 12},
    {"IsCheckingEncoder", IsCheckingEncoder, "SC", 13},
    {"IsRunningQProgram", IsRunningQProgram, "SC", 14},
    {"IsInitializingOrServoReady", IsInitializingOrServoReady, "SC", 15},
    {"IsInAlarmPositionLimit", IsInAlarmPositionLimit, "AL", 0},
    {"IsInAlarmCCWLimit", IsInAlarmCCWLimit, "AL", 1},
    {"IsInAlarmCWLimit", IsInAlarmCWLimit, "AL", 2},
    {"IsInAlarmOverTemp", IsInAlarmOverTemp, "AL", 3},
    {"IsInAlarmOverVoltage", IsInAlarmOverVoltage, "AL", 5},
    {"IsInAlarmUnderVoltage", IsInAlarmUnderVoltage, "AL", 6},
    {"IsInAlarmOverCurrent", IsInAlarmOverCurrent, "AL", 7},
    {"IsInAlarmEncoderFault", IsInAlarmEncoderFault, "AL", 9},
    {"IsInAlarmCommError", IsInAlarmCommError, "AL", 10},
    {"IsInAlarmBadFlash", IsInAlarmBadFlash, "AL", 11},
    {"IsInAlarmMoveWhileDisabled", IsInAlarmMoveWhileDisabled, "AL", 12},
    {"IsInAlarmBlankQSegment", IsInAlarmBlankQSegment, "AL", 14},
    {"IsInAlarmMoveWhileDisabledZSeries", IsInAlarmMoveWhileDisabledZSeries, "AL", 15},
    {"IsInAlarmACPowerPhasseLostZSeries", IsInAlarmACPowerPhasseLostZSeries, "AL1", 0},
    {"IsInAlarmSafeTorqueOffZSeries", IsInAlarmSafeTorqueOffZSeries, "AL1", 1},
    {"IsInAlarmVelocityLimitZSeries", IsInAlarmVelocityLimitZSeries, "AL1", 3},
    {"IsInAlarmVoltageWarningZSeries", IsInAlarmVoltageWarningZSeries, "AL1", 4},
};

std::string Hex4(unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4) text.push_back(digits[(value >> shift) & 0xF]);
    return text;
}

TEST_F(DriveLine, EachBitExportTestsItsOwnBitOfItsOwnCode) {
    for (const BitRow& row : kBits) {
        const unsigned mask = 1u << row.bit;
        const std::string key = std::string(row.query).substr(0, 2) + "=";  // AL1 answers AL=
        line.ClearFrames();
        Reply(row.query, key + Hex4(mask));
        EXPECT_EQ(row.test(kPort, kNode), 1) << row.name;
        EXPECT_EQ(Sent(), std::vector<std::string>{row.query}) << row.name;
        Reply(row.query, key + Hex4(~mask & 0xFFFFu));
        EXPECT_EQ(row.test(kPort, kNode), 0) << row.name;
    }
}

TEST_F(DriveLine, StatusCode0019SetsExactlyEnabledInPositionAndMoving) {
    Reply("SC", "SC=0019");
    for (const BitRow& row : kBits) {
        if (row.query != std::string("SC")) continue;
        const bool set = row.bit == 0 || row.bit == 3 || row.bit == 4;
        EXPECT_EQ(row.test(kPort, kNode), set ? 1 : 0) << row.name;
    }
    Reply("AL", "AL=0002");
    EXPECT_EQ(IsInAlarmCCWLimit(kPort, kNode), 1);
    EXPECT_EQ(IsInAlarmCWLimit(kPort, kNode), 0);
}

TEST_F(DriveLine, BitTestOnFailedQueryIsZero) {
    Reply("SC", "?1");
    EXPECT_EQ(IsMotorEnabled(kPort, kNode), 0);
    EXPECT_EQ(IsMoving(kClosedPort, kNode), 0);
    EXPECT_EQ(IsInAlarmSafeTorqueOffZSeries(kClosedPort, kNode), 0);
}

// ---------------------------------------------------------------------------------------------
// Identity and special reads
// ---------------------------------------------------------------------------------------------

TEST_F(DriveLine, HexFormatKnowsOnlyCapitalDAndH) {
    struct Row {
        const char* reply;
        int result;
        int stored;
    } rows[] = {{"IF=H", 1, 1}, {"IF=D", 1, 0}, {"IF=h", 0, 7},
                {"IF=1", 0, 7}, {"IF=", 0, 7},  {"?2", 0, 7}};
    for (const Row& row : rows) {
        Reply("IF", row.reply);
        int hex = 7;
        EXPECT_EQ(ReadHexFormat(kPort, kNode, &hex), row.result) << row.reply;
        EXPECT_EQ(hex, row.stored) << row.reply;
    }
}

TEST_F(DriveLine, HexFormatOnAPortNotOpenReturns101AndRecordsNothing) {
    const Recorded marked = MarkWithDriveError();
    int hex = 7;
    EXPECT_EQ(ReadHexFormat(kClosedPort, kNode, &hex), 101);
    EXPECT_EQ(hex, 7);
    EXPECT_EQ(LastError(), marked);
}

TEST_F(DriveLine, PowerupBaudRateOutsideOneToFiveReturns103AndSendsNothing) {
    const Recorded marked = MarkWithDriveError();
    line.ClearFrames();
    for (unsigned char code : std::initializer_list<unsigned char>{0, 6, 255}) {
        EXPECT_EQ(WritePowerupBaudRate(kPort, kNode, code), 103) << int{code};
    }
    EXPECT_TRUE(line.Frames().empty());
    EXPECT_EQ(LastError(), marked);
}

TEST_F(DriveLine, ModelNumberIsTheFirstRawByte) {
    ReplyRaw("MN", Bytes({0x3F, '{', 0x00}));  // no CR, no valid framing: taken as it stands
    unsigned char model = 9;
    EXPECT_EQ(ReadModelNumber(kPort, kNode, &model), 1);
    EXPECT_EQ(model, 0x3F);
    EXPECT_EQ(Sent(), std::vector<std::string>{"MN"});

    ReplyRaw("MN", "");  // silence until the execute time-out
    model = 9;
    EXPECT_EQ(ReadModelNumber(kPort, kNode, &model), 0);
    EXPECT_EQ(model, 0);
}

TEST_F(DriveLine, ModelRevisionHandsBackTheWholeReply) {
    Reply("MV", "Q2.07");
    char* revision = nullptr;
    EXPECT_EQ(ReadModelRevision(kPort, kNode, &revision), 1);
    ASSERT_NE(revision, nullptr);
    EXPECT_STREQ(revision, "Q2.07");
    FreeBuffer(revision);

    Reply("MV", "?4");
    revision = nullptr;
    EXPECT_EQ(ReadModelRevision(kPort, kNode, &revision), 0);
    ASSERT_NE(revision, nullptr);
    EXPECT_STREQ(revision, "?4");
    FreeBuffer(revision);
}

TEST(Identity, TextReadsOnAPortNotOpenStillHandBackAnEmptyBlock) {
    char* revision = nullptr;
    EXPECT_EQ(ReadModelRevision(kClosedPort, kNode, &revision), 0);
    ASSERT_NE(revision, nullptr);
    EXPECT_STREQ(revision, "");
    FreeBuffer(revision);

    char* status = nullptr;
    EXPECT_EQ(ReadRequestStatus(kClosedPort, kNode, &status), 0);
    ASSERT_NE(status, nullptr);
    EXPECT_STREQ(status, "");
    FreeBuffer(status);
}

TEST_F(DriveLine, RequestStatusHandsBackTheValueText) {
    Reply("RS", "RS=PR");
    char* status = nullptr;
    EXPECT_EQ(ReadRequestStatus(kPort, kNode, &status), 1);
    ASSERT_NE(status, nullptr);
    EXPECT_STREQ(status, "PR");
    FreeBuffer(status);
    EXPECT_EQ(Sent(), std::vector<std::string>{"RS"});
}

// ---------------------------------------------------------------------------------------------
// Front ends: which command text a failure on a closed port records
// ---------------------------------------------------------------------------------------------

TEST(FrontEnds, ClosedPortRecordsTheCommandTextOnlyOnTheDirectPath) {
    struct Row {
        const char* name;
        std::function<int()> call;
        const char* recorded;
    } rows[] = {
        {"WriteAnalogScaling", [] { return WriteAnalogScaling(kClosedPort, kNode, 3); }, ""},
        {"WritePowerupMode", [] { return WritePowerupMode(kClosedPort, kNode, 3); }, "PM3"},
        {"WritePulseType", [] { return WritePulseType(kClosedPort, kNode, 1); }, "PT1"},
        {"WriteSecondaryElectronicGearing",
         [] { return WriteSecondaryElectronicGearing(kClosedPort, kNode, 2); }, "PV2"},
        {"WritePowerupBaudRate", [] { return WritePowerupBaudRate(kClosedPort, kNode, 4); }, "PB4"},
        {"WriteProbeonDemand", [] { return WriteProbeonDemand(kClosedPort, kNode); }, "PN"},
        {"WriteMotorEnable", [] { return WriteMotorEnable(kClosedPort, kNode); }, ""},
        {"WriteFeedtoSensor", [] { return WriteFeedtoSensor(kClosedPort, kNode, 1, 'L', 0); }, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), 0) << row.name;
        const Recorded r = LastError();
        EXPECT_EQ(r.code, 101) << row.name;
        EXPECT_EQ(r.command, row.recorded) << row.name;
    }
}

TEST(FrontEnds, ReadsOnAClosedPortStoreWhatTheirReaderStores) {
    unsigned char byte = 7;
    int integer = 7, flag = 7;
    double real = 7.5, scaled = 7.5;
    EXPECT_EQ(ReadAnalogScaling(kClosedPort, kNode, &byte), 0);
    EXPECT_EQ(ReadAnalogFilter(kClosedPort, kNode, &integer), 0);
    EXPECT_EQ(ReadAntiResonanceOn(kClosedPort, kNode, &flag), 0);
    EXPECT_EQ(ReadVelocity(kClosedPort, kNode, &real), 0);
    EXPECT_EQ(ReadImmediateTemperature(kClosedPort, kNode, &scaled), 0);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(integer, 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(real, 7.5);
    EXPECT_EQ(scaled, 7.5);
}

}  // namespace
