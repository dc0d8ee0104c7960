/*
 * Turns rows included from the library's definition files into one static table, where each entry
 * carries names, a value kind and function pointers of a single signature. A caller resolves a
 * user's text with FindParameter, turns the value text into a Value with ParseValue, and calls the
 * entry's read or write pointer; FormatValue prints what comes back. The thunks unpack the Value
 * with casts that check no range, so the limits kept by ParseIndex and ParseValue must be applied
 * before a call. Errors in names and values leave as UsageError, while drive calls report through
 * their integer result. Lookups scan the table in order and the first match wins, so the order of
 * rows matters.
 */
#include "catalogue.h"

#include <QuorvLib.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <limits>
#include <type_traits>

#include "arguments.h"
#include "suggest.h"
#include "terminal.h"

namespace quorvctl {
namespace {

// ---- Calling an export of any row shape through one signature -------------------------------

template <typename T>
Value ToValue(T v) {
    // Each type that is not floating point widens to int64, so a byte, an integer and a flag share
    // one alternative of Value and a byte of 200 is stored as the number 200, not as a character.
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<double>(v);
    } else {
        return static_cast<std::int64_t>(v);
    }
}

// The value must hold the alternative that T calls for: std::get throws std::bad_variant_access
// when a whole number is handed to a real export or the reverse. The narrowing cast checks
// nothing, so 256 for a byte export would go out as 0; ParseValue's limits rule that out.
template <typename T>
T FromValue(const Value& v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(std::get<double>(v));
    } else {
        return static_cast<T>(std::get<std::int64_t>(v));
    }
}

// Chosen by deduction for exports without an index, whose pointer type has three parameters; the
// index is accepted and ignored so that both shapes share one call form. out is assigned whatever
// the result, and holds zero if the export stored nothing, so the result has to be looked at
// before the value is used.
template <typename T>
int CallRead(int(QUORV_CALL* fn)(int, int, T*), int port, int node, std::int64_t, Value& out) {
    T v{};
    const int result = fn(port, node, &v);
    out = ToValue(v);
    return result;
}

template <typename I, typename T>
int CallRead(int(QUORV_CALL* fn)(int, int, I, T*), int port, int node, std::int64_t index, Value& out) {
    T v{};
    const int result = fn(port, node, static_cast<I>(index), &v);
    out = ToValue(v);
    return result;
}

template <typename T>
int CallWrite(int(QUORV_CALL* fn)(int, int, T), int port, int node, std::int64_t, const Value& v) {
    return fn(port, node, FromValue<T>(v));
}

// The four-parameter form carries the index; deduction picks it over the overload above by the
// export's parameter count.
template <typename I, typename T>
int CallWrite(int(QUORV_CALL* fn)(int, int, I, T), int port, int node, std::int64_t index, const Value& v) {
    return fn(port, node, static_cast<I>(index), FromValue<T>(v));
}

// The export is a template argument, not a run-time one, so each instantiation is an ordinary
// function with the signature of Parameter::read and its address can stand in a table row.
template <auto Fn>
int Read(int port, int node, std::int64_t index, Value& out) {
    return CallRead(Fn, port, node, index, out);
}

template <auto Fn>
int Write(int port, int node, std::int64_t index, const Value& v) {
    return CallWrite(Fn, port, node, index, v);
}

// Omni I/O pairs and the direction setting: their values are PairValue and DirectionValue.
template <auto Fn>
int ReadPair(int port, int node, std::int64_t, Value& out) {
    // Starts at 0,0 so that out is defined even when the export fails without storing anything. Fn
    // is called directly here because its two output pointers fit neither CallRead overload.
    PairValue pair{};
    const int result = Fn(port, node, &pair.first, &pair.second);
    out = pair;
    return result;
}

template <auto Fn>
int WritePair(int port, int node, std::int64_t, const Value& v) {
    // Throws std::bad_variant_access unless the value is a PairValue, the alternative that
    // ParseValue gives for the Pair kind.
    const PairValue& pair = std::get<PairValue>(v);
    return Fn(port, node, pair.first, pair.second);
}

