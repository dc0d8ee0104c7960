// The in-memory device as the drive of the export family tests (family_drive.h), and the cases
// of the families that run over it alone: the motion, action and composite exports, whose every
// text the in-memory drive accepts (the simulator models moves, which need an enabled motor and
// take time; motion_test.cpp and status_test.cpp drive it), and the status and alarm reads.
// For those: the exact command texts each export
// sends (and in which order, for the composites), the reply keys the reads look for, how they
// decode and store reply values, and what a failing step leaves in the last-error record. The
// parameter family's cases (family_cases.cpp) run over this drive and over the simulator.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvLib.h"
#include "fake_line.h"
#include "family_drive.h"
#include "test_support.h"

using namespace quorv::testing;

namespace {

// The command text of a frame the library wrote for kNode: '1', text, '{', checksum, CR.
std::string TextOf(const std::string& frame) {
    // The shortest frame has 4 bytes: address, '{', checksum and CR around an empty text.
    // "1VE2.500{" plus checksum and CR is 11 bytes: '{' stands at 11 - 3 = 8, and the text is the
    // 7 bytes from 1 on, "VE2.500". The checksum's value is not compared here.
    if (frame.size() < 4 || frame.front() != '1' || frame[frame.size() - 3] != '{') {
        // A marker that equals no expected text, so a wrongly framed command fails the comparison
        // of Received.
        return "<bad frame>";
    }
    return frame.substr(1, frame.size() - 4);
}

// A drive in memory: answers what is scripted for a command text, else what it holds, else "%".
class InMemoryDrive final : public TestDrive {
public:
    // The line calls back into this object for its replies, and the lambda holds this, so the
    // drive must stay where it was built. MakeTestDrive hands it out behind a pointer, which keeps
    // it in place.
    InMemoryDrive() {
        line_.Respond([this](const std::string& frame) { return ReplyTo(TextOf(frame)); });
    }

    std::string DevicePath() const override { return {}; }
    int TimeOutMs() const override { return 20; }

    // Replies for one command text queue up and are used in the order given, one per frame with
    // exactly that text. The framing is added here, so callers pass the bare text, such as
    // "SC=0019" or "?5".
    void Answer(std::string_view command, std::string_view replyText) override {
        once_[std::string(command)].push_back(Framed(std::string(replyText)));
    }
    // Shares the queue of Answer but leaves the framing to the caller, so the bytes can be
    // malformed.
    void AnswerRaw(std::string_view command, std::string_view bytes) override {
        once_[std::string(command)].emplace_back(bytes);
    }
    // A held value answers as often as it is asked, unlike the one-time replies of Answer, and
    // gives way to a scripted reply for the same text. A second Hold of the key replaces the
    // value.
    void Hold(std::string_view key, std::string_view valueText) override {
        held_[std::string(key)] = valueText;
    }

    std::vector<std::string> Received() const override {
        std::vector<std::string> texts;
        for (const std::string& frame : line_.Frames()) texts.push_back(TextOf(frame));
        return texts;
    }
    // Drops just the log of frames. Scripted replies not yet used and held values stay and still
    // answer later commands.
    void Clear() override { line_.ClearFrames(); }

private:
    // A reply as the drive frames it: its address character, the text, "{" and checksum, CR.
    static std::string Framed(std::string text) { return DriveReply(std::move(text), true, '1'); }

    // The order matters: a scripted reply, then a held value when the text is exactly its key,
    // then "%". With scripts first, a test can make a held key fail once.
    std::string ReplyTo(const std::string& text) {
        // A used-up queue stays in the map, so finding the entry is not enough; front() on an
        // empty deque is undefined.
        if (auto once = once_.find(text); once != once_.end() && !once->second.empty()) {
            std::string bytes = std::move(once->second.front());
            once->second.pop_front();
            return bytes;
        }
        if (auto value = held_.find(text); value != held_.end()) {
            return Framed(text + "=" + value->second);
        }
        // A write of a held key (the longest one the text starts with) replaces its value.
        auto written = held_.end();
        // With A and AC held, "AC100" starts with both; the longer key wins, so AC becomes "100"
        // and A is not set to "C100". A text equal to a key was answered above, so some value is
        // left over. A query with a suffix looks like a write: with just AL held, "AL1" stores "1"
        // and answers "%", so AL1 has to be held or scripted itself.
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (text.rfind(it->first, 0) == 0 &&
                (written == held_.end() || it->first.size() > written->first.size())) {
                written = it;
            }
        }
        if (written != held_.end()) written->second = text.substr(written->first.size());
        return Framed("%");
    }

    mutable FakeLine line_;
    std::map<std::string, std::deque<std::string>> once_;
    std::map<std::string, std::string> held_;
};

}  // namespace

