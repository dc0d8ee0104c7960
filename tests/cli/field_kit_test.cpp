// The field kit as users run it: quorvctl --record writes the line's traffic, quorv-sim --replay
// answers from a recording, and quorvctl check qualifies a line, all as processes against
// simulated lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "quorv/sim.h"

namespace {

using namespace quorv::testing;
using namespace std::chrono_literals;
using quorv::sim::Simulator;

// Binary mode gives the text byte for byte, so the offsets and sizes the tests work out from it
// are also those of the file. A file that cannot be opened gives an empty string, not an error,
// and shows up as a failed comparison in the caller.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// quorvctl's output with the elapsed times taken out ("after 0.4 s"), which a replay does not
// reproduce to the tenth of a second.
std::string WithoutTimes(const std::string& text) {
    // The pattern takes "after 0.4 s" as well as "after 12 ms": digits and dots, an optional
    // space, an optional m, then s. Both texts of a comparison have to pass through here, or the
    // placeholder stands against a real time.
    return std::regex_replace(text, std::regex("after [0-9.]+ ?m?s"), "after (time)");
}

// A quorv-sim program serving a line; its first line is the device path.
struct SimProgram {
    // The program is started in the initializer list and the body then waits up to 10 s for its
    // first line, so a test has the device path as soon as the object exists. Several tests assert
    // that path is not empty before they hand it to quorvctl.
    explicit SimProgram(std::vector<std::string> args) : child(Prepend(std::move(args))) {
        path = child.ReadLine(10s);
    }
    // Static because it runs while child is still being initialized. The program has to be the
    // first element, as RunProcess and Child take the program and its arguments in one vector.
    static std::vector<std::string> Prepend(std::vector<std::string> args) {
        args.insert(args.begin(), QUORV_SIM_PROGRAM);
        return args;
    }
    // Call it after the last quorvctl run against this line: it ends the simulator, and the result
    // holds the error output with the summary of the replay that the tests search. A simulator
    // that is expected to end by itself is waited for through child instead.
    ProcessResult Stop() {
        child.Signal(SIGTERM);
        return child.Wait(10s);
    }
    Child child;
    std::string path;
};

// ---- Recording --------------------------------------------------------------------------------

TEST(Recording, WritesHeaderEventsWithCallsAndEndLine) {
    Simulator sim;
    TempDir dir;
    const std::string file = dir.Path() + "/get.jsonl";
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--node", "1", "--record",
                                        file, "set", "VE", "2.5"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::vector<std::string> lines = Lines(ReadFile(file));
    // The header, the frame sent, the reply received and the end line. More lines would mean that
    // the one set command had caused more traffic than its frame and reply.
    ASSERT_EQ(lines.size(), 4u) << ReadFile(file);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\{"quorv_recording":1,"started":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z","tool":"quorvctl [^"]+","argv":\[.*"--record",.*"set","VE","2.5"\]\})")))
        << lines[0];
    // The frame 1VE2.500{ + checksum + CR, the checksum byte as \u00XX when unprintable.
    const std::string frame = quorv::sim::MakeFrame("VE2.500", '1');
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\{"t_us":[0-9]+,"port":1,"device":")" + sim.DevicePath() +
                                                      R"(","dir":"sent","bytes":"1VE2\.500\{.{1,6}\\r","call":"WriteVelocity"\})")))
        << lines[1];
    // The reply carries the same call name as the frame it answers, so both lines of an exchange
    // can be traced to one library call.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\{"t_us":[0-9]+,"port":1,"device":"[^"]+","dir":"received","bytes":"1%\{.{1,6}\\r","call":"WriteVelocity"\})")))
        << lines[2];
    // The events are the frames in both directions, here one sent and one received; the header and
    // the end line are not counted.
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(\{"t_us":[0-9]+,"end":"complete","events":2\})"))) << lines[3];
}

// One place where a recording cannot be written. The reason is the system's own error text, which
// quorvctl has to pass on to the user.
struct RefusedPlace {
    const char* name;
    std::string path;  // relative paths are in a read-only directory of the test
    const char* reason;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const RefusedPlace& p, std::ostream* os) { *os << p.name; }

class RecordingRefused : public ::testing::TestWithParam<RefusedPlace> {};

