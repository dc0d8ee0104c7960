// Number text of the wire, both ways.
//
// The drives answer in decimal, hexadecimal or binary text and expect reals with a point as the
// decimal separator. The readers decode these texts exactly as the C library's strtol, strtoul
// and strtod do on a platform with a 32-bit long, and the command builders print as printf does
// in the "C" locale; none of it looks at the C or C++ global locale, so a host that runs with
// comma-decimal regional settings still talks correctly to its drives.
#include "engine/conversions.h"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace quorv::text {
namespace {

// The white space of the "C" locale's isspace, independent of the current locale.
constexpr bool IsSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool IsDecimalDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Value of c as a digit of the bases up to 36 ("a"/"A" is 10, "z"/"Z" 35); 36 for anything else,
// which is no digit of any base.
constexpr unsigned DigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10U;
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10U;
    return 36U;
}

// Magnitudes are collected saturated at 2^32: every value at or above it lies outside both the
// signed and the unsigned 32-bit range, so the clamping below needs no more.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 32;

struct ScannedInteger {
    bool negative = false;
    std::uint64_t magnitude = 0;  // at most kSaturated
};

// The common part of the integer conversions: white space, sign, base prefix and digits, as
// strtol and strtoul read them. An unsupported base reads nothing, as in the C library.
ScannedInteger ScanInteger(std::string_view text, int base) noexcept {
    ScannedInteger result;
    if (base != 0 && (base < 2 || base > 36)) return result;

    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && IsSpace(text[i])) ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        result.negative = text[i] == '-';
        ++i;
    }

    // "0x" counts as a prefix only when a hexadecimal digit follows; otherwise the "0" is the
    // number and reading stops at the "x".
    if ((base == 0 || base == 16) && i + 2 < n && text[i] == '0' &&
        (text[i + 1] == 'x' || text[i + 1] == 'X') && DigitValue(text[i + 2]) < 16U) {
        i += 2;
        base = 16;
    } else if (base == 0) {
        base = (i < n && text[i] == '0') ? 8 : 10;
    }

    const auto radix = static_cast<unsigned>(base);
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const unsigned digit = DigitValue(text[i]);
        if (digit >= radix) break;
        magnitude = magnitude * radix + digit;
        if (magnitude > kSaturated) magnitude = kSaturated;
    }
    result.magnitude = magnitude;
    return result;
}

// Decimal exponent, saturated far beyond the double range.
constexpr std::int64_t kExponentLimit = 100000;

}  // namespace

std::int32_t ToInt32(std::string_view text, int base) noexcept {
    const ScannedInteger scanned = ScanInteger(text, base);
    constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int32_t>::max();
    constexpr std::uint64_t kMaxNegative = kMaxPositive + 1;
    if (scanned.negative) {
        if (scanned.magnitude >= kMaxNegative) return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(scanned.magnitude));
    }
    if (scanned.magnitude > kMaxPositive) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(scanned.magnitude);
}

std::uint32_t ToUInt32Hex(std::string_view text) noexcept {
    const ScannedInteger scanned = ScanInteger(text, 16);
    // Overflow wins over the sign, as in strtoul: "-100000000" gives the largest value too.
    if (scanned.magnitude > std::numeric_limits<std::uint32_t>::max()) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    const auto value = static_cast<std::uint32_t>(scanned.magnitude);
    return scanned.negative ? static_cast<std::uint32_t>(0U - value) : value;
}

