/*
 * Turns a command line into an Invocation: the command, its operands, its own options and the
 * connection settings. ParseArguments walks the tokens twice. FindCommandWord first locates the
 * command, so that its options are known even when they stand before it; then the main loop sorts
 * each token into its place. Connection options are converted at once by ApplyConnectionOption,
 * while a command's own options stay text for the command to read. Rules between options wait
 * until the loop has ended, as the order is free. Wrong input leaves as a UsageError, thrown by
 * the number and node list parsers as well.
 */
#include "arguments.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "server_forms.h"
#include "suggest.h"

namespace quorvctl {
namespace {

// The argument kind steers the parser: Required takes the next token or the text after '=',
// Optional takes a value only after '=', None refuses one. Each name here needs a branch in
// ApplyConnectionOption, which ignores a name it has no branch for. The ranges in the help texts
// are enforced there too, so change both together.
constexpr std::array kConnectionOptions{
    OptionSpec{"device", ArgumentKind::Required, "PATH", "the drive line: a serial device (/dev/ttyUSB0, a pty) or a serial server, " QUORVCTL_SERVER_FORMS},
    OptionSpec{"port", ArgumentKind::Required, "N", "COM port number (COMn; /dev/ttyS<n-1> unless --device names the device)"},
    OptionSpec{"baud", ArgumentKind::Required, "B", "baud rate, a standard one from 1200 to 230400 (default 9600)"},
    OptionSpec{"node", ArgumentKind::Required, "LIST",
               "node 1 to 32 on a multi-drop line; 0 sends without address (default); several as 1,2,3, 1-4 or all (the nodes that answer)"},
    OptionSpec{"nodes", ArgumentKind::Required, "LIST", "the same as --node"},
    OptionSpec{"timeout", ArgumentKind::Required, "MS", "the port's execute time-out in milliseconds (library default 50)"},
    OptionSpec{"sim", ArgumentKind::Optional, "N",
               "a fresh simulated line of N drives (default 1), for this run only"},
    OptionSpec{"echo", ArgumentKind::None, "", "the line echoes what is sent (two-wire RS-485): take the echo off each reply"},
    OptionSpec{"no-strict-addressing", ArgumentKind::None, "",
               "take a reply to node 1 to 32 whatever address it begins with, for drives that answer without theirs (by default another node's late reply is set aside)"},
    OptionSpec{"read-retries", ArgumentKind::Required, "N",
               "send a read that timed out or came back garbled again, up to N (0 to 5) more times; writes and moves are never sent twice (default 0)"},
    OptionSpec{"quarantine", ArgumentKind::Required, "N[:MS]",
               "set a node aside after N time-outs in a row: its calls fail at once, but one every MS milliseconds (default 1000) that probes it; an answer lifts it"},
    OptionSpec{"trace", ArgumentKind::None, "", "print every frame sent and every reply received on stderr"},
    OptionSpec{"record", ArgumentKind::Required, "FILE", "write the line's traffic to FILE (JSON lines; quorv-sim --replay FILE answers from it)"},
    OptionSpec{"append", ArgumentKind::None, "", "with --record: add this run to the runs FILE holds"},
    OptionSpec{"overwrite", ArgumentKind::None, "", "with --record: replace an existing FILE (refused without --append or --overwrite)"},
};

// The rates a serial line of drives runs at. Anything else is a mistake of the command line,
// told before a device is opened (a device would only refuse it as a failure to open).
constexpr std::array kStandardBauds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

// The wide range only sorts out text that is no usable number. 9601 passes it and then fails the
// table lookup, and the message lists the rates that would do.
int ParseBaud(const std::string& text) {
    const auto baud = static_cast<int>(ParseInteger(text, 1, 4'000'000, "--baud"));
    if (std::find(kStandardBauds.begin(), kStandardBauds.end(), baud) == kStandardBauds.end()) {
        std::string list;
        for (const int rate : kStandardBauds) list += (list.empty() ? "" : ", ") + std::to_string(rate);
        throw UsageError("--baud: " + text + " is no standard rate (" + list + ")");
    }
    return baud;
}

// Returns a pointer into the caller's table, valid as long as that table is, or null when no entry
// has the name. Names are compared exactly, without their dashes.
const OptionSpec* FindOption(std::span<const OptionSpec> options, std::string_view name) {
    for (const OptionSpec& option : options) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

// Lets negative operands such as -5 or -.5 through as values instead of options. Both passes over
// the command line use this test, so they agree on what an option is.
bool LooksLikeNumber(std::string_view token) {
    return token.size() >= 2 && token[0] == '-' &&
           ((token[1] >= '0' && token[1] <= '9') || token[1] == '.');
}

// Options given twice overwrite each other, so the last one wins. Only the single value is checked
// here; conflicts between options are left to the end of ParseArguments.
void ApplyConnectionOption(Connection& c, std::string_view name, const std::string& value) {
    if (name == "device") {
        // The path goes to the library as it is: Open tells a server path it does not take.
        if (value.empty()) throw UsageError("--device needs a path");
        c.device = value;
    } else if (name == "port") {
        std::string_view text = value;
        // Both COM3 and 3 give port 3. A bare "COM" is not longer than the prefix, so it stays
        // whole and fails as a number.
        if (text.size() > 3 && EqualsIgnoringCase(text.substr(0, 3), "COM")) text.remove_prefix(3);
        c.port = static_cast<int>(ParseInteger(text, 1, 255, "--port"));
    } else if (name == "baud") {
        c.baud = ParseBaud(value);
    } else if (name == "node" || name == "nodes") {
        c.nodes = ParseNodeList(value, "--" + std::string(name));
        // With "all" there is no single node to name yet, so one set by an earlier --node is
        // cleared. Otherwise front() has an element to return, because ParseNodeList throws on an
        // empty list.
        if (c.nodes.all) {
            c.node.reset();
        } else {
            c.node = c.nodes.nodes.front();
        }
    } else if (name == "timeout") {
        c.timeoutMs = static_cast<int>(ParseInteger(value, 1, 600'000, "--timeout"));
    } else if (name == "echo") {
        c.echo = true;
    } else if (name == "no-strict-addressing") {
        c.strictAddressing = false;
    } else if (name == "read-retries") {
        c.readRetries = static_cast<int>(ParseInteger(value, 0, 5, "--read-retries"));
    } else if (name == "quarantine") {
        // Without a colon, substr(0, npos) takes the whole text and the interval becomes 1000 ms.
        // "3:500" sets 3 time-outs and 500 ms, while "3:" is refused because the empty rest is no
        // number.
        const auto colon = value.find(':');
        c.quarantineAfter = static_cast<int>(ParseInteger(value.substr(0, colon), 1, 1'000'000, "--quarantine"));
        c.quarantineProbeMs = colon == std::string::npos
                                  ? 1000
                                  : static_cast<int>(ParseInteger(value.substr(colon + 1), 1, 3'600'000, "--quarantine's probe interval"));
    } else if (name == "trace") {
        c.trace = true;
    } else if (name == "append") {
        c.append = true;
    } else if (name == "overwrite") {
        c.overwrite = true;
    } else if (name == "record") {
        if (value.empty()) throw UsageError("--record needs a file name");
        c.record = value;
    } else if (name == "sim") {
        // An empty value means a plain --sim, or --sim= with nothing after it, and gives one
        // drive.
        c.simDrives = value.empty() ? 1 : static_cast<int>(ParseInteger(value, 1, 32, "--sim"));
    }
}

// The lookup tells an unknown word by throwing UsageError, which is read here as a no. Other
// exceptions pass through to the caller.
bool IsCommand(CommandOptionsLookup lookup, std::string_view word) {
    try {
        lookup(word);
        return true;
    } catch (const UsageError&) {
        return false;
    }
}

// The dashes are part of each name, as DidYouMeanOption cuts two characters off every entry before
// it compares.
std::vector<std::string> OptionNames(std::span<const OptionSpec> a, std::span<const OptionSpec> b) {
    std::vector<std::string> names{"--help", "--version"};
    for (const auto& o : a) names.push_back("--" + std::string(o.name));
    for (const auto& o : b) names.push_back("--" + std::string(o.name));
    return names;
}

// Close matches of a mistyped option: those of DidYouMean, and before them the options that
// the word spells out in full (--velocity for --vel, --acceleration for --accel).
std::string DidYouMeanOption(const std::string& name, const std::vector<std::string>& options) {
    std::vector<std::string> spelledOut;
    for (const std::string& option : options) {
        const std::string_view bare = std::string_view(option).substr(2);
        // The mistyped word must begin with the whole option name and go on after it: "velocity"
        // starts with "vel". Names under three letters are left out, since they would match too
        // many words by chance.
        if (bare.size() >= 3 && name.size() > bare.size() && EqualsIgnoringCase(name.substr(0, bare.size()), bare)) {
            spelledOut.push_back(option);
        }
    }
    // An option found by both ways is listed once, in its earlier place, and the text below names
    // three at most.
    for (const std::string& close : CloseMatches("--" + name, options, 3)) {
        if (std::find(spelledOut.begin(), spelledOut.end(), close) == spelledOut.end()) spelledOut.push_back(close);
    }
    if (spelledOut.empty()) return {};
    std::string text = "; did you mean";
    for (std::size_t i = 0; i < spelledOut.size() && i < 3; ++i) text += (i ? ", " : " ") + spelledOut[i];
    return text + "?";
}

// Where the command word stands: the first token that is neither an option nor the value of a
// connection option and that names a command, so that the command's own options are known
// before it too ("quorvctl --nodes 1,2 --json r.json check"). npos when there is none.
std::size_t FindCommandWord(std::span<const char* const> arguments, CommandOptionsLookup lookup) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view token = arguments[i];
        // Everything after "--" is an operand, so no command can follow it.
        if (token == "--") return std::string_view::npos;
        // The same test as in ParseArguments. The two must stay alike, or this pass could choose
        // another word as the command than the main loop does.
        if (token.size() > 1 && token[0] == '-' && !LooksLikeNumber(token)) {
            if (token.size() > 2 && token[1] == '-' && token.find('=') == std::string_view::npos) {
                // Before the command word is known, the connection options' values are skipped.
                const OptionSpec* entry = FindOption(kConnectionOptions, token.substr(2));
                // In "--device get check" the word "get" is the path, so the search goes on to
                // "check". Optional values need '=' and thus never take up the next token.
                if (entry != nullptr && entry->argument == ArgumentKind::Required) ++i;
            }
            continue;
        }
        // A word that is no command may be the value of a command option whose table is not known
        // yet, like r.json after --json, so the search passes over it without an error.
        if (IsCommand(lookup, token)) return i;
    }
    return std::string_view::npos;
}

}  // namespace

// Null means the option was not given; an option given without a value yields an empty string. The
// pointer leads into the options of this Invocation and must not outlive it.
const std::string* Invocation::Option(std::string_view option) const {
    const auto it = options.find(option);
    return it == options.end() ? nullptr : &it->second;
}

std::span<const OptionSpec> ConnectionOptions() { return kConnectionOptions; }

// Returns normally with an empty command when none was given, as with --help alone, so the caller
// has to check for that. The lookup must throw UsageError for a word it does not know, because
// both passes depend on it.
Invocation ParseArguments(std::span<const char* const> arguments, CommandOptionsLookup lookup) {
    Invocation inv;
    std::span<const OptionSpec> commandOptions;
    const std::size_t commandAt = FindCommandWord(arguments, lookup);
    // Fetched before the loop, so that in "--json r.json check" the table of check already tells
    // whether --json takes r.json as its value.
    if (commandAt != std::string_view::npos) commandOptions = lookup(arguments[commandAt]);
    bool operandsOnly = false;
    std::string tookValue;  // the option that took the token before this one as its value

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string token = arguments[i];
        // A lone "-" counts as an operand, because an option needs at least one more character.
        const bool isOption = !operandsOnly && token.size() > 1 && token[0] == '-' && !LooksLikeNumber(token);
        if (!isOption) {
            if (inv.command.empty() && !operandsOnly) {
                // --sim takes its number only after '=', so in "--sim 4 get" the 4 would be looked
                // up as a command. This check names the right spelling instead of reporting an
                // unknown command.
                if (i > 0 && std::string_view(arguments[i - 1]) == "--sim" && !token.empty() &&
                    token.find_first_not_of("0123456789") == std::string::npos) {
                    throw UsageError("the number of simulated drives is written --sim=" + token);
                }
                try {
                    commandOptions = lookup(token);  // throws for an unknown command
                } catch (const UsageError& e) {
                    // "--device get VE": the option took the command word as its value.
                    if (!tookValue.empty() && IsCommand(lookup, arguments[i - 1])) {
                        throw UsageError(std::string(e.what()) + " (" + tookValue + " took '" +
                                         arguments[i - 1] + "' as its value)");
                    }
                    throw;
                }
                inv.command = token;
            } else if (inv.command.empty()) {
                // Reached only after "--", when no command came before it.
                throw UsageError("'" + token + "' stands where a command is expected");
            } else {
                inv.operands.push_back(token);
            }
            continue;
        }
        // Any option ends the link between the last swallowed value and the next word, so the hint
        // above speaks only of direct neighbours.
        tookValue.clear();
        if (token == "--") {
            operandsOnly = true;
            continue;
        }
        if (token == "-h" || token == "--help") {
            // Parsing goes on after --help and --version, so a mistake later on the line is still
            // reported.
            inv.help = true;
            continue;
        }
        if (token == "--version") {
            inv.version = true;
            continue;
        }
        // Refuses short forms such as -v and single-dash words such as -sim. "--" and -h have been
        // dealt with above.
        if (token.size() < 3 || token[1] != '-') {
            throw UsageError("unknown option '" + token + "' (options are written --name)", inv.command);
        }
        // The first '=' divides name and value, so later ones belong to the value: --record=a=b
        // names the file a=b.
        const std::size_t equals = token.find('=');
        const std::string name = token.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        // A command's own option of a connection option's name is the command's: it says what
        // the name means for that command.
        const OptionSpec* entry = FindOption(commandOptions, name);
        // Remembers which table the name came from, as the two kinds of option are stored in
        // different places below.
        const bool connection = entry == nullptr;
        if (entry == nullptr) entry = FindOption(kConnectionOptions, name);
        if (entry == nullptr) {
            std::string message = "unknown option '--" + name + "'";
            const std::string close = DidYouMeanOption(name, OptionNames(kConnectionOptions, commandOptions));
            if (commandAt == std::string_view::npos && close.empty()) message += " (no command given whose option it could be)";
            throw UsageError(message + close, inv.command);
        }

        std::string value;
        if (equals != std::string::npos) {
            if (entry->argument == ArgumentKind::None) {
                throw UsageError("--" + name + " takes no value", inv.command);
            }
            value = token.substr(equals + 1);
            if (entry->argument == ArgumentKind::Required && value.empty()) {
                throw UsageError("--" + name + " needs a value (" + std::string(entry->valueName) + ")", inv.command);
            }
        } else if (entry->argument == ArgumentKind::Required) {
            if (i + 1 >= arguments.size()) {
                throw UsageError("--" + name + " needs a value (" + std::string(entry->valueName) + ")", inv.command);
            }
            // The next token is taken whatever it looks like, even with a leading dash, so "--baud
            // --trace" fails on the baud rate. FindCommandWord skips the value just as blindly,
            // which keeps the passes aligned.
            value = arguments[++i];
            tookValue = "--" + name;
        }

        if (connection) {
            ApplyConnectionOption(inv.connection, name, value);
        } else {
            // A repeated option keeps its last value, and one without an argument is stored with
            // empty text, so its presence alone is the signal.
            inv.options[name] = value;
        }
    }

