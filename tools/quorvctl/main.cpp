// quorvctl: the command-line tool of QuorvLib. Parses the command line completely, opens the
// line, runs the command, and turns every failure into a message and an exit status.
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>

#include "commands.h"

namespace {

using namespace quorvctl;

constexpr int kNoResponse = 102;  // the library's code: the drive did not respond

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
    bool unaddressed = false;  // node 0 on a named device: frames go without address
};

void ReportFailure(const Parsed& parsed, const DriveFailure& e) {
    const std::string& command = parsed.command;
    const std::string prefix = command.empty() ? "quorvctl: " : "quorvctl: " + command + ": ";
    if (!e.HasRecord()) {
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), e.Call().c_str());
        return;
    }
    if (e.Code() == 0 && e.Message().empty()) {
        std::fprintf(stderr, "%s%s failed (the library recorded no error)\n", prefix.c_str(), e.Call().c_str());
        return;
    }
    std::fprintf(stderr, "%s%s failed: error %d: %s", prefix.c_str(), e.Call().c_str(), e.Code(),
                 e.Message().empty() ? "(no message)" : e.Message().c_str());
    if (!e.Command().empty()) std::fprintf(stderr, " [command \"%s\"]", e.Command().c_str());
    std::fprintf(stderr, "\n");
    for (const std::string& note : e.Notes()) std::fprintf(stderr, "quorvctl: %s\n", note.c_str());
    if (e.Code() == kNoResponse && parsed.unaddressed) {
        // On a line of several drives none answers a frame without address.
        std::fprintf(stderr,
                     "quorvctl: hint: without --node the command goes without address, and on a line of "
                     "several drives none answers that; give --node K ('scan' lists the nodes that answer)\n");
    }
}

int Run(std::span<const char* const> arguments, const Terminal& terminal, Parsed& parsed) {
    Invocation inv = ParseArguments(arguments, &CommandOptions);
    parsed.command = inv.command;
    parsed.unaddressed = !inv.connection.node && !inv.connection.simDrives && inv.command != "scan";
    if (inv.version) {
        std::printf("quorvctl %s\n", QUORVCTL_VERSION);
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
    if (entry.maxOperands >= 0 && operands > entry.maxOperands) {
        throw UsageError("too many arguments, from '" + inv.operands[static_cast<std::size_t>(entry.maxOperands)] + "' on",
                         inv.command);
    }

    Action action = entry.prepare(inv);  // checks everything before the line is opened
    if (entry.needs == Needs::Simulator && !inv.connection.simDrives) inv.connection.simDrives = 1;
    std::optional<Session> session;
    if (entry.needs != Needs::Nothing) session.emplace(inv.connection);
    Context ctx{session ? &*session : nullptr, terminal, inv};
    return action(ctx);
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
