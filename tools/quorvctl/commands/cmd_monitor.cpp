// monitor: the immediate readings, refreshed until Ctrl-C or for a count of refreshes; over
// several nodes one sweep per reading (QueryNodes) and one row per node.
#include <QuorvLib.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "operations.h"

namespace quorvctl {
namespace {

struct Reading {
    const char* label;
    const char* call;
    int (*read)(int port, int node, double* value);
    int decimals;
    const char* unit;
};

// Position is a counter (an integer export); the others are scaled readings.
int ReadPosition(int port, int node, double* value) {
    int position = 0;
    const int result = ReadImmediatePosition(port, node, &position);
    *value = position;
    return result;
}

// A constant table built before main; a program that cannot allocate it cannot start at all.
// NOLINTNEXTLINE(cert-err58-cpp)
const Reading kReadings[] = {
    {"position", "ReadImmediatePosition", &ReadPosition, 0, "steps"},
    {"velocity", "ReadImmediateActualVelocity", [](int p, int n, double* v) { return ReadImmediateActualVelocity(p, n, v); }, 3, "rev/s"},
    {"current", "ReadImmediateActualCurrent", [](int p, int n, double* v) { return ReadImmediateActualCurrent(p, n, v); }, 2, "A"},
    {"temperature", "ReadImmediateTemperature", [](int p, int n, double* v) { return ReadImmediateTemperature(p, n, v); }, 1, "C"},
    {"voltage", "ReadImmediateVoltage", [](int p, int n, double* v) { return ReadImmediateVoltage(p, n, v); }, 1, "V"},
};

// ---- several nodes -------------------------------------------------------------------------

// How one reading's query and reply go, from the table of immediate readings: the command that
// QueryNodes sends to every node, and how its value text becomes a number (a counter is a
// 32-bit pattern, a scaled reading a signed 16-bit value times its scale).
struct Sweep {
    const Reading* reading;
    const char* command = nullptr;
    double scale = 0;  // 0: a counter
};

Sweep SweepOf(const Reading& r) {
    Sweep sweep{&r};
#define QUORV_SCALED(readName, text, replyKey, factor) \
    if (std::strcmp(r.call, #readName) == 0) sweep = Sweep{&r, text, factor};
#define QUORV_SCALED_CHANNEL(readName, text, replyKey, factor)
#define QUORV_COUNTER(readName, text, replyKey) \
    if (std::strcmp(r.call, #readName) == 0) sweep = Sweep{&r, text, 0};
#include <quorv/immediate.def>
    return sweep;
}

// The value text of a reply (hex digits) as the reading's number; false for a text that is not.
bool Decode(const Sweep& sweep, const char* text, double* value) {
    std::uint32_t bits = 0;
    const char* end = text + std::strlen(text);
    const auto parsed = std::from_chars(text, end, bits, 16);
    if (parsed.ec != std::errc() || parsed.ptr != end || end == text) return false;
    if (sweep.scale == 0) {
        *value = static_cast<std::int32_t>(bits);
    } else {
        *value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits)) * sweep.scale;
    }
    return true;
}

// What a node's failed query says of it, for its row.
std::string NodeState(int code) {
    switch (code) {
        case 102: return "silent (no answer)";
        case 107: return "quarantined";
        default: {
            std::string text = "error " + std::to_string(code);
#define QUORV_RESULT(number, name, constant, cls, message) \
    if (code == (number)) text += std::string(": ") + (message);
#include <quorv/results.def>
            return text;
        }
    }
}

// One sweep per reading over every node, then a row per node: its readings, or what kept it
// from answering. Returns false when a node did not answer every reading.
bool SweepAndShow(Context& ctx, const std::vector<int>& nodes, const std::vector<Sweep>& sweeps,
                  LiveBlock& block) {
    Session& line = ctx.Line();
    const int count = static_cast<int>(nodes.size());
    std::vector<std::vector<std::string>> cells(nodes.size());
    std::vector<int> failed(nodes.size(), 0);
    std::vector<QuorvNodeReply> replies(nodes.size());
    for (const Sweep& sweep : sweeps) {
        for (QuorvNodeReply& r : replies) r = QuorvNodeReply{-1, -1, {}};
        const int answered = QueryNodes(line.Port(), nodes.data(), count, sweep.command, replies.data());
        // Refused before anything was sent (the port gone, ...): the replies are as they were.
        if (answered == 0 && replies[0].code == -1) line.Check(0, "QueryNodes");
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            double value = 0;
            if (replies[i].code == 0 && Decode(sweep, replies[i].value, &value)) {
                cells[i].push_back(std::string(sweep.reading->label) + " " +
                                   FormatFixed(value, sweep.reading->decimals) + " " + sweep.reading->unit);
            } else if (failed[i] == 0) {
                failed[i] = replies[i].code == 0 ? 103 : replies[i].code;
            }
        }
        if (InterruptScope::Interrupted()) return true;
    }
    std::vector<std::pair<std::string, std::string>> rows;
    bool all = true;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        std::string row;
        for (const std::string& cell : cells[i]) row += (row.empty() ? "" : "  ") + cell;
        if (failed[i] != 0) {
            all = false;
            // A node set aside by a query of this sweep shows as such, whatever came first.
            const int state = IsNodeQuarantined(line.Port(), nodes[i]) == 1 ? 107 : failed[i];
            row += (row.empty() ? "" : "  ") + NodeState(state);
        }
        rows.emplace_back("node " + std::to_string(nodes[i]), row);
    }
    if (ctx.terminal.Interactive()) {
        block.Show(rows);
    } else {
        for (const auto& [label, row] : rows) std::printf("%s  %s\n", label.c_str(), row.c_str());
        FlushOutput();
    }
    return all;
}

Action MonitorNodes(long long count, std::chrono::milliseconds interval) {
    return [count, interval](Context& ctx) {
        Session& line = ctx.Line();
        const std::vector<int> nodes = AddressedNodes(ctx);
        std::vector<Sweep> sweeps;
        for (const Reading& r : kReadings) sweeps.push_back(SweepOf(r));
        if (ctx.terminal.Interactive()) {
            std::printf("%s\n", ctx.terminal.Paint(std::to_string(nodes.size()) + " nodes on " + line.Where() +
                                                       (count == 0 ? "  (Ctrl-C ends)" : ""),
                                                   Colour::Dim)
                                    .c_str());
        }
        InterruptScope scope;
        LiveBlock block(ctx.terminal);
        bool answered = true;
        for (long long shown = 0; count == 0 || shown < count; ++shown) {
            if (shown > 0 && !PauseFor(interval)) break;
            answered = SweepAndShow(ctx, nodes, sweeps, block);
            if (InterruptScope::Interrupted()) break;
        }
        if (InterruptScope::Interrupted()) return InterruptScope::ExitStatus();
        return answered ? kExitOk : kExitFailure;
    };
}

}  // namespace

static Action PrepareMonitor(const Invocation& inv) {
    long long count = 0;  // 0: until Ctrl-C
    if (const auto* v = inv.Option("count")) count = ParseInteger(*v, 1, std::numeric_limits<int>::max(), "--count", inv.command);
    auto interval = std::chrono::milliseconds(250);
    if (const auto* v = inv.Option("interval")) {
        interval = std::chrono::milliseconds(ParseInteger(*v, 10, 3'600'000, "--interval", inv.command));
    }
    if (SeveralNodes(inv)) return MonitorNodes(count, interval);
    return [count, interval](Context& ctx) {
        Session& line = ctx.Line();
        if (ctx.terminal.Interactive()) {
            std::printf("%s\n", ctx.terminal.Paint("node " + std::to_string(line.Node()) + " on " + line.Where() +
                                                       (count == 0 ? "  (Ctrl-C ends)" : ""),
                                                   Colour::Dim)
                                    .c_str());
        }
        InterruptScope scope;
        LiveBlock block(ctx.terminal);
        for (long long shown = 0; count == 0 || shown < count; ++shown) {
            if (shown > 0 && !PauseFor(interval)) break;
            std::vector<std::pair<std::string, std::string>> values;
            for (const Reading& r : kReadings) {
                double value = 0;
                line.Check(r.read(line.Port(), line.Node(), &value), r.call);
                values.emplace_back(r.label, FormatFixed(value, r.decimals) + " " + r.unit);
            }
            block.Show(values);
            if (InterruptScope::Interrupted()) break;
        }
        return InterruptScope::Interrupted() ? InterruptScope::ExitStatus() : kExitOk;
    };
}

// The entry of the table of commands (commands.def): the name, the usage, the help page, the
// options and the operands.
constexpr std::array kMonitorOptions{
    OptionSpec{"count", ArgumentKind::Required, "N", "stop after N refreshes (default: until Ctrl-C)"},
    OptionSpec{"interval", ArgumentKind::Required, "MS", "time between refreshes (default 250)"},
};

const CommandSpec kMonitorCommand{
    "monitor", "monitor [--count N] [--interval MS]", "live immediate readings until Ctrl-C",
    "Shows the immediate readings (position, velocity, current, temperature, voltage),\n"
    "refreshed in place on a terminal and one line per refresh elsewhere, until Ctrl-C or\n"
    "until --count refreshes.\n"
    "With several nodes (--node 1-32, 1,4,7, all) each refresh sends each reading to every\n"
    "node in one sweep (QueryNodes) and shows a row per node (a line per node and refresh\n"
    "elsewhere); a node that does not answer is shown as silent, one that the quarantine\n"
    "has set aside (--quarantine N[:MS]) as quarantined, and the others go on. The exit\n"
    "status is 1 when a node did not answer in the last refresh.\n"
    "\n"
    "  quorvctl --device /dev/ttyUSB0 --node 1-32 --quarantine 2:5000 monitor\n",
    kMonitorOptions, 0, 0, Needs::Drive, &PrepareMonitor, nullptr, true};

}  // namespace quorvctl
