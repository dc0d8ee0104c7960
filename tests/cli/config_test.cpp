// quorvctl config as a user runs it, against simulated drives served by this test (so that it
// can look at the frames each drive received and at what a drive keeps over a power cycle):
// save, load and save again; diff; a load that writes only what differs and reads it back; a
// load that stops halfway; models; broken files; --dry-run; Ctrl-C.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "quorv/sim.h"
#include "sim_frames.h"

namespace {

using namespace quorv::testing;
using namespace std::chrono_literals;
using quorv::sim::Simulator;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A saved file without the two header lines that name where and when it was saved.
std::string WithoutNodeAndTime(const std::string& text) {
    std::string kept;
    for (const std::string& line : Lines(text)) {
        if (line.starts_with("node = ") || line.starts_with("saved = ")) continue;
        kept += line + "\n";
    }
    return kept;
}

// The lines of a report that follow a heading ("written (5):"), up to the next line that is
// not indented.
std::vector<std::string> Section(const std::string& out, const std::string& heading) {
    std::vector<std::string> items;
    bool in = false;
    for (const std::string& line : Lines(out)) {
        if (in && !line.starts_with("  ")) break;
        if (in) items.push_back(line.substr(2, line.find(' ', 2) - 2));
        if (line.starts_with(heading)) in = true;
    }
    return items;
}

// A drive's query for the key of a file: "HV[1]" -> "HV1".
std::string QueryOf(std::string key) {
    key.erase(std::remove(key.begin(), key.end(), '['), key.end());
    key.erase(std::remove(key.begin(), key.end(), ']'), key.end());
    if (const auto slash = key.find('/'); slash != std::string::npos) key.resize(slash);
    return key;
}

// A three-drive line of the servo model, node 1 set up with values of every kind (channels and
// homing indexes included), nodes 2 and 3 at their defaults.
class ConfigTest : public ::testing::Test {
protected:
    ConfigTest() : sim_(Options()) {
        for (int node = 1; node <= 3; ++node) sim_.SetModel(node, "servo");
        for (const auto& [key, value] : kSetUp) sim_.SetValue(1, key, value);
    }

    static quorv::sim::Options Options() {
        quorv::sim::Options options;
        options.drives = 3;
        return options;
    }

    ProcessResult Run(std::vector<std::string> args, std::chrono::milliseconds timeout = 60s) {
        args.insert(args.begin(), {QUORVCTL_PROGRAM, "--device", sim_.DevicePath(), "--timeout", "40"});
        return RunProcess(args, timeout);
    }
    std::string File(const std::string& name) const { return dir_.Path() + "/" + name; }

    // Node 1 saved into a file.
    std::string SaveNode1() {
        const std::string path = File("node1.toml");
        const ProcessResult r = Run({"--node", "1", "config", "save", path});
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        return path;
    }

    // The command texts received that are no query of the file's keys (nor the identity reads).
    std::vector<std::string> Writes() const {
        std::vector<std::string> writes;
        for (const std::string& text : Frames(sim_)) {
            if (!queries_.contains(text)) writes.push_back(text);
        }
        return writes;
    }
    void LearnQueries(const std::string& path) {
        queries_ = {"MN", "MV"};
        for (const std::string& line : Lines(ReadText(path))) {
            const auto equals = line.find(" = ");
            if (equals == std::string::npos || line.starts_with("#")) continue;
            std::string key = line.substr(0, equals);
            if (key.starts_with('"')) key = key.substr(1, key.size() - 2);
            queries_.insert(QueryOf(key));
        }
    }

    static constexpr std::pair<const char*, const char*> kSetUp[] = {
        {"AC", "100.000"}, {"VE", "2.500"}, {"DE", "50.000"}, {"DI", "-400"}, {"KP", "1200"},
        {"KI", "30"},      {"CM", "7"},     {"AD2", "5"},     {"HV1", "3.500"}, {"MO3", "1"},
    };

