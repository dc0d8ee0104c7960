// Command-line parsing of quorvctl: the connection options that every command shares, the
// command word, the command's own options and its operands, and the number parsers that keep
// bad input away from the drive.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvctl {

// A mistake in the command line: reported with exit status 2, before anything reaches a drive.
class UsageError : public std::runtime_error {
public:
    UsageError(const std::string& message, std::string command = {})
        : std::runtime_error(message), command_(std::move(command)) {}
    // The command whose usage to point at; empty for the general usage.
    const std::string& Command() const { return command_; }

private:
    std::string command_;
};

enum class ArgumentKind { None, Required, Optional };  // Optional: only as --name=value

struct OptionSpec {
    std::string_view name;       // without the leading "--"
    ArgumentKind argument;
    std::string_view valueName;  // shown in the help, e.g. "MS"
    std::string_view help;
};

// The nodes a command addresses, as the user writes them: one node ("3"), a list ("1,2,5"),
// ranges ("1-4", "1-3,7") or "all", the nodes of the line that answer (found when the line is
// open). Parsed by ParseNodeList for --node and --nodes, and for any command that takes a list
// of nodes of its own.
struct NodeSelection {
    std::vector<int> nodes;  // in the order given, each node once; empty for all
    bool all = false;

    bool Given() const { return all || !nodes.empty(); }
    bool Several() const { return all || nodes.size() > 1; }
};

// Parses a node list: whole numbers from 0 to 32 (0: no address character), joined by commas,
// a range FIRST-LAST for the nodes between (FIRST not after LAST), or "all" alone. "what" names
// the option in the error message ("--node"). Throws UsageError for anything else.
NodeSelection ParseNodeList(std::string_view text, std::string_view what, const std::string& command = {});

// The node list as the user could write it again ("1-3,7", "all").
std::string NodeListText(const NodeSelection& selection);

// Where the drive line is and how to talk to it.
struct Connection {
    std::optional<std::string> device;  // --device PATH
    std::optional<int> port;            // --port N (COM number)
    int baud = 9600;                    // --baud B
    std::optional<int> node;            // --node K: the node, or the first of a list; 0 (no address character) when absent
    NodeSelection nodes;                // --node LIST, --nodes LIST: every node given (empty when absent)
    std::optional<int> timeoutMs;       // --timeout MS, the port's execute time-out
    std::optional<int> simDrives;       // --sim[=N]
    bool echo = false;                  // --echo: SetEchoSuppression on the port
    bool strictAddressing = true;       // SetStrictAddressing on the port; --no-strict-addressing: off
    int readRetries = 0;                // --read-retries N: SetReadRetries on the port
    int quarantineAfter = 0;            // --quarantine N[:MS]: SetNodeQuarantine(N, MS); 0: off
    int quarantineProbeMs = 1000;
    bool trace = false;                 // --trace: the line's traffic on stderr
    std::optional<std::string> record;  // --record FILE: the line's traffic into FILE
    bool append = false;                // --append: the recording goes after the runs FILE holds
    bool overwrite = false;             // --overwrite: an existing FILE is replaced
};

struct Invocation {
    Connection connection;
    std::string command;                              // empty: none given
    std::map<std::string, std::string, std::less<>> options;  // the command's options given
    std::vector<std::string> operands;
    bool help = false;     // --help or -h
    bool version = false;  // --version

    bool Has(std::string_view option) const { return options.contains(option); }
    const std::string* Option(std::string_view option) const;
};

// The connection options, for the help text.
std::span<const OptionSpec> ConnectionOptions();

// Gives the option table of a command word; throws UsageError for a word that is no command.
using CommandOptionsLookup = std::span<const OptionSpec> (*)(std::string_view command);

// Parses argv. Connection options and the command's own options may stand anywhere, before
// the command word or after it.
// A token that starts with '-' followed by a digit or a point is a (negative) number operand.
Invocation ParseArguments(std::span<const char* const> arguments, CommandOptionsLookup lookup);

// Numbers as the user writes them: decimal, the whole text, within the range given. "what"
// names the value in the error message ("--vel", "the value of VE").
std::int64_t ParseInteger(std::string_view text, std::int64_t min, std::int64_t max,
                          std::string_view what, const std::string& command = {});
double ParseReal(std::string_view text, std::string_view what, const std::string& command = {});

}  // namespace quorvctl