double ToReal(std::string_view text) noexcept {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    // Mantissa: digits, optionally a point and more digits; at least one digit in all.
    const std::size_t start = i;
    while (i < n && IsDecimalDigit(text[i])) ++i;
    const std::size_t integerEnd = i;
    bool anyDigit = integerEnd > start;
    if (i < n && text[i] == '.') {
        ++i;
        const std::size_t fractionStart = i;
        while (i < n && IsDecimalDigit(text[i])) ++i;
        anyDigit = anyDigit || i > fractionStart;
    }
    if (!anyDigit) return 0.0;
    const std::size_t mantissaEnd = i;

    // Exponent: taken only when at least one digit follows "e" and its optional sign.
    std::int64_t exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        bool negativeExponent = false;
        if (j < n && (text[j] == '+' || text[j] == '-')) {
            negativeExponent = text[j] == '-';
            ++j;
        }
        const std::size_t digitsStart = j;
        while (j < n && IsDecimalDigit(text[j])) {
            exponent = exponent * 10 + (text[j] - '0');
            if (exponent > kExponentLimit) exponent = kExponentLimit;
            ++j;
        }
        if (j > digitsStart) {
            i = j;
            if (negativeExponent) exponent = -exponent;
        } else {
            exponent = 0;
        }
    }

    // The span is now known to be a plain decimal number without sign, which from_chars reads
    // in full and rounds correctly, whatever the locale.
    const char* const first = text.data() + start;
    const char* const last = text.data() + i;
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    assert(end == last);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // Too large or too small for a double; the position of the first significant digit
        // tells which. strtod gives HUGE_VAL for the one and zero for the other.
        std::int64_t decimalExponent = 0;
        bool found = false;
        for (std::size_t k = start; k < integerEnd && !found; ++k) {
            if (text[k] != '0') {
                decimalExponent = static_cast<std::int64_t>(integerEnd - k);
                found = true;
            }
        }
        for (std::size_t k = integerEnd + 1; k < mantissaEnd && !found; ++k) {
            if (text[k] != '0') {
                decimalExponent = -static_cast<std::int64_t>(k - (integerEnd + 1));
                found = true;
            }
        }
        value = (found && decimalExponent + exponent > 0)
                    ? std::numeric_limits<double>::infinity()
                    : 0.0;
    } else if (error != std::errc{}) {
        value = 0.0;  // cannot happen for a validated span
    }
    return negative ? -value : value;
}

std::int32_t SignCorrect16(std::int32_t value) noexcept {
    return value > 32767 ? value - 65536 : value;
}

namespace {

// Argument conversions for a directive that got an argument of another kind. That is a
// programming error, asserted in debug builds; in release builds the value is converted to the
// directive's kind so that the command text at least stays well-formed.
std::int64_t AsInteger(const FormatArg& arg) noexcept {
    switch (arg.kind()) {
        case FormatArg::Kind::Int:
            return arg.integer();
        case FormatArg::Kind::Char:
            return static_cast<unsigned char>(arg.character());
        case FormatArg::Kind::Real: {
            const double d = arg.real();
            if (std::isnan(d)) return 0;
            if (d <= -2147483649.0) return std::numeric_limits<std::int32_t>::min();
            if (d >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
            return static_cast<std::int64_t>(d);
        }
    }
    return 0;
}

char AsChar(const FormatArg& arg) noexcept {
    if (arg.kind() == FormatArg::Kind::Char) return arg.character();
    return static_cast<char>(static_cast<unsigned char>(AsInteger(arg) & 0xFF));
}

double AsReal(const FormatArg& arg) noexcept {
    switch (arg.kind()) {
        case FormatArg::Kind::Real:
            return arg.real();
        case FormatArg::Kind::Int:
            return static_cast<double>(arg.integer());
        case FormatArg::Kind::Char:
            return static_cast<double>(static_cast<unsigned char>(arg.character()));
    }
    return 0.0;
}

void AppendInteger(std::string& out, std::int64_t value) {
    std::array<char, 24> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    assert(error == std::errc{});
    (void)error;
    out.append(buffer.data(), end);
}

// Below this magnitude a real with up to kShortDecimals decimals is printed by ShortFixed: its
// integer part has at most 15 digits, so that sign, digits, point and decimals fit in
// kMaxNumberText.
constexpr double kShortLimit = 1e14;
constexpr int kShortDecimals = 3;
constexpr std::uint64_t kPowersOfTen[kShortDecimals + 1] = {1, 10, 100, 1000};

// Fixed notation of a finite value with |value| < kShortLimit and decimals <= kShortDecimals,
// exactly as printf's "%.Nf" (and std::to_chars) print it: the exact binary value is rounded to
// N decimals, a tie to the even last digit, and a negative value keeps its sign also when it
// rounds to zero. value = m * 2^e exactly; m * 10^N < 2^63, so the rounding is integer
// arithmetic on it. Writes into buffer (at least 24 bytes) and gives the end.
char* ShortFixed(char* buffer, double value, int decimals) noexcept {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t mantissa = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
    const int exponent = (biased == 0 ? 1 : biased) - 1075;
    const std::uint64_t scale = kPowersOfTen[decimals];
    const std::uint64_t scaled = mantissa * scale;
    std::uint64_t units = 0;  // the value in units of the last decimal, rounded
    if (exponent >= 0) {
        units = scaled << exponent;  // an integer below 1e14: exact, no rounding
    } else if (exponent > -64) {
        const int shift = -exponent;
        units = scaled >> shift;
        const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (units & 1) != 0)) ++units;
    }  // else below 2^-10 units of half: rounds to zero
    char* p = buffer;
    if (negative) *p++ = '-';
    p = std::to_chars(p, buffer + 24, units / scale).ptr;
    if (decimals > 0) {
        *p++ = '.';
        std::uint64_t rest = units % scale;
        for (int i = decimals - 1; i >= 0; --i) {
            p[i] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        p += decimals;
    }
    return p;
}

void AppendFixed(std::string& out, double value, int decimals) {
    if (std::fabs(value) < kShortLimit && decimals <= kShortDecimals) {
        std::array<char, 24> buffer;
        out.append(buffer.data(), ShortFixed(buffer.data(), value, decimals));
        return;
    }
    // The largest double has 309 integer digits; sign, point and nine decimals fit as well.
    std::array<char, 352> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    assert(error == std::errc{});
    if (error != std::errc{}) return;
    out.append(buffer.data(), end);
}

}  // namespace

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args) {
    std::string out;
    FormatTo(out, pattern, args);
    return out;
}

