// The commands of quorvctl: each one an entry (name, usage, options, operand count) and a prepare
// step that checks the command line completely and gives the action to run on the drive, so
// that bad input is refused before the port is even opened. Each command's file (cmd_*.cpp)
// defines its entry; commands.def lists them.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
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
    // For a command that takes no operands but its values as options: what a stray operand
    // was meant to be, said instead of the list of the options (null: the list).
    std::string (*operandAsOption)(const std::string& operand) = nullptr;
    // Whether the command runs over several nodes (--node 1,2,3, 1-4, all); the others take one.
    bool severalNodes = false;
};

// The options of a command that has none.
inline constexpr std::array<OptionSpec, 0> kNoOptions{};

// The entries, one per row of commands.def, each defined in its command's file.
#define QUORVCTL_COMMAND(ID) extern const CommandSpec k##ID##Command;
#include "commands.def"
#undef QUORVCTL_COMMAND

// Every command, in the order of commands.def.
std::span<const CommandSpec* const> Commands();
// The entry of a command word; throws UsageError with close matches for an unknown word.
const CommandSpec& LookupCommand(std::string_view name);
std::span<const OptionSpec> CommandOptions(std::string_view name);

// Help pages (help.cpp).
void PrintUsage();
void PrintCommandHelp(const CommandSpec& entry);
void PrintParameterList();

}  // namespace quorvctl
