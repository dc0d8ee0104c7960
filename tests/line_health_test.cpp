// The health of a line against simulated drives: the counters of each node against the frames
// the line received, read retries on a line that damages replies, the quarantine of a silent
// node, and QueryNodes over a line of 32 drives, with a STOP from another thread during a sweep.
// What the library did is read from the simulator's frame log, never from the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "QuorvLib.h"
#include "engine/query_texts.h"
#include "quorv/sim.h"
#include "sim_fixture.h"
#include "test_support.h"

using namespace quorv::testing;
namespace sim = quorv::sim;

namespace {

constexpr int kLinePort = 23;
constexpr int kTimeOutMs = 60;

QuorvNodeCounters CountersOf(int port, int node) {
    QuorvNodeCounters c{};
    EXPECT_EQ(GetNodeCounters(port, node, &c), 1) << "node " << node;
    return c;
}

// The node a frame was addressed to: its address character's, 0 for a frame without one.
int NodeOf(std::string_view frame) {
    if (frame.empty()) return 0;
    const std::size_t at = sim::kDefaultAddresses.find(frame.front());
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

// The code the calling thread's last export call recorded.
int ThreadCode() {
    ErrorInfo info{};
    GetThreadErrorInfo(&info);
    FreeBuffer(info.command);
    FreeBuffer(info.message);
    return info.code;
}

// ExecuteQuorvCommand; *code receives what it recorded (read before FreeBuffer clears it).
int Raw(int port, int node, const char* command, int* code = nullptr) {
    char* reply = nullptr;
    const int result = ExecuteQuorvCommand(port, node, command, &reply);
    if (code != nullptr) *code = ThreadCode();
    FreeBuffer(reply);
    return result;
}

// A call's result and the code it recorded.
struct Called {
    int result;
    int code;
};
Called Noted(int result) { return {result, ThreadCode()}; }

// A line of `drives` simulated drives on kLinePort.
class Line {
public:
    explicit Line(int drives, bool wire = false) : line_(Make(drives, wire)) {
        EXPECT_EQ(SetPortDevicePath(kLinePort, line_.DevicePath().c_str()), 1);
        EXPECT_EQ(Open(kLinePort, 9600), 1) << LastError().message;
        EXPECT_EQ(SetExecuteTimeOut(kLinePort, kTimeOutMs), 1);
    }
    ~Line() {
        Close(kLinePort);
        SetPortDevicePath(kLinePort, nullptr);
    }
    sim::Simulator& operator*() { return line_; }
    sim::Simulator* operator->() { return &line_; }

private:
    static sim::Options Make(int drives, bool wire) {
        sim::Options options;
        options.drives = drives;
        options.wire = wire;
        return options;
    }
    sim::Simulator line_;
};

// ---- counters -----------------------------------------------------------------------------

// What the test's fault rules make of a frame, by node and command text; the counters must say
// the same of every frame in the log.
struct Expected {
    std::uint64_t transactions = 0, answered = 0, timeouts = 0, checksumErrors = 0, rejected = 0,
                  busy = 0;
};

TEST(NodeCounters, EqualTheFrameLogAfterAMixOfExchanges) {
    Line line(3);
    // Node 2 never answers IP, node 3 damages every VE reply, node 1 rejects AC and is busy
    // for DE; nobody answers JS (sent without a transaction) nor a frame without address.
    for (const char* rule : {"2/IP:silent", "3/VE:badsum", "1/AC:reject=5", "1/DE:busy",
                             "JS:silent"}) {
        line->AddFault(rule);
    }
    const auto classify = [](int node, const std::string& text, Expected& e) {
        ++e.transactions;
        if (text.rfind("JS", 0) == 0) return;  // no transaction: nothing else counts
        if (node == 0 || (node == 2 && text.rfind("IP", 0) == 0)) {
            ++e.timeouts;
        } else if (node == 3 && text.rfind("VE", 0) == 0) {
            ++e.checksumErrors;
        } else {
            ++e.answered;
            if (node == 1 && text.rfind("AC", 0) == 0) ++e.rejected;
            if (node == 1 && text.rfind("DE", 0) == 0) ++e.busy;
        }
    };
    double real = 0;
    int value = 0;
    unsigned char byte = 0;
    const std::vector<std::pair<int, std::function<int(int)>>> calls = {
        {1, [&](int n) { return ReadVelocity(kLinePort, n, &real); }},
        {2, [&](int n) { return ReadVelocity(kLinePort, n, &real); }},
        {3, [&](int n) { return ReadVelocity(kLinePort, n, &real); }},          // bad checksum
        {2, [&](int n) { return ReadImmediatePosition(kLinePort, n, &value); }},  // time-out
        {1, [&](int n) { return WriteVelocity(kLinePort, n, 2.5); }},
        {3, [&](int n) { return WriteAccelerationRate(kLinePort, n, 10); }},
        {1, [&](int n) { return WriteAccelerationRate(kLinePort, n, 10); }},   // rejected
        {1, [&](int n) { return WriteDecelerationRate(kLinePort, n, 10); }},   // busy
        {2, [&](int n) { return Raw(kLinePort, n, "VE"); }},
        {3, [&](int n) { return Raw(kLinePort, n, "VE3"); }},                   // bad checksum
        {2, [&](int n) { return Raw(kLinePort, n, "IP"); }},                    // time-out
        {1, [&](int n) { return SendQuorvCommand(kLinePort, n, "JS5"); }},
        {0, [&](int n) { return ReadVelocity(kLinePort, n, &real); }},          // no address
        {40, [&](int n) { return SendQuorvCommand(kLinePort, n, "JS1"); }},     // no address
        {1, [&](int n) { return WriteMotorEnable(kLinePort, n); }},
        {2, [&](int n) { return IsMotorEnabled(kLinePort, n); }},
        {3, [&](int n) { return ReadBrakeOutput(kLinePort, n, &byte); }},
        {1, [&](int n) { return ReadStatusCode(kLinePort, n, &value); }},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& [node, call] : calls) call(node);
    }

    std::map<int, Expected> expected;
    for (const std::string& frame : line->ReceivedFrames()) {
        classify(NodeOf(frame), CommandTextOf(frame), expected[NodeOf(frame)]);
    }
    ASSERT_EQ(expected.size(), 4u) << "frames to nodes 0 to 3";
    for (int node = 0; node <= 3; ++node) {
        SCOPED_TRACE("node " + std::to_string(node));
        const QuorvNodeCounters c = CountersOf(kLinePort, node);
        const Expected& e = expected[node];
        EXPECT_EQ(c.transactions, e.transactions);
        EXPECT_EQ(c.answered, e.answered);
        EXPECT_EQ(c.timeouts, e.timeouts);
        EXPECT_EQ(c.checksumErrors, e.checksumErrors);
        EXPECT_EQ(c.rejected, e.rejected);
        EXPECT_EQ(c.busy, e.busy);
        EXPECT_EQ(c.retries, 0u);
        EXPECT_EQ(c.quarantined, 0u);
        EXPECT_EQ(c.reopens, 0u);
        if (c.answered > 0) {
            EXPECT_LE(c.minRoundTripUs, c.lastRoundTripUs);
            EXPECT_LE(c.lastRoundTripUs, c.maxRoundTripUs);
            EXPECT_GE(c.roundTripSumUs, std::uint64_t{c.minRoundTripUs} * c.answered);
            EXPECT_LE(c.roundTripSumUs, std::uint64_t{c.maxRoundTripUs} * c.answered);
        } else {
            EXPECT_EQ(c.maxRoundTripUs, 0u);
            EXPECT_EQ(c.roundTripSumUs, 0u);
        }
    }
    // A frame to node 33..255 counts as one without address; node 1's record is its own.
    EXPECT_EQ(CountersOf(kLinePort, 0).transactions, expected[0].transactions);

    // Reset: one node, then every node.
    ASSERT_EQ(ResetNodeCounters(kLinePort, 1), 1);
    EXPECT_EQ(CountersOf(kLinePort, 1).transactions, 0u);
    EXPECT_EQ(CountersOf(kLinePort, 1).maxRoundTripUs, 0u);
    EXPECT_EQ(CountersOf(kLinePort, 2).transactions, expected[2].transactions);
    ASSERT_EQ(ResetNodeCounters(kLinePort, -1), 1);
    for (int node = 0; node <= 32; ++node) {
        EXPECT_EQ(CountersOf(kLinePort, node).transactions, 0u) << node;
    }
    // The counters are kept again from there.
    ASSERT_EQ(ReadVelocity(kLinePort, 1, &real), 1);
    EXPECT_EQ(CountersOf(kLinePort, 1).answered, 1u);
}

// The refusals of the line-health calls: what each returns and records, nothing sent.
TEST(NodeCounters, CallsRefuseWhatTheyCannotTake) {
    Line line(1);
    QuorvNodeCounters c{};
    struct Refusal {
        const char* what;
        std::function<int()> call;
        int code;
    };
    const std::vector<Refusal> refusals = {
        {"GetNodeCounters node 33", [&] { return GetNodeCounters(kLinePort, 33, &c); }, 113},
        {"GetNodeCounters node -1", [&] { return GetNodeCounters(kLinePort, -1, &c); }, 113},
        {"GetNodeCounters closed", [&] { return GetNodeCounters(kClosedPort, 1, &c); }, 101},
        {"ResetNodeCounters node -2", [&] { return ResetNodeCounters(kLinePort, -2); }, 113},
        {"ResetNodeCounters node 33", [&] { return ResetNodeCounters(kLinePort, 33); }, 113},
        {"ResetNodeCounters closed", [&] { return ResetNodeCounters(kClosedPort, -1); }, 101},
        {"SetReadRetries 6", [&] { return SetReadRetries(kLinePort, 6); }, 106},
        {"SetReadRetries -1", [&] { return SetReadRetries(kLinePort, -1); }, 106},
        {"SetReadRetries closed", [&] { return SetReadRetries(kClosedPort, 1); }, 101},
        {"SetNodeQuarantine -1", [&] { return SetNodeQuarantine(kLinePort, -1, 10); }, 106},
        {"SetNodeQuarantine interval 0", [&] { return SetNodeQuarantine(kLinePort, 1, 0); }, 106},
        {"SetNodeQuarantine closed", [&] { return SetNodeQuarantine(kClosedPort, 1, 10); }, 101},
        {"IsNodeQuarantined node 33", [&] { return IsNodeQuarantined(kLinePort, 33); }, 113},
        {"IsNodeQuarantined closed", [&] { return IsNodeQuarantined(kClosedPort, 1); }, 101},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.call(), 0);
        EXPECT_EQ(ThreadCode(), r.code);
    }
    EXPECT_TRUE(line->ReceivedFrames().empty());
    // What they take: every count 0..5, quarantine off, the node -1 of a reset, node 0.
    for (int count = 0; count <= 5; ++count) EXPECT_EQ(SetReadRetries(kLinePort, count), 1);
    EXPECT_EQ(SetNodeQuarantine(kLinePort, 0, 0), 1);
    EXPECT_EQ(IsNodeQuarantined(kLinePort, 0), 0);
    EXPECT_EQ(ThreadCode(), 0) << "a node not set aside records nothing";
}