    TempDir dir_;
    Simulator sim_;
    std::set<std::string> queries_;
};

// save -> load onto another drive -> save: the same file, but for the node and the time.
TEST_F(ConfigTest, SaveLoadSaveGivesTheSameFile) {
    const std::string first = SaveNode1();
    const std::string text = ReadText(first);
    EXPECT_NE(text.find("\nmodel = 90  # 'Z'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nVE = 2.500  # Velocity\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\"AD[2]\" = 5  # AnalogDeadbandWithChannel\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\"HV[1]\" = 3.500  # HomingVelocity\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nMR = "), std::string::npos) << "the servo model has no MR";
    EXPECT_EQ(text.find("\nAD = "), std::string::npos) << "nor the plain AD beside its channels";

    const ProcessResult load = Run({"--node", "2", "config", "load", first});
    ASSERT_EQ(load.exitCode, 0) << Describe(load);
    const std::string second = File("node2.toml");
    const ProcessResult save = Run({"--node", "2", "config", "save", second});
    ASSERT_EQ(save.exitCode, 0) << Describe(save);
    EXPECT_EQ(WithoutNodeAndTime(ReadText(second)), WithoutNodeAndTime(text));
    EXPECT_NE(ReadText(second).find("\nnode = 2\n"), std::string::npos);
}

// On a wire-timed line the CR that follows the model byte is still on the wire when the byte
// arrives: the identity read and every read after it still get their replies (quorvctl
// addresses strictly, so a reply behind a stray CR would be set aside).
TEST(ConfigWireTest, SaveAndLoadOnAWireTimedLine) {
    quorv::sim::Options options;
    options.drives = 2;
    options.wire = true;
    Simulator sim(options);
    for (int node = 1; node <= 2; ++node) sim.SetModel(node, "servo");
    sim.SetValue(1, "VE", "2.500");
    TempDir dir;
    const std::string path = dir.Path() + "/node1.toml";
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--timeout", "40"});
        return RunProcess(args, 60s);
    };
    const ProcessResult save = run({"--node", "1", "config", "save", path});
    ASSERT_EQ(save.exitCode, 0) << Describe(save);
    EXPECT_NE(ReadText(path).find("\nVE = 2.500  # Velocity\n"), std::string::npos) << ReadText(path);
    const ProcessResult load = run({"--node", "2", "config", "load", path});
    EXPECT_EQ(load.exitCode, 0) << Describe(load);
    const ProcessResult diff = run({"config", "diff", path, "node:2"});
    EXPECT_EQ(diff.exitCode, 0) << Describe(diff);
}

// Two drives that differ in three values: diff names those three, and exits 1; a drive and
// its own file are the same (exit 0).
TEST_F(ConfigTest, DiffNamesExactlyTheValuesThatDiffer) {
    for (const auto& [key, value] : kSetUp) sim_.SetValue(2, key, value);
    sim_.SetValue(2, "VE", "3.000");
    sim_.SetValue(2, "KP", "900");
    sim_.SetValue(2, "HV1", "1.250");
    const ProcessResult r = Run({"config", "diff", "node:1", "node:2"});
    ASSERT_EQ(r.exitCode, 1) << Describe(r);
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    std::vector<std::string> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) rows.push_back(lines[i].substr(0, lines[i].find(' ')));
    EXPECT_EQ(rows, (std::vector<std::string>{"KP", "VE", "HV[1]"})) << r.out;
    EXPECT_NE(lines[2].find("2.500"), std::string::npos);
    EXPECT_NE(lines[2].find("3.000"), std::string::npos);

    const std::string file = SaveNode1();
    const ProcessResult same = Run({"--node", "1", "config", "diff", file, "node:1"});
    EXPECT_EQ(same.exitCode, 0) << Describe(same);
    EXPECT_EQ(same.out, "no differences\n");
}

