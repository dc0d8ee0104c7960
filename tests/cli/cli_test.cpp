// quorvctl as a user runs it: a separate process against a simulated drive line on a pty (the
// simulator served by this test, so that it can look at what reached the drives, or the
// quorv-sim program), with exit status, output and the drives' state checked.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ostream>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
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

// A test name from the words of a case: letters and digits kept, the rest joined by "_".
std::string Identifier(std::size_t index, const std::vector<std::string>& words) {
    // The case's index comes first, so two cases whose words turn into the same text still get
    // different names, which gtest demands within a suite. Index 2 with the words "AI/omni" and
    // "3,1" gives "2_AI_omni_3_1"; an empty word adds only its "_", and no words at all leave the
    // bare index.
    std::string id = std::to_string(index);
    for (const std::string& word : words) {
        id += '_';
        // The cast is needed because std::isalnum is undefined for a negative argument, and a
        // plain char above 0x7F is negative where char is signed.
        for (const char c : word) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return id;
}

// The line after the first, without its newline.
std::string SecondLine(const std::string& text) {
    // A text without a newline has no second line and gives "". Otherwise end + 1 is at most the
    // text's size, which substr still accepts, so "a\n" hands an empty string on instead of
    // throwing.
    const auto end = text.find('\n');
    return end == std::string::npos ? "" : FirstLine(text.substr(end + 1));
}

// The fixture owns the simulated line in the test's own process while quorvctl runs as a child
// that knows only the device path. That is why a test can prepare the drive before a run and, once
// Run has returned, look at frames, values and position directly. gtest builds a new fixture for
// each test, so the frame list starts empty and can be compared as a whole.
class QuorvctlTest : public ::testing::Test {
protected:
    // One drive unless a derived fixture asks for more: MultiDropTest passes 3 and
    // ForeignReplyTest 2. The number has to come through the constructor because the line is built
    // in the initializer list, before a test body or SetUp could change it.
    explicit QuorvctlTest(int drives = 1) : sim_(Options(drives)) {}

    // Static because it runs while sim_ is still being constructed. Inside the class its name
    // hides the simulator's type of the same name, so the type must be written with its namespace.
    static quorv::sim::Options Options(int drives) {
        quorv::sim::Options options;
        options.drives = drives;
        return options;
    }

    // quorvctl on the simulated line, with a short execute time-out.
    ProcessResult Run(std::vector<std::string> args) {
        // The connection options go ahead of the case's own arguments, so a case can begin with
        // further connection options such as "--node" before its command word. The 30 ms time-out
        // keeps the silent cases short, and other numbers hang on it: the late replies in the
        // fault rules are delayed by more than 30 ms, and some expected hints quote "30 ms".
        args.insert(args.begin(), {QUORVCTL_PROGRAM, "--device", sim_.DevicePath(), "--timeout", "30"});
        return RunProcess(args);
    }

    // As a member it outlives every Child declared in a test body, so the line is still there
    // while such a process is being ended.
    Simulator sim_;
};

// ---- send, get and set ------------------------------------------------------------------------

TEST_F(QuorvctlTest, SendPrintsEachReplyInOrder) {
    // Three texts in one run: the two without a value are a query and a command, the first is a
    // write. Writes and commands come back as "%", the query as KEY=value, with the written 12.5
    // now in the drive's form 12.500. Comparing the whole frame list also shows that the tool sent
    // nothing besides these texts.
    const ProcessResult r = Run({"send", "VE12.5", "VE", "ME"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, "%\nVE=12.500\n%\n");  // a real in the drive's three decimals
    EXPECT_EQ(Frames(sim_), (std::vector<std::string>{"VE12.5", "VE", "ME"}));
}

// One parameter under two spellings. Mnemonic, export name, the export's name without Read or
// Write, and either letter case are all accepted, and every row except RO's uses a different
// spelling for set than for get, so the test also shows that both lead to the same key in the
// drive.
struct RoundTrip {
    const char* setName;   // as given to set
    const char* value;
    const char* getName;   // as given to get
    const char* stored;    // what the drive holds afterwards (the library's number text)
    const char* key;       // where the drive holds it
    const char* printed;   // get's output line
};

// gtest finds this function by argument-dependent lookup and uses it to show the row in a failure;
// without it the struct would be dumped as raw bytes. It must stay in the same namespace as the
// struct. The other row types have one for the same reason.
void PrintTo(const RoundTrip& row, std::ostream* os) { *os << "set " << row.setName << " " << row.value << ", get " << row.getName; }

// QuorvctlTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class RoundTripTest : public QuorvctlTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, SetWritesThroughTheExportAndGetReadsItBack) {
    const RoundTrip& row = GetParam();
    const ProcessResult set = Run({"set", row.setName, row.value});
    ASSERT_EQ(set.exitCode, 0) << Describe(set);
    // The stored text is taken from the simulator and not through get, so a mistake that set and
    // get had in common could not cancel itself out. The get below is a second process, which has
    // only the drive to learn the value from.
    EXPECT_EQ(sim_.Value(1, row.key), row.stored);

    const ProcessResult get = Run({"get", row.getName});
    ASSERT_EQ(get.exitCode, 0) << Describe(get);
    EXPECT_EQ(get.out, std::string(row.printed) + "\n");
}

// Each row runs set and then get on a fresh line. For example "DecelerationRate" with "-0.25" is
// stored as "-0.250" under DE and printed as "DE=-0.250". Brackets turn into underscores in the
// test's name: the row for HV[2] has index 6 and is called "6_HV_2__HV2".
INSTANTIATE_TEST_SUITE_P(
    Kinds, RoundTripTest,
    ::testing::Values(
        // real: written and printed with three decimals
        RoundTrip{"VE", "12.5", "ReadVelocity", "12.500", "VE", "VE=12.500"},
        RoundTrip{"WriteAccelerationRate", "100", "ac", "100.000", "AC", "AC=100.000"},
        RoundTrip{"DecelerationRate", "-0.25", "DE", "-0.250", "DE", "DE=-0.250"},
        // integer, byte, flag
        RoundTrip{"DI", "-400", "DistanceOrPosition", "-400", "DI", "DI=-400"},
        RoundTrip{"MR", "255", "ReadMicrostepResolution", "255", "MR", "MR=255"},
        RoundTrip{"RO", "1", "RO", "1", "RO", "RO=1"},
        // indexed: brackets and the one-digit form name the same parameter
        RoundTrip{"HV[2]", "3.5", "HV2", "3.500", "HV2", "HV2=3.500"},
        RoundTrip{"WriteHomingAcceleration[3]", "40", "ReadHomingAcceleration[3]", "40.000", "HA3", "HA3=40.000"}),
    [](const auto& row) { return Identifier(row.index, {row.param.setName, row.param.getName}); });

// The Omni I/O pairs (MN/omni, beside the plain byte parameter MN) and the direction setting SD:
// one value token that the tool splits for the export, and what reaches the drive.
struct FrameCase {
    // Includes the command word; Run puts the connection options ahead of it.
    std::vector<std::string> args;
    std::vector<std::string> frames;  // the command texts the drive received, in order
    std::string out;
};

void PrintTo(const FrameCase& row, std::ostream* os) { *os << ::testing::PrintToString(row.args); }

class SetFrameTest : public QuorvctlTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(SetFrameTest, SendsTheExportsText) {
    const ProcessResult r = Run(GetParam().args);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The order counts as well as the texts: a run that sets two parameters must send them in the
    // order given. The printed line is checked separately because two different names can lead to
    // the same text on the wire.
    EXPECT_EQ(Frames(sim_), GetParam().frames);
    EXPECT_EQ(r.out, GetParam().out);
}

// A pair goes out as its two numbers run together: "10,5" becomes "BO105" and "0,255" becomes
// "MO0255". The pair AI/omni with 3,1 and the plain AI with 31 both send "AI31", so only the
// printed line tells which export was used. The letter of SD passes unchanged, as "255r" shows.
INSTANTIATE_TEST_SUITE_P(
    PairsAndDirection, SetFrameTest,
    ::testing::Values(
        FrameCase{{"set", "AI/omni", "3,1"}, {"AI31"}, "AI/omni=3,1 written\n"},
        FrameCase{{"set", "WriteBrakeOutputOmniIO", "10,5"}, {"BO105"}, "BO/omni=10,5 written\n"},
        FrameCase{{"set", "mo/omni", "0,255"}, {"MO0255"}, "MO/omni=0,255 written\n"},
        FrameCase{{"set", "AI", "31"}, {"AI31"}, "AI=31 written\n"},  // the plain byte parameter
        FrameCase{{"set", "SD", "1L", "SI/omni", "2,1"}, {"SD1L", "SI21"}, "SD=1L written\nSI/omni=2,1 written\n"},
        FrameCase{{"set", "WriteSetDirection", "255r"}, {"SD255r"}, "SD=255r written\n"},
        // the base-2 number that get prints (SD=0 from a fresh drive), as the drive holds it
        FrameCase{{"set", "SD", "0"}, {"SD0"}, "SD=0 written\n"},
        FrameCase{{"set", "SD", "101"}, {"SD101"}, "SD=101 written\n"}),
    [](const auto& row) { return Identifier(row.index, row.param.args); });

// The mirror image of FrameCase: the drive's stored text is given, and the row says how the named
// export makes get print it. The same text can print in two ways, as AI holding "31" does: "3,1"
// for the pair and "31" for the plain byte.
struct GetCase {
    const char* key;    // what the drive holds
    const char* value;
    const char* name;   // as given to get
    const char* query;  // the command text sent
    const char* printed;
};

void PrintTo(const GetCase& row, std::ostream* os) { *os << row.key << "=" << row.value << ", get " << row.name; }

class GetSplitTest : public QuorvctlTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(GetSplitTest, PrintsWhatTheExportRead) {
    const GetCase& row = GetParam();
    // Set directly in the simulator, not over the wire, so the frame list checked below holds only
    // get's own query.
    sim_.SetValue(1, row.key, row.value);
    const ProcessResult r = Run({"get", row.name});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, std::string(row.printed) + "\n");
    EXPECT_EQ(Frames(sim_), std::vector<std::string>{row.query});
}

