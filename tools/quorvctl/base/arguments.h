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

// Where the drive line is and how to talk to it.
struct Connection {
    std::optional<std::string> device;  // --device PATH
    std::optional<int> port;            // --port N (COM number)
    int baud = 9600;                    // --baud B
    std::optional<int> node;            // --node K; 0 (no address character) when absent
    std::optional<int> timeoutMs;       // --timeout MS, the port's execute time-out
    std::optional<int> simDrives;       // --sim[=N]
    bool echo = false;                  // --echo: SetEchoSuppression on the port
    bool strictAddressing = true;       // SetStrictAddressing on the port; --no-strict-addressing: off
    int readRetries = 0;                // --read-retries N: SetReadRetries on the port
    int quarantineAfter = 0;            // --quarantine N[:MS]: SetNodeQuarantine(N, MS); 0: off
    int quarantineProbeMs = 1000;
    bool trace = false;                 // --trace: the line's traffic on stderr
    std::optional<std::string> record;  // --record FILE: the line's traffic into FILE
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

// Parses argv. Connection options may stand anywhere; the command's options follow the command.
// A token that starts with '-' followed by a digit or a point is a (negative) number operand.
Invocation ParseArguments(std::span<const char* const> arguments, CommandOptionsLookup lookup);

// Numbers as the user writes them: decimal, the whole text, within the range given. "what"
// names the value in the error message ("--vel", "the value of VE").
std::int64_t ParseInteger(std::string_view text, std::int64_t min, std::int64_t max,
                          std::string_view what, const std::string& command = {});
double ParseReal(std::string_view text, std::string_view what, const std::string& command = {});

}  // namespace quorvctl
