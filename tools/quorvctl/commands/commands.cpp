/*
 * Expands commands.def into one table of pointers to the command entries and searches it by exact
 * name. The lookup of a command's options goes through the same search, so an unknown word fails
 * alike in both.
 */
#include "commands.h"

#include <string>
#include <vector>

#include "base/suggest.h"

namespace quorvctl {
namespace {

const CommandSpec* const kCommands[] = {
#define QUORVCTL_COMMAND(ID) &k##ID##Command,
#include "commands.def"
#undef QUORVCTL_COMMAND
};

}  // namespace

// The span refers to a static array, so it stays valid.
std::span<const CommandSpec* const> Commands() { return kCommands; }

const CommandSpec& LookupCommand(std::string_view name) {
    for (const CommandSpec* entry : kCommands) {
        if (entry->name == name) return *entry;
    }
    std::vector<std::string> names;
    for (const CommandSpec* entry : kCommands) names.emplace_back(entry->name);
    throw UsageError("unknown command '" + std::string(name) + "'" + DidYouMean(name, names));
}

std::span<const OptionSpec> CommandOptions(std::string_view name) { return LookupCommand(name).options; }

}  // namespace quorvctl