// A load reads every value first and writes only those that differ, each followed by its
// read-back; --dry-run sends only the reads.
TEST_F(ConfigTest, LoadWritesOnlyWhatDiffersAndReadsEachBack) {
    for (const auto& [key, value] : kSetUp) sim_.SetValue(2, key, value);
    sim_.SetValue(2, "VE", "1.000");
    sim_.SetValue(2, "DI", "0");
    sim_.SetValue(2, "AD2", "0");
    const std::string file = SaveNode1();
    LearnQueries(file);

    sim_.ClearReceivedFrames();
    const ProcessResult dry = Run({"--node", "2", "config", "load", file, "--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << Describe(dry);
    EXPECT_EQ(Writes(), std::vector<std::string>{}) << "--dry-run sent a write";
    EXPECT_NE(dry.out.find("3 values would be written"), std::string::npos) << dry.out;
    EXPECT_EQ(sim_.Value(2, "VE"), "1.000");

    sim_.ClearReceivedFrames();
    const ProcessResult load = Run({"--node", "2", "config", "load", file});
    ASSERT_EQ(load.exitCode, 0) << Describe(load);
    const std::vector<std::string> expected{"DI-400", "VE2.500", "AD25"};  // the tables' order
    EXPECT_EQ(Writes(), expected);
    const auto frames = Frames(sim_);
    ASSERT_GE(frames.size(), 6u);
    const std::vector<std::string> tail(frames.end() - 6, frames.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"DI-400", "DI", "VE2.500", "VE", "AD25", "AD2"}));
    EXPECT_EQ(Section(load.out, "node 2: 3 values written and read back"), (std::vector<std::string>{"DI", "VE", "AD[2]"}))
        << load.out;
    EXPECT_EQ(sim_.Value(2, "AD2"), "5");
    EXPECT_FALSE(Received(sim_, "SA")) << "no --save, no SA";

    // Loaded again: nothing differs, nothing is written.
    sim_.ClearReceivedFrames();
    const ProcessResult again = Run({"--node", "2", "config", "load", file, "--save"});
    ASSERT_EQ(again.exitCode, 0) << Describe(again);
    EXPECT_EQ(Writes(), std::vector<std::string>{"SA"});
}

