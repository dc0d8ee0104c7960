// Number text of the wire, both ways. Locale-independent and identical on every platform:
// the integer conversions behave as on a 32-bit long, whatever the host's long is.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quorv::text {

// Integer conversion in base 0 (automatic), 2, 10 or 16: optional white space and sign, "0x"
// prefix in bases 16 and 0, digits up to the first other character; no digits give 0; clamped
// to the signed 32-bit range.
std::int32_t ToInt32(std::string_view text, int base) noexcept;

// Unsigned hexadecimal conversion: base 16, clamped to the unsigned 32-bit range; a leading "-"
// gives the two's complement of the number read.
std::uint32_t ToUInt32Hex(std::string_view text) noexcept;

// Real conversion: white space, sign, digits, optional point, optional exponent; nothing else
// (no inf, nan or hexadecimal floats); no number gives 0.0.
double ToReal(std::string_view text) noexcept;

// The longest number text of a real argument (QUORV_MAX_NUMBER_TEXT of the public header).
inline constexpr int kMaxNumberText = 20;

// Whether a real argument can go into a command: finite, and its number text ("%.Nf" with
// decimals N, sign and point included) at most kMaxNumberText characters long. NaN,
// infinities and values such as 1e300 (a text of 300 digits) are no number a drive can take.
bool RealTextFits(double value, int decimals) noexcept;

// 16-bit sign correction of the scaled readings: values above 32767 lose 65536 (once).
std::int32_t SignCorrect16(std::int32_t value) noexcept;

// One argument of Format(). %d takes integers (an unsigned char prints 0..255), %c a char,
// %.Nf a double.
class FormatArg {
public:
    FormatArg(int v) noexcept : kind_(Kind::Int), i_(v) {}
    FormatArg(unsigned char v) noexcept : kind_(Kind::Int), i_(v) {}
    FormatArg(char v) noexcept : kind_(Kind::Char), c_(v) {}
    FormatArg(double v) noexcept : kind_(Kind::Real), d_(v) {}
    enum class Kind { Int, Char, Real };
    Kind kind() const noexcept { return kind_; }
    std::int64_t integer() const noexcept { return i_; }
    char character() const noexcept { return c_; }
    double real() const noexcept { return d_; }

private:
    Kind kind_;
    std::int64_t i_ = 0;
    char c_ = 0;
    double d_ = 0.0;
};

// printf-like formatting of command texts with the directives %d, %c, %.Nf (N = 0..9, fixed
// notation rounded as printf rounds) and %%, always with a point as decimal separator and never
// in exponent form, whatever the C and C++ global locales are. A directive whose argument is of
// another kind, a missing or a surplus argument, or any other directive is a programming error:
// asserted in debug builds; release builds convert the argument to the directive's kind, print
// nothing for a missing one, ignore surplus ones and copy an unknown "%" as it is.
std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args);
// The same, appended to out: a command text built in one string (a short one needs no memory of
// its own beyond the string's own buffer).
void FormatTo(std::string& out, std::string_view pattern, std::initializer_list<FormatArg> args);

template <class... Args>
std::string Fmt(std::string_view pattern, Args... args) {
    return Format(pattern, {FormatArg(args)...});
}

template <class... Args>
void FmtTo(std::string& out, std::string_view pattern, Args... args) {
    FormatTo(out, pattern, {FormatArg(args)...});
}

}  // namespace quorv::text