// Takes the lowest bit each time and puts it in front: 5 gives "1", then "01", then "101". The
// loop tests at its end so that 0 gives "0" and not an empty text, which would leave
// WriteDirection sending no digits.
std::string BaseTwo(unsigned value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + (value & 1u)));
        value >>= 1;
    } while (value != 0);
    return digits;
}

// The read gives the number alone (base 2, the letter dropped).
int ReadDirection(int port, int node, std::int64_t, Value& out) {
    unsigned char number = 0;
    const int result = ReadSetDirection(port, node, &number);
    // Letter 0 marks a number without a letter. FormatValue then prints it in base 2 and
    // WriteDirection sends it through the raw command, so a value that was read can be written
    // back.
    out = DirectionValue{number, 0};
    return result;
}

// A number and a letter go through WriteSetDirection. The number alone, as the read gives it,
// has no export of its own (WriteSetDirection always adds a letter): it is sent as the drive
// holds it, "SD" and the base-2 digits, through the raw command export.
int WriteDirection(int port, int node, std::int64_t, const Value& v) {
    const DirectionValue& direction = std::get<DirectionValue>(v);
    if (direction.letter != 0) return WriteSetDirection(port, node, direction.number, direction.letter);
    char* reply = nullptr;
    // For the number 5 the command is "SD101". The temporary string lives until the end of this
    // statement, so the pointer from c_str() stays valid during the call.
    const int result = ExecuteQuorvCommand(port, node, ("SD" + BaseTwo(direction.number)).c_str(), &reply);
    // The reply buffer is released whatever the result, and its text is dropped: the caller learns
    // the outcome from the result code alone, as with the other write functions.
    FreeBuffer(reply);
    return result;
}

// ---- The rows -----------------------------------------------------------------------------------

#define QUORVCTL_KIND_BYTE ValueKind::Byte
// The row macros build these names by pasting the kind word of a row onto the prefix, so a row
// with INT becomes ValueKind::Int. A new kind word in the definition files needs a matching define
// here or the table does not compile.
#define QUORVCTL_KIND_INT ValueKind::Int
#define QUORVCTL_KIND_FLAG ValueKind::Flag
#define QUORVCTL_KIND_REAL ValueKind::Real
#define QUORVCTL_INDEX_U8 IndexKind::U8
#define QUORVCTL_INDEX_I32 IndexKind::I32

// Each row macro has to be defined before the include that uses it, and expands to one initialiser
// ending in a comma. The names come from stringised macro arguments, which are literals with
// static storage, so the string views in the entries stay valid for the whole run. Read-only rows
// get an empty write name and a null write pointer together; code elsewhere tests one or the
// other, so keep them in step.
const Parameter kParameters[] = {
#define QUORV_PARAM(mn, readName, writeName, kind, base, via)                                      \
    {#mn, #readName, #writeName, QUORVCTL_KIND_##kind, Family::Parameter, IndexKind::None,         \
     &Read<&readName>, &Write<&writeName>},
#define QUORV_PARAM_RO(mn, readName, kind, base)                                                   \
    {#mn, #readName, "", QUORVCTL_KIND_##kind, Family::Parameter, IndexKind::None, &Read<&readName>, \
     nullptr},
#define QUORV_PARAM_OWN_WRITE(mn, readName, writeName, kind, base) \
    QUORV_PARAM(mn, readName, writeName, kind, base, EXEC)
#include "quorv/parameters.def"

#define QUORV_REAL_PARAM(mn, readName, writeName)                                                  \
    {#mn, #readName, #writeName, ValueKind::Real, Family::Parameter, IndexKind::None,              \
     &Read<&readName>, &Write<&writeName>},
#include "quorv/real_parameters.def"

#define QUORV_INDEXED(mn, readName, writeName, index, kind, base)                                  \
    {#mn, #readName, #writeName, QUORVCTL_KIND_##kind, Family::Indexed, QUORVCTL_INDEX_##index,    \
     &Read<&readName>, &Write<&writeName>},
#define QUORV_INDEXED_SHARED(mn, readName, writeName, index, kind, base) \
    QUORV_INDEXED(mn, readName, writeName, index, kind, base)
// An Omni I/O pair is "MN/omni": the plain mnemonic names the byte parameter of the same drive
// command. The second name of a shared write belongs to its indexed row.
#define QUORV_OMNI(mn, readName, writeName)                                                        \
    {#mn "/omni", #readName, #writeName, ValueKind::Pair, Family::Indexed, IndexKind::None,         \
     &ReadPair<&readName>, &WritePair<&writeName>},
#define QUORV_OMNI_SHARED(mn, readName, writeName, sharedWith) QUORV_OMNI(mn, readName, writeName)
#include "quorv/indexed.def"

    // Read in base 2 as a byte, written as a number and a letter.
    {"SD", "ReadSetDirection", "WriteSetDirection", ValueKind::Direction, Family::Parameter, IndexKind::None,
     &ReadDirection, &WriteDirection},

#define QUORV_SCALED(readName, command, key, scale)                                                \
    {command, #readName, "", ValueKind::Real, Family::Immediate, IndexKind::None, &Read<&readName>, \
     nullptr},
#define QUORV_SCALED_CHANNEL(readName, command, key, scale)                                        \
    {command, #readName, "", ValueKind::Real, Family::Immediate, IndexKind::I32, &Read<&readName>,  \
     nullptr},
#define QUORV_COUNTER(readName, command, key)                                                      \
    {command, #readName, "", ValueKind::Int, Family::Immediate, IndexKind::None, &Read<&readName>,  \
     nullptr},
#include "quorv/immediate.def"
};

