// The Sparkplug B payload: the Protocol Buffers (proto2) message that every N... and D...
// message carries, written and read by hand for the fields an edge node uses.
//
// Payload: 1 timestamp (uint64), 2 metrics (repeated Metric), 3 seq (uint64). Metric: 1 name,
// 2 alias, 3 timestamp, 4 datatype, 5 is_historical, 6 is_transient, 7 is_null, and one value:
// 10 int_value (uint32: every integer type narrower than 64 bits, signed ones as their
// two's-complement bit pattern), 11 long_value (uint64: Int64, UInt64, DateTime), 12
// float_value, 13 double_value, 14 boolean_value, 15 string_value (String, Text, UUID). Other
// fields (uuid, body, metadata, properties, datasets, templates) are never written; Decode skips
// them by their wire type, so a host that sends them is still understood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvedge::sparkplug {

// The datatype codes of the metrics.
enum class DataType : std::uint32_t {
    Unknown = 0,
    Int8 = 1,
    Int16 = 2,
    Int32 = 3,
    Int64 = 4,
    UInt8 = 5,
    UInt16 = 6,
    UInt32 = 7,
    UInt64 = 8,
    Float = 9,
    Double = 10,
    Boolean = 11,
    String = 12,
    DateTime = 13,
    Text = 14,
};

std::string_view DataTypeName(DataType type);

// A metric's value as the edge keeps it: integers of every width as std::int64_t (an UInt64
// above 2^63 - 1 never occurs in what the edge reports), Float and Double as double.
using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

struct Metric {
    std::string name;
    DataType type = DataType::Unknown;
    Value value;                      // monostate: is_null
    std::uint64_t timestamp = 0;      // 0: none written
    bool historical = false;
};

struct Payload {
    std::uint64_t timestamp = 0;
    std::optional<std::uint64_t> seq;  // NDEATH carries none
    std::vector<Metric> metrics;
};

std::string Encode(const Payload& payload);

// The limits of what Decode accepts, so that no payload a host (or anyone with access to the
// broker) sends can make the edge allocate without bound.
struct DecodeLimits {
    std::size_t maxMetrics = 256;
    std::size_t maxText = 4096;  // a name or a string value, in bytes
};

// Reads a payload; nullopt and a reason for bytes that are no payload (a truncated field, a
// wire type that does not fit the field, a value of another type than the metric's datatype,
// more than the limits). A value arrives in the variant member of its datatype: integers as
// std::int64_t (signed types sign-extended from their width), Float and Double as double.
std::optional<Payload> Decode(std::string_view bytes, std::string* why,
                              const DecodeLimits& limits = {});

// The milliseconds since 1970 (UTC) of the system clock, the timestamps of every message.
std::uint64_t NowMs();

}  // namespace quorvedge::sparkplug
