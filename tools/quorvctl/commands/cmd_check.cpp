// check: a qualification of a real line and its drives, as text on the terminal and as JSON
// (the report's schema is docs/check-report.schema.json). It reads; the one setting it writes
// it puts back; it moves a motor only with --motion after a typed confirmation.
#include <QuorvLib.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/calendar.h"
#include "base/catalogue.h"
#include "base/json.h"
#include "base/status_bits.h"
#include "commands.h"
#include "recording/record.h"

namespace quorvctl {
namespace {

using Clock = std::chrono::steady_clock;

// The harmless setting that is written and put back: the jog speed acts only while jogging.
constexpr std::string_view kProbeParameter = "JS";
constexpr int kFirstDriveError = 1;
constexpr int kLastDriveError = 13;

struct CheckOptions {
    std::vector<int> nodes;  // empty: the node of the connection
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

// The calling thread's record of its last library call, as values.
LastError ReadCallError() {
    ErrorInfo info{};
    GetThreadErrorInfo(&info);
    LastError e{info.code, info.command != nullptr ? info.command : "",
                info.message != nullptr ? info.message : ""};
    FreeBuffer(info.command);
    FreeBuffer(info.message);
    return e;
}

std::vector<int> ParseNodes(const std::string& text, const std::string& command) {
    std::vector<int> nodes;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const int node = static_cast<int>(ParseInteger(std::string_view(text).substr(at, comma - at), 0, 32, "--nodes", command));
        if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
        at = comma + 1;
    }
    return nodes;
}

class Checker {
public:
    Checker(Context& ctx, CheckOptions options) : ctx_(ctx), line_(ctx.Line()), options_(std::move(options)) {}

