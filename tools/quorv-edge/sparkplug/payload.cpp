/*
 * Writes a payload by appending key and value pairs to a string, and reads one by moving a cursor
 * over the received bytes. Encode nests the output of EncodeMetric as length-prefixed fields, and
 * Decode hands each such slice to DecodeMetric. DecodeMetric collects the raw value first and
 * matches it with the datatype only when the slice is used up, so the two may arrive in either
 * order. Failures travel upwards as false or nullopt, with the reason in why. No state is kept
 * between calls.
 */
#include "payload.h"

#include <bit>
#include <chrono>
#include <cstring>

namespace quorvedge::sparkplug {
namespace {

// The low three bits of a field key, which tell how many bytes follow even when the field number
// is unknown. Skip relies on that.
enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLength = 2, kFixed32 = 5 };

// Seven bits a byte, lowest group first, with the high bit set on all bytes but the last: 300
// becomes 0xAC 0x02.
void PutVarint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    // The closing byte has a clear high bit. Zero skips the loop and is still written as one byte.
    out.push_back(static_cast<char>(v));
}

// Field 15 of type kLength gives 15 << 3 | 2 = 122, a single byte. The widening to 64 bits keeps
// the shift from dropping high bits of the field number.
void PutKey(std::string& out, std::uint32_t field, WireType type) {
    PutVarint(out, (std::uint64_t{field} << 3) | type);
}

void PutVarintField(std::string& out, std::uint32_t field, std::uint64_t v) {
    PutKey(out, field, kVarint);
    PutVarint(out, v);
}

// The length goes out before the bytes, so a nested message must be complete before it is written.
// That is why EncodeMetric returns a string of its own.
void PutBytesField(std::string& out, std::uint32_t field, std::string_view bytes) {
    PutKey(out, field, kLength);
    PutVarint(out, bytes.size());
    out.append(bytes);
}

// Shifting instead of copying memory gives little-endian output on any host: the float 1.0, bits
// 0x3F800000, goes out as 00 00 80 3F.
template <typename T>
void PutFixed(std::string& out, T bits) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
    }
}

// The types whose value travels in field 11. Encoding and decoding both ask here, so the two
// directions agree on the field.
bool Is64Bit(DataType t) {
    return t == DataType::Int64 || t == DataType::UInt64 || t == DataType::DateTime;
}

// The range test depends on Int8 to UInt64 having consecutive codes, 1 to 8. DateTime, code 13,
// stands apart and is named separately.
bool IsInteger(DataType t) {
    return (t >= DataType::Int8 && t <= DataType::UInt64) || t == DataType::DateTime;
}

bool IsText(DataType t) { return t == DataType::String || t == DataType::Text; }

// The variant member picks the value field, and m.type only decides the width of integers and
// reals. The caller must keep the two in step: a string under Int32 would be written here but
// refused by DecodeMetric. The datatype is written for null metrics too, because decoding demands
// one.
std::string EncodeMetric(const Metric& m) {
    std::string out;
    PutBytesField(out, 1, m.name);
    if (m.timestamp != 0) PutVarintField(out, 3, m.timestamp);
    PutVarintField(out, 4, static_cast<std::uint32_t>(m.type));
    if (m.historical) PutVarintField(out, 5, 1);
    if (std::holds_alternative<std::monostate>(m.value)) {
        PutVarintField(out, 7, 1);
        return out;
    }
    if (const bool* b = std::get_if<bool>(&m.value)) {
        PutVarintField(out, 14, *b ? 1 : 0);
    } else if (const std::int64_t* i = std::get_if<std::int64_t>(&m.value)) {
        // An Int16 of -2 goes out as 4294967294 in field 10, five varint bytes. The same number as
        // Int64 keeps all 64 bits in field 11 and takes ten.
        if (Is64Bit(m.type)) {
            PutVarintField(out, 11, static_cast<std::uint64_t>(*i));
        } else {
            // Narrower types: the low 32 bits (a signed value sign-extended to them).
            PutVarintField(out, 10, static_cast<std::uint32_t>(*i));
        }
    } else if (const double* d = std::get_if<double>(&m.value)) {
        if (m.type == DataType::Float) {
            PutKey(out, 12, kFixed32);
            PutFixed(out, std::bit_cast<std::uint32_t>(static_cast<float>(*d)));
        } else {
            PutKey(out, 13, kFixed64);
            PutFixed(out, std::bit_cast<std::uint64_t>(*d));
        }
    } else if (const std::string* s = std::get_if<std::string>(&m.value)) {
        PutBytesField(out, 15, *s);
    }
    return out;
}