TEST_P(RecordingRefused, AtStartWithTheReasonAndBeforeAnyFrame) {
    const RefusedPlace& place = GetParam();
    TempDir dir;
    std::string path = place.path;
    // The path must not be empty, as front() needs a character. An absolute path is used as it
    // stands; a relative one such as traffic.jsonl becomes <dir>/read-only/traffic.jsonl.
    if (path.front() != '/') {
        const std::string readOnly = dir.Path() + "/read-only";
        std::filesystem::create_directory(readOnly);
        ::chmod(readOnly.c_str(), 0555);
        path = readOnly + "/" + path;
        // Root may write despite the mode bits, so the refusal could not be provoked and the row
        // is skipped rather than failed. The rows with absolute paths do not come through here.
        if (::access(readOnly.c_str(), W_OK) == 0) GTEST_SKIP() << "this user writes into a directory of mode 0555 (root)";
    }
    Simulator sim;
    // The line is a working one, so the recording is the sole reason to fail, and a frame sent too
    // early would be seen by the simulator in the last check.
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--record", path, "get", "VE"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--record " + path + ": cannot"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(place.reason), std::string::npos) << r.err;
    EXPECT_TRUE(sim.ReceivedFrames().empty()) << "nothing reaches the drive";
}

// /dev/full can be opened but fails on writing, so that row covers an error that shows up after a
// successful open, while the missing directory fails in the open itself. The lambda turns the
// row's name into the end of the test name, so names have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Places, RecordingRefused,
    ::testing::Values(RefusedPlace{"ReadOnlyDirectory", "traffic.jsonl", "Permission denied"},
                      RefusedPlace{"ReadOnlyFileSystemPlace", "/sys/quorv-traffic.jsonl", "Permission denied"},
                      RefusedPlace{"FullDisk", "/dev/full", "No space left on device"},
                      RefusedPlace{"MissingDirectory", "/nonexistent-quorv/traffic.jsonl", "No such file or directory"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Recording, AWriteThatFailsLaterStopsTheRecordingWithAWarningAndTheCommandGoesOn) {
    Simulator sim;
    TempDir dir;
    const std::string file = dir.Path() + "/limited.jsonl";
    // A file-size limit of 1 KiB: the header fits, the traffic of 20 commands does not.
    std::vector<std::string> args{"/bin/sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\"", QUORVCTL_PROGRAM,
                                  "--device", sim.DevicePath(), "--record", file, "send"};
    // The shell takes the first word after its script as $0 and the rest as "$@", so quorvctl is
    // $0 and these commands, VE0 to VE19, reach it as separate words. The exec keeps the limit and
    // leaves no shell between the test and the exit status of quorvctl.
    for (int i = 0; i < 20; ++i) args.push_back("VE" + std::to_string(i));
    const ProcessResult r = RunProcess(args);
    // A write past a file-size limit raises SIGXFSZ, which by default ends the process. The error
    // "File too large" is returned to the program only if that signal is ignored, blocked or
    // caught, so this status and the warning below depend on that.
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(Lines(r.out).size(), 20u) << "every command sent and answered";
    EXPECT_NE(r.err.find("warning: recording to " + file + " stopped: File too large"), std::string::npos) << r.err;
    // One line in all: the warning is not repeated for the frames that follow the failed write.
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    const std::string text = ReadFile(file);
    EXPECT_LE(text.size(), 1024u);
    // rfind with position 0 tests for a prefix. The start of the file is still a header after the
    // failed write.
    EXPECT_EQ(text.rfind("{\"quorv_recording\":1", 0), 0u);
}

// ---- Replay -----------------------------------------------------------------------------------

struct Session {
    // One quorvctl command to record and replay; the words hold the command and its arguments,
    // without the options for device, node and recording that the test puts in front.
    const char* name;
    std::vector<std::string> command;
};

void PrintTo(const Session& s, std::ostream* os) { *os << s.name; }

class ReplayOfARecordedSession : public ::testing::TestWithParam<Session> {};

TEST_P(ReplayOfARecordedSession, ReproducesTheSameOutput) {
    const Session& session = GetParam();
    TempDir dir;
    const std::string file = dir.Path() + "/session.jsonl";
    // Declared outside the block because the recording simulator ends with it. When the replay
    // starts, that drive is gone and cannot be the source of an answer.
    std::string recorded;
    {
        quorv::sim::Options options;
        options.timeScale = 10;  // the move takes a fraction of a second
        Simulator sim(options);
        std::vector<std::string> args{QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--node", "1", "--record", file};
        args.insert(args.end(), session.command.begin(), session.command.end());
        const ProcessResult r = RunProcess(args);
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        recorded = r.out;
    }
    // The empty string stands for no option at all. It must not be passed on as an argument, hence
    // the test of its first character both for the trace and for the option. Each pace gets a new
    // simulator program, so the second replay starts at the beginning of the file again.
    for (const char* pace : {"--fast", ""}) {
        SCOPED_TRACE(*pace != '\0' ? "replayed at once" : "replayed with the recorded delays");
        std::vector<std::string> simArgs{"--replay", file};
        if (*pace != '\0') simArgs.push_back(pace);
        SimProgram replay(simArgs);
        ASSERT_FALSE(replay.path.empty());
        std::vector<std::string> args{QUORVCTL_PROGRAM, "--device", replay.path, "--node", "1"};
        args.insert(args.end(), session.command.begin(), session.command.end());
        const ProcessResult r = RunProcess(args);
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_EQ(WithoutTimes(r.out), WithoutTimes(recorded));
        const ProcessResult ended = replay.Stop();
        EXPECT_EQ(ended.exitCode, 0) << Describe(ended);
        EXPECT_EQ(ended.err.find("does not match"), std::string::npos) << ended.err;
        // The \1 demands the same number on both sides, as in "4 of 4", without fixing how many
        // frames a session takes; a move may poll a varying number of times. A summary such as "3
        // of 4" does not match.
        EXPECT_TRUE(std::regex_search(ended.err, std::regex(R"(replay: ([0-9]+) of \1 recorded frames matched)"))) << ended.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, ReplayOfARecordedSession,
    ::testing::Values(Session{"ParameterChange", {"set", "VE", "2.5", "AC", "100"}},
                      Session{"Move", {"move", "--rel", "4000", "--vel", "5"}}),
    [](const auto& row) { return std::string(row.param.name); });

class ReplayMismatch : public ::testing::Test {
protected:
    // Records two exchanges for node 1, VE and then AC, which the tests replay against other
    // commands. The simulator ends with this function, and a failed assertion here keeps the test
    // body from running on a bad recording.
    void SetUp() override {
        Simulator sim;
        const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--node", "1", "--record",
                                            file_, "get", "VE", "AC"});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
    }
    TempDir dir_;
    // Built from dir_, so dir_ has to be declared before it: members are initialized in the order
    // of their declaration.
    std::string file_ = dir_.Path() + "/get.jsonl";
};

TEST_F(ReplayMismatch, IsReportedWithBothTextsAndTheModelAnswers) {
    SimProgram replay({"--replay", file_, "--fast"});
    // DE where the recording has AC: reported, answered from the model (a DE never written is 0).
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", replay.path, "--node", "1", "get", "VE", "DE"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, "VE=0.000\nDE=0.000\n");
    const ProcessResult ended = replay.Stop();
    EXPECT_EQ(ended.exitCode, 0) << Describe(ended);
    // The quoted frames are compared up to the brace, which leaves their checksum bytes out of the
    // test.
    EXPECT_NE(ended.err.find("node 1: the frame \"1DE{"), std::string::npos) << ended.err;
    EXPECT_NE(ended.err.find("does not match the recorded \"1AC{"), std::string::npos) << ended.err;
    EXPECT_NE(ended.err.find("the model answers"), std::string::npos) << ended.err;
    // VE meets the first recorded frame and matches; DE meets the second, AC, and does not. So 1
    // of 2 matched with 1 mismatch, and without --strict the simulator still ends with status 0.
    EXPECT_NE(ended.err.find("replay: 1 of 2 recorded frames matched, 1 mismatch"), std::string::npos) << ended.err;
}

TEST_F(ReplayMismatch, StrictStopsTheSimulatorAtTheFirstMismatch) {
    // DE is the first frame sent, so it meets the recorded VE, not AC as in the test above. The
    // short --timeout keeps quorvctl from waiting long for a reply that does not come.
    SimProgram replay({"--replay", file_, "--fast", "--strict"});
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", replay.path, "--node", "1", "--timeout", "50",
                                        "get", "DE"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);  // no answer, or the line gone with the simulator
    EXPECT_EQ(r.out, "");
    // Waits without a signal, unlike Stop(): a SIGTERM would hide whether --strict had ended the
    // program. If it went on serving, the wait would run out and timedOut would be set.
    const ProcessResult ended = replay.child.Wait(10s);              // it ends by itself
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitCode, 1) << Describe(ended);
    EXPECT_NE(ended.err.find("does not match the recorded \"1VE{"), std::string::npos) << ended.err;
    EXPECT_NE(ended.err.find("stopping (--strict)"), std::string::npos) << ended.err;
}