    int Run();

private:
    // One library call's end: the recording learns its name, a failure is counted by code. The
    // code is the thread's own record of this call (the library-wide one keeps an earlier
    // failure when the call records none); unrecorded: the code of a failure that the call
    // leaves unrecorded (ReadModelNumber records nothing when no byte comes: no reply).
    bool Done(int result, std::string_view call, int unrecorded = 0) {
        NameCall(call);
        if (result == 1) return true;
        LastError e = ReadCallError();
        if (e.code == 0) e.code = unrecorded;
        ++lineReport_.errors[e.code];
        lastError_ = e;
        return false;
    }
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
    void Judge();
    void PrintText() const;
    std::string Json() const;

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

std::string WallClock() {
    const std::time_t now = std::time(nullptr);
    const std::tm utc = CalendarTime(now, Zone::Utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void Checker::CheckNode(NodeReport& n) {
    const int port = line_.Port();
    unsigned char model = 0;
    n.answers =
        Done(ReadModelNumber(port, n.node, &model), "ReadModelNumber", QUORV_RESULT_NO_RESPONSE);
    if (!n.answers) {
        Fault(Where(n.node), "does not answer (ReadModelNumber: nothing within the execute time-out)");
        return;
    }
    n.model = model;
    char* revision = nullptr;
    if (Done(ReadModelRevision(port, n.node, &revision), "ReadModelRevision") && revision != nullptr) n.revision = revision;
    FreeBuffer(revision);
    ReadParameters(n);
    Probe(n);
    Status(n);
}

void Checker::ReadParameters(NodeReport& n) {
    for (const Parameter& p : Parameters()) {
        if (p.Indexed()) continue;  // the indexes a drive has are not known here
        ParameterReading r;
        r.name = p.mnemonic;
        r.call = p.readName;
        Value value;
        r.ok = Done(p.read(line_.Port(), n.node, 0, value), p.readName);
        if (r.ok) {
            r.value = FormatValue(value);
        } else {
            r.code = lastError_.code;
            r.message = lastError_.message;
        }
        if (p.mnemonic == "BR" && r.ok) n.baudCode = static_cast<int>(std::get<std::int64_t>(value));
        if (p.mnemonic == "PB" && r.ok) n.powerupBaudCode = static_cast<int>(std::get<std::int64_t>(value));
        n.parameters.push_back(std::move(r));
        LookAtLastExchange();
    }
    int rejected = 0;
    for (const ParameterReading& r : n.parameters) rejected += !r.ok && r.code >= kFirstDriveError && r.code <= kLastDriveError;
    if (rejected > 0) {
        Warn(Where(n.node), std::to_string(rejected) + " parameter read(s) rejected by the drive (a parameter this model may not have)");
    }
    if (n.baudCode && n.powerupBaudCode && *n.baudCode != *n.powerupBaudCode) {
        Warn(Where(n.node), "the power-up baud rate code (PB " + std::to_string(*n.powerupBaudCode) +
                                ") differs from the current one (BR " + std::to_string(*n.baudCode) +
                                "): after a power cycle the drive talks at another rate");
    }
}

void Checker::Probe(NodeReport& n) {
    const Parameter* probe = nullptr;
    for (const Parameter& p : Parameters()) {
        if (p.mnemonic == kProbeParameter) probe = &p;
    }
    Value original;
    if (probe == nullptr || !Done(probe->read(line_.Port(), n.node, 0, original), probe->readName)) {
        Warn(Where(n.node), "the write-and-restore of " + std::string(kProbeParameter) + " was left out: it cannot be read");
        return;
    }
    n.probe.done = true;
    n.probe.original = FormatValue(original);
    const double was = std::get<double>(original);
    const Value changed = was >= 1.0 ? was - 0.5 : was + 0.5;
    n.probe.written = FormatValue(changed);
    if (Done(probe->write(line_.Port(), n.node, 0, changed), probe->writeName)) {
        Value back;
        if (Done(probe->read(line_.Port(), n.node, 0, back), probe->readName)) {
            n.probe.readBack = FormatValue(back);
            n.probe.readBackMatches = n.probe.readBack == n.probe.written;
        }
    }
    // Put back whatever happened above.
    if (Done(probe->write(line_.Port(), n.node, 0, original), probe->writeName)) {
        Value now;
        if (Done(probe->read(line_.Port(), n.node, 0, now), probe->readName)) {
            n.probe.restoredTo = FormatValue(now);
            n.probe.restored = n.probe.restoredTo == n.probe.original;
        }
    }
    const std::string label = std::string(kProbeParameter) + " (" + std::string(probe->writeName) + ")";
    if (!n.probe.readBackMatches) {
        Fault(Where(n.node), label + ": wrote " + n.probe.written + ", read back " +
                                 (n.probe.readBack.empty() ? "nothing" : n.probe.readBack));
    }
    if (!n.probe.restored) {
        Fault(Where(n.node), label + " could NOT be put back: it was " + n.probe.original + ", it is now " +
                                 (n.probe.restoredTo.empty() ? "unknown" : n.probe.restoredTo) +
                                 "; set it by hand (quorvctl set " + std::string(kProbeParameter) + " " + n.probe.original + ")");
    }
}

void Checker::Status(NodeReport& n) {
    int status = 0, alarm = 0;
    if (Done(ReadStatusCode(line_.Port(), n.node, &status), "ReadStatusCode")) {
        n.status = status;
        for (const StatusBit& b : BitsOf(StatusRegister::Status)) {
            if (IsSet(static_cast<std::uint32_t>(status), b.bit)) n.statusBits.emplace_back(b.name);
        }
    }
    if (Done(ReadAlarmCode(line_.Port(), n.node, &alarm), "ReadAlarmCode")) {
        n.alarm = alarm;
        for (const StatusBit& b : BitsOf(StatusRegister::Alarm)) {
            if (IsSet(static_cast<std::uint32_t>(alarm), b.bit)) n.alarmBits.emplace_back(b.name);
        }
    }
    if (!n.alarmBits.empty()) {
        std::string names;
        for (const std::string& b : n.alarmBits) names += (names.empty() ? "" : ", ") + b;
        Fault(Where(n.node), "in alarm: " + names);
    }
    for (const std::string& b : n.statusBits) {
        if (b == "IsInFault") Fault(Where(n.node), "reports a fault (IsInFault)");
    }
}

// The bytes of the last exchange: whether the line echoed the frame, whether the reply carried
// a checksum trailer.
void Checker::LookAtLastExchange() {
    CommandData sent{}, received{};
    GetLastCommandSent(line_.Port(), &sent);
    GetLastCommandReceived(line_.Port(), &received);
    const std::string out(reinterpret_cast<const char*>(sent.bytes), static_cast<std::size_t>(std::min(sent.length, 1024)));
    std::string in(reinterpret_cast<const char*>(received.bytes), static_cast<std::size_t>(std::min(received.length, 1024)));
    if (out.empty() || in.empty()) return;
    if (in.size() >= out.size() && in.compare(0, out.size(), out) == 0) {
        lineReport_.echoDetected = true;
        in.erase(0, out.size());
    }
    if (in.size() < 2 || in.back() != '\r') return;
    const bool trailer = in.size() >= 3 && in[in.size() - 3] == '{';
    const bool model = out.find("MN") != std::string::npos;  // the model number comes raw
    if (model) return;
    lineReport_.checksums = lineReport_.checksums.value_or(true) && trailer;
}

void Checker::RoundTrips(int node) {
    std::vector<double> times;
    for (int i = 0; i < options_.count; ++i) {
        int status = 0;
        const auto start = Clock::now();
        const int result = ReadStatusCode(line_.Port(), node, &status);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ++lineReport_.transactions;
        if (Done(result, "ReadStatusCode")) {
            ++lineReport_.answered;
            times.push_back(ms);
        }
    }
    LookAtLastExchange();
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<std::size_t>(q * static_cast<double>(times.size())))]; };
    lineReport_.minMs = times.front();
    lineReport_.medianMs = at(0.5);
    lineReport_.p99Ms = at(0.99);
}

void Checker::LineSettings() {
    char* list = nullptr;
    if (ListSerialPorts(&list) == 1 && list != nullptr) {
        std::string text = list;
        std::error_code error;
        const std::string device = line_.Device();
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            std::vector<std::string> fields;
            std::size_t f = at;
            while (f <= end) {
                const std::size_t tab = std::min(text.find('\t', f), end);
                fields.push_back(text.substr(f, tab - f));
                f = tab + 1;
            }
            if (fields.size() >= 8 && (fields[0] == device || fields[1] == device) && !fields[7].empty()) {
                // The latency field of the library's port list is a number it wrote (empty,
                // skipped above, when it knows none).
                lineReport_.latencyMs = std::atoi(fields[7].c_str());  // NOLINT(cert-err34-c)
            }
            at = end + 1;
        }
    }
    FreeBuffer(list);
}

bool Checker::WaitForRest(int node) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && !InterruptScope::Interrupted()) {
        int status = 0;
        if (Done(ReadStatusCode(line_.Port(), node, &status), "ReadStatusCode") &&
            !IsSet(static_cast<std::uint32_t>(status), BitNumber("IsMoving"))) {
            return true;
        }
        PauseFor(std::chrono::milliseconds(20));
    }
    return false;
}

