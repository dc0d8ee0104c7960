// monitor: the immediate readings, refreshed until Ctrl-C or for a count of refreshes.
#include <QuorvLib.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"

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

}  // namespace

static Action PrepareMonitor(const Invocation& inv) {
    long long count = 0;  // 0: until Ctrl-C
    if (const auto* v = inv.Option("count")) count = ParseInteger(*v, 1, std::numeric_limits<int>::max(), "--count", inv.command);
    auto interval = std::chrono::milliseconds(250);
    if (const auto* v = inv.Option("interval")) {
        interval = std::chrono::milliseconds(ParseInteger(*v, 10, 3'600'000, "--interval", inv.command));
    }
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
    "until --count refreshes.\n",
    kMonitorOptions, 0, 0, Needs::Drive, &PrepareMonitor};

}  // namespace quorvctl