    // These checks need the finished settings: --node 5 may stand before or after the --sim=3 that
    // rules it out.
    const Connection& c = inv.connection;
    if (c.device && c.simDrives) throw UsageError("--device and --sim exclude each other", inv.command);
    if (c.simDrives) {
        // The list is empty for "all" and when no node was given, so nothing is checked then. Node
        // 0, sending without address, fits a line of any size.
        for (const int node : c.nodes.nodes) {
            if (node <= *c.simDrives) continue;
            throw UsageError("--node " + std::to_string(node) + " is not on a simulated line of " +
                                 std::to_string(*c.simDrives) + " drive(s); --sim=" + std::to_string(node) +
                                 " makes a line of " + std::to_string(node),
                             inv.command);
        }
    }
    // Either flag only says how to treat the file of --record, so without that file it would have
    // no effect. The message names --append first if both were given.
    if ((c.append || c.overwrite) && !c.record) {
        throw UsageError(std::string(c.append ? "--append" : "--overwrite") + " belongs to --record FILE", inv.command);
    }
    if (c.append && c.overwrite) throw UsageError("--append and --overwrite exclude each other", inv.command);
    return inv;
}

// Keeps the order of first mention and drops repeats: "3,1-4" gives 3, 1, 2, 4. The first entry
// matters, because ApplyConnectionOption makes it the single node. "all" comes back as a flag with
// an empty list.
NodeSelection ParseNodeList(std::string_view text, std::string_view what, const std::string& command) {
    NodeSelection selection;
    if (EqualsIgnoringCase(text, "all")) {
        selection.all = true;
        return selection;
    }
    const auto add = [&selection](int node) {
        if (std::find(selection.nodes.begin(), selection.nodes.end(), node) == selection.nodes.end()) {
            selection.nodes.push_back(node);
        }
    };
    std::size_t at = 0;
    // With <= instead of <, an empty text or a trailing comma still gets one more round and is
    // caught as an empty item. For "1,2" the last step sets at to 4, past the size of 3, and the
    // loop ends.
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view item = text.substr(at, comma - at);
        if (item.empty()) {
            throw UsageError(std::string(what) + ": '" + std::string(text) +
                                 "' has an empty item (a list is written 1,2,3, a range 1-4, every answering node all)",
                             command);
        }
        if (EqualsIgnoringCase(item, "all")) {
            throw UsageError(std::string(what) + ": all stands alone, not in a list", command);
        }
        // A dash after the first character is a range; a leading one is a sign, refused as a
        // number out of range.
        const std::size_t dash = item.find('-', 1);
        if (dash != std::string_view::npos) {
            const auto first = static_cast<int>(ParseInteger(item.substr(0, dash), 0, 32, what, command));
            const auto last = static_cast<int>(ParseInteger(item.substr(dash + 1), 0, 32, what, command));
            // Without this check a range such as 4-1 would add no node at all and go unnoticed.
            if (first > last) {
                throw UsageError(std::string(what) + ": the range " + std::string(item) + " runs backwards (write " +
                                     std::to_string(last) + "-" + std::to_string(first) + ")",
                                 command);
            }
            for (int node = first; node <= last; ++node) add(node);
        } else {
            add(static_cast<int>(ParseInteger(item, 0, 32, what, command)));
        }
        at = comma + 1;
    }
    return selection;
}

