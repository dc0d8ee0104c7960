// The drive parameters that get and set reach, learnt from the library's own tables
// (quorv/parameters.def, real_parameters.def, indexed.def, immediate.def): each row becomes an
// entry with its mnemonic, its export names, its value kind and the exports to call. The Omni
// I/O rows of indexed.def are entries of kind pair named "MN/omni" (the plain "MN" is the byte
// parameter of parameters.def); the direction setting SD, declared by hand in QuorvLib.h, is
// the one entry written here by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvctl {

enum class ValueKind { Byte, Int, Flag, Real, Pair, Direction };
enum class Family { Parameter, Indexed, Immediate };
enum class IndexKind { None, U8, I32 };

// The two numbers of an Omni I/O value, written and printed "FIRST,SECOND".
struct PairValue {
    std::uint8_t first;
    std::uint8_t second;
};

// The direction setting: what WriteSetDirection takes, a number and a letter written together
// ("1L"), or, with no letter (0), the number that ReadSetDirection reads in base 2, written in
// base 2 as the drive gives it ("101" for 5), so that what get prints set takes back.
struct DirectionValue {
    std::uint8_t number;
    char letter;
};

// A value as an export takes or gives it: whole numbers for byte, integer and flag kinds (and
// for what ReadSetDirection reads).
using Value = std::variant<std::int64_t, double, PairValue, DirectionValue>;

struct Parameter {
    std::string_view mnemonic;   // the drive's mnemonic; for readings the query text ("IV0")
    std::string_view readName;   // the export that reads it
    std::string_view writeName;  // the export that writes it; empty when read-only
    ValueKind kind;
    Family family;
    IndexKind index;             // None, or the type of the index or channel argument
    int (*read)(int port, int node, std::int64_t index, Value& value);
    int (*write)(int port, int node, std::int64_t index, const Value& value);  // null: read-only

    bool Indexed() const { return index != IndexKind::None; }
    bool ReadOnly() const { return write == nullptr; }
};

// The values a parameter takes beyond what its kind allows, as the library checks them before
// it sends anything (WritePowerupBaudRate: codes 1 to 5); null when its kind says it all.
struct ValueRange {
    std::string_view mnemonic;
    std::int64_t min;
    std::int64_t max;
    std::string_view what;  // what the values are, for the message
};
const ValueRange* RangeOf(const Parameter& parameter);

std::span<const Parameter> Parameters();

struct ParameterRef {
    const Parameter* parameter = nullptr;
    std::optional<std::int64_t> index;  // present for indexed entries
    std::string Label() const;          // "VE", "HV1"
};

// Resolves a name as a user writes it, ignoring case: a mnemonic ("VE", "IV0"), an export name
// ("ReadVelocity", "WriteVelocity"), or the export name without Read/Write ("Velocity"). Indexed
// entries take their index in brackets ("HV[2]", "ReadHomingVelocity[2]") or, for a one-digit
// index, right after the mnemonic ("HV2"). Throws UsageError with close matches when the name
// is unknown or the index is missing or out of range. command names the tool's command for
// the error message.
ParameterRef FindParameter(std::string_view name, const std::string& command);

// Every name FindParameter accepts (without indexes), for close matches.
const std::vector<std::string>& ParameterNames();

// Parses a value text for the parameter's kind: byte 0 to 255, integer 32-bit, flag 0 or 1,
// real a decimal number, pair "FIRST,SECOND" each 0 to 255, direction a number 0 to 255 with
// one of the drive's letters L, H, F, R (either case) after it ("1L") or the digits 0 and 1 of
// the base-2 number its read gives ("101"); within RangeOf where it is known. Every text
// FormatValue gives is taken back. Throws UsageError otherwise.
Value ParseValue(const ParameterRef& ref, std::string_view text, const std::string& command);

// A value as get and set print it. A real prints as the drives and the library write reals,
// with three decimals ("VE=5.000"), the same in get, set, send and the demo.
std::string FormatValue(const Value& value);
std::string FormatReal(double value);
std::string_view KindName(ValueKind kind);

}  // namespace quorvctl