void FormatTo(std::string& out, std::string_view pattern, std::initializer_list<FormatArg> args) {
    const FormatArg* next = args.begin();
    const FormatArg* const end = args.end();
    const std::size_t n = pattern.size();

    for (std::size_t i = 0; i < n; ++i) {
        const char c = pattern[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        const char directive = i + 1 < n ? pattern[i + 1] : '\0';
        if (directive == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        const bool isInteger = directive == 'd';
        const bool isChar = directive == 'c';
        const bool isFixed = directive == '.' && i + 3 < n && IsDecimalDigit(pattern[i + 2]) &&
                             pattern[i + 3] == 'f';
        if (!isInteger && !isChar && !isFixed) {
            // Not a directive of this formatter: a mistake in the pattern. Release builds copy
            // the "%" and go on with the pattern as plain text.
            assert(false && "Format: unsupported directive in the pattern");
            out.push_back('%');
            continue;
        }
        assert(next != end && "Format: fewer arguments than directives");
        if (next == end) {
            i += isFixed ? 3 : 1;  // nothing to print for it
            continue;
        }
        const FormatArg& arg = *next++;
        if (isInteger) {
            assert(arg.kind() == FormatArg::Kind::Int && "Format: %d needs an integer argument");
            AppendInteger(out, AsInteger(arg));
            i += 1;
        } else if (isChar) {
            assert(arg.kind() == FormatArg::Kind::Char && "Format: %c needs a char argument");
            out.push_back(AsChar(arg));
            i += 1;
        } else {
            assert(arg.kind() == FormatArg::Kind::Real && "Format: %.Nf needs a double argument");
            AppendFixed(out, AsReal(arg), pattern[i + 2] - '0');
            i += 3;
        }
    }
    assert(next == end && "Format: more arguments than directives");
}

bool RealTextFits(double value, int decimals) noexcept {
    if (!std::isfinite(value)) return false;
    if (std::fabs(value) < kShortLimit && decimals <= kShortDecimals) return true;
    std::array<char, 352> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    return error == std::errc{} && end - buffer.data() <= kMaxNumberText;
}

}  // namespace quorv::text
