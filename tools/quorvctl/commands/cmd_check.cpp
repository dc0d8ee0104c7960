// check: a qualification of a real line and its drives, as text on the terminal and as JSON
// (the report's schema is docs/check-report.schema.json, installed beside the tool). It reads;
// the one setting it writes it puts back; it moves a motor only with --motion after a typed
// confirmation. The measuring is here; check_judge.cpp judges what was measured, check_print.cpp prints it.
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
#include "base/status_bits.h"
#include "check.h"
#include "operations.h"
#include "recording/record.h"

namespace quorvctl {
namespace check {
namespace {

// The calling thread's record of its last library call, as values.
LastError ReadCallError() {
    // Starts zeroed, so a text that the library does not set stays null and becomes an empty
    // string below. Both texts are copied before FreeBuffer releases them.
    ErrorInfo info{};
    GetThreadErrorInfo(&info);
    LastError e{info.code, info.command != nullptr ? info.command : "",
                info.message != nullptr ? info.message : ""};
    FreeBuffer(info.command);
    FreeBuffer(info.message);
    return e;
}

// Whether the report can be written to path, told before the line is opened rather than after
// the whole check has run: the file is opened for appending (a file that was not there is
// removed again; the report is written at the end). A disk that fills up meanwhile is still
// reported then.
void RefuseUnwritableReport(const std::string& path) {
    std::error_code error;
    // The link itself is looked at, not its target, so a dangling symbolic link counts as present
    // and is not removed below. A query that fails for another reason than a missing file also
    // counts as present, which errs on the side of keeping the file.
    const bool existed = std::filesystem::symlink_status(path, error).type() !=
                         std::filesystem::file_type::not_found;
    // Append mode creates a missing file but leaves the content of an existing one alone, so an
    // earlier report survives when the check is broken off before the end.
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        throw DriveFailure("--json " + path +
                           ": the report cannot be written: " + std::generic_category().message(errno));
    }
    std::fclose(file);
    if (!existed) std::remove(path.c_str());
}

// The Z at the end holds only because the time is split up as UTC; another zone here would need
// another suffix.
std::string WallClock() {
    const std::time_t now = std::time(nullptr);
    const std::tm utc = CalendarTime(now, Zone::Utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

// Has to follow its library call at once and on the same thread, since another call in between
// could replace the error record that is read here. A result of 1 is success. lastError_ is left
// as it was on success, so it describes a call only right after this has returned false.
bool Checker::Done(int result, std::string_view call, int unrecorded) {
    NameCall(call);
    if (result == 1) return true;
    LastError e = ReadCallError();
    if (e.code == 0) e.code = unrecorded;
    ++lineReport_.errors[e.code];
    lastError_ = e;
    return false;
}

// Fills one report in a fixed order, with the model number first as the test of whether anyone is
// there.
void Checker::CheckNode(NodeReport& n) {
    const int port = line_.Port();
    unsigned char model = 0;
    n.answers =
        Done(ReadModelNumber(port, n.node, &model), "ReadModelNumber", QUORV_RESULT_NO_RESPONSE);
    // Leaving here spares a silent node a time-out for each later call. Judge relies on it too: it
    // takes one unanswered call per silent node off the line's count.
    if (!n.answers) {
        Fault(Where(n.node), "does not answer (ReadModelNumber: nothing within the execute time-out)");
        return;
    }
    n.model = model;
    char* revision = nullptr;
    // A revision that cannot be read is counted by Done but is no fault of the node; the text
    // stays empty and prints as (none).
    if (Done(ReadModelRevision(port, n.node, &revision), "ReadModelRevision") && revision != nullptr) n.revision = revision;
    FreeBuffer(revision);
    ReadParameters(n);
    Probe(n);
    Status(n);
}

// Reads each parameter without an index and keeps the failures beside the values, so one refused
// read does not end the list. Afterwards the failures are summed up in one warning rather than one
// for each parameter.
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
            // Done has just returned false, so lastError_ belongs to this read.
            r.code = lastError_.code;
            r.message = lastError_.message;
        }
        // Has to come before the move into the list below, which empties r. Both codes must be
        // held as std::int64_t in the value; std::get throws on another type.
        if (p.mnemonic == "BR" && r.ok) n.baudCode = static_cast<int>(std::get<std::int64_t>(value));
        if (p.mnemonic == "PB" && r.ok) n.powerupBaudCode = static_cast<int>(std::get<std::int64_t>(value));
        n.parameters.push_back(std::move(r));
        // Looks while this read is still the port's last exchange; after the next call its bytes
        // are gone.
        LookAtLastExchange();
    }
    int rejected = 0;
    // Counts failures with codes from 1 to 13, both included: codes 3, 13 and 102 give 2. A
    // time-out is therefore not put down to the model; it shows up in the line's errors.
    for (const ParameterReading& r : n.parameters) rejected += !r.ok && r.code >= kFirstDriveError && r.code <= kLastDriveError;
    if (rejected > 0) {
        Warn(Where(n.node), std::to_string(rejected) + " parameter read(s) rejected by the drive (a parameter this model may not have)");
    }
    // Compared only when both were read, since an empty optional says nothing about the rate.
    if (n.baudCode && n.powerupBaudCode && *n.baudCode != *n.powerupBaudCode) {
        Warn(Where(n.node), "the power-up baud rate code (PB " + std::to_string(*n.powerupBaudCode) +
                                ") differs from the current one (BR " + std::to_string(*n.baudCode) +
                                "): after a power cycle the drive talks at another rate");
    }
}

// Writes a changed value, reads it back, then writes the original and reads again. Each result is
// kept as text in the report, and the two faults are raised at the end, after the original has
// been written back.
void Checker::Probe(NodeReport& n) {
    const Parameter* probe = nullptr;
    for (const Parameter& p : Parameters()) {
        if (p.mnemonic == kProbeParameter) probe = &p;
    }
    Value original;
    // Without a known original nothing is written, because there would be nothing to put back.
    if (probe == nullptr || !Done(probe->read(line_.Port(), n.node, 0, original), probe->readName)) {
        Warn(Where(n.node), "the write-and-restore of " + std::string(kProbeParameter) + " was left out: it cannot be read");
        return;
    }
    n.probe.done = true;
    n.probe.original = FormatValue(original);
    const double was = std::get<double>(original);
    // Moves by 0.5 away from the old value without falling below 0.5 for a setting that is not
    // negative: 10 becomes 9.5, 1.0 becomes 0.5, and 0.4 becomes 0.9. The new value thus differs
    // from the old one, which the read-back needs to prove anything.
    const Value changed = was >= 1.0 ? was - 0.5 : was + 0.5;
    n.probe.written = FormatValue(changed);
    if (Done(probe->write(line_.Port(), n.node, 0, changed), probe->writeName)) {
        Value back;
        if (Done(probe->read(line_.Port(), n.node, 0, back), probe->readName)) {
            n.probe.readBack = FormatValue(back);
            // Both sides have gone through FormatValue, so a difference that the text does not
            // show does not count as a mismatch.
            n.probe.readBackMatches = n.probe.readBack == n.probe.written;
        }
    }
    // Put back whatever happened above.
    if (Done(probe->write(line_.Port(), n.node, 0, original), probe->writeName)) {
        // An accepted write is not taken as proof: restored turns true only when the drive reads
        // back the original. If the write or this read fails, restoredTo stays empty and the fault
        // below says unknown.
        Value now;
        if (Done(probe->read(line_.Port(), n.node, 0, now), probe->readName)) {
            n.probe.restoredTo = FormatValue(now);
            n.probe.restored = n.probe.restoredTo == n.probe.original;
        }
    }
    const std::string label = std::string(kProbeParameter) + " (" + std::string(probe->writeName) + ")";
    // Also true when the write itself failed; readBack is then empty and the fault says nothing
    // was read back.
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

// Reads the two registers independently, so a failed status read does not hide an alarm. A failed
// read leaves its optional empty and its list of names empty.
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
        // Matches the bit by its name in the status table, so renaming it there would silence this
        // fault.
        if (b == "IsInFault") Fault(Where(n.node), "reports a fault (IsInFault)");
    }
}

