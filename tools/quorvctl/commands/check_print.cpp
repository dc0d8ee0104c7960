// check: the report printed on the terminal, and written as JSON for --json (its schema is
// docs/check-report.schema.json).
#include <QuorvLib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/node_counters.h"
#include "check.h"

namespace quorvctl::check {
namespace {

// Three decimals of a millisecond keep single microseconds visible: 1.23456 becomes 1.235. This is
// for the terminal text; the JSON report formats its times with JsonNumber.
std::string Ms(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

// The result is JSON text that Json() pastes in as it stands: a missing value becomes the bare
// word null, a present one an unquoted number.
std::string Optional(const std::optional<int>& v) { return v ? std::to_string(*v) : "null"; }

// The comma goes in front of each element but the first, so an empty list gives [] and no trailing
// comma can arise. The quotes round each text have to come from JsonString, as none are added
// here.
std::string Findings(const std::vector<Finding>& findings) {
    std::string s = "[";
    for (std::size_t i = 0; i < findings.size(); ++i) {
        if (i > 0) s += ',';
        s += "{\"where\":" + JsonString(findings[i].where) + ",\"what\":" + JsonString(findings[i].what) + "}";
    }
    return s + "]";
}

std::string Strings(const std::vector<std::string>& items) {
    std::string s = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) s += ',';
        s += JsonString(items[i]);
    }
    return s + "]";
}

// "  frames: 214 sent, 214 answered, 0 time-outs, ...": the library's counters of the node.
void PrintCounters(const std::optional<QuorvNodeCounters>& counters) {
    // Run leaves the counters empty when GetNodeCounters does not return 1; the node then gets no
    // frames line.
    if (!counters) return;
    const QuorvNodeCounters& c = *counters;
    // The format asks for unsigned long long, while std::uint64_t may be a different type of the
    // same width, so each count is converted before it passes through the variable arguments.
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("  frames: %llu sent, %llu answered, %llu time-outs, %llu bad replies, %llu refused by the drive, %llu busy, "
                "%llu retries",
                n(c.transactions), n(c.answered), n(c.timeouts), n(c.checksumErrors), n(c.rejected), n(c.busy), n(c.retries));
    // Keeps the mean from dividing by zero. The sum is in microseconds: 428000 over 214 answered
    // frames is 2000, which divided by 1000 prints as 2.000 ms.
    if (c.answered > 0) {
        std::printf("; round trip mean %s ms, max %s ms", Ms(static_cast<double>(c.roundTripSumUs) / static_cast<double>(c.answered) / 1000).c_str(),
                    Ms(c.maxRoundTripUs / 1000.0).c_str());
    }
    std::printf("\n");
}

}  // namespace

