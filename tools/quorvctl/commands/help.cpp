// Usage texts: the general page, one page per command, the parameter list.
#include <cstdio>
#include <string>
#include <vector>

#include "base/catalogue.h"
#include "base/suggest.h"
#include "commands.h"

namespace quorvctl {
namespace {

// Prints each option with its form on the left and its help text in a column shared by all rows,
// whether or not the form fits in front of it.
void PrintOptions(std::span<const OptionSpec> options) {
    for (const OptionSpec& o : options) {
        std::string left = "  --";
        left += o.name;
        // A required value is shown after a space and an optional one as [=VALUE], so the user
        // sees that the latter has to be attached with an equals sign. An option without argument
        // shows its name alone.
        if (o.argument == ArgumentKind::Required) {
            left += ' ';
            left += o.valueName;
        }
        if (o.argument == ArgumentKind::Optional) {
            left += "[=";
            left += o.valueName;
            left += ']';
        }
        // A name too long for the column puts its text on a line of its own.
        if (left.size() > 20) left += "\n" + std::string(20, ' ');
        // "  --listen ADDR:PORT" has exactly 20 characters and keeps its help on the same line;
        // one more would wrap. After a wrap the string is already longer than 20, so printf pads
        // nothing, and the 20 spaces put into it bring the help to the same column. The help is a
        // string_view, which need not end in a null, hence the explicit length, cast to the int
        // that printf expects.
        std::printf("%-20s %.*s\n", left.c_str(), static_cast<int>(o.help.size()), o.help.data());
    }
}

// Shared by the general page and every command's page. The numbers repeat kExitOk, kExitFailure
// and kExitUsage from commands.h as plain text, so a change there must be made here too. The
// signal values are sums: SIGINT is 2, giving 130, and SIGTERM is 15, giving 143.
constexpr const char* kExitText =
    "Exit status: 0 success; 1 the drive or the library failed (the library's error code,\n"
    "message and command are printed); 2 a usage error (nothing was sent); 128 + the signal\n"
    "when one ended the command, a moving drive stopped first: 130 Ctrl-C (SIGINT), 143\n"
    "SIGTERM, 129 SIGHUP, 131 SIGQUIT, 141 SIGPIPE or a closed stdout (web: 0 on SIGTERM).\n";

// How quorvctl stops a drive when it is ended, and what no program can do.
constexpr const char* kStoppingText =
    "Stopping: move, home and check --motion stop the drive (WriteStop, ST) before quorvctl\n"
    "exits, and web stops the moves and jogs that its page started, however the tool is ended\n"
    "from outside in a way a program sees: Ctrl-C, SIGTERM, SIGHUP (the terminal or the SSH\n"
    "session closed), SIGQUIT (Ctrl-\\), a stdout whose reader has gone ('| head -c 40'). A\n"
    "SIGHUP ignored when quorvctl starts stays ignored: under nohup a move goes on when the\n"
    "terminal closes.\n"
    "No program stops a drive when it is killed with SIGKILL, when its computer loses power or\n"
    "crashes, or when the line is cut: the drive then finishes its move, and a jog runs on.\n"
    "The drive's parameter tables have no communication time-out for that: wire the drive's\n"
    "enable input (its use is set by SI, WriteEnableInputUsage) or its hardware STO input to an\n"
    "emergency-stop circuit, and bound the travel with limit switches or the software limits\n"
    "LP and LM (WriteSoftwareLimitCW, WriteSoftwareLimitCCW).\n";

// What --record takes, and how it keeps out of the way of the line.
constexpr const char* kRecordingText =
    "Recording: --record FILE takes a file, a named pipe (FIFO) or /dev/null; a terminal or a\n"
    "serial port is refused before the line is opened, and so is a file that holds something:\n"
    "--append adds the run to the runs of a recording (each with its header; quorv-sim\n"
    "--replay takes them as one), --overwrite replaces it. A pipe that no program reads yet is\n"
    "waited for at most 10 s (quorvctl says so on stderr), then refused. Writing never holds\n"
    "up the line: a target that takes nothing for 2 s (a pipe whose reader stopped reading),\n"
    "or that falls 8 MiB behind, stops the recording with a warning and the count of the\n"
    "events dropped, as a full disk does, and the command goes on. At the end, what is left\n"
    "gets at most 2 s to be written.\n";

}  // namespace

// Builds the general page from the live tables of connection options and commands, with fixed text
// between them, so a new row in commands.def appears here without a change to this function.
void PrintUsage() {
    // This text is itself the format string, as is the one with the examples further down: a
    // percent sign added to either has to be doubled.
    std::printf(
        "quorvctl - talk to Quorv stepper and servo drives through QuorvLib\n"
        "\n"
        "Usage: quorvctl [CONNECTION] COMMAND [OPTIONS] [ARGUMENTS]\n"
        "\n"
        "Connection (one of --device, --port or --sim; may stand anywhere):\n");
    PrintOptions(ConnectionOptions());
    std::printf("\n%s", kRecordingText);
    // Each command with its usage, its options among it, and its summary on the next line.
    std::printf("\nCommands:\n");
    // Only name, usage and summary come from the entry; a command's own options are described on
    // its page, which keeps this one to two lines per command.
    for (const CommandSpec* entry : Commands()) {
        std::printf("  %.*s\n          %.*s\n", static_cast<int>(entry->synopsis.size()), entry->synopsis.data(),
                    static_cast<int>(entry->summary.size()), entry->summary.data());
    }
    // One example a line, each with what it does after it (a page made from this text keeps
    // them apart).
    std::printf(
        "\n"
        "A command's options may stand before it too. 'quorvctl help COMMAND' shows a command's\n"
        "usage, 'quorvctl help parameters' the parameters that get and set know.\n"
        "\n"
        "%s"
        "\n"
        "%s"
        "\n"
        "Examples:\n"
        "  quorvctl demo                                  the tour on a simulated drive\n"
        "  quorvctl --sim get VE AC DE                    the same commands, no hardware\n"
        "  quorvctl --device /dev/ttyUSB0 status          the status and alarm bits\n"
        "  quorvctl --device /dev/ttyUSB0 set VE 5 AC 100\n"
        "                                                 two parameters written\n"
        "  quorvctl --device /dev/ttyUSB0 move --rel 20000 --vel 5\n"
        "                                                 a move followed to its end\n"
        "  quorvctl --device /dev/ttyUSB0 --baud 38400 scan\n"
        "                                                 the nodes of a multi-drop line\n"
        "  quorvctl --device /dev/ttyUSB0 --node 1-3 get VE IP\n"
        "                                                 a table of three drives\n"
        "  quorvctl --device /dev/ttyUSB0 --node all save\n"
        "                                                 every drive that answers keeps its settings\n"
        "  quorvctl --device rfc2217://10.0.0.5:4001 get VE\n"
        "                                                 a drive behind a serial server\n",
        kExitText, kStoppingText);
}

// Prints usage, details, options, connection and exit status in that order. The format adds no
// line break after the details, so an entry's details text must end with its own, or the next
// heading loses the blank line before it.
void PrintCommandHelp(const CommandSpec& entry) {
    std::printf("Usage: quorvctl [CONNECTION] %.*s\n\n%.*s", static_cast<int>(entry.synopsis.size()),
                entry.synopsis.data(), static_cast<int>(entry.details.size()), entry.details.data());
    // Commands that use kNoOptions have an empty span; without the test they would show a heading
    // with nothing under it.
    if (!entry.options.empty()) {
        std::printf("\nOptions:\n");
        PrintOptions(entry.options);
    }
    // Only commands that need a drive list the connection options. Those marked Nothing or
    // Simulator go without, so the page does not offer options that have no part in them.
    if (entry.needs == Needs::Drive) {
        std::printf("\nConnection:\n");
        PrintOptions(ConnectionOptions());
    }
    std::printf("\n%s", kExitText);
}

// Prints one row per entry of the library's parameter catalogue, after a text that explains the
// notation. That text is written by hand and has to follow when a kind changes its form.
void PrintParameterList() {
    std::printf("Parameters that get and set know, from the library's tables. NAME[N] takes an index\n"
                "(or channel) N; read-only entries have no write export. A pair (the Omni I/O form\n"
                "MN/omni of a mnemonic) is set as FIRST,SECOND and read as FIRST SECOND; dir (SD) is\n"
                "set as a number and one of the letters L, H, F, R, 1L, and read as a number.\n\n");
    // The widths 7, 8 and 36 are repeated in the row format below; change both together or the
    // headings no longer stand over their columns.
    std::printf("%-7s %-8s %-36s %s\n", "NAME", "KIND", "READ", "WRITE");
    for (const Parameter& p : Parameters()) {
        std::string name(p.mnemonic);
        // The suffix counts toward the width of the first column: a two-letter mnemonic with [N]
        // takes five of its seven characters. A longer name is not cut but pushes the rest of its
        // row to the right.
        if (p.Indexed()) name += "[N]";
        // Each view needs a length and a pointer: the width pads the column, while the precision
        // after the dot stops printf at the end of the view.
        std::printf("%-7s %-8.*s %-36.*s %.*s\n", name.c_str(), static_cast<int>(KindName(p.kind).size()),
                    KindName(p.kind).data(), static_cast<int>(p.readName.size()), p.readName.data(),
                    static_cast<int>(p.writeName.size()), p.writeName.data());
    }
}

// Resolves the topic during the check of the command line, so a misspelt one is a usage error and
// the returned action has only to print. None of the actions touches the context, which may have
// no session here.
static Action PrepareHelp(const Invocation& inv) {
    if (inv.operands.empty()) {
        return [](Context&) { PrintUsage(); return kExitOk; };
    }
    // A reference into the invocation, good for this function only; the actions returned below
    // capture no part of it.
    const std::string& topic = inv.operands.front();
    // Tested before the commands, so a command with this same name would never get its page shown
    // here.
    if (topic == "parameters") {
        return [](Context&) { PrintParameterList(); return kExitOk; };
    }
    for (const CommandSpec* entry : Commands()) {
        // Capturing the bare pointer is enough: the entries are constants at namespace scope and
        // outlive the action.
        if (entry->name == topic) return [entry](Context&) { PrintCommandHelp(*entry); return kExitOk; };
    }
    // The suggestions include "parameters" besides the commands, so a near miss such as
    // "parameter" can be matched too. LookupCommand is not used for the search because its error
    // speaks of an unknown command and its candidates lack this topic.
    std::vector<std::string> topics{"parameters"};
    for (const CommandSpec* entry : Commands()) topics.emplace_back(entry->name);
    throw UsageError("no help on '" + topic + "': give a command or 'parameters'" +
                     DidYouMean(topic, topics));
}

// The entry of the table of commands (commands.def): the name, the usage, the help page, the
// options and the operands.
const CommandSpec kHelpCommand{
    "help", "help [COMMAND | parameters]", "this text, a command's usage, or the parameter list",
    "Without argument the general usage; with a command its usage; 'help parameters' lists the\n"
    "parameters that get and set know, with their kinds and exports.\n",
    kNoOptions, 0, 1, Needs::Nothing, &PrepareHelp};

}  // namespace quorvctl