// The bytes of the last exchange: whether the line echoed the frame, whether the reply carried
// a checksum trailer.
void Checker::LookAtLastExchange() {
    CommandData sent{}, received{};
    GetLastCommandSent(line_.Port(), &sent);
    GetLastCommandReceived(line_.Port(), &received);
    // The length is capped at 1024 bytes before the copy is made.
    const std::string out(reinterpret_cast<const char*>(sent.bytes), static_cast<std::size_t>(std::min(sent.length, 1024)));
    std::string in(reinterpret_cast<const char*>(received.bytes), static_cast<std::size_t>(std::min(received.length, 1024)));
    if (out.empty() || in.empty()) return;
    // An echo shows as the sent frame standing at the front of what was received: ABC sent and
    // ABCxyz received leaves xyz as the reply. The frame is cut off so that the checksum test
    // below sees the reply alone. Once set, the flag stays set for the whole run.
    if (in.size() >= out.size() && in.compare(0, out.size(), out) == 0) {
        lineReport_.echoDetected = true;
        in.erase(0, out.size());
    }
    // Covers the case where nothing but the echo came, and a reply that does not end in a carriage
    // return; neither says anything about checksums.
    if (in.size() < 2 || in.back() != '\r') return;
    // The trailer is an opening brace, one byte and the carriage return, so the brace is third
    // from the end. The length is tested first to keep the index in range.
    const bool trailer = in.size() >= 3 && in[in.size() - 3] == '{';
    const bool model = out.find("MN") != std::string::npos;  // the model number comes raw
    if (model) return;
    // One reply without a trailer settles it for the run: the first with a trailer gives true, the
    // next without gives false, and later ones with a trailer leave it false.
    lineReport_.checksums = lineReport_.checksums.value_or(true) && trailer;
}