// ---- read retries -------------------------------------------------------------------------

// Which raw texts the tables know as reads, with the key of their reply; every other text may
// change something and goes out once.
TEST(QueryTexts, ReadsOfTheTablesAndNothingElse) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"VE", "VE="},   {"AC", "AC="},   {"DI", "DI="},   {"SC", "SC="},  {"AL", "AL="},
        {"AL1", "AL="},  {"IP", "IP="},   {"IV0", "IV="},  {"IV1", "IV="}, {"IA", "IA="},
        {"IA3", "IA="},  {"IT12", "IT="}, {"MO", "MO="},   {"SD", "SD="},
        // Writes, motion, actions, indexed reads (their text is a write's as well), others.
        {"VE2.5", {}},   {"ST", {}},      {"STD", {}},     {"SK", {}},     {"ME", {}},
        {"MD", {}},      {"FL", {}},      {"FL2000", {}},  {"CJ", {}},     {"SJ", {}},
        {"QE", {}},      {"SA", {}},      {"RE", {}},      {"AR", {}},     {"HV1", {}},
        {"AD2", {}},     {"IV", {}},      {"IA1x", {}},    {"IA1234", {}}, {"", {}},
        {"ve", {}},      {"XX", {}},      {"AL2", {}},     {"SC1", {}},
    };
    for (const auto& [text, key] : cases) {
        const auto found = quorv::QueryReplyKey(text);
        EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, key)
            << "\"" << text << "\"";
    }
}