void Checker::PrintText() const {
    const Terminal& t = ctx_.terminal;
    for (const NodeReport& n : nodes_) {
        std::printf("\n%s\n", t.Paint(Where(n.node), Colour::Bold).c_str());
        // A silent node has no model, parameters or probe to show, but its counters still tell how
        // many frames went out to it.
        if (!n.answers) {
            std::printf("  does not answer\n");
            PrintCounters(n.counters);
            continue;
        }
        // A model byte outside printable ASCII shows as a question mark, so 0x07 prints as 0x07
        // '?'.
        const char modelChar = n.model >= 0x20 && n.model < 0x7F ? static_cast<char>(n.model) : '?';
        std::printf("  model 0x%02X '%c', revision %s\n", n.model, modelChar, n.revision.empty() ? "(none)" : n.revision.c_str());
        int ok = 0;
        // Each flag adds 1 when true: 40 readings of which 3 failed print as 37 of 40, and the
        // failed ones follow in the list with their code and message.
        for (const ParameterReading& r : n.parameters) ok += r.ok;
        std::printf("  parameters: %d of %zu read\n", ok, n.parameters.size());
        for (const ParameterReading& r : n.parameters) {
            if (r.ok) {
                std::printf("    %-5s %s\n", r.name.c_str(), r.value.c_str());
            } else {
                std::printf("    %-5s error %d: %s\n", r.name.c_str(), r.code, r.message.c_str());
            }
        }
        // Not set when the parameter could not be read in the first place; Probe has then left a
        // warning instead. An empty readBack means that the write or the read after it failed, and
        // prints as a dash.
        if (n.probe.done) {
            std::printf("  write and restore of %s: %s -> %s, read back %s, put back %s\n", std::string(kProbeParameter).c_str(),
                        n.probe.original.c_str(), n.probe.written.c_str(), n.probe.readBack.empty() ? "-" : n.probe.readBack.c_str(),
                        n.probe.restored ? "yes" : "NO");
        }
        // The word none means that the register was read and no named bit was set. A register that
        // could not be read gets no line, because its optional is empty.
        const auto names = [](const std::vector<std::string>& bits) {
            std::string s;
            for (const std::string& b : bits) s += (s.empty() ? "" : ", ") + b;
            return s.empty() ? std::string("none") : s;
        };
        if (n.status) std::printf("  status 0x%04X: %s\n", static_cast<unsigned>(*n.status), names(n.statusBits).c_str());
        if (n.alarm) std::printf("  alarm  0x%04X: %s\n", static_cast<unsigned>(*n.alarm), names(n.alarmBits).c_str());
        PrintCounters(n.counters);
    }
    const LineReport& l = lineReport_;
    std::printf("\n%s\n", t.Paint("line", Colour::Bold).c_str());
    std::printf("  round trips: %d of %d answered", l.answered, l.transactions);
    // With no answer the three times still hold their initial 0 and would read like measurements.
    if (l.answered > 0) {
        std::printf("; min %s ms, median %s ms, 99th percentile %s ms", Ms(l.minMs).c_str(), Ms(l.medianMs).c_str(),
                    Ms(l.p99Ms).c_str());
    }
    std::printf("\n  errors: ");
    if (l.errors.empty()) std::printf("none");
    bool firstError = true;
    // The map runs in rising order of code: three failures of code 102 and one of code 104 print
    // as 3 x 102, 1 x 104.
    for (const auto& [code, count] : l.errors) {
        std::printf("%s%d x %d", firstError ? "" : ", ", count, code);
        firstError = false;
    }
    // The temporary string behind the latency text lives until the end of this statement, so its
    // c_str() holds for the printf. Keeping that pointer in a variable beforehand would leave it
    // dangling.
    std::printf("\n  echo: %s; checksums in replies: %s; baud %d; latency timer: %s\n", l.echoDetected ? "yes" : "no",
                !l.checksums ? "unknown" : *l.checksums ? "yes" : "no", ctx_.invocation.connection.baud,
                l.latencyMs ? (std::to_string(*l.latencyMs) + " ms").c_str() : "not shown by the system");
    if (motion_.asked) {
        std::printf("\n%s\n", t.Paint("motion", Colour::Bold).c_str());
        if (!motion_.confirmed) {
            std::printf("  skipped (not confirmed)\n");
        } else {
            // A position that was not reached is still 0 here; the failure text at the end of the
            // line tells which step ended the motion.
            std::printf("  start %lld, after the move %lld, after the move back %lld%s\n", motion_.start, motion_.afterMove,
                        motion_.afterReturn, motion_.failure.empty() ? "" : (": " + motion_.failure).c_str());
        }
    }
    std::printf("\n");
    for (const Finding& f : warnings_) std::printf("%s %s: %s\n", t.Paint("warning", Colour::Yellow).c_str(), f.where.c_str(), f.what.c_str());
    for (const Finding& f : faults_) std::printf("%s %s: %s\n", t.Paint("FAULT", Colour::Red).c_str(), f.where.c_str(), f.what.c_str());
    // Faults alone decide; a run with warnings passes. Json() and the exit status in Run use the
    // same test, so the three have to change together.
    std::printf("%s\n", faults_.empty() ? t.Paint("verdict: pass", Colour::Green).c_str()
                                        : t.Paint("verdict: FAIL (" + std::to_string(faults_.size()) + " fault(s))", Colour::Red).c_str());
    std::fflush(stdout);
}

