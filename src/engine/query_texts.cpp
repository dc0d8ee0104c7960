/*
 * Expands the function, immediate, action and command tables into one set of string lists and
 * answers both questions by linear search in them. The set is built on the first call of either
 * function and is constant afterwards, so callers share it without a lock. A query text is checked
 * against the writing texts first, then against whole read texts, and last against channel reads
 * with a number attached. The key handed back is a view into that shared set, not into the
 * caller's command.
 */
#include "engine/query_texts.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quorv {

namespace {

struct Read {
    std::string text;
    std::string key;
    bool channel = false;  // text followed by a channel number
};

struct Reads {
    std::vector<Read> reads;
    std::vector<std::string> commands;  // the texts of actions and commands: never a read
    std::vector<std::string> stops;     // the texts of the stop actions
    std::vector<std::string> stopCommands;  // the stop commands' texts, before their argument

    Reads() {
        // Every parameter row that reads with the mnemonic alone, and the status queries; the
        // rest of functions.def is not needed here.
#define QUORV_FUNCTION(ret, name, result, doc, params)
#define QUORV_PARAMETER(mn, readName, writeName, kind, idx, base) AddParameter(#mn, #idx);
#define QUORV_STATUS_QUERY(table, command, key) reads.push_back({command, key, false});
#define QUORV_IN(type, name)
#define QUORV_IN_OPT(type, name)
#define QUORV_OUT(type, name)
#define QUORV_OUT_BLOCK(type, name)
#define QUORV_CALLBACK(type, name)
#define QUORV_CONTEXT(type, name)
#define QUORV_IN_ARRAY(type, name)
#define QUORV_OUT_ARRAY(type, name)
#define QUORV_VOID
#include "quorv/functions.def"

#define QUORV_SCALED(readName, command, key, scale) reads.push_back({command, key, false});
#define QUORV_SCALED_CHANNEL(readName, command, key, scale) reads.push_back({command, key, true});
#define QUORV_COUNTER(readName, command, key) reads.push_back({command, key, false});
#include "quorv/immediate.def"

#define QUORV_ACTION(name, text) AddAction(#name, text);
#define QUORV_ACTION_EXEC(name, text) AddAction(#name, text);
// Both texts of a flag change the drive, so each one is entered.
#define QUORV_ACTION_FLAG(name, onText, offText) \
    AddAction(#name, onText);                    \
    AddAction(#name, offText);
#include "quorv/actions.def"

#define QUORV_ROW(name, text, ...) \
    commands.emplace_back(text);   \
    if (IsStopExport(#name)) stopCommands.emplace_back(text);
// These aliases expand only where commands.def uses them, so QUORV_ROW must stay defined until
// after that include.
#define QUORV_CONDITIONED QUORV_ROW
#define QUORV_CONDITIONED_PTR QUORV_ROW
#define QUORV_OUTPUT QUORV_ROW
#define QUORV_REG1 QUORV_ROW
#define QUORV_REG2 QUORV_ROW
#define QUORV_REG_NUMBER QUORV_ROW
#define QUORV_CHAR QUORV_ROW
#define QUORV_NUMBER QUORV_ROW
#include "quorv/commands.def"
#undef QUORV_ROW
    }

    // A row without an index gives its mnemonic as the text and the mnemonic with "=" as the key:
    // VE gives "VE" and "VE=". A text that is already listed is not added again, so the earlier
    // entry's key stands.
    void AddParameter(std::string_view mn, std::string_view index) {
        if (index != "NONE") return;
        std::string key(mn);
        key += '=';
        if (std::none_of(reads.begin(), reads.end(), [&](const Read& r) { return r.text == mn; })) {
            reads.push_back({std::string(mn), std::move(key), false});
        }
    }

    // The 9 is the length of "WriteStop"; the two must change together. Longer names with that
    // start match too.
    static bool IsStopExport(std::string_view name) { return name.substr(0, 9) == "WriteStop"; }

    void AddAction(std::string_view name, const char* text) {
        commands.emplace_back(text);
        if (IsStopExport(name)) stops.emplace_back(text);
    }

    bool IsCommand(std::string_view text) const {
        return std::find(commands.begin(), commands.end(), text) != commands.end();
    }
};

const Reads& TheReads() {
    static const Reads reads;
    return reads;
}

// One to three digits; the size of the number is not checked, so "999" passes. The test for empty
// is needed because all_of is true for an empty range.
bool IsChannelNumber(std::string_view text) {
    return !text.empty() && text.size() <= 3 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string_view> QueryReplyKey(std::string_view command) {
    const Reads& all = TheReads();
    if (all.IsCommand(command)) return std::nullopt;
    for (const Read& r : all.reads) {
        if (command == r.text) return std::string_view(r.key);
    }
    // "IV0" with the channel read "IV" leaves "0", a channel number, and gives that read's key.
    for (const Read& r : all.reads) {
        if (r.channel && command.size() > r.text.size() &&
            command.substr(0, r.text.size()) == r.text &&
            IsChannelNumber(command.substr(r.text.size()))) {
            return std::string_view(r.key);
        }
    }
    return std::nullopt;
}

bool StopsMotion(std::string_view command) {
    const Reads& all = TheReads();
    if (std::find(all.stops.begin(), all.stops.end(), command) != all.stops.end()) return true;
    // The argument must be exactly one character, whichever it is: with "SM", a text of three
    // characters matches, while "SM" alone or one with two more does not.
    return std::any_of(all.stopCommands.begin(), all.stopCommands.end(), [&](const std::string& text) {
        return command.size() == text.size() + 1 && command.substr(0, text.size()) == text;
    });
}

}  // namespace quorv