#undef QUORVCTL_KIND_BYTE
#undef QUORVCTL_KIND_INT
#undef QUORVCTL_KIND_FLAG
#undef QUORVCTL_KIND_REAL
#undef QUORVCTL_INDEX_U8
#undef QUORVCTL_INDEX_I32

// ---- Names --------------------------------------------------------------------------------------

std::string_view Bare(std::string_view exportName) {
    // "ReadVelocity" gives "Velocity"; a name with neither prefix comes back whole. The result is
    // a view into the argument's storage, not a copy.
    for (std::string_view prefix : {"Read", "Write"}) {
        if (exportName.starts_with(prefix)) return exportName.substr(prefix.size());
    }
    return exportName;
}

// The empty write name of a read-only entry is skipped, since an empty name, as the base of "[3]"
// is, would otherwise equal it. The short form is taken from the read name alone, so a write
// export with a different stem is found by its full name.
bool NamesEntry(const Parameter& p, std::string_view name) {
    return EqualsIgnoringCase(name, p.readName) || (!p.writeName.empty() && EqualsIgnoringCase(name, p.writeName)) ||
           EqualsIgnoringCase(name, Bare(p.readName));
}

std::string Display(const Parameter& p) {
    return std::string(p.mnemonic) + (p.Indexed() ? "[N]" : "") + " (" + std::string(p.readName) + ")";
}

// Every name of every entry, with the entry it names.
const std::vector<std::pair<std::string, const Parameter*>>& NamedEntries() {
    // Built once, on the first call, and kept. The pointers stay good because kParameters is a
    // static array that does not move. Names are not made unique: a mnemonic shared by two entries
    // appears once for each.
    static const auto names = [] {
        std::vector<std::pair<std::string, const Parameter*>> all;
        for (const Parameter& p : kParameters) {
            all.emplace_back(p.mnemonic, &p);
            all.emplace_back(p.readName, &p);
            if (!p.writeName.empty()) all.emplace_back(p.writeName, &p);
            all.emplace_back(Bare(p.readName), &p);
        }
        return all;
    }();
    return names;
}

// Does not return, which lets FindParameter end with this call. Up to 24 matching names are asked
// for to fill six places, because one entry can own four names and would otherwise crowd out the
// rest.
[[noreturn]] void Unknown(std::string_view name, const std::string& command) {
    constexpr std::size_t kShown = 6;
    std::vector<const Parameter*> close;
    for (const std::string& match : CloseMatches(name, ParameterNames(), 4 * kShown)) {
        for (const auto& [entryName, entry] : NamedEntries()) {
            // One name may belong to several entries, so the scan goes on after a hit; the search
            // in close keeps an entry that matched by two of its names from being listed twice.
            if (entryName == match && close.size() < kShown &&
                std::find(close.begin(), close.end(), entry) == close.end()) {
                close.push_back(entry);
            }
        }
    }
    std::string message = "unknown parameter '" + std::string(name) + "'";
    if (!close.empty()) {
        message += "; close matches:";
        for (const Parameter* p : close) message += "\n  " + Display(*p);
    }
    message += "\n(quorvctl help parameters lists them all)";
    throw UsageError(message, command);
}