std::string Checker::Json() const {
    const Connection& c = ctx_.invocation.connection;
    // The object is put together by hand, and a bracket opened in one append may be closed in a
    // later one: the nodes array opened here ends just before the line object. A field that is
    // added or moved has to keep these pairs whole.
    std::string j = "{\"quorvctl_check\":1,\"started\":" + JsonString(started_) + ",\"tool\":" +
                    JsonString(std::string("quorvctl ") + QUORVCTL_VERSION) + ",\"device\":" + JsonString(line_.Where()) +
                    ",\"baud\":" + std::to_string(c.baud) + ",\"verdict\":" + JsonString(faults_.empty() ? "pass" : "fail") +
                    ",\"faults\":" + Findings(faults_) + ",\"warnings\":" + Findings(warnings_) + ",\"nodes\":[";
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const NodeReport& n = nodes_[i];
        if (i > 0) j += ',';
        j += "{\"node\":" + std::to_string(n.node) + ",\"answers\":" + JsonBool(n.answers);
        // A silent node carries its number, the answers flag and, where known, its counters; a
        // reader of the report must not expect the other keys.
        if (n.answers) {
            j += ",\"model\":" + std::to_string(n.model) + ",\"revision\":" + JsonString(n.revision) + ",\"parameters\":[";
            for (std::size_t k = 0; k < n.parameters.size(); ++k) {
                const ParameterReading& r = n.parameters[k];
                if (k > 0) j += ',';
                j += "{\"name\":" + JsonString(r.name) + ",\"call\":" + JsonString(r.call);
                // Both arms close the parameter's object themselves, so an entry holds either a
                // value or an error.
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
        if (n.counters) {
            std::string fields;
            AppendRecordFields(fields, *n.counters);
            // The first character is cut off, so the appended text has to begin with its
            // separator. It must not be empty either: substr(1) on an empty string throws.
            j += ",\"counters\":{" + fields.substr(1) + "}";
        }
        j += "}";
    }
    const LineReport& l = lineReport_;
    j += "],\"line\":{\"echo\":{\"detected\":" + JsonBool(l.echoDetected) + ",\"suppression\":" + JsonBool(c.echo) + "}";
    // Three states are kept apart: null when no reply could be judged, otherwise true or false.
    j += ",\"checksums_in_replies\":" + std::string(!l.checksums ? "null" : JsonBool(*l.checksums));
    j += ",\"round_trip\":{\"transactions\":" + std::to_string(l.transactions) + ",\"answered\":" + std::to_string(l.answered);
    // The keys stay present with null, so a run without answers is not taken for one with round
    // trips of 0 ms.
    if (l.answered > 0) {
        j += ",\"min_ms\":" + JsonNumber(l.minMs) + ",\"median_ms\":" + JsonNumber(l.medianMs) + ",\"p99_ms\":" + JsonNumber(l.p99Ms);
    } else {
        j += ",\"min_ms\":null,\"median_ms\":null,\"p99_ms\":null";
    }
    j += "},\"errors\":{";
    bool firstError = true;
    for (const auto& [code, count] : l.errors) {
        // JSON keys are strings, so the codes are quoted: {"102":3,"104":1}.
        j += (firstError ? "\"" : ",\"") + std::to_string(code) + "\":" + std::to_string(count);
        firstError = false;
    }
    j += "},\"baud\":" + std::to_string(c.baud) + ",\"latency_timer_ms\":" + Optional(l.latencyMs) + "}";
    j += ",\"motion\":";
    // null means that motion was not requested. A request that was not confirmed gives an object
    // without positions and without ok.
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

}  // namespace quorvctl::check