void Checker::Motion(int node) {
    motion_.asked = true;
    motion_.node = node;
    std::printf("\n--motion: %s will move by %d steps and back. Type 'move' and Enter to go on (anything else skips): ",
                Where(node).c_str(), options_.distance);
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer) || answer != "move") {
        std::printf("\nmotion skipped\n");
        return;
    }
    motion_.confirmed = true;
    InterruptScope scope;  // a signal that would end the tool stops the motor first
    const int port = line_.Port();
    int position = 0;
    const auto read = [&](long long& into) {
        if (!Done(ReadImmediatePosition(port, node, &position), "ReadImmediatePosition")) return false;
        into = position;
        return true;
    };
    if (!read(motion_.start)) {
        motion_.failure = "the position could not be read before the move";
    } else if (!Done(RelMove(port, node, options_.distance, nullptr, nullptr, nullptr), "RelMove") || !WaitForRest(node) ||
               !read(motion_.afterMove)) {
        motion_.failure = "the move did not complete";
    } else if (!Done(RelMove(port, node, -options_.distance, nullptr, nullptr, nullptr), "RelMove") ||
               !WaitForRest(node) || !read(motion_.afterReturn)) {
        motion_.failure = "the move back did not complete";
    } else {
        motion_.done = true;
        if (motion_.afterMove != motion_.start + options_.distance) {
            motion_.failure = "the move ended at " + std::to_string(motion_.afterMove) + ", not at " +
                              std::to_string(motion_.start + options_.distance);
        } else if (motion_.afterReturn != motion_.start) {
            motion_.failure = "the move back ended at " + std::to_string(motion_.afterReturn) + ", not at " +
                              std::to_string(motion_.start);
        }
    }
    if (InterruptScope::Interrupted()) {
        motion_.failure = "stopped by " + InterruptScope::Cause();
        interruptedStatus_ = InterruptScope::ExitStatus();
    }
    if (!motion_.failure.empty()) {
        WriteStop(port, node, 0);
        Done(1, "WriteStop");
        Fault(Where(node), "motion: " + motion_.failure);
    }
}