TEST(QueryTexts, StopsOfTheTables) {
    for (const char* text : {"ST", "STD", "SK", "SKD", "SJ", "SMD", "SMM"}) {
        EXPECT_TRUE(quorv::StopsMotion(text)) << text;
    }
    for (const char* text : {"", "S", "SM", "SMDD", "STX", "SA", "SC", "SP", "ME", "FL", "AR", "st"}) {
        EXPECT_FALSE(quorv::StopsMotion(text)) << "\"" << text << "\"";
    }
}

// A line on which every third reply has a wrong checksum: the frames 3, 6, 9, ... of the log.
void DamageEveryThirdReply(sim::Simulator& line, int frames) {
    for (int i = 0; i < frames / 3 + 1; ++i) {
        line.AddFault("*:delay=0#2");
        line.AddFault("*:badsum#1");
    }
}

TEST(ReadRetries, ReadsSucceedWhereEveryThirdReplyIsDamagedAndNothingElseGoesTwice) {
    Line line(1);
    DamageEveryThirdReply(*line, 400);
    double real = 0;
    int value = 0;
    int writes = 0;
    // Each write and motion text is unique, so the log shows whether one went out twice.
    std::map<std::string, int> sentOnce;
    struct Step {
        bool read;
        std::function<Called(int i)> call;
    };
    const auto raw = [](const std::string& command) {
        Called c{};
        c.result = Raw(kLinePort, 1, command.c_str(), &c.code);
        return c;
    };
    const std::vector<Step> steps = {
        {true, [&](int) { return Noted(ReadVelocity(kLinePort, 1, &real)); }},
        {false, [&](int i) { return Noted(WriteVelocity(kLinePort, 1, 1.0 + i / 1000.0)); }},
        {true, [&](int) { return Noted(ReadStatusCode(kLinePort, 1, &value)); }},
        {true, [&](int) { return raw("IP"); }},
        {false, [&](int i) { return raw("FL" + std::to_string(100 + i)); }},
        // A clear bit is 0 as well: the call failed only when it recorded.
        {true, [&](int) {
             const Called c = Noted(IsMotorEnabled(kLinePort, 1));
             return Called{c.result == 1 || c.code == 0 ? 1 : 0, c.code};
         }},
        {false, [&](int i) { return Noted(WriteAccelerationRate(kLinePort, 1, 1000 + i)); }},
        {true, [&](int) { return raw("VE"); }},
        {false, [&](int) { return Noted(WriteMotorEnable(kLinePort, 1)); }},
    };
    const auto run = [&](int rounds, int offset, int& failedReads, int& failedWrites) {
        for (int i = 0; i < rounds; ++i) {
            for (const Step& step : steps) {
                const Called c = step.call(offset + i);
                if (step.read) {
                    failedReads += c.result == 0 ? 1 : 0;
                } else {
                    ++writes;
                    if (c.result == 0) {
                        ++failedWrites;
                        EXPECT_EQ(c.code, 104);
                    }
                }
            }
        }
    };
    // Without retries the line fails reads; with two, none. (The motor enabled first: a move
    // of a disabled motor is refused.)
    line->SetEnabled(1, true);
    int failedReads = 0, failedWrites = 0;
    run(3, 0, failedReads, failedWrites);
    EXPECT_GT(failedReads, 0) << "the line damages replies";
    ASSERT_EQ(SetReadRetries(kLinePort, 2), 1);
    ASSERT_EQ(ResetNodeCounters(kLinePort, -1), 1);
    line->ClearReceivedFrames();
    failedReads = 0;
    failedWrites = 0;
    run(12, 100, failedReads, failedWrites);
    EXPECT_EQ(failedReads, 0);
    EXPECT_GT(failedWrites, 0) << "writes that met a damaged reply fail: they are not sent again";

    // In the log: every non-read frame once, a read frame twice only right after a damaged
    // reply, and every third frame damaged.
    const std::vector<std::string> frames = line->ReceivedFrames();
    std::uint64_t retried = 0;
    int writeFrames = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string text = CommandTextOf(frames[i]);
        const bool read = quorv::QueryReplyKey(text).has_value();
        if (!read) {
            ++writeFrames;
            EXPECT_TRUE(++sentOnce[text] == 1 || text == "ME") << text << " went out twice";
        }
        if (i > 0 && frames[i] == frames[i - 1]) {
            EXPECT_TRUE(read) << text << " sent again";
            EXPECT_EQ(i % 3, 0u) << "sent again after an answered reply, frame " << i;
            ++retried;
        }
    }
    EXPECT_EQ(writeFrames, 12 * 4);
    EXPECT_EQ(sentOnce["ME"], 12);
    const QuorvNodeCounters c = CountersOf(kLinePort, 1);
    EXPECT_EQ(c.transactions, frames.size());
    EXPECT_EQ(c.retries, retried);
    EXPECT_GT(c.retries, 0u);
    EXPECT_EQ(c.checksumErrors, frames.size() / 3);
    EXPECT_EQ(c.answered, frames.size() - frames.size() / 3);
}

