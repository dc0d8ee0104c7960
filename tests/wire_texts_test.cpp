// The command text of every export on the wire, written out here from the drive's command
// language and not from the library's tables (include/quorv/*.def): the sweeps of
// family_cases.cpp and the simulator's model take their mnemonics from the same rows as the
// exports, so a row whose mnemonic is swapped with another's passes them. Here each row calls
// its export against a simulated drive that knows only the mnemonics of the row's own texts
// (Options::onlyMnemonics) and compares every frame the drive received, byte for byte, with the
// frame built from the texts below: a swapped or mistyped mnemonic, a wrong number format or a
// wrong argument order fails its row, and a drive that does not know the command leaves it
// unanswered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "QuorvLib.h"
#include "drive_port.h"
#include "quorv/sim.h"
#include "test_support.h"

using namespace quorv::testing;

namespace {

// The address character of node 1 (kNode), the first of the line's address characters.
constexpr char kAddress = '1';
// The expected frames start with the fixed character kAddress, while the exports are called with
// kNode, so the two must name the same node. With another kNode the exports would address a
// different drive and the rows would fail for a reason that has nothing to do with their command
// texts. This check stops the build instead and leads whoever changes kNode to kAddress as well.
static_assert(kNode == 1);

// One frame's command text, sent with the "{" checksum trailer unless it is Bare.
struct Text {
    // Left implicit on purpose of use: a plain string in a row's list, or in a call such as
    // Frame("AC"), turns into a Text with the trailer switched on. Making the constructor explicit
    // would stop the whole table from compiling. A text that goes out without a checksum has to be
    // written with Bare, because a bare string literal means "with trailer".
    Text(const char* t, bool withTrailer = true) : text(t), trailer(withTrailer) {}
    // The text without address, trailer or CR, with its numbers spelled exactly as they go out. A
    // real value has three decimals, so 2.5 is written "AC2.500", but the wait time 1.237 is
    // rounded to two, "WT1.24". Nothing separates an index from its value: "AV22.500" is index 2
    // followed by 2.500, and "HV32.500" is index 3 followed by 2.500. The first two characters
    // must be the mnemonic, since MnemonicsOf cuts them off.
    std::string text;
    // True for a frame that ends in "{", checksum and CR, false for one that ends in CR straight
    // after the text. In the table, false occurs just in the two SetCommParam rows, where a
    // setting is sent once in each form.
    bool trailer;
};
// Builds a Text whose frame has no checksum. It is needed because a string literal by itself
// converts to a Text with the trailer. In {Bare("IFH"), "IFH"} the same text therefore stands for
// two different frames, "1IFH" with CR and "1IFH" with "{", checksum and CR.
Text Bare(const char* text) {
    return Text(text, false);
}

// The frame as it must leave the host: address character, text, "{" and the checksum byte (the
// bitwise NOT of the low 8 bits of the sum of the bytes before the "{"), CR.
std::string Frame(const Text& t) {
    // The text is a std::string, so adding the character in front of it joins the two; with a
    // const char* on the right the same expression would be pointer arithmetic. For "AC" the frame
    // now holds "1AC", which is exactly the part the checksum covers.
    std::string frame = kAddress + t.text;
    // A bare frame skips the whole block and gets just the CR below. The sum has to be taken
    // before the "{" is appended, because the loop runs over the frame as it stands at that moment
    // and would otherwise count the "{" too.
    if (t.trailer) {
        // Unsigned, so that inverting it further down is plain bit arithmetic with no sign
        // involved. The sum may grow past 255; it is cut to one byte only after the inversion.
        unsigned sum = 0;
        // The address character is part of the frame already and so is part of the sum. The cast
        // makes a byte count as 0 to 255 also on platforms where char is signed.
        for (const char c : frame) sum += static_cast<unsigned char>(c);
        frame += '{';
        // The mask keeps the low 8 bits of the inverted sum. For "1IFH" the bytes 0x31, 0x49, 0x46
        // and 0x48 add up to 0x108; inverted and masked this gives 0xF7, the same as inverting the
        // low byte 0x08. The result can be an unprintable byte, which is why the test compares
        // frames through Printable and gets readable failure messages.
        frame += static_cast<char>(~sum & 0xFFu);
    }
    // The CR comes after the checksum and is not part of it. Both kinds of frame end with it.
    return frame + '\r';
}

// One test case: a call, the frames it must cause and the result it must return. The table fills
// the members by position, so a new member belongs at the end and needs a default value, or the
// existing rows stop meaning what they say. Rows are copied by the test framework; name and call
// are pointers to data and code that live as long as the program, so the copies stay valid.
struct WireRow {
    // The export, and after "_" the form of its arguments when it has several rows.
    const char* name;
    // A plain function pointer, which a lambda converts to only when it captures nothing. That is
    // why the rows take their inputs and outputs from variables at namespace scope or from locals
    // inside the lambda. The test passes kPort and kNode, and the lambda supplies the remaining
    // arguments of the export.
    int (*call)(int port, int node);
    // Order and count matter as much as content. RelMove must send VE, AC and DE before FL, since
    // the move is to run with the new profile. A null argument drops its frame:
    // P2PMoveWithVelocityChange_NullCondition leaves "DI4000", "VC0.500" and a plain "FC". An
    // empty list states that the call must send nothing, as in SetP2PProfile_Nothing.
    std::vector<Text> sent;  // every frame the call sends, in order
    // Last and with a default, so that a row states it only when it differs from 1. Two rows do:
    // WritePowerupBaudRate_OutOfRange expects 103 with no frame sent, and WriteRegisterDivide
    // expects 0 although its frame is sent as written. For QueryNodes the 1 is a count of nodes
    // that answered, and for the bit tests it is a bit that is set.
    int result = 1;          // what the export returns against the simulated drive
    // GoogleTest finds this friend through the type of its argument and uses it to print the
    // parameter. Without it the parameter of a failed test would be shown as a dump of the
    // struct's bytes. The row's name is enough to find it in the table.
    friend void PrintTo(const WireRow& row, std::ostream* os) { *os << row.name; }
};

// Gives the name of the export a row belongs to, for the failure messages and for the comparison
// with the library's export list. Several rows may lead to the same export: "WriteStop_Flag" and
// "WriteStop_NoFlag" both give "WriteStop".
std::string ExportOf(const WireRow& row) {
    const std::string name = row.name;
    // Cuts at the first underscore. With no underscore find returns npos, and substr then keeps
    // the whole name. This relies on export names having no underscore of their own: one that had
    // would be cut short and reported by CoversEveryExportThatSends as unknown to the library.
    return name.substr(0, name.find('_'));
}

// The mnemonics the drive is told it knows: the first two characters of each text of the row.
std::vector<std::string> MnemonicsOf(const WireRow& row) {
    // A set, because a row often repeats a mnemonic. SetCommParam_Save sends five frames, and the
    // set reduces them to IF, PR and SA. It also sorts them, so the list in a failure message does
    // not follow the order of sending.
    std::set<std::string> known;
    // Two characters are enough for the drive to recognise the command, also for forms such as
    // "R+AB" (R+), "FSX3L" (FS) or "AL1" (AL). What follows them is not checked here: a lost X, a
    // missing index or a wrong number shows up in the comparison of the frames.
    for (const Text& t : row.sent) known.insert(t.text.substr(0, 2));
    // The braces hold a pair of iterators, so this is the vector's range constructor that copies
    // the names out of the set. For a row that sends nothing the result is an empty vector.
    return {known.begin(), known.end()};
}

// Places for what the reads store and the values the composites and pointer forms take.
unsigned char b8, b8b;
// Receives the integer reads of many rows. Sharing one variable is harmless because the test never
// looks at the value; it compares the frames and the returned result. It has static storage, so
// the lambdas can name it without a capture.
int i32;
// The same for the reads that return a real number: a place to write to, whose content is not
// checked.
double f64;
// Three values that cannot be mistaken for one another in a frame. With 4000 as the distance and
// 200 as the change distance, a composite that swapped the two would send "DI200" and "DC4000" and
// fail its row. The negative one shows that the sign reaches the wire, as in "FL-4000".
int distance = 4000, changeDistance = 200, negative = -4000;
// Different values for the parts of a profile, so that an exchanged argument is visible.
// SetJogProfile takes velocity, acceleration and deceleration as 1, 2 and 3 but sends them in
// another order: "JA2.000", "JL3.000", "JS1.000". The value 0.5 is the changed velocity and
// appears as "VC0.500".
double one = 1.0, two = 2.0, three = 3.0, half = 0.5;
// Nine different values for three groups of three. The digit after the mnemonic is the index
// within the group and the rest is the value: h1 to h3 become "HV11.000", "HV22.000" and
// "HV33.000", h4 to h6 start at "HA14.000", and h7 to h9 start at "HL17.000". A value sent under
// the wrong index or group therefore changes the text.
double h1 = 1, h2 = 2, h3 = 3, h4 = 4, h5 = 5, h6 = 6, h7 = 7, h8 = 8, h9 = 9;
// Input and output numbers for the exports that take them by pointer. Each differs from the
// others, so the texts show which pair a frame came from. In the SetDriveOutput row output5 is
// passed with a null condition and must leave no frame: the expected list goes from "SO4H"
// straight to "SO6L".
unsigned char input3 = 3, output2 = 2, output4 = 4, output5 = 5, output6 = 6;
// Conditions for the exports that take them by pointer, where null means something different from
// a letter. WriteFeedtoLengthwithSpeedChange sends "FC3L" with letterL, but with a null condition
// it sends just "FC", even though the input number is given.
char letterL = 'L', letterH = 'H';

// The exports that hand back a new text block: it is given back at once.
int Freed(int result, char* block) {
    FreeBuffer(block);
    return result;
}

// clang-format off
const WireRow kRows[] = {
    // Integer, byte and flag parameters: a byte written as 200, an integer as -400.
    {"ReadAnalogDeadband", [](int p, int n) { return ReadAnalogDeadband(p, n, &b8); }, {"AD"}},
    {"WriteAnalogDeadband", [](int p, int n) { return WriteAnalogDeadband(p, n, 200); }, {"AD200"}},
    {"ReadAnalogFilter", [](int p, int n) { return ReadAnalogFilter(p, n, &i32); }, {"AF"}},
    {"WriteAnalogFilter", [](int p, int n) { return WriteAnalogFilter(p, n, -400); }, {"AF-400"}},
    {"ReadAnalogVelocityGain", [](int p, int n) { return ReadAnalogVelocityGain(p, n, &i32); }, {"AG"}},
    {"WriteAnalogVelocityGain", [](int p, int n) { return WriteAnalogVelocityGain(p, n, -400); }, {"AG-400"}},
    {"ReadAlarmResetInput", [](int p, int n) { return ReadAlarmResetInput(p, n, &b8); }, {"AI"}},
    {"WriteAlarmResetInput", [](int p, int n) { return WriteAlarmResetInput(p, n, 200); }, {"AI200"}},
    {"ReadAlarmOutput", [](int p, int n) { return ReadAlarmOutput(p, n, &b8); }, {"AO"}},
    {"WriteAlarmOutput", [](int p, int n) { return WriteAlarmOutput(p, n, 200); }, {"AO200"}},
    {"ReadAnalogPositionGain", [](int p, int n) { return ReadAnalogPositionGain(p, n, &i32); }, {"AP"}},
    {"WriteAnalogPositionGain", [](int p, int n) { return WriteAnalogPositionGain(p, n, -400); }, {"AP-400"}},
    {"ReadAnalogScaling", [](int p, int n) { return ReadAnalogScaling(p, n, &b8); }, {"AS"}},
    {"WriteAnalogScaling", [](int p, int n) { return WriteAnalogScaling(p, n, 200); }, {"AS200"}},
    {"ReadBrakeOutput", [](int p, int n) { return ReadBrakeOutput(p, n, &b8); }, {"BO"}},
    {"WriteBrakeOutput", [](int p, int n) { return WriteBrakeOutput(p, n, 200); }, {"BO200"}},
    {"ReadBaudRate", [](int p, int n) { return ReadBaudRate(p, n, &b8); }, {"BR"}},
    {"ReadAntiResonanceFilterFreq", [](int p, int n) { return ReadAntiResonanceFilterFreq(p, n, &i32); }, {"CF"}},
    {"WriteAntiResonanceFilterFreq", [](int p, int n) { return WriteAntiResonanceFilterFreq(p, n, -400); }, {"CF-400"}},
    {"ReadAntiResonanceFilterGain", [](int p, int n) { return ReadAntiResonanceFilterGain(p, n, &i32); }, {"CG"}},
    {"WriteAntiResonanceFilterGain", [](int p, int n) { return WriteAntiResonanceFilterGain(p, n, -400); }, {"CG-400"}},
    {"ReadCommandMode", [](int p, int n) { return ReadCommandMode(p, n, &b8); }, {"CM"}},
    {"WriteCommandMode", [](int p, int n) { return WriteCommandMode(p, n, 200); }, {"CM200"}},
    {"ReadSecondaryCommandMode", [](int p, int n) { return ReadSecondaryCommandMode(p, n, &b8); }, {"CN"}},
    {"WriteSecondaryCommandMode", [](int p, int n) { return WriteSecondaryCommandMode(p, n, 200); }, {"CN200"}},
    {"ReadChangeDistance", [](int p, int n) { return ReadChangeDistance(p, n, &i32); }, {"DC"}},
    {"WriteChangeDistance", [](int p, int n) { return WriteChangeDistance(p, n, -400); }, {"DC-400"}},
    {"ReadDefaultDisplay", [](int p, int n) { return ReadDefaultDisplay(p, n, &b8); }, {"DD"}},
    {"WriteDefaultDisplay", [](int p, int n) { return WriteDefaultDisplay(p, n, 200); }, {"DD200"}},
    {"ReadDistanceOrPosition", [](int p, int n) { return ReadDistanceOrPosition(p, n, &i32); }, {"DI"}},
    {"WriteDistanceOrPosition", [](int p, int n) { return WriteDistanceOrPosition(p, n, -400); }, {"DI-400"}},
    {"ReadDefineLimits", [](int p, int n) { return ReadDefineLimits(p, n, &b8); }, {"DL"}},
    {"WriteDefineLimits", [](int p, int n) { return WriteDefineLimits(p, n, 200); }, {"DL200"}},
    {"ReadDumpingPower", [](int p, int n) { return ReadDumpingPower(p, n, &b8); }, {"DP"}},
    {"WriteDumpingPower", [](int p, int n) { return WriteDumpingPower(p, n, 200); }, {"DP200"}},
    {"ReadSwitchingElectronicGearing", [](int p, int n) { return ReadSwitchingElectronicGearing(p, n, &b8); }, {"DS"}},
    {"WriteSwitchingElectronicGearing", [](int p, int n) { return WriteSwitchingElectronicGearing(p, n, 200); }, {"DS200"}},
    {"ReadEncoderDirection", [](int p, int n) { return ReadEncoderDirection(p, n, &b8); }, {"ED"}},
    {"WriteEncoderDirection", [](int p, int n) { return WriteEncoderDirection(p, n, 200); }, {"ED200"}},
    {"ReadEncoderFunction", [](int p, int n) { return ReadEncoderFunction(p, n, &b8); }, {"EF"}},
    {"WriteEncoderFunction", [](int p, int n) { return WriteEncoderFunction(p, n, 200); }, {"EF200"}},
    {"ReadElectronicGearing", [](int p, int n) { return ReadElectronicGearing(p, n, &i32); }, {"EG"}},
    {"WriteElectronicGearing", [](int p, int n) { return WriteElectronicGearing(p, n, -400); }, {"EG-400"}},
    {"ReadInputNoiseFilter", [](int p, int n) { return ReadInputNoiseFilter(p, n, &b8); }, {"EI"}},
    {"WriteInputNoiseFilter", [](int p, int n) { return WriteInputNoiseFilter(p, n, 200); }, {"EI200"}},
    {"ReadElectronicGearingRatioNumerator", [](int p, int n) { return ReadElectronicGearingRatioNumerator(p, n, &b8); }, {"EN"}},
    {"WriteElectronicGearingRatioNumerator", [](int p, int n) { return WriteElectronicGearingRatioNumerator(p, n, 200); }, {"EN200"}},
    {"ReadEncoderPosition", [](int p, int n) { return ReadEncoderPosition(p, n, &i32); }, {"EP"}},
    {"WriteEncoderPosition", [](int p, int n) { return WriteEncoderPosition(p, n, -400); }, {"EP-400"}},
    {"ReadEncoderResolution", [](int p, int n) { return ReadEncoderResolution(p, n, &i32); }, {"ER"}},
    {"WriteEncoderResolution", [](int p, int n) { return WriteEncoderResolution(p, n, -400); }, {"ER-400"}},
    {"ReadSingleEndedEncoderUsage", [](int p, int n) { return ReadSingleEndedEncoderUsage(p, n, &b8); }, {"ES"}},
    {"WriteSingleEndedEncoderUsage", [](int p, int n) { return WriteSingleEndedEncoderUsage(p, n, 200); }, {"ES200"}},
    {"ReadElectronicGearingRatioDenominator", [](int p, int n) { return ReadElectronicGearingRatioDenominator(p, n, &b8); }, {"EU"}},
    {"WriteElectronicGearingRatioDenominator", [](int p, int n) { return WriteElectronicGearingRatioDenominator(p, n, 200); }, {"EU200"}},
    {"ReadFilterSelectInputs", [](int p, int n) { return ReadFilterSelectInputs(p, n, &b8); }, {"FX"}},
    {"WriteFilterSelectInputs", [](int p, int n) { return WriteFilterSelectInputs(p, n, 200); }, {"FX200"}},
    {"ReadCurrentCommand", [](int p, int n) { return ReadCurrentCommand(p, n, &i32); }, {"GC"}},
    {"WriteCurrentCommand", [](int p, int n) { return WriteCurrentCommand(p, n, -400); }, {"GC-400"}},
    {"ReadGlobalGainSelection", [](int p, int n) { return ReadGlobalGainSelection(p, n, &b8); }, {"GG"}},
    {"WriteGlobalGainSelection", [](int p, int n) { return WriteGlobalGainSelection(p, n, 200); }, {"GG200"}},
    {"ReadHardStopFaultDelay", [](int p, int n) { return ReadHardStopFaultDelay(p, n, &i32); }, {"HD"}},
    {"WriteHardStopFaultDelay", [](int p, int n) { return WriteHardStopFaultDelay(p, n, -400); }, {"HD-400"}},
    {"ReadHarmonicFilterGain", [](int p, int n) { return ReadHarmonicFilterGain(p, n, &i32); }, {"HG"}},
    {"WriteHarmonicFilterGain", [](int p, int n) { return WriteHarmonicFilterGain(p, n, -400); }, {"HG-400"}},
    {"ReadHomingOffset", [](int p, int n) { return ReadHomingOffset(p, n, &i32); }, {"HO"}},
    {"WriteHomingOffset", [](int p, int n) { return WriteHomingOffset(p, n, -400); }, {"HO-400"}},
    {"ReadHarmonicFilterPhase", [](int p, int n) { return ReadHarmonicFilterPhase(p, n, &i32); }, {"HP"}},
    {"WriteHarmonicFilterPhase", [](int p, int n) { return WriteHarmonicFilterPhase(p, n, -400); }, {"HP-400"}},
    {"ReadJogMode", [](int p, int n) { return ReadJogMode(p, n, &b8); }, {"JM"}},
    {"WriteJogMode", [](int p, int n) { return WriteJogMode(p, n, 200); }, {"JM200"}},
    {"ReadOverallServoFilter", [](int p, int n) { return ReadOverallServoFilter(p, n, &i32); }, {"KC"}},
    {"WriteOverallServoFilter", [](int p, int n) { return WriteOverallServoFilter(p, n, -400); }, {"KC-400"}},
    {"ReadDifferentialConstant", [](int p, int n) { return ReadDifferentialConstant(p, n, &i32); }, {"KD"}},
    {"WriteDifferentialConstant", [](int p, int n) { return WriteDifferentialConstant(p, n, -400); }, {"KD-400"}},
    {"ReadDifferentialFilter", [](int p, int n) { return ReadDifferentialFilter(p, n, &i32); }, {"KE"}},
    {"WriteDifferentialFilter", [](int p, int n) { return WriteDifferentialFilter(p, n, -400); }, {"KE-400"}},
    {"ReadVelocityFeedforwardConstant", [](int p, int n) { return ReadVelocityFeedforwardConstant(p, n, &i32); }, {"KF"}},
    {"WriteVelocityFeedforwardConstant", [](int p, int n) { return WriteVelocityFeedforwardConstant(p, n, -400); }, {"KF-400"}},
    {"ReadSecondaryGlobalGain", [](int p, int n) { return ReadSecondaryGlobalGain(p, n, &b8); }, {"KG"}},
    {"WriteSecondaryGlobalGain", [](int p, int n) { return WriteSecondaryGlobalGain(p, n, 200); }, {"KG200"}},
    {"ReadIntegratorConstant", [](int p, int n) { return ReadIntegratorConstant(p, n, &i32); }, {"KI"}},
    {"WriteIntegratorConstant", [](int p, int n) { return WriteIntegratorConstant(p, n, -400); }, {"KI-400"}},
    {"ReadJerkFilterFrequency", [](int p, int n) { return ReadJerkFilterFrequency(p, n, &i32); }, {"KJ"}},
    {"WriteJerkFilterFrequency", [](int p, int n) { return WriteJerkFilterFrequency(p, n, -400); }, {"KJ-400"}},
    {"ReadInertiaFeedforwardConstant", [](int p, int n) { return ReadInertiaFeedforwardConstant(p, n, &i32); }, {"KK"}},
    {"WriteInertiaFeedforwardConstant", [](int p, int n) { return WriteInertiaFeedforwardConstant(p, n, -400); }, {"KK-400"}},
    {"ReadProportionalConstant", [](int p, int n) { return ReadProportionalConstant(p, n, &i32); }, {"KP"}},
    {"WriteProportionalConstant", [](int p, int n) { return WriteProportionalConstant(p, n, -400); }, {"KP-400"}},
    {"ReadVelocityFeedbackConstant", [](int p, int n) { return ReadVelocityFeedbackConstant(p, n, &i32); }, {"KV"}},
    {"WriteVelocityFeedbackConstant", [](int p, int n) { return WriteVelocityFeedbackConstant(p, n, -400); }, {"KV-400"}},
    {"ReadLeadAngleMaxValue", [](int p, int n) { return ReadLeadAngleMaxValue(p, n, &b8); }, {"LA"}},
    {"WriteLeadAngleMaxValue", [](int p, int n) { return WriteLeadAngleMaxValue(p, n, 200); }, {"LA200"}},
    {"ReadSoftwareLimitCCW", [](int p, int n) { return ReadSoftwareLimitCCW(p, n, &i32); }, {"LM"}},
    {"WriteSoftwareLimitCCW", [](int p, int n) { return WriteSoftwareLimitCCW(p, n, -400); }, {"LM-400"}},
    {"ReadSoftwareLimitCW", [](int p, int n) { return ReadSoftwareLimitCW(p, n, &i32); }, {"LP"}},
    {"WriteSoftwareLimitCW", [](int p, int n) { return WriteSoftwareLimitCW(p, n, -400); }, {"LP-400"}},
    {"ReadLowVoltageThreshold", [](int p, int n) { return ReadLowVoltageThreshold(p, n, &i32); }, {"LV"}},
    {"WriteLowVoltageThreshold", [](int p, int n) { return WriteLowVoltageThreshold(p, n, -400); }, {"LV-400"}},
    {"ReadMotionOutput", [](int p, int n) { return ReadMotionOutput(p, n, &b8); }, {"MO"}},
    {"WriteMotionOutput", [](int p, int n) { return WriteMotionOutput(p, n, 200); }, {"MO200"}},
    {"ReadMicrostepResolution", [](int p, int n) { return ReadMicrostepResolution(p, n, &b8); }, {"MR"}},
    {"WriteMicrostepResolution", [](int p, int n) { return WriteMicrostepResolution(p, n, 200); }, {"MR200"}},
    {"ReadControlModeSelection", [](int p, int n) { return ReadControlModeSelection(p, n, &b8); }, {"MS"}},
    {"WriteControlModeSelection", [](int p, int n) { return WriteControlModeSelection(p, n, 200); }, {"MS200"}},
    {"ReadMultiTasking", [](int p, int n) { return ReadMultiTasking(p, n, &b8); }, {"MT"}},
    {"WriteMultiTasking", [](int p, int n) { return WriteMultiTasking(p, n, 200); }, {"MT200"}},
    {"ReadPowerupBaudRate", [](int p, int n) { return ReadPowerupBaudRate(p, n, &b8); }, {"PB"}},
    {"ReadInPositionCounts", [](int p, int n) { return ReadInPositionCounts(p, n, &i32); }, {"PD"}},
    {"WriteInPositionCounts", [](int p, int n) { return WriteInPositionCounts(p, n, -400); }, {"PD-400"}},
    {"ReadInPositionTiming", [](int p, int n) { return ReadInPositionTiming(p, n, &i32); }, {"PE"}},
    {"WriteInPositionTiming", [](int p, int n) { return WriteInPositionTiming(p, n, -400); }, {"PE-400"}},
    {"ReadPositionFault", [](int p, int n) { return ReadPositionFault(p, n, &i32); }, {"PF"}},
    {"WritePositionFault", [](int p, int n) { return WritePositionFault(p, n, -400); }, {"PF-400"}},
    {"ReadInhibitionOfPulseCommand", [](int p, int n) { return ReadInhibitionOfPulseCommand(p, n, &i32); }, {"PH"}},
    {"WriteInhibitionOfPulseCommand", [](int p, int n) { return WriteInhibitionOfPulseCommand(p, n, -400); }, {"PH-400"}},
    {"ReadParameterLock", [](int p, int n) { return ReadParameterLock(p, n, &i32); }, {"PK"}},
    {"WriteParameterLock", [](int p, int n) { return WriteParameterLock(p, n, -400); }, {"PK-400"}},
    {"ReadPositionLimit", [](int p, int n) { return ReadPositionLimit(p, n, &i32); }, {"PL"}},
    {"WritePositionLimit", [](int p, int n) { return WritePositionLimit(p, n, -400); }, {"PL-400"}},
    {"ReadPowerupMode", [](int p, int n) { return ReadPowerupMode(p, n, &b8); }, {"PM"}},
    {"WritePowerupMode", [](int p, int n) { return WritePowerupMode(p, n, 200); }, {"PM200"}},
    {"ReadProtocol", [](int p, int n) { return ReadProtocol(p, n, &b8); }, {"PR"}},
    {"ReadPulseType", [](int p, int n) { return ReadPulseType(p, n, &b8); }, {"PT"}},
    {"WritePulseType", [](int p, int n) { return WritePulseType(p, n, 200); }, {"PT200"}},
    {"ReadSecondaryElectronicGearing", [](int p, int n) { return ReadSecondaryElectronicGearing(p, n, &b8); }, {"PV"}},
    {"WriteSecondaryElectronicGearing", [](int p, int n) { return WriteSecondaryElectronicGearing(p, n, 200); }, {"PV200"}},
    {"ReadAntiResonanceOn", [](int p, int n) { return ReadAntiResonanceOn(p, n, &i32); }, {"RO"}},
    {"WriteAntiResonanceOn_On", [](int p, int n) { return WriteAntiResonanceOn(p, n, 5); }, {"RO1"}},
    {"WriteAntiResonanceOn_Off", [](int p, int n) { return WriteAntiResonanceOn(p, n, 0); }, {"RO0"}},
    {"ReadRevisionLevel", [](int p, int n) { return ReadRevisionLevel(p, n, &b8); }, {"RV"}},
    {"ReadStepFilterFrequency", [](int p, int n) { return ReadStepFilterFrequency(p, n, &i32); }, {"SF"}},
    {"WriteStepFilterFrequency", [](int p, int n) { return WriteStepFilterFrequency(p, n, -400); }, {"SF-400"}},
    {"ReadEnableInputUsage", [](int p, int n) { return ReadEnableInputUsage(p, n, &b8); }, {"SI"}},
    {"WriteEnableInputUsage", [](int p, int n) { return WriteEnableInputUsage(p, n, 200); }, {"SI200"}},
    {"ReadSetPosition", [](int p, int n) { return ReadSetPosition(p, n, &i32); }, {"SP"}},
    {"WriteSetPosition", [](int p, int n) { return WriteSetPosition(p, n, -400); }, {"SP-400"}},
    {"ReadTransmitDelay", [](int p, int n) { return ReadTransmitDelay(p, n, &i32); }, {"TD"}},
    {"WriteTransmitDelay", [](int p, int n) { return WriteTransmitDelay(p, n, -400); }, {"TD-400"}},
    {"ReadTachOutput", [](int p, int n) { return ReadTachOutput(p, n, &i32); }, {"TO"}},
    {"WriteTachOutput", [](int p, int n) { return WriteTachOutput(p, n, -400); }, {"TO-400"}},
    {"ReadPulseCompleteTiming", [](int p, int n) { return ReadPulseCompleteTiming(p, n, &i32); }, {"TT"}},
    {"WritePulseCompleteTiming", [](int p, int n) { return WritePulseCompleteTiming(p, n, -400); }, {"TT-400"}},
    {"ReadVelocityIntegratorConstant", [](int p, int n) { return ReadVelocityIntegratorConstant(p, n, &i32); }, {"VI"}},
    {"WriteVelocityIntegratorConstant", [](int p, int n) { return WriteVelocityIntegratorConstant(p, n, -400); }, {"VI-400"}},
    {"ReadVoltageLimit", [](int p, int n) { return ReadVoltageLimit(p, n, &i32); }, {"VL"}},
    {"WriteVoltageLimit", [](int p, int n) { return WriteVoltageLimit(p, n, -400); }, {"VL-400"}},
    {"ReadVelocityProportionalConstant", [](int p, int n) { return ReadVelocityProportionalConstant(p, n, &i32); }, {"VP"}},
    {"WriteVelocityProportionalConstant", [](int p, int n) { return WriteVelocityProportionalConstant(p, n, -400); }, {"VP-400"}},
    {"ReadRegenResistorWattage", [](int p, int n) { return ReadRegenResistorWattage(p, n, &i32); }, {"ZC"}},
    {"WriteRegenResistorWattage", [](int p, int n) { return WriteRegenResistorWattage(p, n, -400); }, {"ZC-400"}},
    {"ReadRegenResistorValue", [](int p, int n) { return ReadRegenResistorValue(p, n, &i32); }, {"ZR"}},
    {"WriteRegenResistorValue", [](int p, int n) { return WriteRegenResistorValue(p, n, -400); }, {"ZR-400"}},
    {"ReadRegenResistorPeakTime", [](int p, int n) { return ReadRegenResistorPeakTime(p, n, &i32); }, {"ZT"}},
    {"WriteRegenResistorPeakTime", [](int p, int n) { return WriteRegenResistorPeakTime(p, n, -400); }, {"ZT-400"}},
    // Real-valued parameters: written as 2.5.
    {"ReadAccelerationRate", [](int p, int n) { return ReadAccelerationRate(p, n, &f64); }, {"AC"}},
    {"WriteAccelerationRate", [](int p, int n) { return WriteAccelerationRate(p, n, 2.5); }, {"AC2.500"}},
    {"ReadMaxAcceleration", [](int p, int n) { return ReadMaxAcceleration(p, n, &f64); }, {"AM"}},
    {"WriteMaxAcceleration", [](int p, int n) { return WriteMaxAcceleration(p, n, 2.5); }, {"AM2.500"}},
    {"ReadAnalogTorqueGain", [](int p, int n) { return ReadAnalogTorqueGain(p, n, &f64); }, {"AN"}},
    {"WriteAnalogTorqueGain", [](int p, int n) { return WriteAnalogTorqueGain(p, n, 2.5); }, {"AN2.500"}},
    {"ReadAnalogThreshold", [](int p, int n) { return ReadAnalogThreshold(p, n, &f64); }, {"AT"}},
    {"WriteAnalogThreshold", [](int p, int n) { return WriteAnalogThreshold(p, n, 2.5); }, {"AT2.500"}},
    {"ReadAnalogOffset", [](int p, int n) { return ReadAnalogOffset(p, n, &f64); }, {"AV"}},
    {"WriteAnalogOffset", [](int p, int n) { return WriteAnalogOffset(p, n, 2.5); }, {"AV2.500"}},
    {"ReadBrakeDisengageDelay", [](int p, int n) { return ReadBrakeDisengageDelay(p, n, &f64); }, {"BD"}},
    {"WriteBrakeDisengageDelay", [](int p, int n) { return WriteBrakeDisengageDelay(p, n, 2.5); }, {"BD2.500"}},
    {"ReadBrakeEngageDelay", [](int p, int n) { return ReadBrakeEngageDelay(p, n, &f64); }, {"BE"}},
    {"WriteBrakeEngageDelay", [](int p, int n) { return WriteBrakeEngageDelay(p, n, 2.5); }, {"BE2.500"}},
    {"ReadChangeAccelerationCurrent", [](int p, int n) { return ReadChangeAccelerationCurrent(p, n, &f64); }, {"CA"}},
    {"WriteChangeAccelerationCurrent", [](int p, int n) { return WriteChangeAccelerationCurrent(p, n, 2.5); }, {"CA2.500"}},
    {"ReadChangeCurrent", [](int p, int n) { return ReadChangeCurrent(p, n, &f64); }, {"CC"}},
    {"WriteChangeCurrent", [](int p, int n) { return WriteChangeCurrent(p, n, 2.5); }, {"CC2.500"}},
    {"ReadIdleCurrentDelayTime", [](int p, int n) { return ReadIdleCurrentDelayTime(p, n, &f64); }, {"CD"}},
    {"WriteIdleCurrentDelayTime", [](int p, int n) { return WriteIdleCurrentDelayTime(p, n, 2.5); }, {"CD2.500"}},
    {"ReadChangeIdleCurrent", [](int p, int n) { return ReadChangeIdleCurrent(p, n, &f64); }, {"CI"}},
    {"WriteChangeIdleCurrent", [](int p, int n) { return WriteChangeIdleCurrent(p, n, 2.5); }, {"CI2.500"}},
    {"ReadChangePeakCurrent", [](int p, int n) { return ReadChangePeakCurrent(p, n, &f64); }, {"CP"}},
    {"WriteChangePeakCurrent", [](int p, int n) { return WriteChangePeakCurrent(p, n, 2.5); }, {"CP2.500"}},
    {"ReadChangeSpeed", [](int p, int n) { return ReadChangeSpeed(p, n, &f64); }, {"CS"}},
    {"WriteChangeSpeed", [](int p, int n) { return WriteChangeSpeed(p, n, 2.5); }, {"CS2.500"}},
    {"ReadDecelerationRate", [](int p, int n) { return ReadDecelerationRate(p, n, &f64); }, {"DE"}},
    {"WriteDecelerationRate", [](int p, int n) { return WriteDecelerationRate(p, n, 2.5); }, {"DE2.500"}},
    {"ReadHardStopCurrent", [](int p, int n) { return ReadHardStopCurrent(p, n, &f64); }, {"HC"}},
    {"WriteHardStopCurrent", [](int p, int n) { return WriteHardStopCurrent(p, n, 2.5); }, {"HC2.500"}},
    {"ReadJogAcceleration", [](int p, int n) { return ReadJogAcceleration(p, n, &f64); }, {"JA"}},
    {"WriteJogAcceleration", [](int p, int n) { return WriteJogAcceleration(p, n, 2.5); }, {"JA2.500"}},
    {"ReadVelocityModeSecondSpeed", [](int p, int n) { return ReadVelocityModeSecondSpeed(p, n, &f64); }, {"JC"}},
    {"WriteVelocityModeSecondSpeed", [](int p, int n) { return WriteVelocityModeSecondSpeed(p, n, 2.5); }, {"JC2.500"}},
    {"ReadJogDeceleration", [](int p, int n) { return ReadJogDeceleration(p, n, &f64); }, {"JL"}},
    {"WriteJogDeceleration", [](int p, int n) { return WriteJogDeceleration(p, n, 2.5); }, {"JL2.500"}},
    {"ReadJogSpeed", [](int p, int n) { return ReadJogSpeed(p, n, &f64); }, {"JS"}},
    {"WriteJogSpeed", [](int p, int n) { return WriteJogSpeed(p, n, 2.5); }, {"JS2.500"}},
    {"ReadLeadAngleSpeed", [](int p, int n) { return ReadLeadAngleSpeed(p, n, &f64); }, {"LS"}},
    {"WriteLeadAngleSpeed", [](int p, int n) { return WriteLeadAngleSpeed(p, n, 2.5); }, {"LS2.500"}},
    {"ReadPowerupAccelerationCurrent", [](int p, int n) { return ReadPowerupAccelerationCurrent(p, n, &f64); }, {"PA"}},
    {"WritePowerupAccelerationCurrent", [](int p, int n) { return WritePowerupAccelerationCurrent(p, n, 2.5); }, {"PA2.500"}},
    {"ReadPowerupCurrent", [](int p, int n) { return ReadPowerupCurrent(p, n, &f64); }, {"PC"}},
    {"WritePowerupCurrent", [](int p, int n) { return WritePowerupCurrent(p, n, 2.5); }, {"PC2.500"}},
    {"ReadPowerupIdleCurrent", [](int p, int n) { return ReadPowerupIdleCurrent(p, n, &f64); }, {"PI"}},
    {"WritePowerupIdleCurrent", [](int p, int n) { return WritePowerupIdleCurrent(p, n, 2.5); }, {"PI2.500"}},
    {"ReadPowerupPeakCurrent", [](int p, int n) { return ReadPowerupPeakCurrent(p, n, &f64); }, {"PP"}},
    {"WritePowerupPeakCurrent", [](int p, int n) { return WritePowerupPeakCurrent(p, n, 2.5); }, {"PP2.500"}},
    {"ReadTorqueRipple", [](int p, int n) { return ReadTorqueRipple(p, n, &f64); }, {"TV"}},
    {"WriteTorqueRipple", [](int p, int n) { return WriteTorqueRipple(p, n, 2.5); }, {"TV2.500"}},
    {"ReadVelocityChange", [](int p, int n) { return ReadVelocityChange(p, n, &f64); }, {"VC"}},
    {"WriteVelocityChange", [](int p, int n) { return WriteVelocityChange(p, n, 2.5); }, {"VC2.500"}},
    {"ReadVelocity", [](int p, int n) { return ReadVelocity(p, n, &f64); }, {"VE"}},
    {"WriteVelocity", [](int p, int n) { return WriteVelocity(p, n, 2.5); }, {"VE2.500"}},
    {"ReadMaximumVelocity", [](int p, int n) { return ReadMaximumVelocity(p, n, &f64); }, {"VM"}},
    {"WriteMaximumVelocity", [](int p, int n) { return WriteMaximumVelocity(p, n, 2.5); }, {"VM2.500"}},
    {"ReadVelocityRipple", [](int p, int n) { return ReadVelocityRipple(p, n, &f64); }, {"VR"}},
    {"WriteVelocityRipple", [](int p, int n) { return WriteVelocityRipple(p, n, 2.5); }, {"VR2.500"}},
    // Indexed parameters: index 2 (an 8-bit index) or 3 (a 32-bit one) and a value.
    {"ReadAnalogDeadbandWithChannel", [](int p, int n) { return ReadAnalogDeadbandWithChannel(p, n, 2, &b8); }, {"AD2"}},
    {"WriteAnalogDeadbandWithChannel", [](int p, int n) { return WriteAnalogDeadbandWithChannel(p, n, 2, 7); }, {"AD27"}},
    {"ReadFunctionofAnalogInput", [](int p, int n) { return ReadFunctionofAnalogInput(p, n, 2, &b8); }, {"FA2"}},
    {"WriteFunctionofAnalogInput", [](int p, int n) { return WriteFunctionofAnalogInput(p, n, 2, 7); }, {"FA27"}},
    {"ReadFilterInput", [](int p, int n) { return ReadFilterInput(p, n, 2, &i32); }, {"FI2"}},
    {"WriteFilterInput", [](int p, int n) { return WriteFilterInput(p, n, 2, -5); }, {"FI2-5"}},
    {"ReadMotionOutputZSeries", [](int p, int n) { return ReadMotionOutputZSeries(p, n, 2, &b8); }, {"MO2"}},
    {"WriteMotionOutputZSeries", [](int p, int n) { return WriteMotionOutputZSeries(p, n, 2, 7); }, {"MO27"}},
    {"ReadAnalogOffsetZSeries", [](int p, int n) { return ReadAnalogOffsetZSeries(p, n, 2, &f64); }, {"AV2"}},
    {"WriteAnalogOffsetZSeries", [](int p, int n) { return WriteAnalogOffsetZSeries(p, n, 2, 2.5); }, {"AV22.500"}},
    {"ReadVelocityModeSecondSpeedZSeries", [](int p, int n) { return ReadVelocityModeSecondSpeedZSeries(p, n, 2, &f64); }, {"JC2"}},
    {"WriteVelocityModeSecondSpeedZSeries", [](int p, int n) { return WriteVelocityModeSecondSpeedZSeries(p, n, 2, 2.5); }, {"JC22.500"}},
    {"ReadHomingAcceleration", [](int p, int n) { return ReadHomingAcceleration(p, n, 3, &f64); }, {"HA3"}},
    {"WriteHomingAcceleration", [](int p, int n) { return WriteHomingAcceleration(p, n, 3, 2.5); }, {"HA32.500"}},
    {"ReadHomingDeceleration", [](int p, int n) { return ReadHomingDeceleration(p, n, 3, &f64); }, {"HL3"}},
    {"WriteHomingDeceleration", [](int p, int n) { return WriteHomingDeceleration(p, n, 3, 2.5); }, {"HL32.500"}},
    {"ReadHomingVelocity", [](int p, int n) { return ReadHomingVelocity(p, n, 3, &f64); }, {"HV3"}},
    {"WriteHomingVelocity", [](int p, int n) { return WriteHomingVelocity(p, n, 3, 2.5); }, {"HV32.500"}},
    // Omni I/O pairs: first 3, second 1.
    {"ReadAlarmResetInputOmniIO", [](int p, int n) { return ReadAlarmResetInputOmniIO(p, n, &b8, &b8b); }, {"AI"}},
    {"WriteAlarmResetInputOmniIO", [](int p, int n) { return WriteAlarmResetInputOmniIO(p, n, 3, 1); }, {"AI31"}},
    {"ReadAlarmOutputOmniIO", [](int p, int n) { return ReadAlarmOutputOmniIO(p, n, &b8, &b8b); }, {"AO"}},
    {"WriteAlarmOutputOmniIO", [](int p, int n) { return WriteAlarmOutputOmniIO(p, n, 3, 1); }, {"AO31"}},
    {"ReadBrakeOutputOmniIO", [](int p, int n) { return ReadBrakeOutputOmniIO(p, n, &b8, &b8b); }, {"BO"}},
    {"WriteBrakeOutputOmniIO", [](int p, int n) { return WriteBrakeOutputOmniIO(p, n, 3, 1); }, {"BO31"}},
    {"ReadMotionOutputOmniIO", [](int p, int n) { return ReadMotionOutputOmniIO(p, n, &b8, &b8b); }, {"MO"}},
    {"WriteMotionOutputOmniIO", [](int p, int n) { return WriteMotionOutputOmniIO(p, n, 3, 1); }, {"MO31"}},
    {"ReadEnableInputUsageOmniIO", [](int p, int n) { return ReadEnableInputUsageOmniIO(p, n, &b8, &b8b); }, {"SI"}},
    {"WriteEnableInputUsageOmniIO", [](int p, int n) { return WriteEnableInputUsageOmniIO(p, n, 3, 1); }, {"SI31"}},
    // The direction setting.
    {"ReadSetDirection", [](int p, int n) { return ReadSetDirection(p, n, &b8); }, {"SD"}},
    {"WriteSetDirection", [](int p, int n) { return WriteSetDirection(p, n, 1, 'L'); }, {"SD1L"}},
    // Immediate readings; the channel forms with channel 2.
    {"ReadImmediateAnalog", [](int p, int n) { return ReadImmediateAnalog(p, n, &f64); }, {"IA"}},
    {"ReadImmediateAnalogWithChannel", [](int p, int n) { return ReadImmediateAnalogWithChannel(p, n, 2, &f64); }, {"IA2"}},
    {"ReadImmediateCommandedCurrent", [](int p, int n) { return ReadImmediateCommandedCurrent(p, n, &f64); }, {"IC"}},
    {"ReadImmediateActualCurrent", [](int p, int n) { return ReadImmediateActualCurrent(p, n, &f64); }, {"IQ"}},
    {"ReadImmediateTemperature", [](int p, int n) { return ReadImmediateTemperature(p, n, &f64); }, {"IT"}},
    {"ReadImmediateTemperatureWithChannel", [](int p, int n) { return ReadImmediateTemperatureWithChannel(p, n, 2, &f64); }, {"IT2"}},
    {"ReadImmediateVoltage", [](int p, int n) { return ReadImmediateVoltage(p, n, &f64); }, {"IU"}},
    {"ReadImmediateVoltageWithChannel", [](int p, int n) { return ReadImmediateVoltageWithChannel(p, n, 2, &f64); }, {"IU2"}},
    {"ReadImmediateActualVelocity", [](int p, int n) { return ReadImmediateActualVelocity(p, n, &f64); }, {"IV0"}},
    {"ReadImmediateTargetVelocity", [](int p, int n) { return ReadImmediateTargetVelocity(p, n, &f64); }, {"IV1"}},
    {"ReadImmediateDistance", [](int p, int n) { return ReadImmediateDistance(p, n, &i32); }, {"ID"}},
    {"ReadImmediateEncoder", [](int p, int n) { return ReadImmediateEncoder(p, n, &i32); }, {"IE"}},
    {"ReadImmediatePosition", [](int p, int n) { return ReadImmediatePosition(p, n, &i32); }, {"IP"}},
    {"ReadImmediatePositionError", [](int p, int n) { return ReadImmediatePositionError(p, n, &i32); }, {"IX"}},
    // Status and alarm: the bit tests ask for their code.
    {"IsMotorEnabled", [](int p, int n) { return IsMotorEnabled(p, n); }, {"SC"}},
    {"IsSampling", [](int p, int n) { return IsSampling(p, n); }, {"SC"}},
    {"IsInFault", [](int p, int n) { return IsInFault(p, n); }, {"SC"}},
    {"IsInPosition", [](int p, int n) { return IsInPosition(p, n); }, {"SC"}},
    {"IsMoving", [](int p, int n) { return IsMoving(p, n); }, {"SC"}},
    {"IsJogging", [](int p, int n) { return IsJogging(p, n); }, {"SC"}},
    {"IsStopping", [](int p, int n) { return IsStopping(p, n); }, {"SC"}},
    {"IsWaitingforInput", [](int p, int n) { return IsWaitingforInput(p, n); }, {"SC"}},
    {"IsSavingParam", [](int p, int n) { return IsSavingParam(p, n); }, {"SC"}},
    {"IsInAlarm", [](int p, int n) { return IsInAlarm(p, n); }, {"SC"}},
    {"IsHoming", [](int p, int n) { return IsHoming(p, n); }, {"SC"}},
    {"IsWaitingforTime", [](int p, int n) { return IsWaitingforTime(p, n); }, {"SC"}},
    {"IsRunningWizard", [](int p, int n) { return IsRunningWizard(p, n); }, {"SC"}},
    {"IsCheckingEncoder", [](int p, int n) { return IsCheckingEncoder(p, n); }, {"SC"}},
    {"IsRunningQProgram", [](int p, int n) { return IsRunningQProgram(p, n); }, {"SC"}},
    {"IsInitializingOrServoReady", [](int p, int n) { return IsInitializingOrServoReady(p, n); }, {"SC"}},
    {"IsInAlarmPositionLimit", [](int p, int n) { return IsInAlarmPositionLimit(p, n); }, {"AL"}},
    {"IsInAlarmCCWLimit", [](int p, int n) { return IsInAlarmCCWLimit(p, n); }, {"AL"}},
    {"IsInAlarmCWLimit", [](int p, int n) { return IsInAlarmCWLimit(p, n); }, {"AL"}},
    {"IsInAlarmOverTemp", [](int p, int n) { return IsInAlarmOverTemp(p, n); }, {"AL"}},
    {"IsInAlarmOverVoltage", [](int p, int n) { return IsInAlarmOverVoltage(p, n); }, {"AL"}},
    {"IsInAlarmUnderVoltage", [](int p, int n) { return IsInAlarmUnderVoltage(p, n); }, {"AL"}},
    {"IsInAlarmOverCurrent", [](int p, int n) { return IsInAlarmOverCurrent(p, n); }, {"AL"}},
    {"IsInAlarmEncoderFault", [](int p, int n) { return IsInAlarmEncoderFault(p, n); }, {"AL"}},
    {"IsInAlarmCommError", [](int p, int n) { return IsInAlarmCommError(p, n); }, {"AL"}},
    {"IsInAlarmBadFlash", [](int p, int n) { return IsInAlarmBadFlash(p, n); }, {"AL"}},
    {"IsInAlarmMoveWhileDisabled", [](int p, int n) { return IsInAlarmMoveWhileDisabled(p, n); }, {"AL"}},
    {"IsInAlarmBlankQSegment", [](int p, int n) { return IsInAlarmBlankQSegment(p, n); }, {"AL"}},
    {"IsInAlarmMoveWhileDisabledZSeries", [](int p, int n) { return IsInAlarmMoveWhileDisabledZSeries(p, n); }, {"AL"}},
    {"IsInAlarmACPowerPhasseLostZSeries", [](int p, int n) { return IsInAlarmACPowerPhasseLostZSeries(p, n); }, {"AL1"}},
    {"IsInAlarmSafeTorqueOffZSeries", [](int p, int n) { return IsInAlarmSafeTorqueOffZSeries(p, n); }, {"AL1"}},
    {"IsInAlarmVelocityLimitZSeries", [](int p, int n) { return IsInAlarmVelocityLimitZSeries(p, n); }, {"AL1"}},
    {"IsInAlarmVoltageWarningZSeries", [](int p, int n) { return IsInAlarmVoltageWarningZSeries(p, n); }, {"AL1"}},
    // Actions.
    {"WriteAnalogZero", [](int p, int n) { return WriteAnalogZero(p, n); }, {"AZ"}},
    {"WriteCommenceJogging", [](int p, int n) { return WriteCommenceJogging(p, n); }, {"CJ"}},
    {"WriteJogDisable", [](int p, int n) { return WriteJogDisable(p, n); }, {"JD"}},
    {"WriteJogEnable", [](int p, int n) { return WriteJogEnable(p, n); }, {"JE"}},
    {"WriteMotorDisable", [](int p, int n) { return WriteMotorDisable(p, n); }, {"MD"}},
    {"WriteMotorEnable", [](int p, int n) { return WriteMotorEnable(p, n); }, {"ME"}},
    {"WriteProbeonDemand", [](int p, int n) { return WriteProbeonDemand(p, n); }, {"PN"}},
    {"WriteQueueExecute", [](int p, int n) { return WriteQueueExecute(p, n); }, {"QE"}},
    {"WriteQueueKill", [](int p, int n) { return WriteQueueKill(p, n); }, {"QK"}},
    {"WriteRestart", [](int p, int n) { return WriteRestart(p, n); }, {"RE"}},
    {"WriteSaveParameters", [](int p, int n) { return WriteSaveParameters(p, n); }, {"SA"}},
    {"WriteStopJogging", [](int p, int n) { return WriteStopJogging(p, n); }, {"SJ"}},
    {"WriteTimeStamp", [](int p, int n) { return WriteTimeStamp(p, n); }, {"TS"}},
    {"WriteWaitonMove", [](int p, int n) { return WriteWaitonMove(p, n); }, {"WM"}},
    {"WriteWaitPosition", [](int p, int n) { return WriteWaitPosition(p, n); }, {"WP"}},
    {"WriteStop_Flag", [](int p, int n) { return WriteStop(p, n, 1); }, {"STD"}},
    {"WriteStop_NoFlag", [](int p, int n) { return WriteStop(p, n, 0); }, {"ST"}},
    {"WriteStopAndKill_Flag", [](int p, int n) { return WriteStopAndKill(p, n, 1); }, {"SKD"}},
    {"WriteStopAndKill_NoFlag", [](int p, int n) { return WriteStopAndKill(p, n, 0); }, {"SK"}},
    {"WriteAlarmReset_Flag", [](int p, int n) { return WriteAlarmReset(p, n, 1); }, {"AR"}},
    {"WriteAlarmReset_NoFlag", [](int p, int n) { return WriteAlarmReset(p, n, 0); }, {"AX"}},

    // Identity reads and the power-up baud rate (a code outside 1 to 5 sends nothing).
    {"ReadModelNumber", [](int p, int n) { return ReadModelNumber(p, n, &b8); }, {"MN"}},
    {"ReadModelRevision", [](int p, int n) { char* t = nullptr; return Freed(ReadModelRevision(p, n, &t), t); }, {"MV"}},
    {"ReadOptionBoard", [](int p, int n) { return ReadOptionBoard(p, n, &b8); }, {"OP"}},
    {"ReadHexFormat", [](int p, int n) { return ReadHexFormat(p, n, &i32); }, {"IF"}},
    {"WritePowerupBaudRate", [](int p, int n) { return WritePowerupBaudRate(p, n, 3); }, {"PB3"}},
    {"WritePowerupBaudRate_OutOfRange", [](int p, int n) { return WritePowerupBaudRate(p, n, 6); }, {}, 103},

    // Motion command builders: input 3 and condition L, output 2 and condition H.
    {"WriteFeedtoLength", [](int p, int n) { return WriteFeedtoLength(p, n, &negative); }, {"FL-4000"}},
    {"WriteFeedtoLength_Null", [](int p, int n) { return WriteFeedtoLength(p, n, nullptr); }, {"FL"}},
    {"WriteFeedtoPosition", [](int p, int n) { return WriteFeedtoPosition(p, n, &distance); }, {"FP4000"}},
    {"WriteFeedtoPosition_Null", [](int p, int n) { return WriteFeedtoPosition(p, n, nullptr); }, {"FP"}},
    {"WriteFeedtoSensor", [](int p, int n) { return WriteFeedtoSensor(p, n, 3, 'L', 0); }, {"FS3L"}},
    {"WriteFeedtoSensor_X", [](int p, int n) { return WriteFeedtoSensor(p, n, 3, 'L', 1); }, {"FSX3L"}},
    {"WriteFeedtoSensorwithMaskDistance", [](int p, int n) { return WriteFeedtoSensorwithMaskDistance(p, n, 3, 'L', 0); }, {"FM3L"}},
    {"WriteFeedtoSensorwithMaskDistance_X", [](int p, int n) { return WriteFeedtoSensorwithMaskDistance(p, n, 3, 'L', 1); }, {"FMX3L"}},
    {"WriteFeedtoSensorwithSafetyDistance", [](int p, int n) { return WriteFeedtoSensorwithSafetyDistance(p, n, 3, 'L', 0); }, {"FY3L"}},
    {"WriteFeedtoSensorwithSafetyDistance_X", [](int p, int n) { return WriteFeedtoSensorwithSafetyDistance(p, n, 3, 'L', 1); }, {"FYX3L"}},
    {"WriteSeekHome", [](int p, int n) { return WriteSeekHome(p, n, 3, 'L', 0); }, {"SH3L"}},
    {"WriteSeekHome_X", [](int p, int n) { return WriteSeekHome(p, n, 3, 'L', 1); }, {"SHX3L"}},
    {"WriteExtendedHoming", [](int p, int n) { return WriteExtendedHoming(p, n, 3, 'L', 0); }, {"EH3L"}},
    {"WriteExtendedHoming_X", [](int p, int n) { return WriteExtendedHoming(p, n, 3, 'L', 1); }, {"EHX3L"}},
    {"WriteFollowEncoder", [](int p, int n) { return WriteFollowEncoder(p, n, 3, 'L', 0); }, {"FE3L"}},
    {"WriteFollowEncoder_X", [](int p, int n) { return WriteFollowEncoder(p, n, 3, 'L', 1); }, {"FEX3L"}},
    {"WriteHandWheel", [](int p, int n) { return WriteHandWheel(p, n, 3, 'L', 0); }, {"HW3L"}},
    {"WriteHandWheel_X", [](int p, int n) { return WriteHandWheel(p, n, 3, 'L', 1); }, {"HWX3L"}},
    {"WriteFeedtoLengthandSetOutput", [](int p, int n) { return WriteFeedtoLengthandSetOutput(p, n, 2, 'H', 0); }, {"FO2H"}},
    {"WriteFeedtoLengthandSetOutput_Y", [](int p, int n) { return WriteFeedtoLengthandSetOutput(p, n, 2, 'H', 1); }, {"FOY2H"}},
    {"WriteSetOutput", [](int p, int n) { return WriteSetOutput(p, n, 2, 'H', 0); }, {"SO2H"}},
    {"WriteSetOutput_Y", [](int p, int n) { return WriteSetOutput(p, n, 2, 'H', 1); }, {"SOY2H"}},
    {"WriteFeedtoLengthwithSpeedChange", [](int p, int n) { return WriteFeedtoLengthwithSpeedChange(p, n, &input3, &letterL, 0); }, {"FC3L"}},
    {"WriteFeedtoLengthwithSpeedChange_X", [](int p, int n) { return WriteFeedtoLengthwithSpeedChange(p, n, &input3, &letterL, 1); }, {"FCX3L"}},
    {"WriteFeedtoLengthwithSpeedChange_Null", [](int p, int n) { return WriteFeedtoLengthwithSpeedChange(p, n, &input3, nullptr, 1); }, {"FC"}},
    {"WriteFeedtoDoubleSensor", [](int p, int n) { return WriteFeedtoDoubleSensor(p, n, 1, 'F', 4, 'R'); }, {"FD1F4R"}},
    {"WriteFindHome", [](int p, int n) { return WriteFindHome(p, n, -3); }, {"FH-3"}},
    {"WriteHardStopHoming", [](int p, int n) { return WriteHardStopHoming(p, n, 7); }, {"HS1"}},
    {"WriteHardStopHoming_Zero", [](int p, int n) { return WriteHardStopHoming(p, n, 0); }, {"HS0"}},

    // Composite operations: velocity 1, acceleration 2, deceleration 3; distance 4000, change
    // or mask distance 200; the homing profiles' nine values 1 to 9.
    {"SetP2PProfile", [](int p, int n) { return SetP2PProfile(p, n, &one, &two, &three); }, {"VE1.000", "AC2.000", "DE3.000"}},
    {"SetP2PProfile_Nothing", [](int p, int n) { return SetP2PProfile(p, n, nullptr, nullptr, nullptr); }, {}},
    {"SetJogProfile", [](int p, int n) { return SetJogProfile(p, n, &one, &two, &three); }, {"JA2.000", "JL3.000", "JS1.000"}},
    {"RelMove", [](int p, int n) { return RelMove(p, n, -4000, &one, &two, &three); }, {"VE1.000", "AC2.000", "DE3.000", "FL-4000"}},
    {"RelMove_NoProfile", [](int p, int n) { return RelMove(p, n, 0, nullptr, nullptr, nullptr); }, {"FL0"}},
    {"AbsMove", [](int p, int n) { return AbsMove(p, n, 4000, &one, &two, &three); }, {"VE1.000", "AC2.000", "DE3.000", "FP4000"}},
    {"FeedtoSensor", [](int p, int n) { return FeedtoSensor(p, n, &distance, 3, 'L', &one, &two, &three); }, {"VE1.000", "AC2.000", "DE3.000", "DI4000", "FS3L"}},
    {"P2PMoveWithVelocityChange", [](int p, int n) { return P2PMoveWithVelocityChange(p, n, &distance, &changeDistance, &input3, &letterL, &one, &half, &two, &three); }, {"DI4000", "DC200", "VE1.000", "AC2.000", "DE3.000", "VC0.500", "FC3L"}},
    {"P2PMoveWithVelocityChange_NullCondition", [](int p, int n) { return P2PMoveWithVelocityChange(p, n, &distance, nullptr, &input3, nullptr, nullptr, &half, nullptr, nullptr); }, {"DI4000", "VC0.500", "FC"}},
    {"P2PMoveAndSetOutput", [](int p, int n) { return P2PMoveAndSetOutput(p, n, &distance, &changeDistance, 5, 'H', &one, &two, &three); }, {"DI4000", "DC200", "VE1.000", "AC2.000", "DE3.000", "FO5H"}},
    {"FeedtoDoubleSensor", [](int p, int n) { return FeedtoDoubleSensor(p, n, 1, 'F', 4, 'R', &one, &two, &three); }, {"VE1.000", "AC2.000", "DE3.000", "FD1F4R"}},
    {"FeedtoSensorWithMaskDistance", [](int p, int n) { return FeedtoSensorWithMaskDistance(p, n, &distance, &changeDistance, 3, 'L', &one, &two, &three); }, {"VE1.000", "AC2.000", "DE3.000", "DI4000", "DC200", "FM3L"}},
    {"SeekHome", [](int p, int n) { return SeekHome(p, n, 3, 'L', &one, &two, &three); }, {"VE1.000", "AC2.000", "DE3.000", "SH3L"}},
    {"ExtendedSeekHome", [](int p, int n) { return ExtendedSeekHome(p, n, 3, 'L', &h1, &h2, &h3, &h4, &h5, &h6, &h7, &h8, &h9); }, {"HV11.000", "HV22.000", "HV33.000", "HA14.000", "HA25.000", "HA36.000", "HL17.000", "HL28.000", "HL39.000", "EH3L"}},
    {"ExtendedSeekHome_NoProfile", [](int p, int n) { return ExtendedSeekHome(p, n, 3, 'L', nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, {"EH3L"}},
    {"HardStopHoming", [](int p, int n) { return HardStopHoming(p, n, 1, &h1, &h2, &h3, &h4, &h5, &h6, &h7, &h8, &h9); }, {"HV11.000", "HV22.000", "HV33.000", "HA14.000", "HA25.000", "HA36.000", "HL17.000", "HL28.000", "HL39.000", "HS1"}},
    {"SetDriveOutput", [](int p, int n) { return SetDriveOutput(p, n, 1, 'H', &output2, &letterL, nullptr, nullptr, &output4, &letterH, &output5, nullptr, &output6, &letterL); }, {"SO1H", "SO2L", "SO4H", "SO6L"}},
    {"DriveEnable", [](int p, int n) { return DriveEnable(p, n, 2); }, {"ME"}},
    {"DriveEnable_Zero", [](int p, int n) { return DriveEnable(p, n, 0); }, {"MD"}},

    // Program, registers, inputs and outputs, waits.
    {"WriteQueueLoadAndExecute", [](int p, int n) { return WriteQueueLoadAndExecute(p, n, 12); }, {"QX12"}},
    {"WriteOnFault", [](int p, int n) { return WriteOnFault(p, n, 3); }, {"OF3"}},
    {"WriteOnInput", [](int p, int n) { return WriteOnInput(p, n, &input3, &letterH, 0); }, {"OI3H"}},
    {"WriteOnInput_X", [](int p, int n) { return WriteOnInput(p, n, &input3, &letterH, 1); }, {"OIX3H"}},
    {"WriteOnInput_Null", [](int p, int n) { return WriteOnInput(p, n, nullptr, nullptr, 1); }, {"OI"}},
    {"WriteRegisterLoad", [](int p, int n) { return WriteRegisterLoad(p, n, 'A', 250, 2); }, {"RLA250"}},
    {"WriteRegisterLoad_Zero", [](int p, int n) { return WriteRegisterLoad(p, n, 'A', -250, 0); }, {"RXA-250"}},
    {"ReadRegisterLoad", [](int p, int n) { return ReadRegisterLoad(p, n, 'C', &i32, 1); }, {"RLC"}},
    {"ReadRegisterLoad_Zero", [](int p, int n) { return ReadRegisterLoad(p, n, 'C', &i32, 0); }, {"RXC"}},
    {"WriteRegisterRead", [](int p, int n) { return WriteRegisterRead(p, n, 'B', 200); }, {"RRB200"}},
    {"WriteRegisterWrite", [](int p, int n) { return WriteRegisterWrite(p, n, 'B', 200); }, {"RWB200"}},
    {"WriteRegisterMove", [](int p, int n) { return WriteRegisterMove(p, n, 'A', 'B'); }, {"RMAB"}},
    {"WriteRegisterAdd", [](int p, int n) { return WriteRegisterAdd(p, n, 'A', 'B'); }, {"R+AB"}},
    {"WriteRegisterSubstract", [](int p, int n) { return WriteRegisterSubstract(p, n, 'A', 'B'); }, {"R-AB"}},
    {"WriteRegisterMultiply", [](int p, int n) { return WriteRegisterMultiply(p, n, 'A', 'B'); }, {"R*AB"}},
    // The simulated drive refuses a division by register B, which holds 0 ("?5").
    {"WriteRegisterDivide", [](int p, int n) { return WriteRegisterDivide(p, n, 'A', 'B'); }, {"R/AB"}, 0},
    {"WriteRegisterAnd", [](int p, int n) { return WriteRegisterAnd(p, n, 'A', 'B'); }, {"R&AB"}},
    {"WriteRegisterOr", [](int p, int n) { return WriteRegisterOr(p, n, 'A', 'B'); }, {"R|AB"}},
    {"WriteCompareRegisters", [](int p, int n) { return WriteCompareRegisters(p, n, 'A', 'B'); }, {"CRAB"}},
    {"WriteRegisterIncrement", [](int p, int n) { return WriteRegisterIncrement(p, n, 'Z'); }, {"RIZ"}},
    {"WriteRegisterDecrement", [](int p, int n) { return WriteRegisterDecrement(p, n, 'Z'); }, {"RDZ"}},
    {"WriteDataRegisterforCapture", [](int p, int n) { return WriteDataRegisterforCapture(p, n, 'Z'); }, {"DRZ"}},
    {"WriteTestRegister", [](int p, int n) { return WriteTestRegister(p, n, 'X', -5); }, {"TRX-5"}},
    {"WriteRegisterCounter", [](int p, int n) { return WriteRegisterCounter(p, n, &input3, &letterL, 0); }, {"RC3L"}},
    {"WriteRegisterCounter_X", [](int p, int n) { return WriteRegisterCounter(p, n, &input3, &letterL, 1); }, {"RCX3L"}},
    {"WriteRegisterCounter_Null", [](int p, int n) { return WriteRegisterCounter(p, n, nullptr, &letterL, 1); }, {"RC"}},
    {"WriteImmediateHighOutput", [](int p, int n) { return WriteImmediateHighOutput(p, n, 3, 0); }, {"IH3"}},
    {"WriteImmediateHighOutput_Y", [](int p, int n) { return WriteImmediateHighOutput(p, n, 3, 1); }, {"IHY3"}},
    {"WriteImmediateLowOutput", [](int p, int n) { return WriteImmediateLowOutput(p, n, 3, 0); }, {"IL3"}},
    {"WriteImmediateLowOutput_Y", [](int p, int n) { return WriteImmediateLowOutput(p, n, 3, 1); }, {"ILY3"}},
    {"WriteOutputStatus", [](int p, int n) { return WriteOutputStatus(p, n, 200, 0); }, {"IO200"}},
    {"WriteOutputStatus_Y", [](int p, int n) { return WriteOutputStatus(p, n, 5, 1); }, {"IOY5"}},
    {"ReadOutputStatus", [](int p, int n) { return ReadOutputStatus(p, n, &b8, 0); }, {"IO"}},
    {"ReadOutputStatus_Y", [](int p, int n) { return ReadOutputStatus(p, n, &b8, 1); }, {"IOY"}},
    {"ReadInputStatus", [](int p, int n) { return ReadInputStatus(p, n, &i32, 0); }, {"IS"}},
    {"ReadInputStatus_X", [](int p, int n) { return ReadInputStatus(p, n, &i32, 1); }, {"ISX"}},
    {"WriteTestInput", [](int p, int n) { return WriteTestInput(p, n, 4, 'L', 0); }, {"TI4L"}},
    {"WriteTestInput_X", [](int p, int n) { return WriteTestInput(p, n, 4, 'L', 1); }, {"TIX4L"}},
    {"WriteWaitTime", [](int p, int n) { return WriteWaitTime(p, n, 1.237); }, {"WT1.24"}},
    {"WriteWaitforInput", [](int p, int n) { return WriteWaitforInput(p, n, 2, 'H', 0); }, {"WI2H"}},
    {"WriteWaitforInput_X", [](int p, int n) { return WriteWaitforInput(p, n, 2, 'H', 1); }, {"WIX2H"}},
    {"WriteWaitDelay", [](int p, int n) { return WriteWaitDelay(p, n, 'T'); }, {"WDT"}},
    {"WriteStopMove", [](int p, int n) { return WriteStopMove(p, n, 'D'); }, {"SMD"}},

    // Status and alarm codes.
    {"ReadStatusCode", [](int p, int n) { return ReadStatusCode(p, n, &i32); }, {"SC"}},
    {"ReadAlarmCode", [](int p, int n) { return ReadAlarmCode(p, n, &i32); }, {"AL"}},
    {"ReadAlarmCodeWithChannel", [](int p, int n) { return ReadAlarmCodeWithChannel(p, n, 12, &i32); }, {"AL12"}},
    {"ReadCommunicationError", [](int p, int n) { return ReadCommunicationError(p, n, &i32); }, {"CE"}},
    {"ReadBufferStatus", [](int p, int n) { return ReadBufferStatus(p, n, &b8); }, {"BS"}},
    {"ReadRequestStatus", [](int p, int n) { char* t = nullptr; return Freed(ReadRequestStatus(p, n, &t), t); }, {"RS"}},

    // Set-up and raw commands: the set-up sends each setting without and then with the trailer.
    {"SetCommParam", [](int p, int n) { return SetCommParam(p, n, 0); }, {Bare("IFH"), "IFH", Bare("PR77"), "PR77"}},
    {"SetCommParam_Save", [](int p, int n) { return SetCommParam(p, n, 1); }, {Bare("IFH"), "IFH", Bare("PR77"), "PR77", "SA"}},
    {"SendQuorvCommand", [](int p, int n) { return SendQuorvCommand(p, n, "VE2.5"); }, {"VE2.5"}},
    {"ExecuteQuorvCommand", [](int p, int n) { char* t = nullptr; return Freed(ExecuteQuorvCommand(p, n, "AC", &t), t); }, {"AC"}},

    // Many nodes in one call: one node here, the one query; its result is the nodes that answered.
    {"QueryNodes", [](int p, int n) { QuorvNodeReply r[1]; const int nodes[] = {n}; return QueryNodes(p, nodes, 1, "SC", r); }, {"SC"}},
};
// clang-format on

// kPort on a drive that knows only the mnemonics of the row.
class WireTexts : public ::testing::TestWithParam<WireRow> {
protected:
    // Prepares a new simulated drive and an open port for one row, so no frame or setting carries
    // over from the row before. The order is fixed: the drive must exist before its device path
    // can be given to the port, and the path must be set before Open uses it. A failed ASSERT here
    // leaves SetUp at once; GoogleTest then skips the test body but still runs TearDown.
    void SetUp() override {
        // Starts from the simulator's own defaults. The list of known mnemonics is the one option
        // this test changes.
        quorv::sim::Options options;
        // The list comes from the texts in the row and not from what the library sends. If
        // WriteAnalogDeadband sent "AF200" instead of "AD200", it would meet a drive that knows AD
        // alone, get no answer and fail by its result as well as by its frame.
        options.onlyMnemonics = MnemonicsOf(GetParam());
        // The options go in through the constructor, so they have to be complete by now.
        line_ = std::make_unique<quorv::sim::Simulator>(options);
        // Points kPort at the simulator's device in place of a real serial port. The exports under
        // test then run through the same port number and the same calls as with real hardware.
        ASSERT_EQ(SetPortDevicePath(kPort, line_->DevicePath().c_str()), 1);
        // The message of the last library error is added to the failure, because the returned
        // number alone would not tell why the port could not be opened.
        ASSERT_EQ(Open(kPort, 9600), 1) << LastError().message;
        // Replies with a checksum end the wait at once; only an unanswered frame waits this long.
        ASSERT_EQ(SetExecuteTimeOut(kPort, 100), 1);
        // Every bit set, so that a bit test answered by the drive returns 1.
        for (const char* code : {"SC", "AL", "AL1"}) line_->SetValue(kNode, code, "FFFF");
    }
    // Runs after the test body whether the row passed or failed. GoogleTest calls it before it
    // destroys the fixture, so line_ and its device still exist while the port is being closed.
    void TearDown() override {
        // Closing comes before the path is touched, so the port is no longer open when its setting
        // changes.
        Close(kPort);
        // The path set in SetUp names a device that belongs to this test's simulator, which is
        // destroyed with the fixture right after this. The port is therefore given a null path
        // last, and the next row's SetUp sets its own.
        SetPortDevicePath(kPort, nullptr);
    }

    // Owned by the fixture and filled in SetUp, once the options for the row are known. It lives
    // until the fixture is destroyed, which is after TearDown. Keep it that way: a simulator
    // released earlier would take its device away from a port that is still open.
    std::unique_ptr<quorv::sim::Simulator> line_;
};

// Runs once for each row of kRows. It makes the call, waits for the frames to arrive, and then
// checks two independent things: what the drive received and what the export returned. Either can
// be wrong alone. A refused command has the right frame and a result of 0, while a call that
// returns before the drive has read anything can report success with a wrong frame.
TEST_P(WireTexts, SendsExactlyTheseFrames) {
    const WireRow& row = GetParam();
    // Setting the path, opening the port and setting the time-out must not have sent anything.
    // Were a frame already there, it would be counted as the row's own and the comparison below
    // would blame the wrong export, so the test stops here.
    ASSERT_TRUE(line_->ReceivedFrames().empty());
    // For exports that wait for the reply this returns once the drive has answered or the time-out
    // has run out. The result is kept and checked after the frames, so a failure lists the frames
    // first, and they usually explain the result.
    const int result = row.call(kPort, kNode);
    // Built from the row's texts and the frame rule written in this test alone. Nothing the
    // library computes enters the expected side.
    std::vector<std::string> expected;
    // Both sides go through Printable, since a frame contains a CR and a checksum byte that may be
    // unprintable. A mismatch can then be read in the test output.
    for (const Text& t : row.sent) expected.push_back(quorv::sim::Printable(Frame(t)));
    // SendQuorvCommand and SetCommParam return before the drive has read their frames.
    line_->WaitForFrames(expected.size(), std::chrono::seconds(2));
    // Collected after the wait. If the call sent fewer frames than expected, the wait ends at its
    // limit and the shorter list fails the comparison below.
    std::vector<std::string> received;
    // Kept in the order in which the drive received the frames, which the comparison depends on.
    for (const std::string& frame : line_->ReceivedFrames()) {
        received.push_back(quorv::sim::Printable(frame));
    }
    // Comparing the two vectors checks number, order and content in one step. A row with an empty
    // list passes only if nothing has arrived. This is an EXPECT, so the result is still checked
    // after a mismatch and both failures appear in one run.
    EXPECT_EQ(received, expected) << ExportOf(row) << " sent other frames than its command texts";
    std::string known;
    // Each name gets a space in front, so the string can follow "knows only" directly. For
    // SetP2PProfile the text reads "knows only AC DE VE"; for a row that sends nothing it stays
    // empty.
    for (const std::string& mn : MnemonicsOf(row)) known += " " + mn;
    // Fetched before the result is checked and with no export called since the row's own call, so
    // a failure message shows the error that belongs to this call.
    const Recorded error = LastError();
    // Compares with the row's own result and not simply with 1, because a refusal can be the
    // correct outcome: WriteRegisterDivide must return 0. The list of known mnemonics and the last
    // error are printed as well, which helps to tell a command the drive did not know from one it
    // knew and refused.
    EXPECT_EQ(result, row.result) << ExportOf(row) << " against a drive that knows only" << known
                                  << "; last error " << error.code << " \"" << error.message
                                  << "\" for \"" << error.command << "\"";
}

// Names a test after its row instead of its position, giving for example
// Exports/WireTexts.SendsExactlyTheseFrames/WriteStop_Flag. A single export can then be picked
// with a test filter, and inserting a row does not rename the others.
std::string NameOf(const ::testing::TestParamInfo<WireRow>& info) {
    // GoogleTest accepts letters, digits and underscores here and demands that the names be
    // unique. Two rows for one export thus need different endings after the underscore, such as
    // "_Flag" and "_NoFlag"; a repeated name is rejected when the tests are registered, before any
    // of them runs.
    return info.param.name;
}

// ValuesIn copies the rows, so the tests work on copies and kRows itself stays as written for the
// coverage test below. A row added to the table becomes a test with no further change here.
INSTANTIATE_TEST_SUITE_P(Exports, WireTexts, ::testing::ValuesIn(kRows), NameOf);

// The exports that send nothing to a drive: ports, the node tables, time-outs, events, the
// error records, the trace and the line options.
// clang-format off
const std::set<std::string> kSendNothing = {
    "Close", "FreeBuffer", "GetAllNodeIDMapping", "GetExecuteTimeOut", "GetLastCommandReceived",
    "GetLastCommandSent", "GetLastErrorInfo", "GetLibraryVersion", "GetOneNodeIDMapping",
    "GetOpenFailure", "GetSocketErrorCode", "GetThreadErrorInfo", "IsOpen", "ListSerialPorts",
    "OnDataReceive", "OnDataSend", "Open", "ResetNodeIDMapping", "SetAllNodeIDMapping",
    "SetEchoSuppression", "SetExecuteTimeOut", "SetLineConcurrency", "SetOneNodeIDMapping",
    "SetPortDevicePath", "SetStrictAddressing", "SetTraceCallback", "SetTriggerReceiveEvent",
    "SetTriggerSendEvent",
    // The line's health: counters, retries and quarantine are settings and figures only.
    "GetNodeCounters", "IsNodeQuarantined", "ResetNodeCounters", "SetNodeQuarantine",
    "SetReadRetries",
    // Reopening after a drop: a switch; the reopen itself sends nothing.
    "SetAutoReopen",
};
// clang-format on

// Every export the library has is in the table above or sends nothing, and every row names an
// export the library has: a new export that sends a command needs its row here.
TEST(WireTextTable, CoversEveryExportThatSends) {
    // The list is a text file with one export name per line, whose path is supplied as a macro
    // when the test is built. It is read while the test runs, so the names come from outside this
    // source and can contradict the table.
    std::ifstream list(QUORV_EXPORT_LIST);
    // Without this check an unreadable file would look like a library with no exports. The first
    // loop below would then have nothing to test, and the other two would report each name as
    // unknown, hiding the real cause.
    ASSERT_TRUE(list) << QUORV_EXPORT_LIST;
    // A set gives quick lookups in both directions, and a name listed twice counts once.
    std::set<std::string> exports;
    // The loop ends when getline finds no further line. A line is taken whole, so a name must
    // match the spelling in the table to the last character, with no blanks around it.
    for (std::string name; std::getline(list, name);) {
        // Blank lines are skipped; otherwise the empty string would count as an export and be
        // reported as lacking a row.
        if (!name.empty()) exports.insert(name);
    }
    // The names in the table, reduced to exports. The rows "RelMove" and "RelMove_NoProfile"
    // become one entry, and an export counts as covered as soon as one row calls it.
    std::set<std::string> inTable;
    for (const WireRow& row : kRows) inTable.insert(ExportOf(row));
    // First direction, from the library to this test: an export that was added to the library but
    // not entered here is found. EXPECT lets the loop go on, so one run names all that are absent.
    for (const std::string& name : exports) {
        // Either place will do. Putting a name into kSendNothing is a statement made by hand that
        // the export sends no command; the table does not call it, so nothing here tests that
        // statement. An export that does send a command belongs in kRows.
        EXPECT_TRUE(inTable.count(name) != 0 || kSendNothing.count(name) != 0)
            << name << " has no row in the wire-text table";
    }
    // Second direction, from the table to the library. A row's name is a plain string that the
    // compiler does not connect with the call beside it, so a misspelt name would compile. Here it
    // is reported as not being an export.
    for (const std::string& name : inTable) {
        EXPECT_TRUE(exports.count(name) != 0) << name << " is not an export of the library";
    }
    // The entries of kSendNothing are strings that no code in the table uses, so an export that
    // was renamed or removed would stay in the set unnoticed. This loop reports such an entry.
    for (const std::string& name : kSendNothing) {
        EXPECT_TRUE(exports.count(name) != 0) << name << " is not an export of the library";
    }
}

// The frame builder above, against two frames written out byte by byte.
TEST(WireTextTable, FramesAsTheDriveExpectsThem) {
    // Checks Frame itself, on which the expected side of the whole table rests; an error in it
    // would otherwise show up as a failure of nearly all rows at once. The bytes 0x31, 0x41 and
    // 0x43 add up to 0xB5, whose inverse is 0x4A; "{" (0x7B) stands before it and CR (0x0D) after
    // it. The letters are written as escapes too, because a hex escape takes in whatever hex
    // digits follow it, and A and C are hex digits.
    EXPECT_EQ(Frame("AC"), std::string("\x31\x41\x43\x7B\x4A\x0D"));
    // The bare form: address, text and CR, with neither "{" nor checksum. With the trailer the
    // same text would have "{" and the byte 0xF7 before the CR, so this also shows that the flag
    // set by Bare reaches Frame.
    EXPECT_EQ(Frame(Bare("IFH")), "1IFH\r");
}

}  // namespace
