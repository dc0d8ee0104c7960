// Usage texts: the general page, one page per command, the parameter list.
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue.h"
#include "commands.h"
#include "suggest.h"

namespace quorvctl {
namespace {

// Builds the left column as one string, so that its length can be measured before the help text is
// placed beside it.
void PrintOptions(std::span<const OptionSpec> options) {
    for (const OptionSpec& o : options) {
        std::string left = "  --";
        left += o.name;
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
        // A left part of exactly 20 characters still shares the line. A longer one already ends in
        // 20 spaces after its line break, so the text starts in the same column either way. The
        // help text is a view with no promised terminator, hence the explicit length.
        std::printf("%-20s %.*s\n", left.c_str(), static_cast<int>(o.help.size()), o.help.data());
    }
}

// Shared by the general page and the command pages, and passed as an argument to %s, so a percent
// sign added here would print as it stands.
constexpr const char* kExitText =
    "Exit status: 0 success; 1 the drive or the library failed (the library's error code,\n"
    "message and command are printed); 2 a usage error (nothing was sent); 130 interrupted\n"
    "by Ctrl-C (a moving drive was stopped first).\n";

}  // namespace

// The option and command lists come from the same tables that the rest of the tool uses, so a new
// entry shows up here by itself; the examples are fixed text and need care by hand.
void PrintUsage() {
    std::printf(
        "quorvctl - talk to Quorv stepper and servo drives through QuorvLib\n"
        "\n"
        "Usage: quorvctl [CONNECTION] COMMAND [OPTIONS] [ARGUMENTS]\n"
        "\n"
        "Connection (one of --device, --port or --sim; may stand anywhere):\n");
    PrintOptions(ConnectionOptions());
    std::printf("\nCommands:\n");
    for (const CommandSpec& entry : Commands()) {
        // Names are padded to nine characters; a longer one is not cut but pushes its summary to
        // the right.
        std::printf("  %-9.*s %.*s\n", static_cast<int>(entry.name.size()), entry.name.data(),
                    static_cast<int>(entry.summary.size()), entry.summary.data());
    }
    std::printf(
        "\n"
        "'quorvctl help COMMAND' shows a command's usage, 'quorvctl help parameters' the\n"
        "parameters that get and set know.\n"
        "\n"
        "%s"
        "\n"
        "Examples:\n"
        "  quorvctl demo                                      the tour on a simulated drive\n"
        "  quorvctl --sim get VE AC DE                        the same commands, no hardware\n"
        "  quorvctl --device /dev/ttyUSB0 status\n"
        "  quorvctl --device /dev/ttyUSB0 set VE 5 AC 100\n"
        "  quorvctl --device /dev/ttyUSB0 move --rel 20000 --vel 5\n"
        "  quorvctl --device /dev/ttyUSB0 --baud 38400 scan\n"
        "  quorvctl --device rfc2217://10.0.0.5:4001 get VE   a drive behind a serial server\n",
        kExitText);
}

void PrintCommandHelp(const CommandSpec& entry) {
    // No line break is added after the details, so each command's text has to bring its own.
    std::printf("Usage: quorvctl [CONNECTION] %.*s\n\n%.*s", static_cast<int>(entry.synopsis.size()),
                entry.synopsis.data(), static_cast<int>(entry.details.size()), entry.details.data());
    if (!entry.options.empty()) {
        std::printf("\nOptions:\n");
        PrintOptions(entry.options);
    }
    // Commands that need no drive, or only the simulator, get no list of connection options.
    if (entry.needs == Needs::Drive) {
        std::printf("\nConnection:\n");
        PrintOptions(ConnectionOptions());
    }
    std::printf("\n%s", kExitText);
}

void PrintParameterList() {
    std::printf("Parameters that get and set know, from the library's tables. NAME[N] takes an index\n"
                "(or channel) N; read-only entries have no write export. A pair (the Omni I/O form\n"
                "MN/omni of a mnemonic) is set as FIRST,SECOND and read as FIRST SECOND; dir (SD) is\n"
                "set as a number and one of the letters L, H, F, R, 1L, and read as a number.\n\n");
    // The widths must match those of the rows below, or the headings drift from their columns.
    std::printf("%-7s %-8s %-36s %s\n", "NAME", "KIND", "READ", "WRITE");
    for (const Parameter& p : Parameters()) {
        std::string name(p.mnemonic);
        // An indexed HV is listed as HV[N], one row for the parameter and not one for each index.
        if (p.Indexed()) name += "[N]";
        std::printf("%-7s %-8.*s %-36.*s %.*s\n", name.c_str(), static_cast<int>(KindName(p.kind).size()),
                    KindName(p.kind).data(), static_cast<int>(p.readName.size()), p.readName.data(),
                    static_cast<int>(p.writeName.size()), p.writeName.data());
    }
}

// Chooses the page now and prints it only when the returned action runs. An unknown topic
// therefore throws during preparation, with nothing printed. Only the first operand is looked at.
Action PrepareHelp(const Invocation& inv) {
    if (inv.operands.empty()) {
        return [](Context&) { PrintUsage(); return kExitOk; };
    }
    const std::string& topic = inv.operands.front();
    // Tested before the commands, so this word would win over a command of the same name.
    if (topic == "parameters") {
        return [](Context&) { PrintParameterList(); return kExitOk; };
    }
    for (const CommandSpec& entry : Commands()) {
        // The action keeps a reference to the table's entry, not a copy, so the table has to
        // outlive the action.
        if (entry.name == topic) return [&entry](Context&) { PrintCommandHelp(entry); return kExitOk; };
    }
    // Starts with the one topic that is no command, so that a misspelt 'parameters' is among the
    // words compared for a suggestion.
    std::vector<std::string> topics{"parameters"};
    for (const CommandSpec& entry : Commands()) topics.emplace_back(entry.name);
    throw UsageError("no help on '" + topic + "': give a command or 'parameters'" +
                     DidYouMean(topic, topics));
}

}  // namespace quorvctl
