// status: the status and alarm codes as a table of named bits.
#include <QuorvLib.h>

#include <cstdio>
#include <string>

#include "base/status_bits.h"
#include "operations.h"

namespace quorvctl {
namespace {

std::string Hex(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(code));
    return text;
}

bool IsTrouble(const StatusBit& bit) {
    return bit.reg != StatusRegister::Status || bit.name == "IsInFault" || bit.name == "IsInAlarm";
}

void PrintRegister(const Terminal& t, std::string_view title, StatusRegister reg, int code, bool all) {
    const auto bits = BitsOf(reg);
    const auto value = static_cast<std::uint32_t>(code);
    std::string heading = std::string(title) + " " + Hex(code);
    if (value == 0) heading += reg == StatusRegister::Status ? "  (no bit set)" : "  (no alarm)";
    std::printf("%s\n", t.Paint(heading, Colour::Bold).c_str());
    for (int bit = 0; bit < 32; ++bit) {
        const StatusBit* row = nullptr;
        for (const StatusBit& b : bits) {
            if (b.bit == bit) row = &b;
        }
        const bool set = IsSet(value, bit);
        if (!set && (!all || row == nullptr)) continue;
        std::string shown;
        if (row == nullptr) {
            shown = t.Paint("(bit without export)", Colour::Yellow);
        } else if (set) {
            shown = t.Paint(row->name, IsTrouble(*row) ? Colour::Red : Colour::Green);
        } else {
            shown = t.Paint(row->name, Colour::Dim);
        }
        if (all) {
            std::printf("  %s %2d  %s\n", set ? "x" : ".", bit, shown.c_str());
        } else {
            std::printf("  %2d  %s\n", bit, shown.c_str());
        }
    }
}

}  // namespace

void PrintStatus(Context& ctx, bool all, bool channel1) {
    Session& line = ctx.Line();
    int status = 0;
    line.Check(ReadStatusCode(line.Port(), line.Node(), &status), "ReadStatusCode");
    int alarm = 0;
    line.Check(ReadAlarmCode(line.Port(), line.Node(), &alarm), "ReadAlarmCode");
    int alarm1 = 0;
    if (channel1) {
        line.Check(ReadAlarmCodeWithChannel(line.Port(), line.Node(), 1, &alarm1), "ReadAlarmCodeWithChannel(1)");
    }
    PrintRegister(ctx.terminal, "status code (SC)", StatusRegister::Status, status, all);
    PrintRegister(ctx.terminal, "alarm code (AL) ", StatusRegister::Alarm, alarm, all);
    if (channel1) PrintRegister(ctx.terminal, "alarm code (AL1)", StatusRegister::Channel1Alarm, alarm1, all);
    std::fflush(stdout);
}

static Action PrepareStatus(const Invocation& inv) {
    const bool all = inv.Has("all");
    const bool channel1 = inv.Has("channel1");
    return [all, channel1](Context& ctx) {
        PrintStatus(ctx, all, channel1);
        return kExitOk;
    };
}

// The entry of the table of commands (commands.def): the name, the usage, the help page, the
// options and the operands.
constexpr std::array kStatusOptions{
    OptionSpec{"all", ArgumentKind::None, "", "list every bit of the tables, set or clear"},
    OptionSpec{"channel1", ArgumentKind::None, "", "also read the channel 1 alarm code (AL1, ZSeries drives)"},
};

const CommandSpec kStatusCommand{
    "status", "status [--all] [--channel1]", "status and alarm codes decoded into named bits",
    "Reads the status code (ReadStatusCode) and the alarm code (ReadAlarmCode) and names the\n"
    "bits that are set after the exports that test them (IsMoving, IsInAlarmOverTemp, ...).\n",
    kStatusOptions, 0, 0, Needs::Drive, &PrepareStatus};

}  // namespace quorvctl