// These limits match the index type that CallRead and CallWrite cast to, so the cast there loses
// nothing.
std::int64_t ParseIndex(const Parameter& p, std::string_view text, std::string_view label, const std::string& command) {
    const std::string what = "the index of " + std::string(label);
    return p.index == IndexKind::U8 ? ParseInteger(text, 0, 255, what, command)
                                    : ParseInteger(text, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max(), what, command);
}

// The one range the library checks itself (WritePowerupBaudRate returns 103 for another code,
// sending nothing): told before anything is sent, so that a set of several values does not
// stop half-way.
constexpr ValueRange kRanges[] = {
    {"PB", 1, 5, "a power-up baud rate code"},
};

}  // namespace

// The span covers a static array, so it and pointers to its entries stay valid for the whole run.
std::span<const Parameter> Parameters() { return kParameters; }

// The family test keeps the limit off an indexed or immediate entry that has the same mnemonic.
// The pointer leads into a static table, so callers may keep it.
const ValueRange* RangeOf(const Parameter& parameter) {
    for (const ValueRange& range : kRanges) {
        if (range.mnemonic == parameter.mnemonic && parameter.family == Family::Parameter) return &range;
    }
    return nullptr;
}

// Holds the names in the order of NamedEntries, repeats included, in a list built on the first
// call; the reference stays valid afterwards.
const std::vector<std::string>& ParameterNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const auto& entry : NamedEntries()) all.push_back(entry.first);
        return all;
    }();
    return names;
}

// Index 2 of HV gives "HV2", 12 gives "HV[12]" and -1 gives "HV[-1]". Brackets are needed beyond
// one digit because the short form in FindParameter reads just the last character as the index.
// The parameter pointer must not be null.
std::string ParameterRef::Label() const {
    std::string label(parameter->mnemonic);
    if (!index) return label;
    if (*index >= 0 && *index <= 9) return label + std::to_string(*index);
    return label + "[" + std::to_string(*index) + "]";
}

// Works in passes whose order matters: exact names in the form asked for, then mnemonics used in
// the wrong form, then the one-digit short form, and last the failure with suggestions. It either
// returns a reference with a parameter set or throws, so callers need no null check.
ParameterRef FindParameter(std::string_view name, const std::string& command) {
    std::string_view base = name;
    std::optional<std::string_view> indexText;
    if (const auto open = name.find('['); open != std::string_view::npos) {
        if (!name.ends_with(']')) throw UsageError("'" + std::string(name) + "': missing ']'", command);
        base = name.substr(0, open);
        // For "HV[2]" the bracket is at 2 and the length is 5, so the text starts at 3 and is 5 -
        // 2 - 2 = 1 character long. The check for the closing bracket comes first because it
        // guarantees that the subtraction cannot go below zero.
        indexText = name.substr(open + 1, name.size() - open - 2);
    }

    // Exact names first: a mnemonic names the entry with or without index as the form asks;
    // an export name names its own entry.
    for (const Parameter& p : kParameters) {
        // A plain and an indexed entry may share a mnemonic, so a mnemonic in the wrong form is
        // passed over here and the search goes on; the next loop reports it if no entry fits.
        const bool byMnemonic = EqualsIgnoringCase(base, p.mnemonic) && p.Indexed() == indexText.has_value();
        if (!byMnemonic && !NamesEntry(p, base)) continue;
        // A mnemonic match already agrees on the index, so this error and the next one arise for
        // export names, which identify their entry in either form.
        if (p.Indexed() && !indexText) {
            throw UsageError(std::string(p.readName) + " takes an index: write " + std::string(p.mnemonic) +
                                 "[N] or " + std::string(p.readName) + "[N]",
                             command);
        }
        if (!p.Indexed() && indexText) {
            throw UsageError(std::string(p.mnemonic) + " (" + std::string(p.readName) + ") takes no index", command);
        }
        ParameterRef ref{&p, std::nullopt};
        if (indexText) ref.index = ParseIndex(p, *indexText, p.mnemonic, command);
        return ref;
    }

    // A mnemonic with an index where its entries take none, or without one where they need it.
    for (const Parameter& p : kParameters) {
        // Runs before the short form, so a text that is itself a mnemonic gets this message and is
        // not split into a shorter mnemonic and a digit.
        if (!EqualsIgnoringCase(base, p.mnemonic)) continue;
        if (p.Indexed()) {
            throw UsageError(std::string(p.mnemonic) + " takes an index: write " + std::string(p.mnemonic) +
                                 "[N], or " + std::string(p.mnemonic) + "0 to " + std::string(p.mnemonic) + "9",
                             command);
        }
        throw UsageError(std::string(p.mnemonic) + " (" + std::string(p.readName) + ") takes no index", command);
    }

    // The short form of an indexed mnemonic: one digit after it ("HV2").
    if (!indexText && base.size() >= 2) {
        // "HV2" splits into "HV" and '2'. The length test keeps the mnemonic from being empty, and
        // a text that also has brackets, such as "HV2[3]", skips this step and ends as unknown.
        const std::string_view mn = base.substr(0, base.size() - 1);
        const char digit = base.back();
        if (digit >= '0' && digit <= '9') {
            for (const Parameter& p : kParameters) {
                // A single digit fits both index types, so the limits of ParseIndex need no check
                // here.
                if (p.Indexed() && EqualsIgnoringCase(mn, p.mnemonic)) return {&p, digit - '0'};
            }
        }
    }
    Unknown(name, command);
}