// The place where a pair is split is not fixed: "105" reads as 10 and 5, but "110" as 1 and 10.
// For SD the base-2 text "101" prints back as 101, while "1L" prints as 1, without its letter.
INSTANTIATE_TEST_SUITE_P(
    PairsAndDirection, GetSplitTest,
    ::testing::Values(GetCase{"AI", "31", "AI/omni", "AI", "AI/omni=3,1"},
                      GetCase{"AO", "105", "ReadAlarmOutputOmniIO", "AO", "AO/omni=10,5"},
                      GetCase{"MO", "110", "MotionOutputOmniIO", "MO", "MO/omni=1,10"},
                      GetCase{"AI", "31", "AI", "AI", "AI=31"},  // the plain byte parameter
                      GetCase{"SD", "101", "SD", "SD", "SD=101"},  // read in base 2, printed as read
                      GetCase{"SD", "1L", "ReadSetDirection", "SD", "SD=1"}),
    [](const auto& row) { return Identifier(row.index, {row.param.key, row.param.value, row.param.name}); });

TEST_F(QuorvctlTest, GetReadsSeveralNamesIncludingImmediateReadings) {
    // The stored parameter and the live position are prepared by different calls, since IP reports
    // where the motor is and not a value somebody wrote. IP and ReadImmediatePosition name the
    // same reading, so it prints twice, each time under its mnemonic.
    sim_.SetValue(1, "VE", "7.250");
    sim_.SetPosition(1, -1234);
    const ProcessResult r = Run({"get", "VE", "IP", "ReadImmediatePosition"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, "VE=7.250\nIP=-1234\nIP=-1234\n");
}

TEST_F(QuorvctlTest, SetChecksEveryPairBeforeSendingTheFirst) {
    // The first pair is good and the second is not. If pairs were checked one at a time as they
    // are sent, VE5.000 would have reached the drive before "fast" was refused; the empty frame
    // list rules that out.
    const ProcessResult r = Run({"set", "VE", "5", "AC", "fast"});
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(Frames(sim_).empty());
}

TEST_F(QuorvctlTest, UnknownParameterListsCloseMatches) {
    // Two kinds of slip must lead to the same suggestion: an export name with a letter missing and
    // a mnemonic with one letter wrong. The frame list is checked after both runs, so neither may
    // have sent anything.
    const ProcessResult r = Run({"get", "Velocty"});
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_NE(r.err.find("unknown parameter 'Velocty'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("VE (ReadVelocity)"), std::string::npos) << r.err;

    const ProcessResult mnemonic = Run({"get", "VX"});
    EXPECT_EQ(mnemonic.exitCode, 2);
    EXPECT_NE(mnemonic.err.find("VE (ReadVelocity)"), std::string::npos) << mnemonic.err;
    EXPECT_TRUE(Frames(sim_).empty());
}

// ---- status -----------------------------------------------------------------------------------

struct StatusCase {
    // Alarm bits as the simulator takes them. The status code that quorvctl prints is a different
    // number, which the test asks the simulator for instead of repeating it in the row.
    std::uint32_t alarm;
    bool enabled;
    std::vector<std::string> named;    // names the output must show
    std::vector<std::string> unnamed;  // names it must not show
};

void PrintTo(const StatusCase& row, std::ostream* os) { *os << "alarm " << row.alarm << (row.enabled ? ", enabled" : ", disabled"); }

class StatusTest : public QuorvctlTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, NamesTheBitsTheDriveReports) {
    const StatusCase& row = GetParam();
    sim_.SetEnabled(1, row.enabled);
    sim_.SetAlarm(1, row.alarm);
    const ProcessResult r = Run({"status"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    char code[16];
    // Padded to four hex digits, as the tool is expected to print it: a status code of 9 is looked
    // for as "0x0009".
    std::snprintf(code, sizeof code, "0x%04X", sim_.StatusCode(1));
    EXPECT_NE(r.out.find(code), std::string::npos) << r.out;
    for (const std::string& name : row.named) {
        // The newline makes the name end its line. Without it "IsInAlarm" would already be found
        // inside "IsInAlarmOverTemp", and a missing "IsInAlarm" would go unnoticed; in the loop
        // below, a longer name would likewise count as the shorter one being shown.
        EXPECT_NE(r.out.find(name + "\n"), std::string::npos) << name << " missing in\n" << r.out;
    }
    for (const std::string& name : row.unnamed) {
        EXPECT_EQ(r.out.find(name + "\n"), std::string::npos) << name << " shown in\n" << r.out;
    }
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << "colour codes on a pipe";
}

// The two limit rows each forbid the other's name, so exchanging the two bits fails both. The
// first row and the 0x0008 row do the same for "(no alarm)": it must appear when no bit is set and
// must be gone when one is. The last row sets a bit that has no name and still has to be shown.
INSTANTIATE_TEST_SUITE_P(
    Bits, StatusTest,
    ::testing::Values(
        StatusCase{0, true, {"IsMotorEnabled", "IsInPosition", "(no alarm)"}, {"IsInAlarm", "IsInFault", "IsMoving"}},
        StatusCase{0, false, {"IsInPosition"}, {"IsMotorEnabled"}},
        StatusCase{0x0008, true, {"IsInAlarm", "IsInFault", "IsInAlarmOverTemp"}, {"IsInAlarmCWLimit", "(no alarm)"}},
        // counter-clockwise is bit 1, clockwise bit 2
        StatusCase{0x0002, true, {"IsInAlarmCCWLimit"}, {"IsInAlarmCWLimit"}},
        StatusCase{0x0004, true, {"IsInAlarmCWLimit"}, {"IsInAlarmCCWLimit"}},
        StatusCase{0x0010, true, {"(bit without export)"}, {}}),
    [](const auto& row) {
        // Sixteen characters hold "alarm", up to eight hex digits and the terminating zero. Alarm
        // 8 on an enabled drive, the row with index 2, is named "2_alarm0008_enabled".
        char alarm[16];
        std::snprintf(alarm, sizeof alarm, "alarm%04X", row.param.alarm);
        return Identifier(row.index, {alarm, row.param.enabled ? "enabled" : "disabled"});
    });

// ---- move and home ----------------------------------------------------------------------------

TEST_F(QuorvctlTest, MoveEndsAtItsTarget) {
    // A fresh drive stands at 0, so a relative move of 4000 ends at 4000. The profile options are
    // looked for in the form the drive receives, with three decimals.
    const ProcessResult rel = Run({"move", "--rel", "4000", "--vel", "10", "--accel", "100"});
    ASSERT_EQ(rel.exitCode, 0) << Describe(rel);
    EXPECT_EQ(sim_.Position(1), 4000);
    EXPECT_TRUE(Received(sim_, "VE10.000"));
    EXPECT_TRUE(Received(sim_, "AC100.000"));
    EXPECT_TRUE(Received(sim_, "FL4000"));
    EXPECT_NE(rel.out.find("stopped at 4000"), std::string::npos) << rel.out;
    EXPECT_EQ(rel.out.find('\r'), std::string::npos) << "a redrawn bar on a pipe";

    // A second process on the same line, with the drive still at 4000. That start tells the two
    // kinds of move apart: -1500 taken as a distance would end at 2500, while the absolute move
    // has to end at -1500.
    const ProcessResult abs = Run({"move", "--abs", "-1500", "--vel", "10"});
    ASSERT_EQ(abs.exitCode, 0) << Describe(abs);
    EXPECT_EQ(sim_.Position(1), -1500);
    EXPECT_TRUE(Received(sim_, "FP-1500"));
}

TEST_F(QuorvctlTest, MoveRefusedByTheDriveReportsTheLibraryError) {
    sim_.SetEnabled(1, false);  // a move while disabled is answered ?7
    // The report has to name both the call that failed, RelMove, and the text the drive refused,
    // "FL4000", because one call can send several texts.
    const ProcessResult r = Run({"move", "--rel", "4000"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("RelMove failed: error 7: Cannot process command."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"FL4000\""), std::string::npos) << r.err;
}

TEST_F(QuorvctlTest, InterruptStopsTheDriveBeforeExiting) {
    // Built as a Child because the test has to act while quorvctl runs, which Run does not allow.
    // At 20000 steps a revolution and 1 rev/s, 100000000 steps take about 5000 s, so the move
    // cannot end by itself before the interrupt.
    Child child({QUORVCTL_PROGRAM, "--device", sim_.DevicePath(), "move", "--rel", "100000000", "--vel", "1"});
    // The signal must wait until the drive moves; sent earlier, it could end quorvctl with nothing
    // to stop, and the test would show nothing. The deadline turns a move that never starts into a
    // failure at the assertion below and not into an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!sim_.IsMoving(1) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(sim_.IsMoving(1));
    child.Signal(SIGINT);
    const ProcessResult r = child.Wait(10s);
    // 130 is 128 + 2, the status shells use for a process ended by SIGINT, whose number is 2.
    EXPECT_EQ(r.exitCode, 130) << Describe(r);
    EXPECT_FALSE(sim_.IsMoving(1));
    EXPECT_TRUE(Received(sim_, "ST"));
}

// Polls of a move that the drive answers late (after the execute time-out) or not at all, while
// the move runs: a late reply is asked again and the move ends at its target; a drive that stays
// silent is stopped, and quorvctl says so and names the time-out.
struct PollFaultCase {
    const char* name;
    // A rule reads COMMAND:FAULT. "IP:delay=150#1" holds back the reply to IP by 150 ms, once;
    // "#2" does it twice, and without "#" the fault stays.
    const char* fault;  // added once the drive moves
    // 20000 steps are about 1 s of motion and 200000 about 10 s. The silent case needs the long
    // one, since quorvctl must give up and stop the drive well before it arrives.
    int distance;       // steps at 1 rev/s of 20000 steps
    int exit;
    // An empty list is a condition of its own: nothing at all may be written to stderr. The
    // entries are parts of the text, searched one after the other.
    std::vector<std::string> said;  // lines of stderr, in order
};

void PrintTo(const PollFaultCase& row, std::ostream* os) { *os << row.fault; }

class PollFaultTest : public QuorvctlTest, public ::testing::WithParamInterface<PollFaultCase> {};

TEST_P(PollFaultTest, AMoveToleratesALatePollAndStopsASilentDrive) {
    const PollFaultCase& row = GetParam();
    // Run is not used here, so the 30 ms time-out has to be given explicitly; with a longer one
    // the delayed replies would no longer be late.
    Child child({QUORVCTL_PROGRAM, "--device", sim_.DevicePath(), "--timeout", "30", "move", "--rel",
                 std::to_string(row.distance), "--vel", "1"});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!sim_.IsMoving(1) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(sim_.IsMoving(1));
    // Added only once the drive moves. A rule set before the start would be used up by the
    // position read that comes ahead of the move, which is the case StartReadTest covers.
    sim_.AddFault(row.fault);
    const ProcessResult r = child.Wait(20s);
    EXPECT_EQ(r.exitCode, row.exit) << Describe(r);
    // Each search starts where the previous text was found, so the texts must appear in the listed
    // order. The loop ends at the first one missing, because a search starting at npos finds
    // nothing and would report all the later ones too.
    std::size_t at = 0;
    for (const std::string& line : row.said) {
        at = r.err.find(line, at);
        if (at == std::string::npos) {
            ADD_FAILURE() << "missing: " << line << "\n" << Describe(r);
            break;
        }
    }
    if (row.said.empty()) {
        EXPECT_EQ(r.err, "") << Describe(r);
    }
    // A move that only had late polls must reach its exact target without a stop. In the silent
    // case only IP goes unanswered, so ST still gets through; a position short of the target shows
    // that the stop ended the move and not its arrival.
    if (row.exit == 0) {
        EXPECT_EQ(sim_.Position(1), row.distance);
        EXPECT_FALSE(Received(sim_, "ST")) << "a healthy move was stopped";
    } else {
        EXPECT_TRUE(Received(sim_, "ST"));
        EXPECT_FALSE(sim_.IsMoving(1)) << "the silent drive was left moving";
        EXPECT_LT(sim_.Position(1), row.distance);
    }
}

// The delays of 150 and 100 ms are several times the 30 ms time-out, so those polls surely count
// as unanswered. In the silent case the number of polls and the seconds depend on timing, so the
// second text begins and ends around those numbers and leaves them out.
INSTANTIATE_TEST_SUITE_P(
    Polls, PollFaultTest,
    ::testing::Values(
        PollFaultCase{"one_late_reply", "IP:delay=150#1", 20000, 0, {}},
        PollFaultCase{"two_late_replies", "IP:delay=100#2", 20000, 0, {}},
        PollFaultCase{"a_silent_drive", "IP:silent", 200000, 1,
                      {"quorvctl: move: ReadImmediatePosition failed: error 102: Drive did not respond. [command \"IP\"]\n",
                       " polls in a row for ", " s, so quorvctl stopped it: WriteStop was accepted\n",
                       "quorvctl: hint: the drive answers (ReadModelNumber) but did not answer this command within "
                       "the execute time-out of 30 ms; a drive or adapter that answers later needs a longer one "
                       "(--timeout 200)\n"}}),
    [](const auto& row) { return std::string(row.param.name); });

// The position read before a move or homing run starts, answered late once (after the execute
// time-out of 30 ms): asked again as a poll is, and the motion runs; a drive that never answers
// it is not set moving.
struct StartReadCase {
    const char* name;
    std::vector<std::string> args;
    // Set before the process starts, so that it meets the first IP query, the one made before any
    // motion.
    const char* fault;  // added before quorvctl starts
    int exit;
    // From 5000, a relative move of 4000 ends at 9000 and homing ends at 0; a drive that was never
    // started is still at 5000.
    std::int64_t position;  // where the drive ends, from 5000
};

void PrintTo(const StartReadCase& row, std::ostream* os) {
    *os << row.fault;
}

class StartReadTest : public QuorvctlTest, public ::testing::WithParamInterface<StartReadCase> {};

TEST_P(StartReadTest, ALateFirstPositionReadIsAskedAgain) {
    const StartReadCase& row = GetParam();
    // A start other than 0 keeps the outcomes apart: from 0, a homing run that never took place
    // would look the same as one that succeeded.
    sim_.SetPosition(1, 5000);
    sim_.AddFault(row.fault);
    const ProcessResult r = Run(row.args);
    EXPECT_EQ(r.exitCode, row.exit) << Describe(r);
    EXPECT_EQ(sim_.Position(1), row.position);
    // Holds for every row: a late first read must not lead to a stop, and where the drive stays
    // silent no motion was started that would need one.
    EXPECT_FALSE(Received(sim_, "ST")) << Describe(r);
    if (row.exit == 0) {
        EXPECT_EQ(r.err, "") << Describe(r);
    } else {
        EXPECT_NE(FirstLine(r.err).find(
                      "ReadImmediatePosition failed: error 102: Drive did not respond."),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(Received(sim_, "FL4000")) << "a move started from a position never read";
    }
}

// The delay of 45 ms lies above the 30 ms time-out and applies once, so the first read fails and
// the repeated one is answered. The silent row has no "#", so asking again does not help and the
// run has to end with status 1.
INSTANTIATE_TEST_SUITE_P(
    FirstRead, StartReadTest,
    ::testing::Values(
        StartReadCase{"move", {"move", "--rel", "4000", "--vel", "10"}, "IP:delay=45#1", 0, 9000},
        StartReadCase{"home", {"home", "--vel", "10"}, "IP:delay=45#1", 0, 0},
        StartReadCase{"silent", {"move", "--rel", "4000"}, "IP:silent", 1, 5000}),
    [](const auto& row) { return std::string(row.param.name); });

// After Ctrl-C has stopped the drive, the position read that follows is answered late once:
// it is asked again and quorvctl ends as interrupted, not as failed. The stop's reply is held
// back a little so that the late reply can be arranged once the stop has arrived.
TEST_F(QuorvctlTest, ALatePositionReadAfterTheStopIsAskedAgain) {
    // The time-out of 300 ms is chosen together with the two delays below: the stop's reply, held
    // back 150 ms, still arrives in time, while a position reply held back 320 ms does not.
    Child child({QUORVCTL_PROGRAM, "--device", sim_.DevicePath(), "--timeout", "300", "move",
                 "--rel", "100000000", "--vel", "1"});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!sim_.IsMoving(1) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(sim_.IsMoving(1));
    // Must be in place before the signal. It opens a gap of 150 ms between the arrival of ST at
    // the drive and its reply, during which quorvctl is waiting and sends nothing further.
    sim_.AddFault("ST:delay=150#1");
    child.Signal(SIGINT);
    // Uses what is left of the same 10 s. The pause is 1 ms so that the test notices the stop
    // early in the 150 ms gap and has time to add the next rule.
    while (!Received(sim_, "ST") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // Added only now because it applies once: set earlier, it would be spent on a poll of the
    // running move and the read after the stop would be answered normally. The first IP query
    // after the stop is the one it is meant for.
    sim_.AddFault("IP:delay=320#1");
    const ProcessResult r = child.Wait(20s);
    EXPECT_EQ(r.exitCode, 130) << Describe(r);
    EXPECT_FALSE(sim_.IsMoving(1));
    EXPECT_NE(r.out.find("stopped by Ctrl-C"), std::string::npos) << Describe(r);
}

TEST_F(QuorvctlTest, HomeSeeksTheSwitchAndFollowsTheRun) {
    sim_.SetPosition(1, 5000);
    // The condition is given as a small "f" and must reach the drive as a capital, joined to the
    // input number: "SH3F".
    const ProcessResult r = Run({"home", "--input", "3", "--condition", "f", "--vel", "4"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Received(sim_, "VE4.000"));
    EXPECT_TRUE(Received(sim_, "SH3F"));
    EXPECT_FALSE(sim_.IsMoving(1));
    EXPECT_EQ(sim_.Position(1), 0);
}

// ---- monitor ----------------------------------------------------------------------------------

TEST_F(QuorvctlTest, MonitorPrintsOneLinePerRefreshOnAPipe) {
    sim_.SetPosition(1, 321);
    // On a pipe nothing is redrawn, so the number of newlines must equal the count exactly; a
    // heading or a closing line would make it four.
    const ProcessResult r = Run({"monitor", "--count", "3", "--interval", "10"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    EXPECT_NE(r.out.find("position 321 steps"), std::string::npos) << r.out;
    for (const char* reading : {"velocity", "current", "temperature", "voltage"}) {
        EXPECT_NE(r.out.find(reading), std::string::npos) << reading;
    }
    EXPECT_TRUE(Received(sim_, "IV0"));
    EXPECT_TRUE(Received(sim_, "IQ"));
    EXPECT_TRUE(Received(sim_, "IT"));
    EXPECT_TRUE(Received(sim_, "IU"));
}

TEST_F(QuorvctlTest, MonitorEndedByCtrlCExits130) {
    Child child({QUORVCTL_PROGRAM, "--device", sim_.DevicePath(), "monitor", "--interval", "20"});
    // Waiting for the first line proves that the monitor is running when the signal comes. Without
    // "--count" only the interrupt ends it.
    ASSERT_FALSE(child.ReadLine(10s).empty()) << "no reading printed";
    child.Signal(SIGINT);
    const ProcessResult r = child.Wait(10s);
    EXPECT_EQ(r.exitCode, 130) << Describe(r);
}

// ---- usage errors -----------------------------------------------------------------------------

class UsageErrorTest : public QuorvctlTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UsageErrorTest, ExitsWithStatus2AndSendsNothing) {
    // Run always adds "--device", so the empty case still has a line but no command, and the case
    // with "--sim" names two lines at once.
    const ProcessResult r = Run(GetParam());
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The same form is used throughout these tests.
    EXPECT_EQ(r.err.rfind("quorvctl: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Try 'quorvctl"), std::string::npos) << r.err;
    EXPECT_TRUE(Frames(sim_).empty());
}

// Many rows sit just past a limit: 256 for a byte, 2147483648 for a 32-bit integer, 33 for a node.
// SD with "12" fails because without a letter only the digits 0 and 1 are allowed. In the row with
// SD and BO/omni the first pair is valid, which again shows that everything is checked before the
// first frame.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrorTest,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"frob"},
                      std::vector<std::string>{"get"}, std::vector<std::string>{"get", "VX"},
                      std::vector<std::string>{"get", "HV"}, std::vector<std::string>{"get", "VE[1]"},
                      std::vector<std::string>{"set", "VE"}, std::vector<std::string>{"set", "VE", "fast"},
                      std::vector<std::string>{"set", "VE", "1,5"}, std::vector<std::string>{"set", "AD", "256"},
                      std::vector<std::string>{"set", "DI", "2147483648"}, std::vector<std::string>{"set", "RO", "2"},
                      std::vector<std::string>{"set", "BR", "3"}, std::vector<std::string>{"send", ""},
                      // pairs take FIRST,SECOND, each a byte; SD a number and one of L, H, F, R, or base-2
                      // digits
                      std::vector<std::string>{"set", "AI/omni", "3"}, std::vector<std::string>{"set", "AI/omni", "3,300"},
                      std::vector<std::string>{"set", "AI/omni", "x,1"}, std::vector<std::string>{"set", "AO/omni", "3,1,2"},
                      std::vector<std::string>{"set", "SD", "12"}, std::vector<std::string>{"set", "SD", "1LL"},
                      std::vector<std::string>{"set", "SD", "L"}, std::vector<std::string>{"set", "SD", "256L"},
                      std::vector<std::string>{"set", "SD", "1{"}, std::vector<std::string>{"set", "SD", "1X"},
                      std::vector<std::string>{"set", "SD", "1L", "BO/omni", "3,"},
                      std::vector<std::string>{"get", "AI/omni[1]"},
                      std::vector<std::string>{"move"}, std::vector<std::string>{"move", "--rel", "ten"},
                      std::vector<std::string>{"move", "--rel", "10", "--abs", "5"},
                      std::vector<std::string>{"move", "--rel"}, std::vector<std::string>{"home", "--condition", "X"},
                      std::vector<std::string>{"status", "--bogus"}, std::vector<std::string>{"status", "extra"},
                      std::vector<std::string>{"monitor", "--count", "0"},
                      std::vector<std::string>{"--node", "33", "status"},
                      std::vector<std::string>{"--sim", "status"}),  // --sim and --device
    [](const auto& row) { return Identifier(row.index, row.param); });

TEST(QuorvctlUsage, NoLineGivenIsAUsageError) {
    // Calls RunProcess itself because Run would supply the very option whose absence is tested.
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "status"});
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_NE(r.err.find("--device"), std::string::npos) << r.err;
}

struct HelpCase {
    std::vector<std::string> args;
    std::string shows;
};

void PrintTo(const HelpCase& row, std::ostream* os) { *os << ::testing::PrintToString(row.args); }

class HelpTest : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpTest, PrintsUsageAndSucceeds) {
    // No connection option is given: help and version must work without any line.
    std::vector<std::string> argv{QUORVCTL_PROGRAM};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find(GetParam().shows), std::string::npos) << r.out;
}

// The text "  monitor " with its spaces looks for the entry in the command list, not for the word
// somewhere in a sentence.
INSTANTIATE_TEST_SUITE_P(Pages, HelpTest,
                         ::testing::Values(HelpCase{{"--help"}, "Usage: quorvctl [CONNECTION] COMMAND"},
                                           HelpCase{{"help"}, "  monitor "},
                                           HelpCase{{"help", "move"}, "--rel D"},
                                           HelpCase{{"set", "--help"}, "set NAME VALUE"},
                                           HelpCase{{"help", "parameters"}, "ReadHomingVelocity"},
                                           HelpCase{{"help", "parameters"}, "AI/omni pair"},
                                           HelpCase{{"--version"}, "quorvctl "}),
                         [](const auto& row) { return Identifier(row.index, row.param.args); });

// ---- what each program says, first line first --------------------------------------------------

// A command line of quorvctl or quorv-sim (argv[0] names the program) with the exit status and
// the first lines of its output. A usage error (2) names what was wrong on its first line and
// points at the help on the second.
struct MessageCase {
    std::vector<std::string> args;
    int exit;
    std::string firstErr;  // the first line of stderr ("" for none)
    std::string firstOut;  // the first line of stdout ("" for none)
};

void PrintTo(const MessageCase& row, std::ostream* os) { *os << ::testing::PrintToString(row.args); }

class MessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageTest, ExitStatusAndFirstLines) {
    std::vector<std::string> argv = GetParam().args;
    // The rows hold only a short name; the built program's path takes its place here, and every
    // name other than "quorv-sim" means quorvctl. Only the copy is changed, since the check of the
    // "Try" line below needs the short name.
    argv.front() = argv.front() == "quorv-sim" ? QUORV_SIM_PROGRAM : QUORVCTL_PROGRAM;
    // A quorv-sim that wrongly accepted a faulty command line would start serving and not end by
    // itself, so these runs have a time limit.
    const ProcessResult r = RunProcess(argv, 10s);
    EXPECT_EQ(r.exitCode, GetParam().exit) << Describe(r);
    EXPECT_EQ(FirstLine(r.err), GetParam().firstErr) << Describe(r);
    EXPECT_EQ(FirstLine(r.out), GetParam().firstOut) << Describe(r);
    if (GetParam().exit == 2) {
        EXPECT_EQ(SecondLine(r.err).rfind("Try '" + GetParam().args.front() + " ", 0), 0u) << r.err;
    }
}

// Both refused rates quote this list. It stands ahead of the suite because objects at namespace
// scope are initialized in the order of their definition within a file.
const std::string kBauds = "(1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400)";

// Some rows also fix the order of checks. The rate 14400 with a device that does not exist must
// end with 2 and name the rate, where a failed open would end with 1. "--set 4:VE=1" stands before
// "--drives 3" and is still judged against three drives, so nodes are checked only after all
// options are read. QUORV_VERSION has to be a string literal, as it is joined to its neighbours at
// compile time.
INSTANTIATE_TEST_SUITE_P(
    Programs, MessageTest,
    ::testing::Values(
        // quorv-sim: help on stdout, and each mistake named
        MessageCase{{"quorv-sim", "--help"}, 0, "", "usage: quorv-sim [--drives N] [--no-checksum] [--echo] [--time-scale X] [--fault RULE]..."},
        MessageCase{{"quorv-sim", "-h"}, 0, "", "usage: quorv-sim [--drives N] [--no-checksum] [--echo] [--time-scale X] [--fault RULE]..."},
        // the project's version, in both programs (quorvctl also names the library's)
        MessageCase{{"quorv-sim", "--version"}, 0, "", "quorv-sim " QUORV_VERSION},
        MessageCase{{"quorvctl", "--version"}, 0, "", "quorvctl " QUORV_VERSION " (library " QUORV_VERSION ")"},
        MessageCase{{"quorv-sim", "--drives", "0"}, 2, "quorv-sim: --drives: 0 is out of range (1 to 32)", ""},
        MessageCase{{"quorv-sim", "--drives=33"}, 2, "quorv-sim: --drives: 33 is out of range (1 to 32)", ""},
        MessageCase{{"quorv-sim", "--drives", "two"}, 2, "quorv-sim: --drives: 'two' is not a whole number", ""},
        MessageCase{{"quorv-sim", "--drives"}, 2, "quorv-sim: --drives needs a value (N)", ""},
        MessageCase{{"quorv-sim", "--bogus"}, 2, "quorv-sim: unknown option '--bogus'", ""},
        MessageCase{{"quorv-sim", "-d"}, 2, "quorv-sim: unknown option '-d'", ""},
        MessageCase{{"quorv-sim", "3"}, 2, "quorv-sim: unexpected argument '3'", ""},
        MessageCase{{"quorv-sim", "--time-scale", "-1"}, 2, "quorv-sim: --time-scale: -1 is not above 0", ""},
        MessageCase{{"quorv-sim", "--time-scale", "nan"}, 2, "quorv-sim: --time-scale: 'nan' is not a number", ""},
        MessageCase{{"quorv-sim", "--no-checksum=yes"}, 2, "quorv-sim: --no-checksum takes no value", ""},
        MessageCase{{"quorv-sim", "--fault", "VE"}, 2, "quorv-sim: --fault 'VE': no ':' between command and fault", ""},
        MessageCase{{"quorv-sim", "--fault", "2/VE:busy"}, 2,
                    "quorv-sim: --fault '2/VE:busy': node 2 is not on a line of 1 drive", ""},
        MessageCase{{"quorv-sim", "--set", "VE=1"}, 2, "quorv-sim: --set 'VE=1' is not NODE:KEY=VALUE (as 1:VE=2.5)", ""},
        MessageCase{{"quorv-sim", "--set", "4:VE=1", "--drives", "3"}, 2,
                    "quorv-sim: --set: node 4 is not on a line of 3 drives", ""},
        MessageCase{{"quorv-sim", "--link", ""}, 2, "quorv-sim: --link needs a path", ""},
        MessageCase{{"quorv-sim", "--listen", "5000"}, 2,
                    "quorv-sim: --listen '5000' is not HOST:PORT (as 127.0.0.1:0 or [::1]:5000)", ""},
        // quorvctl: a rate outside the standard list is refused before anything is opened
        MessageCase{{"quorvctl", "--sim", "--baud", "12345", "get", "VE"}, 2,
                    "quorvctl: --baud: 12345 is no standard rate " + kBauds, ""},
        MessageCase{{"quorvctl", "--device", "/dev/quorv-no-such-device", "--baud", "14400", "get", "VE"}, 2,
                    "quorvctl: --baud: 14400 is no standard rate " + kBauds, ""},
        MessageCase{{"quorvctl", "--baud", "1200", "--sim", "get", "VE"}, 0, "", "VE=0.000"},
        // an option that took the command word as its value, a help topic misspelt
        MessageCase{{"quorvctl", "--device", "get", "VE"}, 2,
                    "quorvctl: unknown command 'VE' (--device took 'get' as its value)", ""},
        MessageCase{{"quorvctl", "--sim", "sett", "VE", "5"}, 2, "quorvctl: unknown command 'sett'; did you mean set?", ""},
        MessageCase{{"quorvctl", "--sim", "set", "VE", "1,5"}, 2,
                    "quorvctl: the value of VE: '1,5' is not a number; write 1.5 (a point before the decimals)", ""},
        MessageCase{{"quorvctl", "--sim", "set", "AC", "1,x"}, 2, "quorvctl: the value of AC: '1,x' is not a number", ""},
        MessageCase{{"quorvctl", "--devcie", "/dev/ttyUSB0", "get", "VE"}, 2,
                    "quorvctl: unknown option '--devcie'; did you mean --device?", ""},
        MessageCase{{"quorvctl", "--sim", "--rel", "10"}, 2,
                    "quorvctl: unknown option '--rel' (no command given whose option it could be)", ""},
        MessageCase{{"quorvctl", "--sim", "--node", "2", "get", "VE"}, 2,
                    "quorvctl: --node 2 is not on a simulated line of 1 drive(s); --sim=2 makes a line of 2", ""},
        MessageCase{{"quorvctl", "help", "parameter"}, 2,
                    "quorvctl: no help on 'parameter': give a command or 'parameters'; did you mean parameters?", ""},
        // a real prints in three decimals wherever it shows; a set on --sim says the line ends with the run
        MessageCase{{"quorvctl", "--sim", "set", "VE", "5"}, 0,
                    "quorvctl: note: --sim made a simulated line for this run only; it ends now, and the values "
                    "with it (quorv-sim --link PATH keeps a line running)",
                    "VE=5.000 written"},
        MessageCase{{"quorvctl", "--sim", "send", "VE5", "VE"}, 0, "", "%"},
        MessageCase{{"quorvctl", "--sim", "send", "AC2.5", "AC"}, 0, "", "%"},
        MessageCase{{"quorvctl", "--sim", "get", "AC"}, 0, "", "AC=0.000"},
        MessageCase{{"quorvctl", "--sim", "get", "IV0"}, 0, "", "IV0=0.000"},
        // usage errors that name what was meant
        MessageCase{{"quorvctl", "--sim", "move", "2000"}, 2,
                    "quorvctl: move takes the distance or the position as an option: --rel 2000 moves by 2000 "
                    "steps, --abs 2000 to the position 2000", ""},
        MessageCase{{"quorvctl", "--sim", "status", "extra"}, 2,
                    "quorvctl: status takes no arguments ('extra'), only its options --all, --channel1", ""},
        MessageCase{{"quorvctl", "--sim", "move", "--rel", "10", "--velocity", "5"}, 2,
                    "quorvctl: unknown option '--velocity'; did you mean --vel?", ""},
        MessageCase{{"quorvctl", "--sim", "home", "--acceleration", "5"}, 2,
                    "quorvctl: unknown option '--acceleration'; did you mean --accel?", ""},
        MessageCase{{"quorvctl", "--sim", "move", "--rel", "10", "--vle", "5"}, 2,
                    "quorvctl: unknown option '--vle'; did you mean --vel?", ""}),
    [](const auto& row) { return Identifier(row.index, row.param.args); });

TEST(QuorvctlSim, SendAndGetPrintARealAlike) {
    // Each run with --sim has a line of its own. The values written here are seen by the later
    // texts of the same run and are gone for the next process, which is why the get below reads
    // zeros.
    const ProcessResult send = RunProcess({QUORVCTL_PROGRAM, "--sim", "send", "VE12.5", "VE", "AC3", "AC"});
    ASSERT_EQ(send.exitCode, 0) << Describe(send);
    EXPECT_EQ(send.out, "%\nVE=12.500\n%\nAC=3.000\n");
    const ProcessResult get = RunProcess({QUORVCTL_PROGRAM, "--sim", "get", "VE", "AC"});
    ASSERT_EQ(get.exitCode, 0) << Describe(get);
    EXPECT_EQ(get.out, "VE=0.000\nAC=0.000\n");  // a fresh line: nothing written yet
}

// A drive that does not answer: the hint that fits the case. On a line of three drives, where
// node 2 is silent, a frame without address goes unanswered while node 1 answers with its
// address: the hint names --node 1. Node 2 itself gets the hint to scan and to a silent line.
struct SilenceCase {
    std::vector<std::string> args;
    std::string hint;  // the second line of stderr
};

void PrintTo(const SilenceCase& row, std::ostream* os) { *os << ::testing::PrintToString(row.args); }

class MultiDropTest : public QuorvctlTest, public ::testing::WithParamInterface<SilenceCase> {
protected:
    MultiDropTest() : QuorvctlTest(3) {}
};

TEST_P(MultiDropTest, NoResponseHintsAtWhatFitsTheLine) {
    // The part before "/" limits the rule to node 2 and "*" means any command. Nodes 1 and 3 go on
    // answering, so quorvctl can find out that node 1 is there and name it in the hint.
    sim_.AddFault("2/*:silent");
    const ProcessResult r = Run(GetParam().args);
    // Status 1, not 2: the command line was correct and the drive failed to answer.
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(FirstLine(r.err).find(" failed: error 102: Drive did not respond."), std::string::npos) << r.err;
    EXPECT_EQ(SecondLine(r.err), GetParam().hint) << r.err;
}

// Shared by three rows, among them the one with "--node 0", which must be treated like no node at
// all.
const std::string kNodeHint =
    "quorvctl: hint: without --node the command goes without address, which no drive of a line of several "
    "answers, and node 1 answers with its address: give --node 1 ('scan' lists the nodes that answer)";
// Begins in the middle of a sentence because two hints end with it, one for a silent node and one
// for a silent line. The "9600" is the rate in use when no --baud is given and the "30 ms" comes
// from Run's time-out, so a change there has to be made here too.
const std::string kSilentLine =
    "check the baud rate (--baud; 9600 now, it must be the drive's), the wiring (TX and RX crossed, RS-485 A and "
    "B, a common ground) and the drive's power; the execute time-out was 30 ms, and a drive or adapter that "
    "answers later needs a longer one (--timeout 200)";

INSTANTIATE_TEST_SUITE_P(
    Nodes, MultiDropTest,
    ::testing::Values(SilenceCase{{"get", "VE"}, kNodeHint}, SilenceCase{{"status"}, kNodeHint},
                      SilenceCase{{"--node", "0", "get", "VE"}, kNodeHint},
                      SilenceCase{{"--node", "2", "get", "VE"},
                                  "quorvctl: hint: node 2 did not answer ('scan' lists the nodes that answer); " +
                                      kSilentLine}),
    [](const auto& row) { return Identifier(row.index, row.param.args); });

// Node 2's late reply arrives during node 1's read, ahead of node 1's own: quorvctl sets it aside
// and prints node 1's value; --no-strict-addressing takes the first reply, as the library does
// by default.
struct ForeignReplyCase {
    // Placed between Run's connection options and "--node 1", where quorvctl still reads options
    // of the connection.
    std::vector<std::string> options;
    const char* printed;
};

void PrintTo(const ForeignReplyCase& row, std::ostream* os) {
    *os << ::testing::PrintToString(row.options);
}

class ForeignReplyTest : public QuorvctlTest,
                         public ::testing::WithParamInterface<ForeignReplyCase> {
protected:
    // Two drives are needed because the foreign reply carries the address of node 2.
    ForeignReplyTest() : QuorvctlTest(2) {}
};

TEST_P(ForeignReplyTest, AnotherNodesLateReplyIsNotTakenForTheNodeAsked) {
    // Set up as a struct and not as a rule text because what is sent consists of two complete
    // frames. When node 1 is asked for VE, the line delivers node 2's frame and then node 1's in
    // one piece. With strict addressing the first is skipped and 1.000 is printed; without it the
    // first one counts and 2.000 is printed.
    quorv::sim::Fault fault;
    fault.node = 1;
    fault.match = "VE";
    fault.kind = quorv::sim::FaultKind::Raw;
    fault.text = quorv::sim::MakeFrame("VE=2.000", sim_.AddressOf(2)) +
                 quorv::sim::MakeFrame("VE=1.000", sim_.AddressOf(1));
    sim_.AddFault(fault);
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"--node", "1", "get", "VE"});
    const ProcessResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, std::string(GetParam().printed) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Addressing, ForeignReplyTest,
                         ::testing::Values(ForeignReplyCase{{}, "VE=1.000"},
                                           ForeignReplyCase{{"--no-strict-addressing"},
                                                            "VE=2.000"}),
                         [](const auto& row) { return row.index == 0 ? "strict" : "not_strict"; });