// A cursor over the bytes of one message.
struct Reader {
    // Only a view: the message must outlive the reader and every field cut from it. The cursor
    // never passes bytes.size(), which keeps the subtractions below from wrapping around.
    std::string_view bytes;
    std::size_t at = 0;

    bool Done() const { return at >= bytes.size(); }

    // Reverses PutVarint: 0xAC 0x02 gives 0x2C | (2 << 7) = 300. After a failure the cursor may
    // already have moved, so the callers give up on the message instead of trying again.
    bool Varint(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= bytes.size()) return false;
            const auto byte = static_cast<std::uint8_t>(bytes[at++]);
            v |= std::uint64_t{byte & 0x7fu} << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;  // more than ten bytes
    }

    // Builds the number from the lowest byte up, as PutFixed wrote it. Here n may be 8 at most, or
    // the shift would exceed the width of v.
    bool Fixed(std::size_t n, std::uint64_t& v) {
        if (bytes.size() - at < n) return false;
        v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            v |= std::uint64_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
        }
        at += n;
        return true;
    }

    bool Length(std::string_view& field) {
        std::uint64_t n = 0;
        // Compared with the bytes left rather than as at + n, since a huge n from the message
        // could overflow the sum and pass.
        if (!Varint(n) || n > bytes.size() - at) return false;
        field = bytes.substr(at, n);
        at += n;
        return true;
    }

    // Skips a field of a number the edge does not read.
    bool Skip(std::uint32_t type) {
        std::uint64_t v = 0;
        std::string_view field;
        switch (type) {
            case kVarint: return Varint(v);
            case kFixed64: return Fixed(8, v);
            case kFixed32: return Fixed(4, v);
            case kLength: return Length(field);
            default: return false;  // groups and reserved types
        }
    }
};

// Returns false so that a caller can record the reason and leave in one expression. A null why
// means that nobody wants the reason.
bool Fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

// The raw value fields of a metric before they are matched with its datatype.
struct RawValue {
    // Names the field the value came from, so it can be checked against the datatype later. Text
    // uses the string and the other kinds use bits, where Float and Double hold their bit
    // patterns. If several value fields arrive, the last one counts.
    enum Kind { None, Int, Long, Float, Double, Boolean, Text } kind = None;
    std::uint64_t bits = 0;
    std::string text;
};