void Checker::Judge() {
    const bool suppression = ctx_.invocation.connection.echo;
    if (lineReport_.echoDetected && !suppression) {
        Fault("line", "the line echoes every frame (a two-wire RS-485 adapter): replies are misread; give --echo");
    } else if (!lineReport_.echoDetected && suppression && lineReport_.answered > 0) {
        Warn("line", "--echo was given, but the line does not echo");
    }
    if (lineReport_.checksums && !*lineReport_.checksums) {
        Warn("line", "replies carry no checksum: every value reply waits for the execute time-out");
    }
    static const std::map<int, const char*> kMeaning = {
        {1, "the library lock was not obtained in time"},
        {102, "no reply within the execute time-out"},
        {103, "replies the library could not read"},
        {104, "replies with a wrong checksum"},
        {112, "the drive answered busy"},
    };
    // A node that does not answer has a fault of its own: its one unanswered ReadModelNumber
    // says nothing of the line.
    const auto silentNodes = static_cast<int>(std::count_if(
        nodes_.begin(), nodes_.end(), [](const NodeReport& n) { return !n.answers; }));
    for (const auto& [code, count] : lineReport_.errors) {
        const auto meaning = kMeaning.find(code);
        const int onTheLine = code == QUORV_RESULT_NO_RESPONSE ? count - silentNodes : count;
        if (meaning != kMeaning.end() && onTheLine > 0) {
            Fault("line", std::to_string(onTheLine) + " x error " + std::to_string(code) + ": " +
                              meaning->second);
        }
    }
    if (lineReport_.answered > 0 && lineReport_.medianMs > options_.slowMs) {
        char text[160];
        std::snprintf(text, sizeof text, "slow replies: the median round trip is %.1f ms (above %.1f ms, --slow)",
                      lineReport_.medianMs, options_.slowMs);
        Fault("line", text);
    }
    if (lineReport_.latencyMs && *lineReport_.latencyMs > 1) {
        Warn("line", "the adapter's latency timer is " + std::to_string(*lineReport_.latencyMs) +
                         " ms: replies wait that long in the adapter (the library's low-latency setting did not take)");
    }
}

int Checker::Run() {
    started_ = WallClock();
    std::printf("quorvctl check of %s at %d baud: reads the identity, every parameter and the status; writes %s\n"
                "(the jog speed) and puts it back; changes nothing else%s.\n",
                line_.Where().c_str(), ctx_.invocation.connection.baud, std::string(kProbeParameter).c_str(),
                options_.motion ? "; moves a motor only after you confirm" : "");
    std::fflush(stdout);
    const std::vector<int> wanted = options_.nodes.empty() ? std::vector<int>{line_.Node()} : options_.nodes;
    for (const int node : wanted) {
        NodeReport n;
        n.node = node;
        CheckNode(n);
        nodes_.push_back(std::move(n));
    }
    const auto first = std::find_if(nodes_.begin(), nodes_.end(), [](const NodeReport& n) { return n.answers; });
    if (first != nodes_.end()) RoundTrips(first->node);
    LineSettings();
    if (options_.motion && first != nodes_.end()) Motion(first->node);
    Judge();
    PrintText();
    if (options_.json) {
        const std::string json = Json();
        std::FILE* file = std::fopen(options_.json->c_str(), "w");
        if (file == nullptr || std::fputs(json.c_str(), file) < 0 || std::fclose(file) != 0) {
            throw DriveFailure("--json " + *options_.json + ": the report could not be written: " + std::generic_category().message(errno));
        }
    }
    if (interruptedStatus_ != 0) return interruptedStatus_;
    return faults_.empty() ? kExitOk : kExitFailure;
}