// Drives that answer without their address: strict addressing sets every reply aside, and the
// hint names the option that takes them.
TEST(QuorvctlAddressing, RepliesWithoutAddressHintAtNoStrictAddressing) {
    quorv::sim::Options options;
    options.drives = 2;
    // The drives still act on an addressed command, but their replies do not begin with the
    // address, which strict addressing needs to accept them.
    options.echoAddress = false;
    Simulator sim(options);
    sim.SetValue(1, "VE", "1.000");
    // Kept apart from the command because its length is used again below to find the place between
    // the connection options and "get".
    const std::vector<std::string> line{
        QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--timeout", "30", "--node", "1"};
    std::vector<std::string> args = line;
    args.insert(args.end(), {"get", "VE"});
    const ProcessResult strict = RunProcess(args);
    EXPECT_EQ(strict.exitCode, 1) << Describe(strict);
    EXPECT_NE(FirstLine(strict.err).find("error 102: Drive did not respond."), std::string::npos)
        << strict.err;
    EXPECT_EQ(
        SecondLine(strict.err),
        "quorvctl: hint: a reply came that does not begin with node 1's address '1', and it was "
        "set aside as another node's; drives that answer without their address need "
        "--no-strict-addressing")
        << strict.err;
    // The prefix has seven elements, so the option goes in at index 7, directly before "get". The
    // rest of the command line stays the same, so the option alone accounts for the different
    // result.
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(line.size()), "--no-strict-addressing");
    const ProcessResult taken = RunProcess(args);
    EXPECT_EQ(taken.exitCode, 0) << Describe(taken);
    EXPECT_EQ(taken.out, "VE=1.000\n");
}