// A drive that stops answering after 5 writes: the report lists the 5 values written, the ones
// not written, no SA goes out although --save asked for it, and a power cycle brings back the
// drive's saved values.
TEST_F(ConfigTest, ADriveThatStopsAnsweringKeepsItsSavedSettings) {
    const std::string file = SaveNode1();
    sim_.SaveParameters(2);  // node 2's settings at their defaults are what it powers up with
    sim_.AddFault("2/*:hang=5");
    sim_.ClearReceivedFrames();
    const ProcessResult r = Run({"--node", "2", "config", "load", file, "--save"});
    ASSERT_EQ(r.exitCode, 1) << Describe(r);
    // The tables' order of node 1's values: plain parameters, reals, then the indexed ones.
    EXPECT_EQ(Section(r.out, "written (5):"), (std::vector<std::string>{"CM", "DI", "KI", "KP", "AC"})) << r.out;
    EXPECT_EQ(Section(r.out, "not written (5):"), (std::vector<std::string>{"DE", "VE", "AD[2]", "MO[3]", "HV[1]"}))
        << r.out;
    EXPECT_NE(r.out.find("AC 0.000 -> 100.000  (not confirmed by its read-back)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no SA sent"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a power cycle brings them back"), std::string::npos) << r.out;
    EXPECT_FALSE(Received(sim_, "SA"));
    EXPECT_EQ(sim_.Value(2, "AC"), "100.000") << "the drive did take the fifth value";

    sim_.PowerCycle(2);
    for (const char* key : {"CM", "DI", "KI", "KP", "AC", "VE"}) {
        EXPECT_EQ(sim_.Value(2, key), sim_.Value(3, key)) << key << " is not the saved default after the power cycle";
    }
}

// A value the drive refuses stops the load there: the values before it are written, it and
// the rest are not, and no SA goes out.
TEST_F(ConfigTest, ARefusedValueStopsTheLoadThere) {
    const std::string file = SaveNode1();
    sim_.AddFault("2/VE2:reject=5");  // the write of VE, not its read
    sim_.ClearReceivedFrames();
    const ProcessResult r = Run({"--node", "2", "config", "load", file, "--save"});
    ASSERT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.out.find("node 2: load stopped: the drive refused VE 0.000 -> 2.500 (WriteVelocity: error 5: "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Section(r.out, "written (6):"), (std::vector<std::string>{"CM", "DI", "KI", "KP", "AC", "DE"})) << r.out;
    EXPECT_EQ(Section(r.out, "not written (4):"), (std::vector<std::string>{"VE", "AD[2]", "MO[3]", "HV[1]"})) << r.out;
    EXPECT_FALSE(Received(sim_, "SA"));
    EXPECT_EQ(sim_.Value(2, "DE"), "50.000");
    EXPECT_EQ(sim_.Value(2, "AD2"), "0");
}

// A file from a drive of another model is refused before anything is written, naming both
// models; --any-model loads it and leaves out what the drive has not.
TEST_F(ConfigTest, AFileOfAnotherModelIsRefusedUnlessOverridden) {
    sim_.SetModel(3, "stepper");
    sim_.SetValue(3, "VE", "4.000");
    sim_.SetValue(3, "MR", "8");
    const std::string file = File("stepper.toml");
    ASSERT_EQ(Run({"--node", "3", "config", "save", file}).exitCode, 0);
    LearnQueries(file);

    sim_.ClearReceivedFrames();
    const ProcessResult refused = Run({"--node", "2", "config", "load", file});
    EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
    EXPECT_NE(refused.err.find("model 83 ('S')"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("node 2 is model 90 ('Z')"), std::string::npos) << refused.err;
    EXPECT_EQ(Writes(), std::vector<std::string>{});

    const ProcessResult forced = Run({"--node", "2", "config", "load", file, "--any-model"});
    ASSERT_EQ(forced.exitCode, 0) << Describe(forced);
    EXPECT_NE(forced.out.find("left out, not on this drive: "), std::string::npos) << forced.out;
    EXPECT_NE(forced.out.find(" MR "), std::string::npos) << forced.out;
    // The stepper's plain AD is no value of a servo, whose channels replace it: never sent.
    EXPECT_NE(forced.out.find(" AD "), std::string::npos) << forced.out;
    EXPECT_FALSE(Received(sim_, "AD"));
    EXPECT_EQ(sim_.Value(2, "VE"), "4.000");
}

// A servo's file onto a stepper: "AD1" is the write AD = 1 there, so the channel entries are
// left out without a frame; the dry run sends reads only (a bare mnemonic, or a homing index
// the stepper has), and the stepper's plain AD stays as it was.
TEST_F(ConfigTest, AServoFileSendsNoChannelTextToAStepper) {
    sim_.SetModel(3, "stepper");
    sim_.SetValue(3, "AD", "7");
    const std::string file = SaveNode1();
    const std::set<std::string> channels{"AD", "FA", "FI", "MO", "AV", "JC"};
    for (const bool dryRun : {true, false}) {
        sim_.ClearReceivedFrames();
        std::vector<std::string> args{"--node", "3", "config", "load", file, "--any-model"};
        if (dryRun) args.push_back("--dry-run");
        const ProcessResult r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_NE(r.out.find("left out, not on this drive: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" AD[1] AD[2]"), std::string::npos) << r.out;
        for (const std::string& text : Frames(sim_)) {
            const std::string mn = text.substr(0, 2);
            EXPECT_FALSE(text.size() > 2 && channels.contains(mn)) << "sent " << text;
            const bool homingIndex = (mn == "HA" || mn == "HL" || mn == "HV") && text.size() == 3 &&
                                     std::isdigit(static_cast<unsigned char>(text[2]));
            EXPECT_TRUE(!dryRun || text.size() <= 2 || homingIndex) << "--dry-run sent " << text;
        }
    }
    EXPECT_EQ(sim_.Value(3, "AD"), "7");
}

TEST_F(ConfigTest, CloneCopiesOneDriveOntoOthers) {
    const ProcessResult r = Run({"config", "clone", "--from", "1", "--to", "2-3", "--save"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    for (const char* other : {"node:2", "node:3"}) {
        const ProcessResult diff = Run({"config", "diff", "node:1", other});
        EXPECT_EQ(diff.exitCode, 0) << Describe(diff);
    }
    EXPECT_NE(r.out.find("node 3: saved (SA)"), std::string::npos) << r.out;
}

// The node lists of every command (--node 1,2, 1-3, all) reach config too: a line saved in one
// file, a one-drive file loaded onto each node of a list, a clone onto every other drive that
// answers.
TEST_F(ConfigTest, NodeListsNameTheDrivesOfSaveLoadAndClone) {
    const std::string line = File("line.toml");
    const ProcessResult saved = Run({"--node", "all", "config", "save", line});
    ASSERT_EQ(saved.exitCode, 0) << Describe(saved);
    for (const char* node : {"node 1: model", "node 2: model", "node 3: model"}) {
        EXPECT_NE(saved.out.find(node), std::string::npos) << saved.out;
    }

    const std::string file = SaveNode1();
    const ProcessResult loaded = Run({"config", "load", file, "--node", "2,3"});
    ASSERT_EQ(loaded.exitCode, 0) << Describe(loaded);
    for (const int node : {2, 3}) EXPECT_EQ(sim_.Value(node, "KP"), "1200") << node;
    const ProcessResult onto = Run({"--node", "2-3", "config", "load", line});
    EXPECT_EQ(onto.exitCode, 2) << "a line's file goes to the nodes it names\n" << Describe(onto);

    sim_.SetValue(1, "KP", "1300");
    const ProcessResult cloned = Run({"config", "clone", "--from", "1", "--to", "all"});
    ASSERT_EQ(cloned.exitCode, 0) << Describe(cloned);
    for (const int node : {2, 3}) EXPECT_EQ(sim_.Value(node, "KP"), "1300") << node;
}

// Ctrl-C in the middle of a load: the writes stop at once, the report says what was written
// and what not, and no SA goes out.
TEST_F(ConfigTest, CtrlCStopsTheLoadAndSendsNoSave) {
    const std::string file = SaveNode1();
    LearnQueries(file);
    sim_.AddFault("2/*:delay=20");  // a slow drive, so that the signal comes halfway
    sim_.ClearReceivedFrames();
    Child child({QUORVCTL_PROGRAM, "--device", sim_.DevicePath(), "--timeout", "400", "--node", "2", "config", "load",
                 file, "--save"});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Writes().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    child.Signal(SIGINT);
    const ProcessResult r = child.Wait(30s);
    EXPECT_EQ(r.exitCode, 130) << Describe(r);
    EXPECT_NE(r.out.find("load stopped by Ctrl-C"), std::string::npos) << r.out;
    const auto written = Section(r.out, "written (");
    const auto notWritten = Section(r.out, "not written (");
    EXPECT_GE(written.size(), 1u) << r.out;
    EXPECT_GE(notWritten.size(), 1u) << r.out;
    EXPECT_EQ(written.size() + notWritten.size(), 10u) << r.out;
    // Every write sent was reported as written, and none after the signal.
    const auto writes = Writes();
    EXPECT_EQ(writes.size(), written.size()) << r.out;
    EXPECT_FALSE(Received(sim_, "SA"));
}

// Ctrl-C while the load still compares, with nothing to write: no SA either.
TEST_F(ConfigTest, CtrlCWhileComparingSendsNoSave) {
    const std::string file = SaveNode1();
    sim_.AddFault("1/*:delay=20");
    sim_.ClearReceivedFrames();
    Child child({QUORVCTL_PROGRAM, "--device", sim_.DevicePath(), "--timeout", "400", "--node", "1", "config", "load",
                 file, "--save"});
    ASSERT_TRUE(sim_.WaitForFrames(10, 20s));
    child.Signal(SIGINT);
    const ProcessResult r = child.Wait(30s);
    EXPECT_EQ(r.exitCode, 130) << Describe(r);
    EXPECT_NE(r.out.find("load stopped by Ctrl-C before SA"), std::string::npos) << r.out;
    EXPECT_FALSE(Received(sim_, "SA"));
}

// Broken files are refused with the line, before the line is opened.
struct BrokenCase {
    const char* name;
    const char* text;
    int line;
    const char* reason;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenFileTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFileTest, IsRefusedWithItsLine) {
    const BrokenCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.Path() + "/broken.toml";
    WriteText(path, c.text);
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "config", "load", path, "--dry-run"});
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    const std::string expected = path + ": line " + std::to_string(c.line) + ": ";
    EXPECT_NE(r.err.find(expected), std::string::npos) << "expected '" << expected << "' in:\n" << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenFileTest,
    ::testing::Values(
        BrokenCase{"NoEquals", "format = 1\ntool = \"t\"\nsaved = \"s\"\n\n[[drive]]\nmodel = 90\nVE 2.5\n", 7,
                   "expected NAME = VALUE"},
        BrokenCase{"UnknownParameter", "format = 1\ntool = \"t\"\nsaved = \"s\"\n[[drive]]\nmodel = 90\n"
                                       "[drive.parameters]\nVE = 2.500\nXQ = 1\n",
                   8, "unknown parameter 'XQ'"},
        BrokenCase{"OutOfRange", "format = 1\ntool = \"t\"\nsaved = \"s\"\n[[drive]]\nmodel = 90\n"
                                 "[drive.parameters]\nCM = 300  # CommandMode\n",
                   7, "the value of CM"},
        BrokenCase{"GivenTwice", "format = 1\ntool = \"t\"\nsaved = \"s\"\n[[drive]]\nmodel = 90\n"
                                 "[drive.parameters]\n\"HV[1]\" = 1.000\nHV1 = 2.000\n",
                   8, "HV[1] is given twice (first on line 7)"},
        BrokenCase{"UnclosedText", "format = 1\ntool = \"t\"\nsaved = \"s\"\n[[drive]]\nmodel = 90\nrevision = \"3.02Z\n",
                   6, "without its closing quote"},
        BrokenCase{"ReadOnlyAmongTheWritten", "format = 1\ntool = \"t\"\nsaved = \"s\"\n[[drive]]\nmodel = 90\n"
                                              "[drive.parameters]\nBR = 1\n",
                   7, "BR is read-only"},
        BrokenCase{"TextWhereANumberBelongs", "format = 1\ntool = \"t\"\nsaved = \"s\"\n[[drive]]\nmodel = 90\n"
                                              "[drive.parameters]\nVE = \"fast\"\n",
                   7, "VE takes a number"},
        BrokenCase{"UnknownTable", "format = 1\ntool = \"t\"\nsaved = \"s\"\n[[drive]]\nmodel = 90\n[drive.params]\n", 6,
                   "unknown table 'drive.params'"},
        BrokenCase{"LeadingZero", "format = 1\ntool = \"t\"\nsaved = \"s\"\n[[drive]]\nmodel = 090\n", 5,
                   "'090' is no value of this format"},
        BrokenCase{"NotUtf8", "format = 1\ntool = \"t\"\nsaved = \"s\"\n[[drive]]\nmodel = 90  # \xff\n", 5,
                   "no UTF-8"},
        BrokenCase{"ControlCharacterInAComment", "format = 1\ntool = \"t\"\nsaved = \"s\"\n# a\x01b\n", 4,
                   "a control character"},
        BrokenCase{"NoFormat", "tool = \"t\"\nsaved = \"s\"\n[[drive]]\nmodel = 90\n", 3, "no 'format = 1'"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