// Expects a fresh Metric, since fields absent from the bytes leave its members as they were. On
// failure m may be half filled and has to be dropped, as Decode does.
bool DecodeMetric(std::string_view bytes, Metric& m, const DecodeLimits& limits, std::string* why) {
    Reader r{bytes};
    RawValue raw;
    bool isNull = false;
    bool typed = false;
    while (!r.Done()) {
        std::uint64_t key = 0;
        if (!r.Varint(key)) return Fail(why, "a metric's field key is cut short");
        const auto field = static_cast<std::uint32_t>(key >> 3);
        const auto type = static_cast<std::uint32_t>(key & 7);
        std::uint64_t v = 0;
        std::string_view text;
        auto want = [&](std::uint32_t wire) {
            return type == wire || Fail(why, "metric field " + std::to_string(field) +
                                                 " has wire type " + std::to_string(type));
        };
        switch (field) {
            case 1:
                if (!want(kLength) || !r.Length(text)) return Fail(why, "a metric name is cut short");
                // Checked on the view, before the copy, so an overlong name costs no allocation.
                if (text.size() > limits.maxText) return Fail(why, "a metric name is too long");
                m.name.assign(text);
                break;
            case 3:
                if (!want(kVarint) || !r.Varint(m.timestamp)) return Fail(why, "a metric timestamp is cut short");
                break;
            case 4:
                if (!want(kVarint) || !r.Varint(v)) return Fail(why, "a metric datatype is cut short");
                // Tested on the full 64-bit number, before the cast could cut it down to a valid
                // code. Code 0, Unknown, gets through, but only a null metric can have it: a value
                // under it matches no branch below.
                if (v > static_cast<std::uint32_t>(DataType::Text)) {
                    return Fail(why, "metric datatype " + std::to_string(v) + " is not one the edge takes");
                }
                m.type = static_cast<DataType>(v);
                typed = true;
                break;
            case 5:
            case 7:
                if (!want(kVarint) || !r.Varint(v)) return Fail(why, "a metric flag is cut short");
                if (field == 5) m.historical = v != 0;
                if (field == 7) isNull = v != 0;
                break;
            case 10:
            case 11:
            case 14:
                if (!want(kVarint) || !r.Varint(v)) return Fail(why, "a metric value is cut short");
                raw.kind = field == 10 ? RawValue::Int : field == 11 ? RawValue::Long : RawValue::Boolean;
                raw.bits = v;
                break;
            case 12:
                if (!want(kFixed32) || !r.Fixed(4, v)) return Fail(why, "a float value is cut short");
                raw.kind = RawValue::Float;
                raw.bits = v;
                break;
            case 13:
                if (!want(kFixed64) || !r.Fixed(8, v)) return Fail(why, "a double value is cut short");
                raw.kind = RawValue::Double;
                raw.bits = v;
                break;
            case 15:
                if (!want(kLength) || !r.Length(text)) return Fail(why, "a string value is cut short");
                if (text.size() > limits.maxText) return Fail(why, "a string value is too long");
                raw.kind = RawValue::Text;
                raw.text.assign(text);
                break;
            default:
                if (!r.Skip(type)) return Fail(why, "metric field " + std::to_string(field) + " is cut short");
        }
    }
    // A null metric needs its datatype as well, so this stands before the null check.
    if (!typed) return Fail(why, "metric '" + m.name + "' has no datatype");
    const std::string named = "metric '" + m.name + "' (" + std::string(DataTypeName(m.type)) + ")";
    // The null flag wins over a value sent along with it, and a metric with neither counts as null
    // too.
    if (isNull || raw.kind == RawValue::None) {
        m.value = std::monostate{};
        return true;
    }
    const DataType t = m.type;
    if (t == DataType::Boolean && raw.kind == RawValue::Boolean) {
        m.value = raw.bits != 0;
    } else if (IsInteger(t) && !Is64Bit(t) && raw.kind == RawValue::Int) {
        const auto bits = static_cast<std::uint32_t>(raw.bits);
        // Casting to the type's own width and then widening restores the sign: for Int8, the bits
        // 0xFFFFFFFE and 0xFE both give -2. The default branch is UInt32, which needs no
        // narrowing.
        switch (t) {
            case DataType::Int8: m.value = std::int64_t{static_cast<std::int8_t>(bits)}; break;
            case DataType::Int16: m.value = std::int64_t{static_cast<std::int16_t>(bits)}; break;
            case DataType::Int32: m.value = std::int64_t{static_cast<std::int32_t>(bits)}; break;
            case DataType::UInt8: m.value = std::int64_t{static_cast<std::uint8_t>(bits)}; break;
            case DataType::UInt16: m.value = std::int64_t{static_cast<std::uint16_t>(bits)}; break;
            default: m.value = std::int64_t{bits}; break;
        }
    } else if (Is64Bit(t) && raw.kind == RawValue::Long) {
        // Int64 accepts every bit pattern, because a set top bit is just its sign. For UInt64 and
        // DateTime the same bit would turn the stored value negative, so it is refused.
        if (t != DataType::Int64 && raw.bits > static_cast<std::uint64_t>(INT64_MAX)) {
            return Fail(why, named + " is out of range");
        }
        m.value = static_cast<std::int64_t>(raw.bits);
    } else if (t == DataType::Float && raw.kind == RawValue::Float) {
        m.value = double{std::bit_cast<float>(static_cast<std::uint32_t>(raw.bits))};
    } else if (t == DataType::Double && raw.kind == RawValue::Double) {
        m.value = std::bit_cast<double>(raw.bits);
    } else if (IsText(t) && raw.kind == RawValue::Text) {
        m.value = std::move(raw.text);
    } else {
        return Fail(why, named + " carries a value of another type");
    }
    return true;
}

}  // namespace