// Only the attempt that ends the call records: a read that succeeds on its retry leaves both
// error records as they were; one that fails every attempt records the last one's code once.
TEST(ReadRetries, OnlyTheLastAttemptRecords) {
    Line line(1);
    ASSERT_EQ(SetReadRetries(kLinePort, 1), 1);
    line->AddFault("VE:badsum#1");
    const Recorded before = MarkLastError();
    double real = 0;
    ASSERT_EQ(ReadVelocity(kLinePort, 1, &real), 1);
    EXPECT_EQ(ThreadCode(), 0);
    EXPECT_EQ(LastError(), before);

    line->AddFault("VE:badsum#1");
    line->AddFault("VE:silent#1");
    EXPECT_EQ(ReadVelocity(kLinePort, 1, &real), 0);
    EXPECT_EQ(ThreadCode(), 102) << "the last attempt's code";
    EXPECT_EQ(LastError().code, 102);
    EXPECT_EQ(line->ReceivedFrames().size(), 4u);
    EXPECT_EQ(CountersOf(kLinePort, 1).retries, 2u);
}

// ---- quarantine ---------------------------------------------------------------------------

TEST(Quarantine, RefusesAtOnceProbesOncePerIntervalAndLiftsOnAnAnswer) {
    Line line(2);
    line->AddFault("2/*:silent");
    constexpr int kIntervalMs = 400;
    ASSERT_EQ(SetNodeQuarantine(kLinePort, 2, kIntervalMs), 1);
    double real = 0;
    EXPECT_EQ(ReadVelocity(kLinePort, 2, &real), 0);
    EXPECT_EQ(IsNodeQuarantined(kLinePort, 2), 0) << "one time-out is not yet two";
    EXPECT_EQ(ReadVelocity(kLinePort, 2, &real), 0);
    EXPECT_EQ(ThreadCode(), 102);
    EXPECT_EQ(IsNodeQuarantined(kLinePort, 2), 1);

    // Set aside: every kind of transaction refused at once with 107, nothing on the line.
    line->ClearReceivedFrames();
    const std::vector<std::function<int()>> refused = {
        [&] { return ReadVelocity(kLinePort, 2, &real); },
        [&] { return WriteVelocity(kLinePort, 2, 1.5); },
        [&] { return WriteMotorEnable(kLinePort, 2); },
    };
    for (const auto& call : refused) {
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(ThreadCode(), 107);
        EXPECT_EQ(LastError().message, "Node quarantined.");
    }
    int code = 0;
    EXPECT_EQ(Raw(kLinePort, 2, "XX", &code), 0);
    EXPECT_EQ(code, 107);
    EXPECT_TRUE(line->ReceivedFrames().empty());
    EXPECT_EQ(CountersOf(kLinePort, 2).quarantined, refused.size() + 1);
    // Another node, and a frame without a transaction, go out as ever.
    EXPECT_EQ(ReadVelocity(kLinePort, 1, &real), 1);
    EXPECT_EQ(SendQuorvCommand(kLinePort, 2, "ST"), 1);
    EXPECT_TRUE(line->WaitForFrames(2, std::chrono::seconds(5)));
    EXPECT_EQ(ReceivedTexts(*line), (std::vector<std::string>{"VE", "ST"}));

    // Once the interval has passed, one call of a series goes out: the probe.
    line->ClearReceivedFrames();
    std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs + 50));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadVelocity(kLinePort, 2, &real), 0);
    EXPECT_EQ(line->ReceivedFrames().size(), 1u) << "one probe per interval";
    EXPECT_EQ(IsNodeQuarantined(kLinePort, 2), 1) << "a probe without answer";

    // The node answers again: the next probe lifts it, and its calls go out from then on.
    line->ClearFaults();
    line->ClearReceivedFrames();
    std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs + 50));
    EXPECT_EQ(ReadVelocity(kLinePort, 2, &real), 1);
    EXPECT_EQ(IsNodeQuarantined(kLinePort, 2), 0);
    EXPECT_EQ(ReadVelocity(kLinePort, 2, &real), 1);
    EXPECT_EQ(line->ReceivedFrames().size(), 2u);
}