// A line of one drive that answers nothing: no node hint, but baud, wiring and time-out.
TEST_F(QuorvctlTest, ASilentLineHintsAtBaudWiringAndTimeout) {
    // Without a node before the command the rule covers the whole line. No address can be
    // recommended then, so the hint has to be about the line and not about --node.
    sim_.AddFault("*:silent");
    const ProcessResult r = Run({"get", "VE"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(SecondLine(r.err), "quorvctl: hint: no drive answered: " + kSilentLine) << r.err;
}

TEST_F(QuorvctlTest, SetOnANamedLineSaysNothingOfSimulatedLines) {
    // The counterpart to the note that a set on --sim prints: on a named line the values stay in
    // the drive, so stderr must be empty.
    const ProcessResult r = Run({"set", "VE", "5"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, "VE=5.000 written\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sim_.Value(1, "VE"), "5.000");
}

// ---- quorv-sim --link -------------------------------------------------------------------------

// A directory of its own per test, removed at the end.
std::string LinkTarget(const std::string& path) {
    // The overload with an error code does not throw. A path that is missing or is no symbolic
    // link gives "", so a comparison with a device path also proves that the link exists.
    std::error_code error;
    const auto target = std::filesystem::read_symlink(path, error);
    return error ? "" : target.string();
}

// What stands at the link's path before quorv-sim starts, and what quorv-sim does about it.
enum class Before { Nothing, LeftoverLink, File, LiveLink };

struct LinkCase {
    const char* name;
    Before before;
    int exit;                 // -1: serves (until SIGTERM, then 0)
    // Only the end is compared because the beginning is built from the temporary path, and the
    // text between can depend on the run.
    std::string firstErrEnd;  // how the first line of stderr ends, for a refusal
};

void PrintTo(const LinkCase& row, std::ostream* os) { *os << row.name; }

class LinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkTest, TakesOnlyAPathNoOtherSimulatorUses) {
    const LinkCase& row = GetParam();
    // Declared first and so destroyed last: the simulators declared below are gone before their
    // directory is.
    const TempDir dir;
    const std::string link = dir.Path() + "/line";
    // Only the LiveLink case starts this simulator; whether it holds a value later tells if there
    // is a first line to check.
    std::optional<Child> first;
    std::string firstDevice;
    // The leftover link points to a path that was never created, which is how a link looks once
    // its simulator has gone. The file holds a known text so that the end of the test can tell if
    // it was touched.
    switch (row.before) {
        case Before::Nothing: break;
        case Before::LeftoverLink: std::filesystem::create_symlink(dir.Path() + "/gone", link); break;
        case Before::File: std::ofstream(link) << "keep me\n"; break;
        case Before::LiveLink:
            first.emplace(std::vector<std::string>{QUORV_SIM_PROGRAM, "--link", link});
            // Waiting for the printed device makes sure that the first simulator has its link in
            // place before the second one looks at the path.
            firstDevice = first->ReadLine(5s);
            ASSERT_EQ(LinkTarget(link), firstDevice);
            break;
    }

    Child sim({QUORV_SIM_PROGRAM, "--link", link});
    // A refusal must end by itself and print no device, since a script reading stdout would take
    // any line there for the line's path.
    if (row.exit >= 0) {
        const ProcessResult r = sim.Wait(10s);
        EXPECT_EQ(r.exitCode, row.exit) << Describe(r);
        EXPECT_EQ(r.out, "");
        const std::string line = FirstLine(r.err);
        EXPECT_EQ(line.rfind("quorv-sim: --link " + link + ": ", 0), 0u) << r.err;
        EXPECT_TRUE(line.ends_with(row.firstErrEnd)) << r.err;
    } else {
        const std::string device = sim.ReadLine(5s);
        EXPECT_EQ(LinkTarget(link), device);
        // Goes through the link and not through the printed device, so it shows that the link can
        // be used and not only that it has the right target.
        const ProcessResult get = RunProcess({QUORVCTL_PROGRAM, "--device", link, "get", "VE"});
        EXPECT_EQ(get.exitCode, 0) << Describe(get);
        sim.Signal(SIGTERM);
        EXPECT_EQ(sim.Wait(5s).exitCode, 0);
        // is_symlink looks at the link itself. A test with exists would follow it, and a link left
        // behind to a closed pty would look as if it had been removed.
        EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link outlived its simulator";
    }

    // What was there before is there still.
    if (row.before == Before::File) {
        std::ifstream in(link);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "keep me");
    }
    // The refused simulator must neither take over the link nor remove it when it ends. Its target
    // is compared and a value is read through it before the first simulator is stopped; only then
    // does the link have to go.
    if (first) {
        EXPECT_EQ(LinkTarget(link), firstDevice);
        const ProcessResult get = RunProcess({QUORVCTL_PROGRAM, "--device", link, "get", "VE"});
        EXPECT_EQ(get.exitCode, 0) << "the first simulator lost its line\\n" << Describe(get);
        first->Signal(SIGTERM);
        EXPECT_EQ(first->Wait(5s).exitCode, 0);
        EXPECT_FALSE(std::filesystem::is_symlink(link));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LinkTest,
    ::testing::Values(LinkCase{"free", Before::Nothing, -1, ""},
                      LinkCase{"leftover_of_a_killed_simulator", Before::LeftoverLink, -1, ""},
                      LinkCase{"a_file", Before::File, 1,
                               "the path exists and is no symbolic link; quorv-sim only replaces a link left "
                               "behind by a simulator"},
                      LinkCase{"the_link_of_a_running_simulator", Before::LiveLink, 1,
                               "(another quorv-sim serving it?); stop that one or choose another path"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(QuorvSimLink, ALinkThatNoLongerLeadsToItsPtyIsLeftAlone) {
    const TempDir dir;
    const std::string link = dir.Path() + "/line";
    Child sim({QUORV_SIM_PROGRAM, "--link", link});
    ASSERT_EQ(sim.ReadLine(5s).rfind("/dev/", 0), 0u);
    // Someone else points the path elsewhere meanwhile.
    std::filesystem::remove(link);
    // From here on the path is no longer this simulator's. When it ends it has to compare the
    // link's target with its own pty, as removing the path by name alone would delete another's
    // link.
    std::filesystem::create_symlink("/dev/null", link);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(5s).exitCode, 0);
    EXPECT_EQ(LinkTarget(link), "/dev/null");
}

// The link of a simulator that has ended leads nowhere: quorvctl says so.
TEST(QuorvSimLink, ALinkLeftByAnEndedSimulatorIsNamedAsSuch) {
    const TempDir dir;
    const std::string link = dir.Path() + "/line";
    std::filesystem::create_symlink(dir.Path() + "/pts-gone", link);
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", link, "get", "VE"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    // The newlines at both ends require the hint to be a complete line of its own after the error.
    // It names the link and its target, because the user typed only the link.
    EXPECT_NE(r.err.find("\nquorvctl: hint: " + link + " links to " + dir.Path() +
                         "/pts-gone, which is gone (a quorv-sim that has ended?)\n"),
              std::string::npos)
        << r.err;
}

// A starting value reads back as a write of it would: a real in the drive's three decimals.
TEST(QuorvSimSettings, StartingValuesReadBackInTheDrivesForm) {
    // Only reals are brought into the drive's form: 2.5 reads back as 2.500 and HV2=1 as 1.000,
    // while the integer DI keeps its text "007". The values for node 1 and node 2 are read
    // separately to show that each setting reached its own drive.
    Child sim({QUORV_SIM_PROGRAM, "--drives", "2", "--set", "1:VE=2.5", "--set", "2:HV2=1", "--set", "1:DI=007"});
    const std::string device = sim.ReadLine(5s);
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;
    const ProcessResult one = RunProcess({QUORVCTL_PROGRAM, "--device", device, "--node", "1", "send", "VE", "DI"});
    EXPECT_EQ(one.out, "VE=2.500\nDI=007\n") << Describe(one);
    const ProcessResult two = RunProcess({QUORVCTL_PROGRAM, "--device", device, "--node", "2", "send", "HV2"});
    EXPECT_EQ(two.out, "HV2=1.000\n") << Describe(two);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(5s).exitCode, 0);
}

// Control lines on stdin: a mistake is named and the line keeps serving.
TEST(QuorvSimControl, AMistakenControlLineIsNamedAndTheLineServesOn) {
    const TempDir dir;
    {
        // The stream lives in a block of its own, so the file is closed and fully written before
        // the simulator reads it.
        std::ofstream lines(dir.Path() + "/control");
        lines << "fualt VE:busy\nset 1 VE\nalarm 1 zz\nset 2 VE 1\nfault VE\nset 1 VE 2.5\nquit\n";
    }
    // The shell is there only to redirect stdin, and with exec the simulator takes its place, so
    // the exit status is the simulator's own.
    const ProcessResult r = RunProcess(
        {"/bin/sh", "-c", std::string("exec ") + QUORV_SIM_PROGRAM + " --stdin-control < " + dir.Path() + "/control"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    // Seven control lines, five messages: "set 1 VE 2.5" is accepted without a word and "quit"
    // ends the run with status 0. As the whole of stderr is compared, each mistake must be named
    // once, in the order of the input.
    EXPECT_EQ(r.err,
              "quorv-sim: unknown control 'fualt' (fault RULE, clear-faults, power-cycle NODE, set NODE KEY VALUE, "
              "alarm NODE HEX, silent NODE MS, unplug, replug, stop-listening, start-listening, frames, frame-times, "
              "quit)\n"
              "quorv-sim: set takes NODE KEY VALUE (as set 1 VE 2.5)\n"
              "quorv-sim: alarm takes NODE HEX (as alarm 1 0008)\n"
              "quorv-sim: '2' is no node of this line (1 to 1)\n"
              "quorv-sim: fault 'VE': no ':' between command and fault\n");
}

TEST(QuorvSimLink, HangupEndsTheSimulatorAndRemovesItsLink) {
    const TempDir dir;
    const std::string link = dir.Path() + "/line";
    Child sim({QUORV_SIM_PROGRAM, "--link", link});
    ASSERT_EQ(sim.ReadLine(5s).rfind("/dev/", 0), 0u);
    // Left to its default action, SIGHUP would end the process without any cleanup. Status 0 and
    // the missing link together show that the simulator handles it as a normal end.
    sim.Signal(SIGHUP);  // the terminal it ran in closed
    EXPECT_EQ(sim.Wait(5s).exitCode, 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

// ---- failures of the drive or the library -----------------------------------------------------

struct FailureCase {
    const char* fault;  // simulator fault rule
    std::vector<std::string> args;
    // Searched for as a part of stderr, so a row may stop early, as the one for error 104 does.
    std::string report;  // what stderr must hold: the call, the library's code and message
};

void PrintTo(const FailureCase& row, std::ostream* os) {
    *os << row.fault << " ";
    *os << ::testing::PrintToString(row.args);
}

class FailureTest : public QuorvctlTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ExitsWithStatus1AndPrintsTheLibraryError) {
    // The rule stays for the whole run, so asking again cannot turn the failure into a success.
    sim_.AddFault(GetParam().fault);
    const ProcessResult r = Run(GetParam().args);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find(GetParam().report), std::string::npos) << r.err;
}

// A refusal by the drive keeps its number, so "reject=5" is reported as error 5, while busy,
// silence and a bad checksum become the library's own 112, 102 and 104. The command shown is the
// text that was sent: the value 3 for VE appears as "VE3.000".
INSTANTIATE_TEST_SUITE_P(
    Faults, FailureTest,
    ::testing::Values(
        FailureCase{"VE:reject=5", {"get", "VE"}, "get: ReadVelocity failed: error 5: Parameter out of range. [command \"VE\"]"},
        FailureCase{"VE:busy", {"set", "VE", "3"}, "WriteVelocity failed: error 112: Drive is busy. [command \"VE3.000\"]"},
        FailureCase{"*:silent", {"status"}, "ReadStatusCode failed: error 102: Drive did not respond. [command \"SC\"]"},
        FailureCase{"XY:reject=3", {"send", "XY1"}, "ExecuteQuorvCommand(\"XY1\") failed: error 3: Too few parameters."},
        FailureCase{"*:badsum", {"get", "DI"}, "ReadDistanceOrPosition failed: error 104"},
        FailureCase{"IP:silent", {"monitor", "--count", "1"}, "ReadImmediatePosition failed: error 102"}),
    [](const auto& row) { return Identifier(row.index, {row.param.fault, row.param.args.front()}); });

TEST(QuorvctlFailure, MissingDeviceFailsToOpen) {
    // The arguments are valid, so this is a failure with status 1 and not a usage error. The
    // message also shows the rate used when none is given, 9600.
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", "/dev/quorv-no-such-device", "get", "VE"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("Open(/dev/quorv-no-such-device, 9600) failed: error 100: Fail to open serial port."),
              std::string::npos)
        << r.err;
}

// ---- scan -------------------------------------------------------------------------------------

// Against the quorv-sim program, as a user would run the two side by side.
TEST(QuorvctlScan, FindsTheNodesOfAQuorvSimLine) {
    Child sim({QUORV_SIM_PROGRAM, "--drives", "3"});
    // The simulator prints the path of its line when it is ready, so reading it gives the address
    // and also waits for the start.
    const std::string device = sim.ReadLine(5s);
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << "quorv-sim printed '" << device << "'";

    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", device, "--timeout", "20", "scan"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // A row holds the node number and the character that addresses it. The check below for node 4,
    // the first one past the line, catches a scan that lists nodes which did not answer.
    for (const char* node : {"   1  '1'", "   2  '2'", "   3  '3'"}) {
        EXPECT_NE(r.out.find(node), std::string::npos) << node << " missing in\n" << r.out;
    }
    EXPECT_EQ(r.out.find("   4  '4'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 nodes answered"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1.07M"), std::string::npos) << "revision missing in\n" << r.out;
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(5s).exitCode, 0);
}

TEST(QuorvctlScan, ALineWhereNoNodeAnswersIsAFailure) {
    quorv::sim::Options options;
    options.drives = 2;
    Simulator sim(options);
    sim.AddFault("*:silent");
    // All 32 nodes stay silent, so the scan has to wait out a time-out for each; at 10 ms this
    // comes to about a third of a second.
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--timeout", "10", "scan"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("scan: no node from 1 to 32 answered"), std::string::npos) << r.err;
    EXPECT_EQ(sim.ReceivedFrames().size(), 32u);  // MN to each node once
}

// ---- a line behind a TCP port ------------------------------------------------------------------

// quorv-sim --listen serves the line on a raw TCP port; every command reaches it through
// --device socket://..., one client after the other.
TEST(QuorvctlNetwork, EveryCommandWorksOnASocketPort) {
    // Port 0 lets the system choose a free port, so the tests cannot collide with a service
    // already running. The real port is known only from the line the simulator prints.
    Child sim({QUORV_SIM_PROGRAM, "--listen", "127.0.0.1:0", "--time-scale", "20"});
    const std::string device = sim.ReadLine(5s);
    ASSERT_EQ(device.rfind("socket://127.0.0.1:", 0), 0u) << "quorv-sim printed '" << device << "'";
    const std::vector<std::vector<std::string>> commands = {
        {"set", "VE", "2.5"},
        {"get", "VE"},
        {"send", "AC25", "AC"},
        {"move", "--rel", "4000", "--vel", "5"},
        {"home"},
        {"status"},
        {"scan"},
        {"monitor", "--count", "1"},
    };
    // Every command is a new process and so a new connection, but the drive stays the same. The
    // order matters: "get" expects the 2.5 that "set" wrote over the connection before it.
    for (const auto& command : commands) {
        std::vector<std::string> argv = {QUORVCTL_PROGRAM, "--device", device, "--node", "1",
                                         "--timeout", "30"};
        // Elements 3 and 4 are "--node" and "1", after the program, "--device" and its value. The
        // scan asks every node itself, so it is run without them.
        if (command.front() == "scan") argv.erase(argv.begin() + 3, argv.begin() + 5);
        argv.insert(argv.end(), command.begin(), command.end());
        const ProcessResult r = RunProcess(argv);
        EXPECT_EQ(r.exitCode, 0) << command.front() << ": " << Describe(r);
        if (command.front() == "get") {
            EXPECT_NE(r.out.find("VE=2.500\n"), std::string::npos) << r.out;
        }
        if (command.front() == "send") {
            EXPECT_NE(r.out.find("AC=25.000\n"), std::string::npos) << r.out;
        }
    }
    // One client at a time: a second one is turned away while the first is connected.
    Child first({QUORVCTL_PROGRAM, "--device", device, "--node", "1", "monitor", "--count", "100000",
                 "--interval", "50"});
    // The first line printed proves that the first client is connected before the second one
    // tries. With 100000 readings at 50 ms it would run for over an hour, so it surely still holds
    // the port then.
    ASSERT_FALSE(first.ReadLine(5s).empty()) << "the first client did not start monitoring";
    const ProcessResult second = RunProcess({QUORVCTL_PROGRAM, "--device", device, "get", "VE"});
    // A client that is turned away sees this as a port that cannot be opened, error 100, and ends
    // with status 1 instead of waiting for its turn.
    EXPECT_EQ(second.exitCode, 1) << Describe(second);
    EXPECT_NE(second.err.find("error 100"), std::string::npos) << second.err;
    first.Signal(SIGINT);
    (void)first.Wait(5s);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(5s).exitCode, 0);
}

// ---- the simulator inside the tool -----------------------------------------------------------

TEST(QuorvctlSim, ScanOfASimulatedLine) {
    // The number after "--sim=" is the count of drives on the line that the tool makes for itself,
    // so no second program is needed.
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--sim=2", "--timeout", "60", "scan"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("2 nodes answered"), std::string::npos) << r.out;
}

// The demo's last line names the tool as the user can run it: its full path while the PATH does
// not lead to it (as after a build), its name when it does.
TEST(QuorvctlSim, DemoEndsWithCommandsThatRunAsPrinted) {
    // Made absolute and free of symbolic links, since the full path is compared with the one the
    // demo prints.
    const std::string program = std::filesystem::canonical(QUORVCTL_PROGRAM).string();
    const std::string directory = std::filesystem::path(program).parent_path().string();
    // Both elements must have the same type for the list, so the literals are made std::string:
    // the first pair has a PATH without the tool and expects the full path, the second adds its
    // directory and expects the bare name.
    for (const auto& [path, shown] : {std::pair{std::string("/usr/bin:/bin"), program},
                                      std::pair{"/usr/bin:" + directory, std::string("quorvctl")}}) {
        const ProcessResult r = RunProcess({program, "demo"}, 30s, {"PATH=" + path});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        const std::string tried = "Try: " + shown + " --sim move --rel 20000 --vel 5, " + shown + " help\n";
        EXPECT_NE(r.out.find(tried), std::string::npos) << "PATH=" << path << "\n" << r.out;
    }
}

TEST(QuorvctlSim, DemoRunsTheTourAndSucceeds) {
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "demo"}, 30s);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    for (const char* step : {"DriveEnable", "SetP2PProfile", "VE=2.000  AC=50.000  DE=50.000", "stopped at 40000",
                             "IsInAlarmOverTemp",
                             "WriteAlarmReset", "Demo finished"}) {
        EXPECT_NE(r.out.find(step), std::string::npos) << step << " missing in\n" << r.out;
    }
    // After the reset the last status shows no alarm.
    EXPECT_NE(r.out.rfind("(no alarm)"), std::string::npos);
    // "(no alarm)" may also be printed before the alarm is raised, so its presence alone proves
    // nothing; its last appearance has to come after the last "IsInAlarmOverTemp". The check for
    // npos above is needed because npos is the largest value and would pass this comparison.
    EXPECT_GT(r.out.rfind("(no alarm)"), r.out.rfind("IsInAlarmOverTemp"));
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << "terminal codes on a pipe";
}

}  // namespace