std::string Ms(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

void Checker::PrintText() const {
    const Terminal& t = ctx_.terminal;
    for (const NodeReport& n : nodes_) {
        std::printf("\n%s\n", t.Paint(Where(n.node), Colour::Bold).c_str());
        if (!n.answers) {
            std::printf("  does not answer\n");
            continue;
        }
        const char modelChar = n.model >= 0x20 && n.model < 0x7F ? static_cast<char>(n.model) : '?';
        std::printf("  model 0x%02X '%c', revision %s\n", n.model, modelChar, n.revision.empty() ? "(none)" : n.revision.c_str());
        int ok = 0;
        for (const ParameterReading& r : n.parameters) ok += r.ok;
        std::printf("  parameters: %d of %zu read\n", ok, n.parameters.size());
        for (const ParameterReading& r : n.parameters) {
            if (r.ok) {
                std::printf("    %-5s %s\n", r.name.c_str(), r.value.c_str());
            } else {
                std::printf("    %-5s error %d: %s\n", r.name.c_str(), r.code, r.message.c_str());
            }
        }
        if (n.probe.done) {
            std::printf("  write and restore of %s: %s -> %s, read back %s, put back %s\n", std::string(kProbeParameter).c_str(),
                        n.probe.original.c_str(), n.probe.written.c_str(), n.probe.readBack.empty() ? "-" : n.probe.readBack.c_str(),
                        n.probe.restored ? "yes" : "NO");
        }
        const auto names = [](const std::vector<std::string>& bits) {
            std::string s;
            for (const std::string& b : bits) s += (s.empty() ? "" : ", ") + b;
            return s.empty() ? std::string("none") : s;
        };
        if (n.status) std::printf("  status 0x%04X: %s\n", static_cast<unsigned>(*n.status), names(n.statusBits).c_str());
        if (n.alarm) std::printf("  alarm  0x%04X: %s\n", static_cast<unsigned>(*n.alarm), names(n.alarmBits).c_str());
    }
    const LineReport& l = lineReport_;
    std::printf("\n%s\n", t.Paint("line", Colour::Bold).c_str());
    std::printf("  round trips: %d of %d answered", l.answered, l.transactions);
    if (l.answered > 0) {
        std::printf("; min %s ms, median %s ms, 99th percentile %s ms", Ms(l.minMs).c_str(), Ms(l.medianMs).c_str(),
                    Ms(l.p99Ms).c_str());
    }
    std::printf("\n  errors: ");
    if (l.errors.empty()) std::printf("none");
    bool firstError = true;
    for (const auto& [code, count] : l.errors) {
        std::printf("%s%d x %d", firstError ? "" : ", ", count, code);
        firstError = false;
    }
    std::printf("\n  echo: %s; checksums in replies: %s; baud %d; latency timer: %s\n", l.echoDetected ? "yes" : "no",
                !l.checksums ? "unknown" : *l.checksums ? "yes" : "no", ctx_.invocation.connection.baud,
                l.latencyMs ? (std::to_string(*l.latencyMs) + " ms").c_str() : "not shown by the system");
    if (motion_.asked) {
        std::printf("\n%s\n", t.Paint("motion", Colour::Bold).c_str());
        if (!motion_.confirmed) {
            std::printf("  skipped (not confirmed)\n");
        } else {
            std::printf("  start %lld, after the move %lld, after the move back %lld%s\n", motion_.start, motion_.afterMove,
                        motion_.afterReturn, motion_.failure.empty() ? "" : (": " + motion_.failure).c_str());
        }
    }
    std::printf("\n");
    for (const Finding& f : warnings_) std::printf("%s %s: %s\n", t.Paint("warning", Colour::Yellow).c_str(), f.where.c_str(), f.what.c_str());
    for (const Finding& f : faults_) std::printf("%s %s: %s\n", t.Paint("FAULT", Colour::Red).c_str(), f.where.c_str(), f.what.c_str());
    std::printf("%s\n", faults_.empty() ? t.Paint("verdict: pass", Colour::Green).c_str()
                                        : t.Paint("verdict: FAIL (" + std::to_string(faults_.size()) + " fault(s))", Colour::Red).c_str());
    std::fflush(stdout);
}

std::string Optional(const std::optional<int>& v) { return v ? std::to_string(*v) : "null"; }

std::string Findings(const std::vector<Finding>& findings) {
    std::string s = "[";
    for (std::size_t i = 0; i < findings.size(); ++i) {
        s += (i > 0 ? "," : "") + std::string("{\"where\":") + JsonString(findings[i].where) + ",\"what\":" + JsonString(findings[i].what) + "}";
    }
    return s + "]";
}

std::string Strings(const std::vector<std::string>& items) {
    std::string s = "[";
    for (std::size_t i = 0; i < items.size(); ++i) s += (i > 0 ? "," : "") + JsonString(items[i]);
    return s + "]";
}

std::string Checker::Json() const {
    const Connection& c = ctx_.invocation.connection;
    std::string j = "{\"quorvctl_check\":1,\"started\":" + JsonString(started_) + ",\"tool\":" +
                    JsonString(std::string("quorvctl ") + QUORVCTL_VERSION) + ",\"device\":" + JsonString(line_.Where()) +
                    ",\"baud\":" + std::to_string(c.baud) + ",\"verdict\":" + JsonString(faults_.empty() ? "pass" : "fail") +
                    ",\"faults\":" + Findings(faults_) + ",\"warnings\":" + Findings(warnings_) + ",\"nodes\":[";
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const NodeReport& n = nodes_[i];
        j += (i > 0 ? "," : "") + std::string("{\"node\":") + std::to_string(n.node) + ",\"answers\":" + JsonBool(n.answers);
        if (n.answers) {
            j += ",\"model\":" + std::to_string(n.model) + ",\"revision\":" + JsonString(n.revision) + ",\"parameters\":[";
            for (std::size_t k = 0; k < n.parameters.size(); ++k) {
                const ParameterReading& r = n.parameters[k];
                j += (k > 0 ? "," : "") + std::string("{\"name\":") + JsonString(r.name) + ",\"call\":" + JsonString(r.call);
                j += r.ok ? ",\"value\":" + JsonString(r.value) + "}"
                          : ",\"error\":{\"code\":" + std::to_string(r.code) + ",\"message\":" + JsonString(r.message) + "}}";
            }
            j += "],\"write_restore\":";
            if (n.probe.done) {
                j += "{\"parameter\":" + JsonString(kProbeParameter) + ",\"original\":" + JsonString(n.probe.original) +
                     ",\"written\":" + JsonString(n.probe.written) + ",\"read_back\":" + JsonString(n.probe.readBack) +
                     ",\"restored_to\":" + JsonString(n.probe.restoredTo) + ",\"read_back_matches\":" + JsonBool(n.probe.readBackMatches) +
                     ",\"restored\":" + JsonBool(n.probe.restored) + "}";
            } else {
                j += "null";
            }
            j += ",\"status\":{\"code\":" + Optional(n.status) + ",\"bits\":" + Strings(n.statusBits) + "}";
            j += ",\"alarm\":{\"code\":" + Optional(n.alarm) + ",\"bits\":" + Strings(n.alarmBits) + "}";
            j += ",\"baud_code\":" + Optional(n.baudCode) + ",\"powerup_baud_code\":" + Optional(n.powerupBaudCode);
        }
        j += "}";
    }
    const LineReport& l = lineReport_;
    j += "],\"line\":{\"echo\":{\"detected\":" + JsonBool(l.echoDetected) + ",\"suppression\":" + JsonBool(c.echo) + "}";
    j += ",\"checksums_in_replies\":" + std::string(!l.checksums ? "null" : JsonBool(*l.checksums));
    j += ",\"round_trip\":{\"transactions\":" + std::to_string(l.transactions) + ",\"answered\":" + std::to_string(l.answered);
    if (l.answered > 0) {
        j += ",\"min_ms\":" + JsonNumber(l.minMs) + ",\"median_ms\":" + JsonNumber(l.medianMs) + ",\"p99_ms\":" + JsonNumber(l.p99Ms);
    } else {
        j += ",\"min_ms\":null,\"median_ms\":null,\"p99_ms\":null";
    }
    j += "},\"errors\":{";
    bool firstError = true;
    for (const auto& [code, count] : l.errors) {
        j += (firstError ? "\"" : ",\"") + std::to_string(code) + "\":" + std::to_string(count);
        firstError = false;
    }
    j += "},\"baud\":" + std::to_string(c.baud) + ",\"latency_timer_ms\":" + Optional(l.latencyMs) + "}";
    j += ",\"motion\":";
    if (!motion_.asked) {
        j += "null";
    } else {
        j += "{\"node\":" + std::to_string(motion_.node) + ",\"distance\":" + std::to_string(options_.distance) +
             ",\"confirmed\":" + JsonBool(motion_.confirmed);
        if (motion_.confirmed) {
            j += ",\"start\":" + std::to_string(motion_.start) + ",\"after_move\":" + std::to_string(motion_.afterMove) +
                 ",\"after_return\":" + std::to_string(motion_.afterReturn) + ",\"ok\":" + JsonBool(motion_.failure.empty());
        }
        j += "}";
    }
    return j + "}\n";
}

