// quorvctl on a line of several drives, as a user types it: a list of nodes in one command, the
// table by node, moves on several drives, options before the command word; and the round trip
// of every parameter of the tables through get and set, and save.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cctype>
#include <map>
#include <sstream>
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

quorv::sim::Options Drives(int count) {
    quorv::sim::Options options;
    options.drives = count;
    return options;
}

std::vector<std::string> Quorvctl(const Simulator& sim, std::vector<std::string> args) {
    args.insert(args.begin(), {QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--timeout", "30"});
    return args;
}

// The words of a line, split at blanks.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The address characters of the frames that carried text, in order ("1SA" gives '1').
std::vector<char> AddressesOf(const Simulator& sim, const std::string& text) {
    std::vector<char> addresses;
    for (const std::string& frame : sim.ReceivedFrames()) {
        if (frame.size() > text.size() && frame.compare(1, text.size(), text) == 0 &&
            (frame.size() == text.size() + 1 || frame[text.size() + 1] == '{' || frame[text.size() + 1] == '\r')) {
            addresses.push_back(frame[0]);
        }
    }
    return addresses;
}

class ThreeDrives : public ::testing::Test {
protected:
    ThreeDrives() : sim_(Drives(3)) {
        for (int node = 1; node <= 3; ++node) sim_.SetValue(node, "VE", std::to_string(node) + ".500");
    }

    ProcessResult Run(std::vector<std::string> args) { return RunProcess(Quorvctl(sim_, std::move(args))); }

    std::vector<char> Addresses(std::initializer_list<int> nodes) const {
        std::vector<char> addresses;
        for (const int node : nodes) addresses.push_back(sim_.AddressOf(node));
        return addresses;
    }

    Simulator sim_;
};

// ---- a list of nodes, and where it may stand ----------------------------------------------------

struct ListCase {
    std::vector<std::string> args;  // the command line after the connection
    std::vector<int> nodes;         // the rows of the table, in order
};

void PrintTo(const ListCase& row, std::ostream* os) { *os << ::testing::PrintToString(row.args); }

class NodeList : public ThreeDrives, public ::testing::WithParamInterface<ListCase> {};

TEST_P(NodeList, GetPrintsATableByNode) {
    const ProcessResult r = Run(GetParam().args);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), GetParam().nodes.size() + 1) << r.out;
    EXPECT_EQ(Words(lines[0]), (std::vector<std::string>{"node", "VE", "AC"})) << r.out;
    for (std::size_t i = 0; i < GetParam().nodes.size(); ++i) {
        const std::string node = std::to_string(GetParam().nodes[i]);
        EXPECT_EQ(Words(lines[i + 1]), (std::vector<std::string>{node, node + ".500", "0.000"})) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NodeList,
    ::testing::Values(ListCase{{"--node", "1,2,3", "get", "VE", "AC"}, {1, 2, 3}},
                      ListCase{{"--node", "3,1", "get", "VE", "AC"}, {3, 1}},
                      ListCase{{"--node", "1-3", "get", "VE", "AC"}, {1, 2, 3}},
                      ListCase{{"--node", "1,2-3,2", "get", "VE", "AC"}, {1, 2, 3}},
                      ListCase{{"--nodes", "2,3", "get", "VE", "AC"}, {2, 3}},
                      // all: the nodes that answer a scan (4 to 32 are silent)
                      ListCase{{"--node", "all", "get", "VE", "AC"}, {1, 2, 3}},
                      // after the command and its operands, as any connection option
                      ListCase{{"get", "VE", "AC", "--nodes", "1-2"}, {1, 2}}),
    [](const auto& row) {
        std::string id = std::to_string(row.index);
        for (const std::string& word : row.param.args) {
            for (const char c : word) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return id;
    });

TEST_F(ThreeDrives, SetStatusAndSaveReachEveryNodeOfTheList) {
    const ProcessResult set = Run({"--node", "1-3", "set", "AC", "40", "DI", "-200"});
    ASSERT_EQ(set.exitCode, 0) << Describe(set);
    for (int node = 1; node <= 3; ++node) {
        EXPECT_EQ(sim_.Value(node, "AC"), "40.000") << node;
        EXPECT_EQ(sim_.Value(node, "DI"), "-200") << node;
    }
    EXPECT_EQ(Words(Lines(set.out).at(0)), (std::vector<std::string>{"node", "AC=40.000", "DI=-200"})) << set.out;
    EXPECT_EQ(Words(Lines(set.out).at(2)), (std::vector<std::string>{"2", "written", "written"})) << set.out;

    sim_.SetAlarm(2, 0x0008);
    const ProcessResult status = Run({"--node", "1,2", "status"});
    ASSERT_EQ(status.exitCode, 0) << Describe(status);
    const std::vector<std::string> rows = Lines(status.out);
    ASSERT_EQ(rows.size(), 3u) << status.out;
    EXPECT_NE(rows[1].find("IsMotorEnabled"), std::string::npos) << status.out;
    EXPECT_EQ(rows[1].find("IsInAlarmOverTemp"), std::string::npos) << status.out;
    EXPECT_NE(rows[2].find("0x0008"), std::string::npos) << status.out;
    EXPECT_NE(rows[2].find("IsInAlarmOverTemp"), std::string::npos) << status.out;

    sim_.ClearReceivedFrames();
    const ProcessResult save = Run({"--node", "3,1", "save"});
    ASSERT_EQ(save.exitCode, 0) << Describe(save);
    EXPECT_EQ(AddressesOf(sim_, "SA"), Addresses({3, 1}));
}

TEST_F(ThreeDrives, ANodeThatFailsKeepsItsRowAndTheOthersAreAsked) {
    sim_.AddFault("2/VE:silent");
    const ProcessResult r = Run({"--node", "1-3", "get", "VE"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"node  VE", "1     1.500", "2     failed", "3     3.500"}))
        << r.out;
    EXPECT_NE(r.err.find("node 2: ReadVelocity failed"), std::string::npos) << r.err;
}

TEST_F(ThreeDrives, ConnectionAndCommandOptionsStandBeforeTheCommandToo) {
    // check's report names each node of the list.
    const ProcessResult check = Run({"--nodes", "1,2,3", "--count", "5", "check"});
    EXPECT_NE(check.exitCode, 2) << Describe(check);
    for (const char* node : {"node 1", "node 2", "node 3"}) {
        EXPECT_NE(check.out.find(node), std::string::npos) << node << "\n" << check.out;
    }
    const ProcessResult move = Run({"--node", "2", "--rel", "400", "--vel", "20", "move"});
    ASSERT_EQ(move.exitCode, 0) << Describe(move);
    EXPECT_EQ(sim_.Position(2), 400);
    EXPECT_EQ(sim_.Position(1), 0);
}

TEST_F(ThreeDrives, MistakesInAListAreRefusedBeforeAnythingIsSent) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--node", "1,,2", "get", "VE"}, {"--node", "3-1", "get", "VE"}, {"--node", "1-", "get", "VE"},
             {"--node", "all,1", "get", "VE"}, {"--node", "1,33", "get", "VE"}, {"--node", "one", "get", "VE"},
             {"--node", "-1", "get", "VE"},
             // commands of one node say so
             {"--node", "1,2", "send", "VE"},
             // status --all lists every bit of one node
             {"--node", "1,2", "status", "--all"}}) {
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args) << "\n" << Describe(r);
        EXPECT_NE(r.err.find("Try 'quorvctl"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(sim_.ReceivedFrames().empty());
}

// ---- moves on several drives ----------------------------------------------------------------------

TEST_F(ThreeDrives, MoveFollowsEveryDriveToItsTarget) {
    sim_.SetPosition(2, 1000);
    const ProcessResult r = Run({"--node", "1-3", "move", "--rel", "3000", "--vel", "20"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(sim_.Position(1), 3000);
    EXPECT_EQ(sim_.Position(2), 4000);
    EXPECT_EQ(sim_.Position(3), 3000);
    EXPECT_EQ(AddressesOf(sim_, "FL3000"), Addresses({1, 2, 3}));
    for (const std::string node : {"node 1 ", "node 2 ", "node 3 "}) {
        EXPECT_NE(r.out.find(node + "move (rel): stopped at "), std::string::npos) << r.out;
    }
}

TEST_F(ThreeDrives, CtrlCStopsEveryDriveThatMoves) {
    Child child(Quorvctl(sim_, {"--node", "1,3", "move", "--rel", "100000000", "--vel", "1"}));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(sim_.IsMoving(1) && sim_.IsMoving(3)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(sim_.IsMoving(1) && sim_.IsMoving(3));
    child.Signal(SIGINT);
    const ProcessResult r = child.Wait(10s);
    EXPECT_EQ(r.exitCode, 130) << Describe(r);
    EXPECT_FALSE(sim_.IsMoving(1));
    EXPECT_FALSE(sim_.IsMoving(3));
    const std::vector<char> stops = AddressesOf(sim_, "ST");
    EXPECT_EQ(std::count(stops.begin(), stops.end(), sim_.AddressOf(1)), 1) << r.out;
    EXPECT_EQ(std::count(stops.begin(), stops.end(), sim_.AddressOf(3)), 1) << r.out;
    EXPECT_EQ(std::count(stops.begin(), stops.end(), sim_.AddressOf(2)), 0) << r.out;
    EXPECT_NE(r.out.find("node 1 move (rel): stopped by Ctrl-C at "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("node 3 move (rel): stopped by Ctrl-C at "), std::string::npos) << r.out;
}

// ---- every value get prints, set takes back -----------------------------------------------------

// A value other than the fresh drive's for each kind of the help's list, stored on the drive
// before get reads it (an Omni pair and the plain byte of its mnemonic share the key).
std::string Seed(const std::string& mnemonic, const std::string& kind) {
    if (mnemonic == "PB") return "3";  // a baud rate code, 1 to 5
    if (kind == "byte") return "37";
    if (kind == "integer") return "-1234";
    if (kind == "flag") return "1";
    if (kind == "real") return "2.500";
    if (kind == "pair") return "31";
    if (kind == "dir") return "101";
    return "";
}

TEST(EveryParameter, WhatGetPrintsSetTakesBackUnchanged) {
    Simulator sim;
    // The parameters as quorvctl lists them: NAME (NAME[N] with an index), KIND, READ, WRITE.
    const ProcessResult list = RunProcess({QUORVCTL_PROGRAM, "help", "parameters"});
    ASSERT_EQ(list.exitCode, 0) << Describe(list);
    std::vector<std::string> names;
    std::map<std::string, int> kinds;
    bool table = false;
    for (const std::string& line : Lines(list.out)) {
        const std::vector<std::string> words = Words(line);
        if (!words.empty() && words[0] == "NAME") {
            table = true;
            continue;
        }
        if (!table || words.size() < 4) continue;  // read-only: no WRITE column
        std::string name = words[0];
        const std::string& kind = words[1];
        std::string key = name.substr(0, std::min(name.find('['), name.find('/')));
        if (name.ends_with("[N]")) {
            name = key + "[2]";
            key += "2";
        }
        const std::string seed = Seed(key.substr(0, 2), kind);
        ASSERT_FALSE(seed.empty()) << "no value for the kind " << kind << " of " << name;
        sim.SetValue(1, key, seed);
        names.push_back(name);
        ++kinds[kind];
    }
    for (const char* kind : {"byte", "integer", "flag", "real", "pair", "dir"}) {
        EXPECT_GT(kinds[kind], 0) << "no writable parameter of the kind " << kind << " in\n" << list.out;
    }
    ASSERT_GT(names.size(), 80u) << list.out;

    std::vector<std::string> get = Quorvctl(sim, {"get"});
    get.insert(get.end(), names.begin(), names.end());
    const ProcessResult first = RunProcess(get);
    ASSERT_EQ(first.exitCode, 0) << Describe(first);
    const std::vector<std::string> printed = Lines(first.out);
    ASSERT_EQ(printed.size(), names.size()) << first.out;

    // Each value as get printed it, one set each and read back at once: a mnemonic's plain and
    // indexed forms (AV and AV[2], MO/omni and MO[2]) are one command of the drive, so a later
    // set of one may change what the other reads.
    for (const std::string& line : printed) {
        const std::size_t equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << line;
        const std::string name = line.substr(0, equals);
        const ProcessResult set = RunProcess(Quorvctl(sim, {"set", name, line.substr(equals + 1)}));
        EXPECT_EQ(set.exitCode, 0) << line << "\n" << Describe(set);
        const ProcessResult back = RunProcess(Quorvctl(sim, {"get", name}));
        EXPECT_EQ(back.out, line + "\n") << Describe(back);
    }
    EXPECT_NE(first.out.find("AI/omni=3,1\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("SD=101\n"), std::string::npos) << first.out;
}

TEST(EveryParameter, GetAllReadsTheTablesInOrderAndSetWritesThemToAnotherNode) {
    Simulator sim(Drives(2));
    sim.SetValue(1, "VE", "7.250");
    sim.SetValue(1, "AI", "31");
    sim.SetValue(1, "SD", "11");
    const ProcessResult all = RunProcess(Quorvctl(sim, {"--node", "1", "get", "--all"}));
    ASSERT_EQ(all.exitCode, 0) << Describe(all);
    const std::vector<std::string> lines = Lines(all.out);
    ASSERT_GT(lines.size(), 80u) << all.out;
    EXPECT_EQ(lines.front(), "AD=0") << "the first row of the parameter table";
    EXPECT_NE(all.out.find("\nBR=1\n"), std::string::npos) << "read-only ones are read too";
    EXPECT_NE(all.out.find("\nVE=7.250\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("\nAI/omni=3,1\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("\nSD=11\n"), std::string::npos) << all.out;
    EXPECT_EQ(all.out.find("IP="), std::string::npos) << "immediate readings are no settings";

    const ProcessResult writable = RunProcess(Quorvctl(sim, {"--node", "1", "get", "--all", "--writable"}));
    ASSERT_EQ(writable.exitCode, 0) << Describe(writable);
    EXPECT_EQ(writable.out.find("BR="), std::string::npos) << writable.out;
    std::vector<std::string> set = Quorvctl(sim, {"--node", "2", "set"});
    for (const std::string& line : Lines(writable.out)) set.push_back(line);
    const ProcessResult copied = RunProcess(set);
    ASSERT_EQ(copied.exitCode, 0) << Describe(copied);
    const ProcessResult second = RunProcess(Quorvctl(sim, {"--node", "2", "get", "--all", "--writable"}));
    EXPECT_EQ(second.out, writable.out);
}

TEST(EveryParameter, ARangeTheLibraryKnowsIsCheckedBeforeAnythingIsSent) {
    Simulator sim;
    const ProcessResult r = RunProcess(Quorvctl(sim, {"set", "VE", "5", "AC", "10", "PB", "0"}));
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_NE(r.err.find("the value of PB: 0 is not a power-up baud rate code (1 to 5)"), std::string::npos) << r.err;
    EXPECT_TRUE(sim.ReceivedFrames().empty()) << ::testing::PrintToString(Frames(sim));
    const ProcessResult five = RunProcess(Quorvctl(sim, {"set", "PB", "5"}));
    EXPECT_EQ(five.exitCode, 0) << Describe(five);
    EXPECT_EQ(sim.Value(1, "PB"), "5");
}

TEST(Save, IsACommandOfItsOwnAndTheHelpNamesIt) {
    Simulator sim;
    const ProcessResult r = RunProcess(Quorvctl(sim, {"save"}));
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(Frames(sim), std::vector<std::string>{"SA"});
    const ProcessResult help = RunProcess({QUORVCTL_PROGRAM, "--help"});
    EXPECT_NE(help.out.find("\n  save\n          make the drive keep its parameters"), std::string::npos) << help.out;
}

// ---- monitor over several nodes ------------------------------------------------------------------

// The frames of one reading's query (ReadImmediate... or a QueryNodes sweep) to each node.
std::map<char, int> ReadingFramesByAddress(const Simulator& sim) {
    std::map<char, int> frames;
    for (const std::string& frame : sim.ReceivedFrames()) {
        for (const char* reading : {"IP", "IV0", "IQ", "IT", "IU"}) {
            const std::size_t n = std::strlen(reading);
            if (frame.compare(1, n, reading) == 0 && (frame[1 + n] == '{' || frame[1 + n] == '\r')) ++frames[frame[0]];
        }
    }
    return frames;
}

class FourDrivesOneSilent : public ::testing::Test {
protected:
    FourDrivesOneSilent() : sim_(Drives(4)) {
        sim_.AddFault("3/*:silent");
        sim_.SetPosition(2, -1500);
    }

    Simulator sim_;
};

struct MonitorCase {
    std::vector<std::string> options;  // before the command word
    std::string silentRow;             // what the row of node 3 says
    int framesToNode3;                 // the frames node 3 received in two refreshes
};

void PrintTo(const MonitorCase& c, std::ostream* os) { *os << "node 3: " << c.silentRow; }

class MonitorNodes : public FourDrivesOneSilent, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(MonitorNodes, ShowsARowPerNodeAndMarksTheSilentOne) {
    std::vector<std::string> args = GetParam().options;
    for (const char* word : {"--node", "1-4", "monitor", "--count", "2", "--interval", "10"}) args.emplace_back(word);
    const ProcessResult r = RunProcess(Quorvctl(sim_, args));
    // A node that did not answer in the last refresh makes the status 1; the others were shown.
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u) << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string node = "node " + std::to_string(i % 4 + 1) + "  ";
        EXPECT_EQ(lines[i].rfind(node, 0), 0u) << lines[i];
        if (i % 4 == 2) {
            EXPECT_EQ(lines[i], node + GetParam().silentRow);
        } else {
            EXPECT_NE(lines[i].find("position " + std::string(i % 4 == 1 ? "-1500" : "0") + " steps"),
                      std::string::npos) << lines[i];
            EXPECT_NE(lines[i].find("temperature"), std::string::npos) << lines[i];
        }
    }
    // Each refresh is one sweep per reading: five frames to each node that answers.
    const std::map<char, int> frames = ReadingFramesByAddress(sim_);
    for (const int node : {1, 2, 4}) EXPECT_EQ(frames.at(sim_.AddressOf(node)), 10) << "node " << node;
    const auto silent = frames.find(sim_.AddressOf(3));
    EXPECT_EQ(silent == frames.end() ? 0 : silent->second, GetParam().framesToNode3);
}

INSTANTIATE_TEST_SUITE_P(
    Quarantine, MonitorNodes,
    ::testing::Values(
        // Without quarantine the silent node costs a time-out per reading.
        MonitorCase{{}, "silent (no answer)", 10},
        // Set aside after its first time-out, it is asked once and then refused at once.
        MonitorCase{{"--quarantine", "1:60000"}, "quarantined", 1}),
    [](const ::testing::TestParamInfo<MonitorCase>& param) {
        return std::string(param.param.options.empty() ? "Off" : "On");
    });

}  // namespace