// The table is indexed by the code, so its order must follow the enum. A code past its end reads
// as Unknown.
std::string_view DataTypeName(DataType type) {
    static constexpr std::string_view kNames[] = {
        "Unknown", "Int8",  "Int16",  "Int32",   "Int64",  "UInt8",    "UInt16", "UInt32",
        "UInt64",  "Float", "Double", "Boolean", "String", "DateTime", "Text"};
    const auto i = static_cast<std::size_t>(type);
    return i < std::size(kNames) ? kNames[i] : "Unknown";
}

// Unlike a metric's timestamp, the payload's is written even when it is 0. A seq of 0 is written
// as well; only an empty optional leaves the field out.
std::string Encode(const Payload& payload) {
    std::string out;
    PutVarintField(out, 1, payload.timestamp);
    for (const Metric& m : payload.metrics) PutBytesField(out, 2, EncodeMetric(m));
    if (payload.seq) PutVarintField(out, 3, *payload.seq);
    return out;
}

// Empty input gives an empty payload, with timestamp 0 and no seq. When field 1 or 3 is repeated,
// the last one stands.
std::optional<Payload> Decode(std::string_view bytes, std::string* why, const DecodeLimits& limits) {
    Payload p;
    Reader r{bytes};
    while (!r.Done()) {
        std::uint64_t key = 0;
        // The comma operator discards the false from Fail, so the function returns nullopt with
        // the reason already stored.
        if (!r.Varint(key)) return Fail(why, "a field key is cut short"), std::nullopt;
        const auto field = static_cast<std::uint32_t>(key >> 3);
        const auto type = static_cast<std::uint32_t>(key & 7);
        std::uint64_t v = 0;
        std::string_view inner;
        if ((field == 1 || field == 3) && type == kVarint) {
            if (!r.Varint(v)) return Fail(why, "a field is cut short"), std::nullopt;
            if (field == 1) p.timestamp = v;
            if (field == 3) p.seq = v;
        } else if (field == 2 && type == kLength) {
            if (!r.Length(inner)) return Fail(why, "a metric is cut short"), std::nullopt;
            // Counted before decoding, so the metric over the limit is never built.
            if (p.metrics.size() >= limits.maxMetrics) {
                return Fail(why, "more than " + std::to_string(limits.maxMetrics) + " metrics"), std::nullopt;
            }
            Metric m;
            if (!DecodeMetric(inner, m, limits, why)) return std::nullopt;
            p.metrics.push_back(std::move(m));
        } else if (field <= 3) {
            // Fields 1 to 3 get here only with a wire type that does not fit them. Field number 0
            // ends here too.
            return Fail(why, "payload field " + std::to_string(field) + " has wire type " +
                                 std::to_string(type)),
                   std::nullopt;
        } else if (!r.Skip(type)) {
            return Fail(why, "payload field " + std::to_string(field) + " is cut short"), std::nullopt;
        }
    }
    return p;
}

// Follows the system clock, so a later call can return less after the clock is set back. Use it to
// stamp messages, not to measure spans.
std::uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace quorvedge::sparkplug