// Used through a string_view made from the pointer, which stops before the terminating null, so a
// null character is not accepted as a letter.
const char kDirectionLetters[] = "LHFRlhfr";

// The alternative returned must be the one the entry's write function unpacks: int64 for byte,
// integer and flag, double for real, and the structs for pair and direction. A new kind needs both
// sides changed together.
Value ParseValue(const ParameterRef& ref, std::string_view text, const std::string& command) {
    const std::string what = "the value of " + ref.Label();
    if (const ValueRange* range = RangeOf(*ref.parameter)) {
        // Parsed at full 32-bit width first, so that 6 for PB gets the message that names the
        // codes 1 to 5 and not a general range error. The result is a whole number whatever the
        // kind, so a row in kRanges has to belong to a whole-number parameter.
        const std::int64_t value = ParseInteger(text, std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max(), what, command);
        if (value < range->min || value > range->max) {
            throw UsageError(what + ": " + std::string(text) + " is not " + std::string(range->what) + " (" +
                                 std::to_string(range->min) + " to " + std::to_string(range->max) + ")",
                             command);
        }
        return value;
    }
    switch (ref.parameter->kind) {
        case ValueKind::Byte: return ParseInteger(text, 0, 255, what, command);
        case ValueKind::Int:
            return ParseInteger(text, std::numeric_limits<std::int32_t>::min(),
                                std::numeric_limits<std::int32_t>::max(), what, command);
        case ValueKind::Flag: return ParseInteger(text, 0, 1, what, command);
        case ValueKind::Real:
            if (const auto comma = text.find(','); comma != std::string_view::npos) {
                // A decimal comma, as some locales write it: the drives take a point.
                std::string pointed(text);
                // "1,5" becomes "1.5" and is parsed just to learn whether the advice would be
                // right; the value is still refused. "1,2,3" becomes "1.2,3", which is no number,
                // so the error then comes from parsing the text as the user typed it.
                pointed[comma] = '.';
                try {
                    ParseReal(pointed, what, command);
                } catch (const UsageError&) {
                    return ParseReal(text, what, command);  // not a number either way
                }
                throw UsageError(what + ": '" + std::string(text) + "' is not a number; write " + pointed +
                                     " (a point before the decimals)",
                                 command);
            }
            return ParseReal(text, what, command);
        case ValueKind::Pair: {
            const auto comma = text.find(',');
            if (comma == std::string_view::npos) {
                throw UsageError(what + ": '" + std::string(text) + "' is not two numbers FIRST,SECOND (as 3,1)",
                                 command);
            }
            // Splits at the first comma, so "3,1" gives 3 and 1, while "3,1,2" leaves "1,2" for
            // the second number and is refused there. The limit of 255 makes both casts exact.
            return PairValue{static_cast<std::uint8_t>(ParseInteger(text.substr(0, comma), 0, 255, what, command)),
                             static_cast<std::uint8_t>(ParseInteger(text.substr(comma + 1), 0, 255, what, command))};
        }
        case ValueKind::Direction: {
            // A number and one of the drive's letters: L, H, F, R in either case, copied into the
            // command as given. Nothing else is let through, so no value puts the checksum marker,
            // "%", CR or a control byte into the command. A digit cannot be the letter: the number
            // takes every digit.
            const auto digits = std::min(text.find_first_not_of("0123456789"), text.size());
            // digits is the length of the leading run of digits, or the whole length when nothing
            // else follows. The test for empty text is needed because it too has digits equal to
            // its size.
            if (digits == text.size() && !text.empty()) {
                // The number alone, as get prints it: the base-2 digits of the read.
                if (text.find_first_not_of("01") != std::string_view::npos || text.size() > 8) {
                    throw UsageError(what + ": '" + std::string(text) +
                                         "' is neither the base-2 number that SD reads (up to 8 digits 0 and 1, as "
                                         "101) nor a number with one of the letters L, H, F, R (as 1L)",
                                     command);
                }
                // "101" runs 1, 2, 5. Eight digits reach 255 at most, so the cast to a byte loses
                // nothing.
                unsigned number = 0;
                for (const char c : text) number = number * 2 + static_cast<unsigned>(c - '0');
                return DirectionValue{static_cast<std::uint8_t>(number), 0};
            }
            // The order of the tests matters: digits > 0 turns away empty text before text.back()
            // is called, which would be undefined on it. "L" fails for want of a number and "1LL"
            // because more than one character follows the digits.
            const bool letter = digits > 0 && digits + 1 == text.size() &&
                                std::string_view(kDirectionLetters).find(text.back()) != std::string_view::npos;
            if (!letter) {
                throw UsageError(what + ": '" + std::string(text) +
                                     "' is not a number with one of the letters L, H, F, R (as 1L), nor the base-2 "
                                     "number that SD reads (as 101)",
                                 command);
            }
            // With a letter the number is decimal: "10L" means ten, whereas "10" alone was taken
            // above as base 2 and means two. "300L" is refused by the range.
            return DirectionValue{static_cast<std::uint8_t>(ParseInteger(text.substr(0, digits), 0, 255, what, command)),
                                  text.back()};
        }
    }
    // Reached only if kind holds none of the listed enumerators, as each case returns or throws.
    return std::int64_t{0};
}

