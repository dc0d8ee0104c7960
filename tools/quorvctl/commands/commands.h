// The commands of quorvctl: each one an entry (name, usage, options, operand count) and a prepare
// step that checks the command line completely and gives the action to run on the drive, so
// that bad input is refused before the port is even opened.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "base/arguments.h"
#include "base/terminal.h"
#include "session/session.h"

namespace quorvctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;     // the drive or the library failed
inline constexpr int kExitUsage = 2;       // the command line is wrong
// Ended by a signal: 128 + the signal (InterruptScope::ExitStatus), a moving drive stopped first.

struct Context {
    Session* session;  // null for commands that need no drive (help)
    const Terminal& terminal;
    const Invocation& invocation;

    Session& Line() const { return *session; }
};

using Action = std::function<int(Context&)>;

enum class Needs { Nothing, Drive, Simulator };

struct CommandSpec {
    std::string_view name;
    std::string_view synopsis;  // after "quorvctl [CONNECTION] "
    std::string_view summary;   // one line for the command list
    std::string_view details;   // the command's help page
    std::span<const OptionSpec> options;
    int minOperands;
    int maxOperands;  // -1: no limit
    Needs needs;
    Action (*prepare)(const Invocation& invocation);
};

std::span<const CommandSpec> Commands();
// The entry of a command word; throws UsageError with close matches for an unknown word.
const CommandSpec& LookupCommand(std::string_view name);
std::span<const OptionSpec> CommandOptions(std::string_view name);

// Prepare steps, one per command (cmd_*.cpp).
Action PrepareSend(const Invocation&);
Action PrepareGet(const Invocation&);
Action PrepareSet(const Invocation&);
Action PrepareStatus(const Invocation&);
Action PrepareMove(const Invocation&);
Action PrepareHome(const Invocation&);
Action PrepareScan(const Invocation&);
Action PrepareMonitor(const Invocation&);
Action PrepareDemo(const Invocation&);
Action PrepareWeb(const Invocation&);
Action PreparePorts(const Invocation&);
Action PrepareHelp(const Invocation&);
Action PrepareCheck(const Invocation&);

// Help pages (help.cpp).
void PrintUsage();
void PrintCommandHelp(const CommandSpec& entry);
void PrintParameterList();

}  // namespace quorvctl