// A node set aside still gets every stop, typed or raw, and a drive that came back in the
// meantime stops (and answers, which lifts the quarantine); every other call stays refused.
TEST(Quarantine, StopsAlwaysGoOut) {
    Line line(2);
    line->AddFault("2/*:silent");
    ASSERT_EQ(SetNodeQuarantine(kLinePort, 1, 600000), 1);
    double real = 0;
    EXPECT_EQ(ReadVelocity(kLinePort, 2, &real), 0);
    ASSERT_EQ(IsNodeQuarantined(kLinePort, 2), 1);
    line->ClearReceivedFrames();
    const std::vector<std::pair<const char*, std::function<Called()>>> stops = {
        {"ST", [] { return Noted(WriteStop(kLinePort, 2, 0)); }},
        {"STD", [] { return Noted(WriteStop(kLinePort, 2, 1)); }},
        {"SK", [] { return Noted(WriteStopAndKill(kLinePort, 2, 0)); }},
        {"SJ", [] { return Noted(WriteStopJogging(kLinePort, 2)); }},
        {"SMD", [] { return Noted(WriteStopMove(kLinePort, 2, 'D')); }},
        {"ST", [] {
             Called c{};
             c.result = Raw(kLinePort, 2, "ST", &c.code);
             return c;
         }},
    };
    std::vector<std::string> sent;
    for (const auto& [text, stop] : stops) {
        const Called c = stop();
        EXPECT_EQ(c.result, 0) << text;
        EXPECT_EQ(c.code, 102) << text << ": sent, and the silent node did not answer";
        sent.emplace_back(text);
    }
    EXPECT_EQ(ReceivedTexts(*line), sent);
    EXPECT_EQ(WriteMotorEnable(kLinePort, 2), 0);
    EXPECT_EQ(ThreadCode(), 107) << "anything but a stop is still refused";
    // The drive is back: its stop is answered, and the answer lifts the quarantine.
    line->ClearFaults();
    EXPECT_EQ(WriteStop(kLinePort, 2, 0), 1);
    EXPECT_EQ(IsNodeQuarantined(kLinePort, 2), 0);
}