// Times the same status read again and again on one node. Failed reads count as transactions and
// as errors but add no time, so the waits of time-outs do not shift the median.
void Checker::RoundTrips(int node) {
    std::vector<double> times;
    for (int i = 0; i < options_.count; ++i) {
        int status = 0;
        const auto start = Clock::now();
        const int result = ReadStatusCode(line_.Port(), node, &status);
        // Taken before Done, so that naming the call and fetching its error are not part of the
        // round trip.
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
    // Picks an entry of the sorted list without averaging: with 200 times, 0.5 takes index 100 and
    // 0.99 takes index 198; with 4 times, the median is index 2, the upper of the middle two. The
    // list must not be empty, which the return above sees to.
    const auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<std::size_t>(q * static_cast<double>(times.size())))]; };
    lineReport_.minMs = times.front();
    lineReport_.medianMs = at(0.5);
    lineReport_.p99Ms = at(0.99);
}

// Finds the line's device in the library's port list and takes over its latency timer. If the list
// fails or has no such entry, latencyMs stays empty: the text then says so, and Judge gives no
// warning. The call does not go through Done, so a failure here is not among the counted errors.
void Checker::LineSettings() {
    char* list = nullptr;
    if (ListSerialPorts(&list) == 1 && list != nullptr) {
        std::string text = list;
        std::error_code error;
        const std::string device = line_.Device();
        std::size_t at = 0;
        while (at < text.size()) {
            // The last line may lack a newline; find then gives npos, which is cut down to the end
            // of the text.
            const std::size_t end = std::min(text.find('\n', at), text.size());
            std::vector<std::string> fields;
            std::size_t f = at;
            // Runs while f is at most end, so that an empty last field is kept: "a" and a tab give
            // two fields, the second one empty. The field count tested below depends on that.
            while (f <= end) {
                const std::size_t tab = std::min(text.find('\t', f), end);
                fields.push_back(text.substr(f, tab - f));
                f = tab + 1;
            }
            // The size is tested first, as field 7 exists only from eight fields on. Either of the
            // first two fields may name the device.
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

// Asks for the status until IsMoving is clear. A failed read is counted and asked again, so one
// lost reply does not end the wait; a signal or 60 seconds without rest does, and gives false.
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
    // The word must match exactly; end of input also skips, so a run without a terminal behind it
    // moves nothing. A skipped motion raises no fault.
    if (!std::getline(std::cin, answer) || answer != "move") {
        std::printf("\nmotion skipped\n");
        return;
    }
    motion_.confirmed = true;
    InterruptScope scope;  // a signal that would end the tool stops the motor first
    const int port = line_.Port();
    int position = 0;
    // Writes to its target only after a successful read, so a position that could not be read
    // keeps its 0.
    const auto read = [&](long long& into) {
        if (!Done(ReadImmediatePosition(port, node, &position), "ReadImmediatePosition")) return false;
        into = position;
        return true;
    };
    // Each condition runs its steps from left to right and stops at the first failure, so the way
    // back is not started unless the move came to rest and its position was read.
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
        // The positions have to match to the step: from 500 with a distance of 1000 the move must
        // end at 1500 and the return at 500. The sum is formed in long long.
        if (motion_.afterMove != motion_.start + options_.distance) {
            motion_.failure = "the move ended at " + std::to_string(motion_.afterMove) + ", not at " +
                              std::to_string(motion_.start + options_.distance);
        } else if (motion_.afterReturn != motion_.start) {
            motion_.failure = "the move back ended at " + std::to_string(motion_.afterReturn) + ", not at " +
                              std::to_string(motion_.start);
        }
    }
    // Comes after the chain on purpose: a signal makes WaitForRest return false, and the text set
    // for that is replaced by the real cause.
    if (InterruptScope::Interrupted()) {
        motion_.failure = "stopped by " + InterruptScope::Cause();
        interruptedStatus_ = InterruptScope::ExitStatus();
    }
    // Any failure sends a stop, a wrong end position included, since the motor may still be
    // turning after a wait that ran out.
    if (!motion_.failure.empty()) {
        WriteStop(port, node, 0);
        // The fixed 1 gives the recording the name of the call without counting an error, whatever
        // WriteStop returned.
        Done(1, "WriteStop");
        Fault(Where(node), "motion: " + motion_.failure);
    }
}

int Checker::Run() {
    started_ = WallClock();
    std::printf("quorvctl check of %s at %d baud: reads the identity, every parameter and the status; writes %s\n"
                "(the jog speed) and puts it back; changes nothing else%s.\n",
                line_.Where().c_str(), ctx_.invocation.connection.baud, std::string(kProbeParameter).c_str(),
                options_.motion ? "; moves a motor only after you confirm" : "");
    std::fflush(stdout);
    // Nodes are checked one after the other in the order given, and the first that answers later
    // serves for the round trips and the motion.
    const std::vector<int> wanted = AddressedNodes(ctx_);
    for (const int node : wanted) {
        NodeReport n;
        n.node = node;
        CheckNode(n);
        nodes_.push_back(std::move(n));
    }
    // The iterator points into nodes_, so nothing may be added to that list from here on. If no
    // node answers, round trips and motion are left out and the report is still made.
    const auto first = std::find_if(nodes_.begin(), nodes_.end(), [](const NodeReport& n) { return n.answers; });
    if (first != nodes_.end()) RoundTrips(first->node);
    LineSettings();
    if (options_.motion && first != nodes_.end()) Motion(first->node);
    // The library's own count of every frame of the check, node by node: the time-outs, bad
    // replies and retries that a loose connector leaves, whatever the verdict.
    for (NodeReport& n : nodes_) {
        QuorvNodeCounters counters{};
        if (GetNodeCounters(line_.Port(), n.node > 32 ? 0 : n.node, &counters) == 1) n.counters = counters;
    }
    // Has to follow the last measurement, as it judges totals, and to precede both forms of the
    // report, which take their verdict from the fault list.
    Judge();
    PrintText();
    // Written after the text, so a report file that fails still leaves the result on the terminal.
    if (options_.json) {
        const std::string json = Json();
        std::FILE* file = std::fopen(options_.json->c_str(), "w");
        // The result of fclose counts too: buffered text may reach the disk only then, and a full
        // disk would show up at that point.
        if (file == nullptr || std::fputs(json.c_str(), file) < 0 || std::fclose(file) != 0) {
            throw DriveFailure("--json " + *options_.json + ": the report could not be written: " + std::generic_category().message(errno));
        }
    }
    // A signal during the motion outranks the verdict, so the caller sees that the run was cut
    // short.
    if (interruptedStatus_ != 0) return interruptedStatus_;
    return faults_.empty() ? kExitOk : kExitFailure;
}

}  // namespace check