// Whether the report can be written to path, told before the line is opened rather than after
// the whole check has run: the file is opened for appending (a file that was not there is
// removed again; the report is written at the end). A disk that fills up meanwhile is still
// reported then.
void RefuseUnwritableReport(const std::string& path) {
    std::error_code error;
    const bool existed = std::filesystem::symlink_status(path, error).type() !=
                         std::filesystem::file_type::not_found;
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        throw DriveFailure("--json " + path +
                           ": the report cannot be written: " + std::generic_category().message(errno));
    }
    std::fclose(file);
    if (!existed) std::remove(path.c_str());
}

}  // namespace

static Action PrepareCheck(const Invocation& inv) {
    CheckOptions o;
    if (const auto* v = inv.Option("nodes")) o.nodes = ParseNodes(*v, inv.command);
    if (const auto* v = inv.Option("count")) o.count = static_cast<int>(ParseInteger(*v, 1, 100'000, "--count", inv.command));
    if (const auto* v = inv.Option("slow")) o.slowMs = ParseReal(*v, "--slow", inv.command);
    if (const auto* v = inv.Option("distance")) o.distance = static_cast<int>(ParseInteger(*v, 1, 1'000'000, "--distance", inv.command));
    if (const auto* v = inv.Option("json")) {
        if (v->empty()) throw UsageError("--json needs a file name", inv.command);
        o.json = *v;
    }
    o.motion = inv.Has("motion");
    if (!o.motion && inv.Has("distance")) throw UsageError("--distance belongs to --motion", inv.command);
    if (o.json) RefuseUnwritableReport(*o.json);
    return [o](Context& ctx) { return Checker(ctx, o).Run(); };
}

// The entry of the table of commands (commands.def): the name, the usage, the help page, the
// options and the operands.
constexpr std::array kCheckOptions{
    OptionSpec{"nodes", ArgumentKind::Required, "LIST", "the nodes the line should have, as 1,2,5 (default: --node)"},
    OptionSpec{"count", ArgumentKind::Required, "N", "round trips timed (default 200)"},
    OptionSpec{"slow", ArgumentKind::Required, "MS", "a median round trip above MS is a slow drive (default 20)"},
    OptionSpec{"json", ArgumentKind::Required, "FILE", "also write the report as JSON to FILE"},
    OptionSpec{"motion", ArgumentKind::None, "", "after a typed confirmation, move by --distance and back"},
    OptionSpec{"distance", ArgumentKind::Required, "D", "steps of the --motion move (default 1000)"},
};

const CommandSpec kCheckCommand{
    "check", "check [--nodes LIST] [--count N] [--slow MS] [--json FILE] [--motion [--distance D]]",
    "qualify a line and its drives: a report, and exit status 1 for a fault",
    "For each node (--nodes, else --node): the model and revision, every parameter without index\n"
    "read back and decoded, the jog speed JS written and put back, the status and alarm bits\n"
    "named. For the line: round-trip times of N status reads (min, median, 99th percentile),\n"
    "the failed calls by error code, whether the line echoes, whether replies carry checksums,\n"
    "the baud rate and the adapter's latency timer. With --motion, after you type 'move', the\n"
    "first node moves by D steps and back, its position read after each (Ctrl-C or another\n"
    "signal that ends quorvctl stops it first, with the status as for move). It changes nothing\n"
    "that it does not put back, and says so at the start. The report goes to the terminal and,\n"
    "with --json, to FILE (its schema: docs/check-report.schema.json). Exit status 0 when no\n"
    "fault was found, 1 for a drive or line fault, 2 for a mistake in the command line.\n"
    "\n"
    "  quorvctl --device /dev/ttyUSB0 --node 1 check --json report.json\n",
    kCheckOptions, 0, 0, Needs::Drive, &PrepareCheck};

}  // namespace quorvctl