// What makes a row of time-outs, and what ends a quarantine without an answer.
TEST(Quarantine, RowsOfTimeOutsAndTheSwitch) {
    Line line(2);
    double real = 0;
    ASSERT_EQ(SetNodeQuarantine(kLinePort, 2, 60000), 1);
    // A damaged reply ends the row: time-out, bad checksum, time-out is no row of two.
    for (const char* rule : {"2/VE:silent#1", "2/VE:badsum#1", "2/VE:silent#1"}) {
        line->AddFault(rule);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadVelocity(kLinePort, 2, &real), 0);
    EXPECT_EQ(IsNodeQuarantined(kLinePort, 2), 0);
    // Node 0 is a node like the others: no drive answers a frame without address here.
    EXPECT_EQ(ReadVelocity(kLinePort, 0, &real), 0);
    EXPECT_EQ(ReadVelocity(kLinePort, 40, &real), 0);
    EXPECT_EQ(IsNodeQuarantined(kLinePort, 0), 1);
    EXPECT_EQ(ReadVelocity(kLinePort, 0, &real), 0);
    EXPECT_EQ(ThreadCode(), 107);
    // Switching it off lifts every node.
    ASSERT_EQ(SetNodeQuarantine(kLinePort, 0, 0), 1);
    EXPECT_EQ(IsNodeQuarantined(kLinePort, 0), 0);
    line->ClearReceivedFrames();
    EXPECT_EQ(ReadVelocity(kLinePort, 0, &real), 0);
    EXPECT_EQ(ThreadCode(), 102);
    EXPECT_EQ(line->ReceivedFrames().size(), 1u);
}