// Tests the alternatives in turn, so the final std::get<double> cannot throw for a value that
// holds something. The pair 3 and 1 prints as "3,1", direction 5 without a letter as "101", and 1
// with L as "1L". std::to_string promotes the bytes to int, so they print as numbers and not as
// characters.
std::string FormatValue(const Value& value) {
    if (const auto* whole = std::get_if<std::int64_t>(&value)) return std::to_string(*whole);
    if (const auto* pair = std::get_if<PairValue>(&value)) {
        return std::to_string(pair->first) + "," + std::to_string(pair->second);
    }
    if (const auto* direction = std::get_if<DirectionValue>(&value)) {
        if (direction->letter == 0) return BaseTwo(direction->number);
        return std::to_string(direction->number) + direction->letter;
    }
    return FormatReal(std::get<double>(value));
}

// Three decimals are the limit of what is shown, so a real with finer digits does not come back
// exactly when its printed text is parsed again.
std::string FormatReal(double value) { return FormatFixed(value, 3); }

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when a kind is added; until then the new kind would print as an empty name.
std::string_view KindName(ValueKind kind) {
    switch (kind) {
        case ValueKind::Byte: return "byte";
        case ValueKind::Int: return "integer";
        case ValueKind::Flag: return "flag";
        case ValueKind::Real: return "real";
        case ValueKind::Pair: return "pair";
        case ValueKind::Direction: return "dir";
    }
    return "";
}

}  // namespace quorvctl
