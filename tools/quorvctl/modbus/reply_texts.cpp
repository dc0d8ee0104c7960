/*
 * Turns the text a drive replied into the value its register row expects. DecodeReply chooses a
 * reader by the row's source and the parameter's kind. Both integer readers start from Scan, which
 * collects sign and magnitude, and then apply their own range; reals have a separate decimal
 * reader. Nothing is kept between calls and bad text raises no error: text without a number reads
 * as 0, the same as a true zero.
 */
#include "reply_texts.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace quorvctl::modbus {
namespace {

struct Scanned {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// 99 is above every base, so any other character ends the number. Letters run on past f: 'g' is 16
// and therefore stops a hexadecimal scan.
unsigned DigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
    return 99;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

Scanned Scan(std::string_view text, int base) {
    // Lies above both 32-bit limits, so the callers still see that the number was too large, yet
    // leaves room for another multiplication by the base without overflowing 64 bits.
    constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
    Scanned s;
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) s.negative = text[i++] == '-';
    // The prefix counts only when a hexadecimal digit follows it. "0x1F" is 31, but in "0xg" just
    // the 0 is read and the scan stops at the x.
    if ((base == 0 || base == 16) && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        DigitValue(text[i + 2]) < 16U) {
        i += 2;
        base = 16;
    } else if (base == 0) {
        // With automatic base, "017" gives 15 and "08" gives 0, because 8 is no octal digit.
        base = i < text.size() && text[i] == '0' ? 8 : 10;
    }
    for (; i < text.size(); ++i) {
        const unsigned digit = DigitValue(text[i]);
        if (digit >= static_cast<unsigned>(base)) break;
        s.magnitude = std::min(s.magnitude * static_cast<unsigned>(base) + digit, kSaturated);
    }
    return s;
}

std::int32_t ToInt32(std::string_view text, int base) {
    const Scanned s = Scan(text, base);
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (s.negative) {
        // Also takes the magnitude 2147483648, which has no positive 32-bit counterpart but is
        // exactly the minimum once negated.
        if (s.magnitude > kMax) return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(s.magnitude));
    }
    return static_cast<std::int32_t>(std::min(s.magnitude, kMax));
}

// A minus sign wraps, so "-1" gives 0xFFFFFFFF. A magnitude beyond 32 bits gives the maximum
// whatever its sign.
std::uint32_t ToUInt32Hex(std::string_view text) {
    const Scanned s = Scan(text, 16);
    if (s.magnitude > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    const auto value = static_cast<std::uint32_t>(s.magnitude);
    return s.negative ? 0U - value : value;
}

// White space, sign, digits, a point, digits, an exponent; no number gives 0.
double ToReal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    double value = 0;
    // Set by digits on either side of the point, so "5." and ".5" are numbers while "." alone is
    // not.
    bool digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, digits = true) {
        value = value * 10 + (text[i] - '0');
    }
    if (i < text.size() && text[i] == '.') {
        double place = 0.1;
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, digits = true) {
            value += (text[i] - '0') * place;
            place /= 10;
        }
    }
    if (!digits) return 0.0;
    // The exponent is parsed at its own position and applied only if it has digits, so "5e" and
    // "5e+" remain 5.
    if (i + 1 < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        bool down = false;
        if (text[j] == '+' || text[j] == '-') down = text[j++] == '-';
        int exponent = 0;
        bool any = false;
        // Stopping once the exponent reaches 400 keeps it at 3999 or less, so a long run of digits
        // cannot overflow the int.
        for (; j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && exponent < 400; ++j, any = true) {
            exponent = exponent * 10 + (text[j] - '0');
        }
        if (any) value *= std::pow(10.0, down ? -exponent : exponent);
    }
    return negative ? -value : value;
}

}  // namespace

Value DecodeReply(const Register& row, std::string_view text) {
    switch (row.source) {
        case Source::StatusCode: return Value{static_cast<std::int64_t>(ToUInt32Hex(text) & 0xFFFFu)};
        case Source::Reading:
            if (row.type == Type::I32) return Value{static_cast<std::int64_t>(static_cast<std::int32_t>(ToUInt32Hex(text)))};
            {
                std::int32_t reading = ToInt32(text, 16);
                // Restores the sign of a 16-bit number sent as plain hexadecimal digits: "FFFE" is
                // 65534, becomes -2, and at scale 0.1 gives -0.2.
                if (reading > 32767) reading -= 65536;
                return Value{static_cast<double>(reading) * row.scale};
            }
        case Source::Parameter:
            switch (row.parameter->kind) {
                case ValueKind::Byte: return Value{static_cast<std::int64_t>(ToInt32(text, row.base) & 0xFF)};
                // The low 8 bits are compared, not the whole number, so 257 counts as 1 and 2
                // counts as 0.
                case ValueKind::Flag: return Value{std::int64_t{(ToInt32(text, row.base) & 0xFF) == 1 ? 1 : 0}};
                case ValueKind::Int: return Value{static_cast<std::int64_t>(ToInt32(text, row.base))};
                default: return Value{ToReal(text)};
            }
        // Coils, single status bits and the poll's own registers are not decoded from text; they
        // give 0 here.
        default: return Value{std::int64_t{0}};
    }
}

}  // namespace quorvctl::modbus