// ---- QueryNodes ---------------------------------------------------------------------------

std::vector<int> Nodes(int first, int last) {
    std::vector<int> nodes;
    for (int n = first; n <= last; ++n) nodes.push_back(n);
    return nodes;
}

TEST(QueryNodes, ThirtyTwoNodesWithTwoSilent) {
    Line line(32);
    line->AddFault("5/*:silent");
    line->AddFault("20/*:silent");
    for (int n = 1; n <= 32; ++n) line->SetValue(n, "VE", std::to_string(n) + ".250");
    const std::vector<int> nodes = Nodes(1, 32);
    std::vector<QuorvNodeReply> replies(32);
    EXPECT_EQ(QueryNodes(kLinePort, nodes.data(), 32, "VE", replies.data()), 30);
    for (int i = 0; i < 32; ++i) {
        const int node = i + 1;
        SCOPED_TRACE("node " + std::to_string(node));
        EXPECT_EQ(replies[i].node, node);
        const bool silent = node == 5 || node == 20;
        EXPECT_EQ(replies[i].code, silent ? 102 : 0);
        EXPECT_EQ(std::string(replies[i].value), silent ? "" : std::to_string(node) + ".250");
    }
    EXPECT_EQ(ThreadCode(), 102) << "the last node that failed";
    std::vector<int> asked;
    for (const std::string& frame : line->ReceivedFrames()) {
        EXPECT_EQ(CommandTextOf(frame), "VE");
        asked.push_back(NodeOf(frame));
    }
    EXPECT_EQ(asked, nodes) << "each node once, in the order given";

    // With quarantine, the second sweep does not wait for the silent nodes.
    ASSERT_EQ(SetNodeQuarantine(kLinePort, 1, 60000), 1);
    EXPECT_EQ(QueryNodes(kLinePort, nodes.data(), 32, "VE", replies.data()), 30);  // sets aside
    line->ClearReceivedFrames();
    EXPECT_EQ(QueryNodes(kLinePort, nodes.data(), 32, "SC", replies.data()), 30);
    EXPECT_EQ(replies[4].code, 107);
    EXPECT_EQ(replies[19].code, 107);
    EXPECT_EQ(std::string(replies[0].value), line->Value(1, "SC"));
    EXPECT_EQ(line->ReceivedFrames().size(), 30u);
    EXPECT_EQ(CountersOf(kLinePort, 5).quarantined, 1u);
}