namespace quorv::testing {
// Stands outside the unnamed namespace so that other translation units of the test program can
// link to it. A program can hold one definition, and that one picks the drive its tests run over.
std::unique_ptr<TestDrive> MakeTestDrive() {
    return std::make_unique<InMemoryDrive>();
}
}  // namespace quorv::testing

namespace {

// ---------------------------------------------------------------------------------------------
// Writes and composites: result 1 and exactly these texts, in this order
// ---------------------------------------------------------------------------------------------

// Values that the composites and pointer forms take by address.
int distance = 4000, changeDistance = 200, zero = 0, negative = -4000;
// At namespace scope the lambdas in the tables can use these without a capture. The distinct
// values show which argument ended up in which command.
double one = 1.0, two = 2.0, three = 3.0, half = 0.5;
unsigned char input3 = 3, output5 = 5;
char letterL = 'L', letterH = 'H';

// Null pointers shorten a command: FL without a value, and a bare FC for a null condition even
// though input 3 and the X flag are given. A non-zero flag counts whatever its value, so -1 and
// 0x100 also give X; 0x100 would be lost if just its low byte were tested. RegisterLoad picks RL
// for the 2 and RX for 0, HardStopHoming turns 7 into 1, and WaitTime rounds 1.237 to 1.24.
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

// A non-zero flag selects the D form of the stop commands, so -7 gives SKD and 0 gives SK. For the
// alarm reset and the enable it selects another command altogether: AR or AX, ME or MD.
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

// The order of the steps differs between exports, and a null profile pointer drops its step.
// SetJogProfile sends its first argument last: 1, 2 and 3 go out as JA2.000, JL3.000, JS1.000.
// Profile values have three decimals, distances none.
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
         // The two distances lead here, and VC follows the profile, just before FC. one becomes
         // VE1.000 and half VC0.500: neighbours in the argument list, but apart on the line.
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
         // Takes two distances like the exports above but sends the profile first, then DI and DC.
         return FeedtoSensorWithMaskDistance(kPort, kNode, &distance, &changeDistance, 6, 'F', &one,
                                             nullptr, nullptr);
     },
     {"VE1.000", "DI4000", "DC200", "FM6F"}},
    {"SeekHome",
     [] { return SeekHome(kPort, kNode, 2, 'L', &half, nullptr, nullptr); },
     {"VE0.500", "SH2L"}},
    {"ExtendedSeekHomeAllNine",
     [] {
         // Nine pointers in three groups of three, sent as HV, HA and HL with the index before the
         // value: "HV22.000" is HV2 with 2.000.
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
         // The position decides the command: the second pointer is HV2, the sixth HA3 and the
         // seventh HL1. Selector 9 goes out as 1.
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
         // The first output comes by value, five more as pairs of pointers. A pair is sent only
         // when both are set: (5, null) and (null, 'L') are passed over without ending the call.
         // Output 3 is sent twice, with L and then H, as repeats are not merged.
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
    // "?5" is a rejection; its number becomes the code of the last-error record. AC, DE, DI and FS
    // are held back once VE has failed.
    Answer("VE1.000", "?5");
    EXPECT_EQ(FeedtoSensor(kPort, kNode, &distance, 3, 'L', &one, &two, &three), 0);
    EXPECT_EQ(Received(), (std::vector<std::string>{"VE1.000"}));
    EXPECT_EQ(LastError().code, 5);

    Clear();
    // HA2 is the fifth of ten steps: four are accepted, the fifth is rejected, and the rest, with
    // the final EH, are not sent.
    Answer("HA22.000", "?6");
    EXPECT_EQ(ExtendedSeekHome(kPort, kNode, 3, 'H', &one, &two, &three, &one, &two, &three, &one,
                               &two, &three),
              0);
    EXPECT_EQ(Received(), (std::vector<std::string>{"HV11.000", "HV22.000", "HV33.000", "HA11.000",
                                                "HA22.000"}));

    Clear();
    // A "*" reply also counts as a failed step here: SO1H is accepted, SO5H ends the call, and
    // SO3L stays unsent.
    Answer("SO5H", "*");
    EXPECT_EQ(SetDriveOutput(kPort, kNode, 1, 'H', &output5, &letterH, &input3, &letterL, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(Received(), (std::vector<std::string>{"SO1H", "SO5H"}));
}

// With no values there is no step, so the profile exports report 1 without needing the port.
// RelMove has its FL step in any case, so it fails on the same port.
TEST(Composites, ProfilesWithoutValuesSucceedWithoutAPort) {
    EXPECT_EQ(SetP2PProfile(kClosedPort, kNode, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(SetJogProfile(kClosedPort, kNode, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(RelMove(kClosedPort, kNode, 0, nullptr, nullptr, nullptr), 0);
}

// ---------------------------------------------------------------------------------------------
// Reads of the motion and status families: query text, reply key, decoding, stored value
// ---------------------------------------------------------------------------------------------

using u8 = unsigned char;

// The base depends on the command: IS and IO are read as binary (1010 is 10), SC, AL and CE as
// hexadecimal (8000 is 32768), register loads as signed decimal. A buffer status of 257 keeps its
// low 8 bits, 257 - 256 = 1. The reply key need not equal the query: ISX is answered by IS= and
// AL12 by AL=. RLC does need RLC=; a reply of RL= gives result 0 and value 0.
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
// Status and alarm bits
// ---------------------------------------------------------------------------------------------

struct BitRow {
    const char* name;
    int (*test)(int, int);
    // The command text sent, which for AL1 is longer than the key in its reply.
    const char* query;
    int bit;
};

// The SC rows cover bits 0 to 15. AL has no row for bits 4, 8 and 13, and AL1 none for bit 2. The
// tests take query and bit from the row, so the order of the rows does not matter.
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

// Four upper-case digits, high digit first, padded with zeros: 1 << 9 gives "0200". Bits above the
// sixteenth are dropped.
std::string Hex4(unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4) text.push_back(digits[(value >> shift) & 0xF]);
    return text;
}

// Asks each export twice: with its own bit alone set it must return 1, with all the other bits set
// it must return 0. For IsMoving, bit 4, the replies are SC=0010 and SC=FFEF. An export that tests
// another single bit fails both halves.
TEST_F(DriveLine, EachBitExportTestsItsOwnBitOfItsOwnCode) {
    for (const BitRow& row : kBits) {
        const unsigned mask = 1u << row.bit;
        const std::string key = std::string(row.query).substr(0, 2) + "=";  // AL1 answers AL=
        Clear();
        Answer(row.query, key + Hex4(mask));
        EXPECT_EQ(row.test(kPort, kNode), 1) << row.name;
        EXPECT_EQ(Received(), std::vector<std::string>{row.query}) << row.name;
        // Scripted again because the first call used up the first reply.
        Answer(row.query, key + Hex4(~mask & 0xFFFFu));
        EXPECT_EQ(row.test(kPort, kNode), 0) << row.name;
    }
}

// 0x0019 is 1 + 8 + 16, so bits 0, 3 and 4. The code is held and not scripted once, because
// sixteen exports each send their own SC query.
TEST_F(DriveLine, StatusCode0019SetsExactlyEnabledInPositionAndMoving) {
    Hold("SC", "0019");
    for (const BitRow& row : kBits) {
        // The std::string makes this a comparison of contents; two char pointers would be compared
        // by address.
        if (row.query != std::string("SC")) continue;
        const bool set = row.bit == 0 || row.bit == 3 || row.bit == 4;
        EXPECT_EQ(row.test(kPort, kNode), set ? 1 : 0) << row.name;
    }
    // 0002 is bit 1 alone, which separates the CCW export from the CW one on bit 2.
    Hold("AL", "0002");
    EXPECT_EQ(IsInAlarmCCWLimit(kPort, kNode), 1);
    EXPECT_EQ(IsInAlarmCWLimit(kPort, kNode), 0);
}

// A failed query and a clear bit both read 0, so the return value alone cannot tell a caller which
// of the two it was. Both a rejection by the drive and a port that is not open are tried.
TEST_F(DriveLine, BitTestOnFailedQueryIsZero) {
    Answer("SC", "?1");
    EXPECT_EQ(IsMotorEnabled(kPort, kNode), 0);
    EXPECT_EQ(IsMoving(kClosedPort, kNode), 0);
    EXPECT_EQ(IsInAlarmSafeTorqueOffZSeries(kClosedPort, kNode), 0);
}

// The pointers start as null, so the checks prove that the export itself set them. The block is
// the caller's to release on failure too, through FreeBuffer.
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
    Answer("RS", "RS=PR");
    char* status = nullptr;
    EXPECT_EQ(ReadRequestStatus(kPort, kNode, &status), 1);
    ASSERT_NE(status, nullptr);
    // The key and the '=' are cut off: RS=PR leaves PR.
    EXPECT_STREQ(status, "PR");
    FreeBuffer(status);
    EXPECT_EQ(Received(), std::vector<std::string>{"RS"});
}

// ---------------------------------------------------------------------------------------------
// Front ends: which command text a failure on a closed port records
// ---------------------------------------------------------------------------------------------

TEST(FrontEnds, ClosedPortRecordsTheCommandTextOnlyOnTheDirectPath) {
    // Rows with "" expect a failure recorded without a command text; the others expect the text
    // that would have been sent. Similar names do not mean the same path: WritePowerupMode records
    // PM3, while WriteMotorEnable records nothing, so a new row needs its export's own behaviour.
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
        // Read right after the call, before the next row's failure replaces the record. The code
        // is 101 for both kinds of row; the difference is in command.
        const Recorded r = LastError();
        EXPECT_EQ(r.code, 101) << row.name;
        EXPECT_EQ(r.command, row.recorded) << row.name;
    }
}

}  // namespace
