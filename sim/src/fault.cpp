// Fault rules: "[NODE/]MATCH:KIND[=ARG][#COUNT]".
#include <algorithm>
#include <charconv>
#include <map>

#include "quorv/sim.h"

namespace quorv::sim {
namespace {

// Takes a whole text of decimal digits that fits an int. Empty text, "-1" and "3x" give nullopt,
// which ParseFault uses to tell a node or count from ordinary text.
std::optional<int> Number(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || text.empty() || value < 0) return std::nullopt;
    return value;
}

// \r \n \\ and \xHH.
std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps on to the character after the backslash; a backslash at the very end has none and
        // is refused.
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case '\\': out += '\\'; break;
            case 'x': {
                unsigned value = 0;
                const char* first = text.data() + i + 1;
                const char* last = text.data() + std::min(text.size(), i + 3);
                const auto [ptr, ec] = std::from_chars(first, last, value, 16);
                // Exactly two hex digits are needed: "\x41" gives 'A', while "\x4" at the end is
                // too short and "\x4g" stops before the second digit.
                if (ec != std::errc{} || ptr != last || last - first != 2) return std::nullopt;
                out += static_cast<char>(value);
                // Leaves i on the second digit; the loop then moves past it.
                i += 2;
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

// Gives nullopt in each case, so a caller can set the reason and return in one statement. A null
// error pointer is allowed and drops the reason.
std::optional<Fault> Fail(std::string* error, std::string reason) {
    if (error != nullptr) *error = std::move(reason);
    return std::nullopt;
}

}  // namespace

bool Fault::Matches(int frameNode, std::string_view command) const {
    // A count of 0 switches the rule off, and node 0 applies to every node.
    if (count == 0 || (node != 0 && node != frameNode)) return false;
    if (match == "*") return true;
    if (!match.empty() && match.back() == '$') {
        // A closing '$' asks for the exact command: "VE$" matches "VE" alone, while "VE" also
        // matches "VE12.5" by its prefix.
        return command == std::string_view(match).substr(0, match.size() - 1);
    }
    return command.substr(0, match.size()) == match;
}

std::optional<Fault> ParseFault(std::string_view rule, std::string* error) {
    Fault fault;
    // The first colon divides the rule, so later ones can be part of the argument.
    const std::size_t colon = rule.find(':');
    if (colon == std::string_view::npos) return Fail(error, "no ':' between command and fault");
    std::string_view match = rule.substr(0, colon);
    std::string_view rest = rule.substr(colon + 1);

    if (const std::size_t slash = match.find('/'); slash != std::string_view::npos) {
        // Only a number of 1 or more before the slash is a node: "2/VE" means VE on node 2, but
        // "R/AB" stays whole as a command to match.
        if (const auto node = Number(match.substr(0, slash)); node && *node >= 1) {
            fault.node = *node;
            match.remove_prefix(slash + 1);
        }
    }
    if (match.empty()) return Fail(error, "empty command match");
    fault.match = match;

    // The count is cut off before the argument is split, or it would end up in the argument. The
    // last '#' counts only if a number follows: "raw=a#b" keeps its text, while "raw=a#2" becomes
    // the text "a" with count 2.
    if (const std::size_t hash = rest.rfind('#'); hash != std::string_view::npos) {
        if (const auto count = Number(rest.substr(hash + 1))) {
            fault.count = *count;
            rest = rest.substr(0, hash);
        }
    }
    const std::size_t equals = rest.find('=');
    const std::string_view kind = rest.substr(0, equals);
    const bool hasArg = equals != std::string_view::npos;
    // Everything after the first '=' belongs to the argument, so "raw=VE=1" carries "VE=1".
    const std::string_view arg = hasArg ? rest.substr(equals + 1) : std::string_view{};

    static const std::map<std::string_view, FaultKind> kinds = {
        {"busy", FaultKind::Busy},     {"reject", FaultKind::Reject},
        {"silent", FaultKind::Silent}, {"raw", FaultKind::Raw},
        {"flood", FaultKind::Flood},   {"badsum", FaultKind::BadChecksum},
        {"nocr", FaultKind::NoCr},     {"trail", FaultKind::Trail},
        {"delay", FaultKind::Delay},   {"split", FaultKind::Split},
        {"echocut", FaultKind::EchoCut}, {"echobad", FaultKind::EchoBad},
        {"hang", FaultKind::Hang},
    };
    const auto found = kinds.find(kind);
    if (found == kinds.end()) return Fail(error, "unknown fault '" + std::string(kind) + "'");
    fault.kind = found->second;

    switch (fault.kind) {
        case FaultKind::Reject:
        case FaultKind::Flood:
        case FaultKind::Delay:
        case FaultKind::EchoCut:
        case FaultKind::EchoBad:
        case FaultKind::Hang: {
            const auto number = Number(arg);
            // A missing argument is empty and fails in Number. Zero is accepted for these kinds,
            // except for hang.
            if (!number || (fault.kind == FaultKind::Hang && *number < 1)) {
                return Fail(error, std::string(kind) + " needs a number" +
                                       (fault.kind == FaultKind::Hang ? " of writes, 1 or more" : ""));
            }
            fault.number = *number;
            break;
        }
        case FaultKind::Split: {
            const std::size_t comma = arg.find(',');
            const auto pieces = Number(arg.substr(0, comma));
            // The pause is optional: "split=3" uses 5 ms and "split=3,20" uses 20 ms, but
            // "split=3," is refused because the text after the comma is no number.
            const auto pause = comma == std::string_view::npos ? std::optional<int>(5)
                                                               : Number(arg.substr(comma + 1));
            if (!pieces || *pieces < 2 || !pause) return Fail(error, "split needs N >= 2 [,MS]");
            fault.number = *pieces;
            fault.pauseMs = *pause;
            break;
        }
        case FaultKind::Raw:
        case FaultKind::Trail: {
            // The default applies only when there is no '=' at all: "trail" sends "%", while
            // "trail=" carries an empty text.
            const auto text = Unescape(hasArg ? arg : (fault.kind == FaultKind::Trail ? "%" : ""));
            if (!text) return Fail(error, "bad escape in '" + std::string(arg) + "'");
            fault.text = *text;
            break;
        }
        default:
            // Even a bare '=' counts as an argument, so "busy=" is refused.
            if (hasArg) return Fail(error, std::string(kind) + " takes no argument");
            break;
    }
    return fault;
}

std::optional<Setting> ParseSetting(std::string_view rule) {
    const std::size_t colon = rule.find(':');
    // The search starts at the colon, so an '=' before it is not taken as the separator. Without a
    // colon the result does not matter, as the next line refuses the rule.
    const std::size_t equals = rule.find('=', colon == std::string_view::npos ? 0 : colon);
    if (colon == std::string_view::npos || equals == std::string_view::npos) return std::nullopt;
    const auto node = Number(rule.substr(0, colon));
    // The name must not be empty, but the value may be: "2:VE=" is a setting and "2:=5" is not.
    if (!node || equals == colon + 1) return std::nullopt;
    return Setting{*node, std::string(rule.substr(colon + 1, equals - colon - 1)),
                   std::string(rule.substr(equals + 1))};
}

}  // namespace quorv::sim