using check::CheckOptions;
using check::Checker;

// Turns the command line into options and throws on a mistake before any drive is addressed; the
// measuring waits in the returned action.
static Action PrepareCheck(const Invocation& inv) {
    CheckOptions o;
    if (const auto* v = inv.Option("count")) o.count = static_cast<int>(ParseInteger(*v, 1, 100'000, "--count", inv.command));
    if (const auto* v = inv.Option("slow")) o.slowMs = ParseReal(*v, "--slow", inv.command);
    if (const auto* v = inv.Option("distance")) o.distance = static_cast<int>(ParseInteger(*v, 1, 1'000'000, "--distance", inv.command));
    if (const auto* v = inv.Option("json")) {
        if (v->empty()) throw UsageError("--json needs a file name", inv.command);
        o.json = *v;
    }
    o.motion = inv.Has("motion");
    if (!o.motion && inv.Has("distance")) throw UsageError("--distance belongs to --motion", inv.command);
    // Stands after the tests for usage mistakes, so a wrong command line does not touch the file.
    if (o.json) check::RefuseUnwritableReport(*o.json);
    // The options are captured by value, because the action runs after this function and its
    // locals are gone.
    return [o](Context& ctx) { return Checker(ctx, o).Run(); };
}

// The entry of the table of commands (commands.def): the name, the usage, the help page, the
// options and the operands.
constexpr std::array kCheckOptions{
    OptionSpec{"count", ArgumentKind::Required, "N", "round trips timed (default 200)"},
    OptionSpec{"slow", ArgumentKind::Required, "MS", "a median round trip above MS is a slow drive (default 20)"},
    OptionSpec{"json", ArgumentKind::Required, "FILE", "also write the report as JSON to FILE"},
    OptionSpec{"motion", ArgumentKind::None, "", "after a typed confirmation, move by --distance and back"},
    OptionSpec{"distance", ArgumentKind::Required, "D", "steps of the --motion move (default 1000)"},
};

// PrepareCheck looks the options up by the same names as the table above, and the defaults in the
// help texts (200, 20, 1000) repeat those of CheckOptions; a change has to be made in both places.
const CommandSpec kCheckCommand{
    "check", "check [--count N] [--slow MS] [--json FILE] [--motion [--distance D]]",
    "qualify a line and its drives: a report, and exit status 1 for a fault",
    "For each node of --node (one, or several: 1,2,5, 1-4, all): the model and revision, every\n"
    "parameter without index read back and decoded, the jog speed JS written and put back, the\n"
    "status and alarm bits named. For the line: round-trip times of N status reads (min, median,\n"
    "99th percentile), the failed calls by error code, whether the line echoes, whether replies\n"
    "carry checksums, the baud rate and the adapter's latency timer. With --motion, after you\n"
    "type 'move', the first node moves by D steps and back, its position read after each (Ctrl-C\n"
    "or another signal that ends quorvctl stops it first, with the status as for move). It\n"
    "changes nothing that it does not put back, and says so at the start. The report goes to\n"
    "the terminal and, with --json, to FILE; its JSON schema is installed with quorvctl as\n"
    "    " QUORVCTL_CHECK_SCHEMA "\n"
    "Exit status 0 when no fault was found, 1 for a drive or line fault, 2 for a mistake in the\n"
    "command line.\n"
    "\n"
    "  quorvctl --device /dev/ttyUSB0 --node 1 check --json report.json\n"
    "  quorvctl --device /dev/ttyUSB0 --nodes 1,2,3 check\n",
    kCheckOptions, 0, 0, Needs::Drive, &PrepareCheck, nullptr, true};

}  // namespace quorvctl