// Gives text that ParseNodeList reads back as the same selection: 1, 2, 3, 5, 7, 8 becomes
// "1-3,5,7,8". Only steps of +1 are joined, so 3, 2, 1 stays "3,2,1" and the order survives.
std::string NodeListText(const NodeSelection& selection) {
    if (selection.all) return "all";
    std::string text;
    for (std::size_t i = 0; i < selection.nodes.size();) {
        // Moves j to the end of the run that starts at i; a number on its own leaves j equal to i.
        std::size_t j = i;
        while (j + 1 < selection.nodes.size() && selection.nodes[j + 1] == selection.nodes[j] + 1) ++j;
        if (!text.empty()) text += ',';
        text += std::to_string(selection.nodes[i]);
        if (j > i) {
            // A run of three or more as a range, two as a list.
            text += j >= i + 2 ? '-' : ',';
            text += std::to_string(selection.nodes[j]);
        }
        // Continues after the run. Since j is never below i, each round moves on by at least one
        // node.
        i = j + 1;
    }
    return text;
}

// Takes the whole text or nothing: no spaces, no trailing letters, decimal digits only. Both
// limits are included in the range, and callers that cast the result to int depend on limits that
// fit one.
std::int64_t ParseInteger(std::string_view text, std::int64_t min, std::int64_t max, std::string_view what,
                          const std::string& command) {
    std::string_view digits = text;
    // from_chars accepts a minus sign but no plus, so a leading plus is taken off first. The
    // messages still quote the text as it was typed.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Tested before the range, so "12x" is called no whole number because the reading stopped at
    // the x. A number too long for 64 bits is read to its end and goes on to the range message
    // below.
    if (digits.empty() || error == std::errc::invalid_argument || end != digits.data() + digits.size()) {
        throw UsageError(std::string(what) + ": '" + std::string(text) + "' is not a whole number", command);
    }
    if (error == std::errc::result_out_of_range || value < min || value > max) {
        throw UsageError(std::string(what) + ": " + std::string(text) + " is out of range (" +
                             std::to_string(min) + " to " + std::to_string(max) + ")",
                         command);
    }
    return value;
}

// Reads the same way under every locale, with a point as the decimal sign. The fixed format knows
// no exponent: "1e3" stops at the e and is refused.
double ParseReal(std::string_view text, std::string_view what, const std::string& command) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                              std::chars_format::fixed);
    // from_chars also understands "inf" and "nan", so the finite check is what keeps them out.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || !std::isfinite(value)) {
        throw UsageError(std::string(what) + ": '" + std::string(text) + "' is not a number", command);
    }
    return value;
}

}  // namespace quorvctl