TEST(Replay, RefusesAFileThatIsNoRecording) {
    TempDir dir;
    const std::string file = dir.Path() + "/not.jsonl";
    // A well-formed event line, but with no header before it, which is what makes a file a
    // recording. The temporary stream is closed at the end of the statement, so the text is on
    // disk before the simulator starts.
    std::ofstream(file) << "{\"t_us\":1,\"port\":1,\"dir\":\"sent\",\"bytes\":\"VE\\r\"}\n";
    const ProcessResult r = RunProcess({QUORV_SIM_PROGRAM, "--replay", file});
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_NE(r.err.find("not a recording"), std::string::npos) << r.err;
    std::ofstream(file) << "{\"quorv_recording\":1}\n{\"t_us\":1,\"port\":1,\"dir\":\"sent\",\"bytes\":\"\\u0100\"}\n";
    const ProcessResult bad = RunProcess({QUORV_SIM_PROGRAM, "--replay", file});
    EXPECT_EQ(bad.exitCode, 2) << Describe(bad);
    EXPECT_NE(bad.err.find("line 2:"), std::string::npos) << bad.err;
}

// A recording whose last line was cut short (the disk filled up while quorvctl wrote it) is
// replayed up to the cut, with a warning that names the line; a line damaged anywhere else is
// still refused.
TEST(Replay, ARecordingCutShortAtItsLastLineIsReplayedUpToTheCut) {
    TempDir dir;
    const std::string file = dir.Path() + "/cut.jsonl";
    {
        Simulator sim;
        sim.SetValue(1, "VE", "7.250");  // a value the replay's model does not have
        const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", sim.DevicePath(),
                                            "--node", "1", "--record", file, "get", "VE", "AC"});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
    }
    const std::string whole = ReadFile(file);
    // Lines: the header, VE sent and received, AC sent and received, the end line.
    std::vector<std::size_t> starts{0};
    // Collects the offset at which each line begins, so starts[i] belongs to line i + 1. The
    // newline at the very end adds the length of the file as a last entry, which is why six lines
    // give seven entries.
    for (std::size_t at = whole.find('\n'); at != std::string::npos;
         at = whole.find('\n', at + 1)) {
        starts.push_back(at + 1);
    }
    ASSERT_EQ(starts.size(), 7u) << whole;
    const std::size_t intoLine5 = starts[4] + (starts[5] - starts[4]) / 2;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, intoLine5);

    SimProgram replay({"--replay", file, "--fast"});
    const ProcessResult r =
        RunProcess({QUORVCTL_PROGRAM, "--device", replay.path, "--node", "1", "get", "VE"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    // 7.250 can come only from the recording, so this shows that the frames before the cut are
    // replayed rather than answered by the model.
    EXPECT_EQ(r.out, "VE=7.250\n");
    const ProcessResult ended = replay.Stop();
    EXPECT_EQ(ended.exitCode, 0) << Describe(ended);
    EXPECT_NE(ended.err.find("quorv-sim: warning: --replay " + file + ": line 5 is cut short"),
              std::string::npos)
        << ended.err;
    EXPECT_NE(ended.err.find("replay: 1 of 1 recorded frames matched"), std::string::npos)
        << ended.err;

    // The same cut with the rest of the file after it: damage, not an end cut short.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << whole.substr(0, intoLine5) + "\n" + whole.substr(starts[5]);
    const ProcessResult damaged = RunProcess({QUORV_SIM_PROGRAM, "--replay", file});
    EXPECT_EQ(damaged.exitCode, 2) << Describe(damaged);
    EXPECT_NE(damaged.err.find(file + ": line 5:"), std::string::npos) << damaged.err;
}

// ---- Recordings of several runs -------------------------------------------------------------------

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search goes on one character after each hit, so overlapping hits would be counted too.
    // The markers the tests look for cannot overlap themselves.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Recording, AnExistingFileIsNeverOverwrittenUnlessAsked) {
    Simulator sim;
    TempDir dir;
    const std::string file = dir.Path() + "/run.jsonl";
    // The extra words may begin with an option for the recording, as in --overwrite get AC, since
    // they follow directly after the file name.
    const auto record = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--node", "1", "--record", file};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProcess(args);
    };
    ASSERT_EQ(record({"get", "VE"}).exitCode, 0);
    const std::string first = ReadFile(file);
    // Forgets the frames of the first run, so that the empty list checked below speaks for the
    // refused run alone.
    sim.ClearReceivedFrames();

    const ProcessResult again = record({"get", "AC"});
    EXPECT_EQ(again.exitCode, 1) << Describe(again);
    EXPECT_NE(again.err.find("--record " + file + ": the file exists and holds a recording; --append adds this run "
                             "to it, --overwrite replaces it"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(ReadFile(file), first) << "the recording was changed";
    EXPECT_TRUE(sim.ReceivedFrames().empty()) << "refused after the line was opened";

    const ProcessResult replaced = record({"--overwrite", "get", "AC"});
    ASSERT_EQ(replaced.exitCode, 0) << Describe(replaced);
    // One header means that the first run is gone and not merely followed by the new one. The call
    // name on the next line belongs to get AC, which the first run did not send.
    EXPECT_EQ(Count(ReadFile(file), "\"quorv_recording\""), 1);
    EXPECT_NE(ReadFile(file).find("\"call\":\"ReadAccelerationRate\""), std::string::npos);

    // --append adds to recordings only.
    const std::string other = dir.Path() + "/notes.txt";
    std::ofstream(other) << "notes of the commissioning\n";
    const ProcessResult notes = RunProcess(
        {QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--record", other, "--append", "get", "VE"});
    EXPECT_EQ(notes.exitCode, 1) << Describe(notes);
    EXPECT_NE(notes.err.find("the file holds no recording"), std::string::npos) << notes.err;
    EXPECT_EQ(ReadFile(other), "notes of the commissioning\n");
}

// A session of several commands in one file, each run with its header and end line, replayed
// as one: the same commands against the replay print what they printed.
TEST(Recording, AppendKeepsEveryRunAndTheReplayTakesThemAsOne) {
    TempDir dir;
    const std::string file = dir.Path() + "/session.jsonl";
    // The same list drives the recording and the replay, so both see the commands in the same
    // order. The status of nodes 1 and 2 is why the simulator below has two drives.
    const std::vector<std::vector<std::string>> commands{
        {"set", "VE", "2.5"}, {"get", "VE", "AC"}, {"--node", "1,2", "status"}, {"get", "VE"}};
    std::string printed;
    {
        quorv::sim::Options two;
        two.drives = 2;
        Simulator sim(two);
        sim.SetValue(1, "AC", "40.000");  // a value the replay's model does not have
        for (const std::vector<std::string>& command : commands) {
            // The first run also has --append, with no file there yet: it then starts the
            // recording.
            std::vector<std::string> args{QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--node", "1",
                                          "--record", file, "--append"};
            args.insert(args.end(), command.begin(), command.end());
            const ProcessResult r = RunProcess(args);
            ASSERT_EQ(r.exitCode, 0) << Describe(r);
            printed += r.out;
        }
    }
    const std::string whole = ReadFile(file);
    // One header and one end line per command. The opening brace and the comma keep the count to
    // header lines.
    EXPECT_EQ(Count(whole, "{\"quorv_recording\":1,"), 4) << whole;
    EXPECT_EQ(Count(whole, "\"end\":\"complete\""), 4) << whole;

    SimProgram replay({"--replay", file, "--fast"});
    ASSERT_FALSE(replay.path.empty());
    std::string replayed;
    // One replay program answers four quorvctl processes in turn, so its place in the recording
    // has to outlast the closing and reopening of the device.
    for (const std::vector<std::string>& command : commands) {
        std::vector<std::string> args{QUORVCTL_PROGRAM, "--device", replay.path, "--node", "1"};
        args.insert(args.end(), command.begin(), command.end());
        const ProcessResult r = RunProcess(args);
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        replayed += r.out;
    }
    EXPECT_EQ(replayed, printed);
    // Guards the comparison above: 40.000 is in the recorded output, so equal output means that
    // the replay gave it too, and not that both sides merely printed values of the model.
    EXPECT_NE(printed.find("AC=40.000"), std::string::npos) << printed;
    const ProcessResult ended = replay.Stop();
    EXPECT_EQ(ended.err.find("does not match"), std::string::npos) << ended.err;
    EXPECT_TRUE(std::regex_search(ended.err, std::regex(R"(replay: ([0-9]+) of \1 recorded frames matched)")))
        << ended.err;
}

// A run killed while it wrote its last line, and a run appended after it: the appended run
// starts on a line of its own, and the replay leaves out the cut line and the frame whose reply
// it held, with a warning, and replays the rest of both runs.
TEST(Recording, ARunCutShortBeforeAnAppendedOneIsReplayedUpToItsCut) {
    TempDir dir;
    const std::string file = dir.Path() + "/cut.jsonl";
    // Lives through both runs, so VE and DE keep the values set here for the run that is cut and
    // for the one appended to it.
    Simulator sim;
    sim.SetValue(1, "VE", "7.250");
    sim.SetValue(1, "DE", "1.500");
    const auto record = [&](std::vector<std::string> command) {
        std::vector<std::string> args{QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--node", "1",
                                      "--record", file, "--append"};
        args.insert(args.end(), command.begin(), command.end());
        return RunProcess(args);
    };
    ASSERT_EQ(record({"get", "VE", "AC"}).exitCode, 0);
    // Lines: the header, VE sent and received, AC sent and received, the end line: cut into
    // the fifth, the reply to AC.
    const std::string whole = ReadFile(file);
    std::vector<std::size_t> starts{0};
    for (std::size_t at = whole.find('\n'); at != std::string::npos; at = whole.find('\n', at + 1)) starts.push_back(at + 1);
    ASSERT_EQ(starts.size(), 7u) << whole;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, starts[4] + (starts[5] - starts[4]) / 2);
    // The file now ends inside a line, without a newline. The appended run has to supply one, or
    // its header would be joined to the rest of the cut line.
    ASSERT_EQ(record({"get", "DE"}).exitCode, 0);
    // The marker starts with a newline, so the header at the very start of the file is not
    // counted. The 1 is the header of the appended run.
    EXPECT_EQ(Count(ReadFile(file), "\n{\"quorv_recording\":1,"), 1) << "the run begins on a line of its own";

    SimProgram replay({"--replay", file, "--fast"});
    // Leaves AC out, as the replay does: VE comes from the first run and DE from the second. If
    // the recorded AC frame were kept without its reply, DE would meet it and be reported as a
    // mismatch.
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", replay.path, "--node", "1", "get", "VE", "DE"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, "VE=7.250\nDE=1.500\n");
    const ProcessResult ended = replay.Stop();
    EXPECT_NE(ended.err.find("--replay " + file + ": line 5 is cut short (its run stopped while it was written); it "
                             "is left out, and the 2 recorded frames of the file's 2 runs are replayed"),
              std::string::npos)
        << ended.err;
    EXPECT_NE(ended.err.find("replay: 2 of 2 recorded frames matched"), std::string::npos) << ended.err;
}

// ---- check ------------------------------------------------------------------------------------

ProcessResult Check(const std::string& device, std::vector<std::string> extra) {
    // The extra words hold the word check itself, so a caller can put --node before it and the
    // options of the check after it.
    std::vector<std::string> args{QUORVCTL_PROGRAM, "--device", device, "--timeout", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    // A limit of 60 s for the whole process, as one check makes many round trips and some of the
    // lines tested here are slow or silent.
    return RunProcess(args, 60s);
}

TEST(Check, PassesOnACleanLineAndPutsTheProbeBack) {
    Simulator sim;
    sim.SetValue(1, "JS", "3.250");
    const ProcessResult r = Check(sim.DevicePath(), {"--node", "1", "check", "--count", "50"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("changes nothing else"), std::string::npos) << "it says so at the start";
    EXPECT_NE(r.out.find("model 0x4D 'M', revision 1.07M"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("write and restore of JS: 3.250 -> 2.750, read back 2.750, put back yes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("round trips: 50 of 50 answered"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("errors: none"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("echo: no; checksums in replies: yes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("verdict: pass"), std::string::npos) << r.out;
    // Asks the simulated drive itself, so the test does not rest on the "put back yes" that
    // quorvctl prints about its own work.
    EXPECT_EQ(sim.Value(1, "JS"), "3.250") << "the probe is put back";
}

// One way for a line to fail the check. The text in named becomes part of a regular expression
// unescaped, so characters with a meaning there, such as parentheses, would not be taken
// literally.
struct LineFault {
    const char* name;
    std::vector<std::string> simArgs;    // quorv-sim options
    std::vector<std::string> checkArgs;  // after "check"
    const char* named;                   // in the FAULT line
};

void PrintTo(const LineFault& f, std::ostream* os) { *os << f.name; }

class CheckNamesTheFault : public ::testing::TestWithParam<LineFault> {};

TEST_P(CheckNamesTheFault, AndEndsWithStatus1) {
    const LineFault& fault = GetParam();
    SimProgram line(fault.simArgs);
    ASSERT_FALSE(line.path.empty());
    std::vector<std::string> args{"--node", "1", "check", "--count", "20"};
    args.insert(args.end(), fault.checkArgs.begin(), fault.checkArgs.end());
    const ProcessResult r = Check(line.path, args);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    // The [^\n]* keeps the match within one line, so the expected text has to stand in a FAULT
    // line itself and not somewhere further down the report.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("FAULT [^\n]*") + fault.named))) << r.out;
    EXPECT_NE(r.out.find("verdict: FAIL"), std::string::npos) << r.out;
}

// The SC faults leave other commands alone, so the drive still answers the rest of the check.
// SlowDrive delays by 25 against a limit of 15, so the median lies above it. MissingNode needs no
// fault: the simulator is started without options and the check asks for a node 2 it does not
// serve.
INSTANTIATE_TEST_SUITE_P(
    Faults, CheckNamesTheFault,
    ::testing::Values(LineFault{"EchoingLine", {"--echo"}, {}, "the line echoes every frame"},
                      LineFault{"SlowDrive", {"--fault", "SC:delay=25"}, {"--slow", "15"}, "slow replies: the median round trip"},
                      LineFault{"BusyDrive", {"--fault", "SC:busy"}, {}, "error 112: the drive answered busy"},
                      LineFault{"BadChecksum", {"--fault", "SC:badsum"}, {}, "error 104: replies with a wrong checksum"},
                      LineFault{"MissingNode", {}, {"--nodes", "1,2"},
                                "node 2: does not answer"},
                      LineFault{"DriveInAlarm", {"--set", "1:AL=0004"}, {}, "node 1: in alarm: "}),
    [](const auto& row) { return std::string(row.param.name); });

// A line where nothing answers: the unanswered ReadModelNumber counts as error 102 (the library
// records nothing for it), the node's fault says so, and no line fault repeats it.
TEST(Check, ASilentNodeCountsAsNoReply) {
    SimProgram line({"--fault", "*:silent"});
    ASSERT_FALSE(line.path.empty());
    TempDir dir;
    const std::string report = dir.Path() + "/report.json";
    const ProcessResult r =
        Check(line.path, {"--node", "1", "check", "--count", "5", "--json", report});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    // The line break right after 102 rules out a second kind of error. The count is 1 although
    // --count is 5: a node whose first question goes unanswered is not put through the round
    // trips.
    EXPECT_NE(r.out.find("errors: 1 x 102\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAULT node 1: does not answer"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("FAULT line"), std::string::npos) << r.out;
    EXPECT_NE(ReadFile(report).find("\"errors\":{\"102\":1}"), std::string::npos)
        << ReadFile(report);
}

// The report's counters per node are the library's count of what the check sent: every frame a
// node received, its time-outs for a node that never answers, and each on the text report too.
TEST(Check, ReportsTheCountersOfEveryNodeAsTheLineReceivedThem) {
    quorv::sim::Options options;
    options.drives = 2;
    Simulator sim(options);
    // Silences node 2 for every command and leaves node 1 alone, so one check gives both extremes:
    // a node that answers all its frames and one that answers none.
    quorv::sim::Fault silent;
    silent.node = 2;
    silent.match = "*";
    silent.kind = quorv::sim::FaultKind::Silent;
    sim.AddFault(silent);
    TempDir dir;
    const std::string report = dir.Path() + "/report.json";
    const ProcessResult r = Check(sim.DevicePath(), {"check", "--nodes", "1,2", "--count", "5", "--json", report});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    long long frames[3] = {0, 0, 0};
    for (const std::string& frame : sim.ReceivedFrames()) {
        // Counts by the address character at the start of the frame. The test for an empty frame
        // has to come before frame[0] is read, and the result, true or false, adds 1 or 0. Slot 0
        // of the array stays unused, so the index is the node number.
        for (int node = 1; node <= 2; ++node) frames[node] += !frame.empty() && frame[0] == sim.AddressOf(node);
    }
    // Node 1 gets more than the 5 round trips, since the check also reads and writes other values.
    // Node 2 has to get at least one frame, or its counters below would be compared as zeros and
    // prove nothing.
    ASSERT_GT(frames[1], 5);
    ASSERT_GT(frames[2], 0);
    const std::string json = ReadFile(report);
    // With 12 frames this is "transactions":12,"answered":12,"timeouts":0 and a comma. The comma
    // ends the last number, so that 0 cannot match the start of a longer one.
    const std::string one = "\"counters\":{\"transactions\":" + std::to_string(frames[1]) + ",\"answered\":" +
                            std::to_string(frames[1]) + ",\"timeouts\":0,";
    const std::string two = "\"counters\":{\"transactions\":" + std::to_string(frames[2]) + ",\"answered\":0,\"timeouts\":" +
                            std::to_string(frames[2]) + ",";
    EXPECT_NE(json.find(one), std::string::npos) << one << "\n" << json;
    EXPECT_NE(json.find(two), std::string::npos) << two << "\n" << json;
    EXPECT_NE(r.out.find("frames: " + std::to_string(frames[2]) + " sent, 0 answered, " + std::to_string(frames[2]) + " time-outs"),
              std::string::npos) << r.out;
}

// A report that cannot be written is refused before the line is opened, with the reason, and
// nothing reaches a drive; a place that can be written is not left with a file when the check
// does not run.
TEST(Check, AReportThatCannotBeWrittenIsRefusedBeforeTheLineIsOpened) {
    TempDir dir;
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {{"/nonexistent-quorv/x.json", "No such file or directory"},
                 {dir.Path(), "Is a directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A new simulator for each case, so its list of frames starts empty.
        Simulator sim;
        const ProcessResult r =
            Check(sim.DevicePath(), {"--node", "1", "check", "--count", "5", "--json", c.path});
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        EXPECT_EQ(r.out, "") << "the check ran";
        EXPECT_NE(r.err.find("--json " + c.path + ": the report cannot be written: " + c.reason),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(sim.ReceivedFrames().empty()) << "a frame reached the drive";
    }
    const std::string report = dir.Path() + "/report.json";
    // Here the report could be written and it is the device that is missing. Trying out the place
    // must not leave an empty report behind when the check then fails to open the line.
    const ProcessResult r =
        Check(dir.Path() + "/no-such-device", {"--node", "1", "check", "--json", report});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_FALSE(std::filesystem::exists(report));
}

TEST(Check, MotionMovesOnlyAfterTheTypedConfirmation) {
    quorv::sim::Options options;
    options.timeScale = 20;
    Simulator sim(options);
    for (const char* answer : {"no\n", "move\n"}) {
        // RunProcess gets a pointer to this string as the standard input, so it has to live until
        // the call returns.
        const std::string input = answer;
        sim.ClearReceivedFrames();
        const ProcessResult r = quorv::testing::RunProcess(
            {QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--node", "1", "check", "--count", "5", "--motion",
             "--distance", "400"},
            30s, {}, &input);
        // Declining is not a failure: the check ends with status 0 for both answers and reports
        // the motion as skipped.
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        bool moved = false;
        // A frame beginning with 1FL, the address of node 1 and the command FL, is taken as the
        // sign of a move. The list was cleared at the top of the loop, so it holds the frames of
        // this answer alone.
        for (const std::string& frame : sim.ReceivedFrames()) moved = moved || frame.rfind("1FL", 0) == 0;
        if (std::string(answer) == "no\n") {
            EXPECT_FALSE(moved);
            EXPECT_NE(r.out.find("skipped (not confirmed)"), std::string::npos) << r.out;
        } else {
            EXPECT_TRUE(moved);
            // With --distance 400 the position goes from 0 to 400 and back to 0, so the drive ends
            // where it started.
            EXPECT_NE(r.out.find("start 0, after the move 400, after the move back 0"), std::string::npos) << r.out;
        }
    }
}

}  // namespace
