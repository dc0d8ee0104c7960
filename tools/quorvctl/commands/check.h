// check: what it measures, the report it fills, and the checker that measures (cmd_check.cpp),
// judges (check_judge.cpp) and prints the report as text and as JSON (check_print.cpp).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QuorvLib.h>

#include "commands.h"
#include "recording/record.h"

namespace quorvctl::check {

using Clock = std::chrono::steady_clock;

// The harmless setting that is written and put back: the jog speed acts only while jogging.
inline constexpr std::string_view kProbeParameter = "JS";
inline constexpr int kFirstDriveError = 1;
inline constexpr int kLastDriveError = 13;

struct CheckOptions {
    int count = 200;         // round trips timed
    double slowMs = 20;      // a median round trip above this is a slow drive
    bool motion = false;
    int distance = 1000;
    std::optional<std::string> json;  // path, "-" for stdout
};

struct Finding {
    std::string where;  // "line" or "node 2"
    std::string what;
};

struct ParameterReading {
    std::string name;
    std::string call;
    bool ok = false;
    std::string value;
    int code = 0;
    std::string message;
};

struct NodeReport {
    int node = 0;
    bool answers = false;
    int model = 0;
    std::string revision;
    std::vector<ParameterReading> parameters;
    struct {
        bool done = false;
        std::string original, written, readBack, restoredTo;
        bool readBackMatches = false, restored = false;
    } probe;
    std::optional<int> status, alarm;
    std::vector<std::string> statusBits, alarmBits;
    std::optional<int> baudCode, powerupBaudCode;
    std::optional<QuorvNodeCounters> counters;  // what the library counted for the node over the check
};

struct LineReport {
    bool echoDetected = false;
    std::optional<bool> checksums;  // nullopt: no reply seen
    int transactions = 0, answered = 0;
    double minMs = 0, medianMs = 0, p99Ms = 0;
    std::map<int, int> errors;  // code -> count, over every call of the check
    std::optional<int> latencyMs;
};

struct MotionReport {
    bool asked = false, confirmed = false, done = false;
    int node = 0;
    long long start = 0, afterMove = 0, afterReturn = 0;
    std::string failure;
};

// One run of check over the line: measures, then judges, then prints the report.
class Checker {
public:
    Checker(Context& ctx, CheckOptions options) : ctx_(ctx), line_(ctx.Line()), options_(std::move(options)) {}

    int Run();

private:
    // One library call's end: the recording learns its name, a failure is counted by code. The
    // code is the thread's own record of this call (the library-wide one keeps an earlier
    // failure when the call records none); unrecorded: the code of a failure that the call
    // leaves unrecorded (ReadModelNumber records nothing when no byte comes: no reply).
    bool Done(int result, std::string_view call, int unrecorded = 0);
    void Fault(std::string where, std::string what) { faults_.push_back({std::move(where), std::move(what)}); }
    void Warn(std::string where, std::string what) { warnings_.push_back({std::move(where), std::move(what)}); }
    static std::string Where(int node) { return node == 0 ? "drive" : "node " + std::to_string(node); }

    void CheckNode(NodeReport& n);
    void ReadParameters(NodeReport& n);
    void Probe(NodeReport& n);
    void Status(NodeReport& n);
    void RoundTrips(int node);
    void LookAtLastExchange();
    void LineSettings();
    void Motion(int node);
    bool WaitForRest(int node);
    void Judge();                // check_judge.cpp
    void PrintText() const;      // check_print.cpp
    std::string Json() const;    // check_print.cpp

    Context& ctx_;
    Session& line_;
    CheckOptions options_;
    std::vector<NodeReport> nodes_;
    LineReport lineReport_;
    MotionReport motion_;
    std::vector<Finding> faults_, warnings_;
    LastError lastError_;
    std::string started_;
    int interruptedStatus_ = 0;  // the exit status when --motion was ended from outside
};

}  // namespace quorvctl::check