TEST(QueryNodes, RefusesBeforeSendingAnything) {
    Line line(2);
    const int nodes[] = {1, 2};
    struct Case {
        const char* command;
        std::vector<int> nodes;
        int count;
        int port;
        int code;
    };
    const std::vector<Case> cases = {
        {"ME", {1, 2}, 2, kLinePort, 106},     // an action
        {"VE2.5", {1, 2}, 2, kLinePort, 106},  // a write
        {"HV1", {1, 2}, 2, kLinePort, 106},    // an indexed read: its text is a write's too
        {"", {1, 2}, 2, kLinePort, 106},
        {"SC", {1, 2}, -1, kLinePort, 106},
        {"SC", {1, 2}, 256, kLinePort, 106},
        {"SC", {1, 256}, 2, kLinePort, 113},
        {"SC", {-1, 1}, 2, kLinePort, 113},
        {"SC", {1, 2}, 2, kClosedPort, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " count " + std::to_string(c.count));
        std::vector<QuorvNodeReply> replies(2);
        replies[0].code = 77;
        EXPECT_EQ(QueryNodes(c.port, c.nodes.data(), c.count, c.command, replies.data()), 0);
        EXPECT_EQ(ThreadCode(), c.code);
        EXPECT_EQ(replies[0].code, 77) << "the replies are left as they are";
    }
    EXPECT_TRUE(line->ReceivedFrames().empty());
    EXPECT_EQ(QueryNodes(kLinePort, nodes, 0, "SC", nullptr), 0);
    EXPECT_EQ(ThreadCode(), 0);
}

// A STOP from another thread during a sweep of 32 nodes on a wire-timed line goes out right
// after the transaction that was under way, not after the sweep: the frame log shows ST at most
// one node's frame after those the line had received when the STOP was called.
class QueryNodesStop : public ::testing::TestWithParam<bool> {};

TEST_P(QueryNodesStop, WaitsForAtMostOneTransaction) {
    SetLineConcurrency(GetParam() ? 1 : 0);
    Line line(32, true);
    const std::vector<int> nodes = Nodes(1, 32);
    std::vector<QuorvNodeReply> replies(32);
    std::atomic<int> answered{-1};
    std::thread sweep([&] {
        answered = QueryNodes(kLinePort, nodes.data(), 32, "SC", replies.data());
    });
    ASSERT_TRUE(line->WaitForFrames(4, std::chrono::seconds(5)));
    const std::size_t before = line->ReceivedFrames().size();
    EXPECT_EQ(WriteStop(kLinePort, 9, 0), 1);
    sweep.join();
    SetLineConcurrency(0);
    EXPECT_EQ(answered.load(), 32);
    const std::vector<std::string> texts = ReceivedTexts(*line);
    ASSERT_EQ(texts.size(), 33u);
    const auto stop = std::find(texts.begin(), texts.end(), "ST");
    ASSERT_NE(stop, texts.end());
    const auto at = static_cast<std::size_t>(stop - texts.begin());
    EXPECT_GE(at, before);
    EXPECT_LE(at, before + 1) << "ST came " << at - before << " frames after the STOP was called";
}

INSTANTIATE_TEST_SUITE_P(LineConcurrency, QueryNodesStop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "On" : "Off");
                         });

}  // namespace
