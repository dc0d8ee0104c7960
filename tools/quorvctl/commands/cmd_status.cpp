// status: the status and alarm codes as a table of named bits.
#include <QuorvLib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/status_bits.h"
#include "operations.h"

namespace quorvctl {
namespace {

// Four digits are the minimum, not a limit: 5 gives 0x0005, and a code with bit 31 set gives eight
// digits. Even that takes 11 bytes with prefix and null.
std::string Hex(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(code));
    return text;
}

// Decides only the colour of a set bit: every bit of an alarm register is red, but in the status
// register just these two are, since its other bits report ordinary states.
bool IsTrouble(const StatusBit& bit) {
    return bit.reg != StatusRegister::Status || bit.name == "IsInFault" || bit.name == "IsInAlarm";
}

// Prints a heading and then the bits of one register in ascending order. A set bit is always
// listed, even without a row in the table, so an unknown condition is not hidden; the flag all
// adds the clear bits that have a name.
void PrintRegister(const Terminal& t, std::string_view title, StatusRegister reg, int code, bool all) {
    const auto bits = BitsOf(reg);
    const auto value = static_cast<std::uint32_t>(code);
    std::string heading = std::string(title) + " " + Hex(code);
    if (value == 0) heading += reg == StatusRegister::Status ? "  (no bit set)" : "  (no alarm)";
    std::printf("%s\n", t.Paint(heading, Colour::Bold).c_str());
    for (int bit = 0; bit < 32; ++bit) {
        // Looks for the table row of this bit. If two rows share a bit the later one wins, as in
        // SetBitNames, so both forms of the output use the same name.
        const StatusBit* row = nullptr;
        for (const StatusBit& b : bits) {
            if (b.bit == bit) row = &b;
        }
        const bool set = IsSet(value, bit);
        // A clear bit without a row is skipped even with --all, as there is nothing to say about
        // it.
        if (!set && (!all || row == nullptr)) continue;
        std::string shown;
        if (row == nullptr) {
            shown = t.Paint("(bit without export)", Colour::Yellow);
        } else if (set) {
            shown = t.Paint(row->name, IsTrouble(*row) ? Colour::Red : Colour::Green);
        } else {
            shown = t.Paint(row->name, Colour::Dim);
        }
        // Here set and clear bits stand in one list, so the mark tells them apart without relying
        // on colour; the short form holds set bits only and needs none.
        if (all) {
            std::printf("  %s %2d  %s\n", set ? "x" : ".", bit, shown.c_str());
        } else {
            std::printf("  %2d  %s\n", bit, shown.c_str());
        }
    }
}

}  // namespace

// Reads every code before printing the first, so the registers come out as one block after the
// last exchange with the drive. Channel 1 is asked only on request.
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

namespace {

// The names of the bits set in a code, in the order of their bits.
std::string SetBitNames(StatusRegister reg, int code) {
    // A bit without a row keeps its number as its name: for code 0x5, with bit 0 named A and bit 2
    // not in the table, the result is "A (bit 2)". Code 0 gives an empty string, which the caller
    // tests for.
    std::string names;
    for (int bit = 0; bit < 32; ++bit) {
        if (!IsSet(static_cast<std::uint32_t>(code), bit)) continue;
        std::string name = "(bit " + std::to_string(bit) + ")";
        for (const StatusBit& b : BitsOf(reg)) {
            if (b.bit == bit) name = std::string(b.name);
        }
        names += (names.empty() ? "" : " ") + name;
    }
    return names;
}

}  // namespace

// Settles the options while the command line is checked and picks one of two actions: the detailed
// listing for a single node, or a table with a row per node.
static Action PrepareStatus(const Invocation& inv) {
    const bool all = inv.Has("all");
    const bool channel1 = inv.Has("channel1");
    if (all && SeveralNodes(inv)) {
        throw UsageError("--all lists every bit of one node; with several nodes the table names the bits set",
                         inv.command);
    }
    if (!SeveralNodes(inv)) {
        return [all, channel1](Context& ctx) {
            PrintStatus(ctx, all, channel1);
            return kExitOk;
        };
    }
    // The flag all is not captured, because the combination with several nodes has been refused
    // above.
    return [channel1](Context& ctx) {
        Session& line = ctx.Line();
        // The header and the cells pushed below must agree in number and order: status, alarm, AL1
        // only with --channel1, then the names. A column added here needs its push_back at the
        // same place.
        std::vector<std::string> header{"status", "alarm"};
        if (channel1) header.emplace_back("AL1");
        header.emplace_back("bits set");
        // The number passed in is ignored; the reads take line.Node(), which therefore has to be
        // the node of the row being filled.
        return RunByNode(ctx, header, [&](int, std::vector<std::string>& cells) {
            int status = 0;
            line.Check(ReadStatusCode(line.Port(), line.Node(), &status), "ReadStatusCode");
            cells.push_back(Hex(status));
            int alarm = 0;
            line.Check(ReadAlarmCode(line.Port(), line.Node(), &alarm), "ReadAlarmCode");
            cells.push_back(Hex(alarm));
            // Stays 0 when channel 1 is not read, so its list of names comes out empty and the
            // loop below adds nothing for it.
            int alarm1 = 0;
            if (channel1) {
                line.Check(ReadAlarmCodeWithChannel(line.Port(), line.Node(), 1, &alarm1), "ReadAlarmCodeWithChannel(1)");
                cells.push_back(Hex(alarm1));
            }
            std::string names = SetBitNames(StatusRegister::Status, status);
            for (const std::string& more : {SetBitNames(StatusRegister::Alarm, alarm),
                                            SetBitNames(StatusRegister::Channel1Alarm, alarm1)}) {
                if (!more.empty()) names += (names.empty() ? "" : " ") + more;
            }
            cells.push_back(names.empty() ? "(none)" : names);
        });
    };
}

// The entry of the table of commands (commands.def): the name, the usage, the help page, the
// options and the operands.
constexpr std::array kStatusOptions{
    OptionSpec{"all", ArgumentKind::None, "", "list every bit of the tables, set or clear"},
    OptionSpec{"channel1", ArgumentKind::None, "", "also read the channel 1 alarm code (AL1, ZSeries drives)"},
};

// The final true admits several nodes, which PrepareStatus handles with its table; the nullptr
// before it leaves a stray operand to be answered with the list of options.
const CommandSpec kStatusCommand{
    "status", "status [--all] [--channel1]", "status and alarm codes decoded into named bits",
    "Reads the status code (ReadStatusCode) and the alarm code (ReadAlarmCode) and names the\n"
    "bits that are set after the exports that test them (IsMoving, IsInAlarmOverTemp, ...).\n"
    "With several nodes (--node 1,2,3, 1-4, all) a table, a row per node with both codes and\n"
    "the names of the bits set.\n"
    "\n"
    "  quorvctl --device /dev/ttyUSB0 --node all status\n",
    kStatusOptions, 0, 0, Needs::Drive, &PrepareStatus, nullptr, true};

}  // namespace quorvctl
