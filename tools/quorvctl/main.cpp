// quorvctl: the command-line tool of QuorvLib. Parses the command line completely, opens the
// line, runs the command, and turns every failure into a message and an exit status.
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>

#include <QuorvLib.h>

#include "commands/commands.h"
#include "session/hints.h"

namespace {

using namespace quorvctl;

void ReportUsageError(const UsageError& e) {
    std::fprintf(stderr, "quorvctl: %s\n", e.what());
    if (e.Command().empty()) {
        std::fprintf(stderr, "Try 'quorvctl --help'.\n");
    } else {
        std::fprintf(stderr, "Try 'quorvctl help %s'.\n", e.Command().c_str());
    }
}

// What the report of a failure needs to know of the command line, once parsed.
struct Parsed {
    std::string command;
};

void ReportFailure(const Parsed& parsed, const DriveFailure& e) {
    const std::string& command = parsed.command;
    const std::string prefix = command.empty() ? "quorvctl: " : "quorvctl: " + command + ": ";
    if (!e.HasRecord()) {
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), e.Call().c_str());
    } else if (e.Code() == 0 && e.Message().empty()) {
        std::fprintf(stderr, "%s%s failed (the library recorded no error)\n", prefix.c_str(), e.Call().c_str());
    } else {
        std::fprintf(stderr, "%s%s failed: error %d: %s", prefix.c_str(), e.Call().c_str(), e.Code(),
                     e.Message().empty() ? "(no message)" : e.Message().c_str());
        if (!e.Command().empty()) std::fprintf(stderr, " [command \"%s\"]", e.Command().c_str());
        std::fprintf(stderr, "\n");
    }
    for (const std::string& note : e.Notes()) std::fprintf(stderr, "quorvctl: %s\n", note.c_str());
}

// Operands beyond what the command takes: what the command wanted instead.
UsageError TooManyOperands(const CommandSpec& entry, const Invocation& inv) {
    const std::string& first = inv.operands[static_cast<std::size_t>(entry.maxOperands)];
    const std::string name(entry.name);
    if (entry.maxOperands > 0) {
        return UsageError("too many arguments, from '" + first + "' on (usage: " + std::string(entry.synopsis) + ")",
                          inv.command);
    }
    if (entry.operandAsOption != nullptr) return UsageError(entry.operandAsOption(first), inv.command);
    std::string options;
    for (const OptionSpec& o : entry.options) options += (options.empty() ? "--" : ", --") + std::string(o.name);
    return UsageError(name + " takes no arguments ('" + first + "')" +
                          (options.empty() ? std::string() : ", only its options " + options),
                      inv.command);
}

int Run(std::span<const char* const> arguments, const Terminal& terminal, Parsed& parsed) {
    Invocation inv = ParseArguments(arguments, &CommandOptions);
    parsed.command = inv.command;
    if (inv.version) {
        // The tool's own version, and that of the library it has loaded (another installation
        // of the library may stand first on the loader's path).
        char* library = nullptr;
        if (GetLibraryVersion(&library) == 1 && library != nullptr) {
            std::printf("quorvctl %s (library %s)\n", QUORVCTL_VERSION, library);
        } else {
            std::printf("quorvctl %s\n", QUORVCTL_VERSION);
        }
        FreeBuffer(library);
        return kExitOk;
    }
    if (inv.command.empty()) {
        if (inv.help) {
            PrintUsage();
            return kExitOk;
        }
        throw UsageError("no command given");
    }
    const CommandSpec& entry = LookupCommand(inv.command);
    if (inv.help) {
        PrintCommandHelp(entry);
        return kExitOk;
    }
    const auto operands = static_cast<int>(inv.operands.size());
    if (operands < entry.minOperands) throw UsageError(std::string(entry.name) + " needs more arguments: " + std::string(entry.synopsis), inv.command);
    if (entry.maxOperands >= 0 && operands > entry.maxOperands) throw TooManyOperands(entry, inv);
    if (inv.connection.nodes.Several() && !entry.severalNodes) {
        std::string which;
        for (const CommandSpec* command : Commands()) {
            if (command->severalNodes) which += (which.empty() ? "" : ", ") + std::string(command->name);
        }
        throw UsageError("--node " + NodeListText(inv.connection.nodes) + ": " + inv.command +
                             " addresses one node (" + which + " take several)",
                         inv.command);
    }

    Action action = entry.prepare(inv);  // checks everything before the line is opened
    if (entry.needs == Needs::Simulator && !inv.connection.simDrives) inv.connection.simDrives = 1;
    std::optional<Session> session;
    if (entry.needs != Needs::Nothing) session.emplace(inv.connection);
    Context ctx{session ? &*session : nullptr, terminal, inv};
    try {
        return action(ctx);
    } catch (DriveFailure& failure) {
        if (session) AddHints(*session, inv, failure);  // while the line is still open
        throw;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Terminal terminal;
    Parsed parsed;  // for the report of a failure
    try {
        return Run(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)), terminal, parsed);
    } catch (const UsageError& e) {
        ReportUsageError(e);
        return kExitUsage;
    } catch (const DriveFailure& e) {
        std::fflush(stdout);
        ReportFailure(parsed, e);
        return kExitFailure;
    } catch (const std::exception& e) {  // e.g. the simulator's pty could not be made
        std::fflush(stdout);
        std::fprintf(stderr, "quorvctl: %s\n", e.what());
        return kExitFailure;
    }
}
