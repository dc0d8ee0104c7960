// The number text of the wire: the integer, hexadecimal and real conversions that the readers
// apply to reply values, the 16-bit sign correction of the scaled readings, and the printf-like
// formatter of the command builders.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/conversions.h"

namespace {

using quorv::text::Fmt;
using quorv::text::SignCorrect16;
using quorv::text::ToInt32;
using quorv::text::ToReal;
using quorv::text::ToUInt32Hex;

// These are the clamping results in the tables below. A text whose value lies outside the 32-bit
// range must give one of them, not a wrapped value.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kUMax = std::numeric_limits<std::uint32_t>::max();

// Shows control characters of a case text readably in failure messages and test names.
std::string Visible(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte such as 0xB0 is negative, and printing it with %X after
        // promotion would give FFFFFFB0. The cast keeps u in 0 to 255, so the escape has exactly
        // two digits.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) {
            // An escape takes four characters and the terminating NUL, so eight bytes are enough.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Integer conversion, as strtol with a 32-bit long.

struct IntCase {
    // A view carries its own length, so a case can hold a NUL inside its text. It owns nothing:
    // the cases here point at string literals, which live as long as the program.
    std::string_view text;
    int base;
    std::int32_t expected;
};

// GoogleTest finds this operator by the type of its argument and uses it to print the parameter of
// a failing case. Without it the struct would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const IntCase& c) {
    return os << '"' << Visible(c.text) << "\" base " << c.base << " -> " << c.expected;
}

// The empty fixture only ties the parameter type to the suite name, so that the tables below can
// all feed the same TEST_P body.
class IntegerConversion : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntegerConversion, ReadsAsStrtolOnA32BitLong) {
    const IntCase& c = GetParam();
    EXPECT_EQ(ToInt32(c.text, c.base), c.expected);
}

// Reading stops at the first character that is not a digit of the base and keeps what came before:
// "12.5" gives 12, and "0x1F" gives 0 because the x ends it. One sign at most is accepted,
// directly before the digits, and a text without digits gives 0.
INSTANTIATE_TEST_SUITE_P(Base10, IntegerConversion, ::testing::Values(
    IntCase{"12", 10, 12},
    IntCase{"12.5", 10, 12},
    IntCase{"300", 10, 300},            // a byte read keeps the low 8 bits (44) itself
    IntCase{"-1", 10, -1},
    IntCase{"-400", 10, -400},
    IntCase{"+5", 10, 5},
    IntCase{"0", 10, 0},
    IntCase{"010", 10, 10},             // no octal outside base 0
    IntCase{"0x1F", 10, 0},             // no prefix outside bases 0 and 16
    IntCase{"12abc", 10, 12},
    IntCase{"1 2", 10, 1},
    IntCase{"00000000000000000000012", 10, 12},  // leading zeros never overflow
    IntCase{"", 10, 0},
    IntCase{"abc", 10, 0},
    IntCase{"-", 10, 0},
    IntCase{"+-5", 10, 0},
    IntCase{"- 5", 10, 0}));

// The literals are split because an escape would swallow the 5 after it: "\xA05" is one
// hexadecimal escape and "\05" one octal escape. The NUL case also states its length of 2, since a
// view built from a bare literal would end at the NUL and test an empty text.
INSTANTIATE_TEST_SUITE_P(WhiteSpace, IntegerConversion, ::testing::Values(
    IntCase{"  42", 10, 42},
    IntCase{" \t\n\v\f\r7", 10, 7},
    IntCase{"\t-0x10", 16, -16},
    IntCase{"\xA0" "5", 10, 0},         // not white space of the "C" locale
    IntCase{"\x85" "5", 10, 0},
    IntCase{std::string_view("\0" "5", 2), 10, 0}));

// Base 0 takes the base from the prefix: 0x means 16, another leading 0 means 8, anything else 10.
// So "0777" is 7*64 + 7*8 + 7 = 511. A sign or white space may stand before the prefix, and an 0x
// without a hexadecimal digit behind it counts as a plain 0.
INSTANTIATE_TEST_SUITE_P(Base0, IntegerConversion, ::testing::Values(
    IntCase{"010", 0, 8},
    IntCase{"0x1F", 0, 31},
    IntCase{"0X1f", 0, 31},
    IntCase{"12", 0, 12},
    IntCase{"9", 0, 9},
    IntCase{"0", 0, 0},
    IntCase{"08", 0, 0},                // octal: the 8 ends the number after "0"
    IntCase{"0777", 0, 511},
    IntCase{" +017", 0, 15},
    IntCase{"-0x10", 0, -16},
    IntCase{"0x", 0, 0},
    IntCase{"0xg", 0, 0},
    IntCase{"0b11", 0, 0},              // no binary prefix
    IntCase{"0x7FFFFFFF", 0, kMax},
    IntCase{"0x80000000", 0, kMax},
    IntCase{"-0x80000000", 0, kMin},
    IntCase{"037777777777", 0, kMax}));

// The 0x prefix is optional here. Four-digit texts are not sign-extended: "FF9C" stays 65436, and
// turning it into -100 is the separate job of SignCorrect16. Patterns from 80000000 up clamp to
// kMax instead of becoming negative.
INSTANTIATE_TEST_SUITE_P(Base16, IntegerConversion, ::testing::Values(
    IntCase{"8000", 16, 32768},
    IntCase{"ffff", 16, 65535},
    IntCase{"FF9C", 16, 65436},
    IntCase{"000A", 16, 10},
    IntCase{"0x1F", 16, 31},
    IntCase{"0X1F", 16, 31},
    IntCase{"-FF", 16, -255},
    IntCase{"1g", 16, 1},
    IntCase{"0x", 16, 0},               // "0" read, stops at the "x"
    IntCase{"0xz", 16, 0},
    IntCase{"x1", 16, 0},
    IntCase{"7FFFFFFF", 16, kMax},
    IntCase{"80000000", 16, kMax},
    IntCase{"FFFFFFFF", 16, kMax},
    IntCase{"-80000000", 16, kMin},
    IntCase{"-80000001", 16, kMin},
    IntCase{"FFFFFFFFFFFFFFFFFFFF", 16, kMax}));

// "1012" stops at the 2 and keeps 101, which is 5. Neither prefix is known in this base, so "0b1"
// and "0x1" yield only their leading 0.
INSTANTIATE_TEST_SUITE_P(Base2, IntegerConversion, ::testing::Values(
    IntCase{"1011", 2, 11},
    IntCase{"1012", 2, 5},
    IntCase{"2", 2, 0},
    IntCase{"-1011", 2, -11},
    IntCase{"0b1", 2, 0},
    IntCase{"0x1", 2, 0},
    IntCase{"1111111111111111111111111111111", 2, kMax},
    IntCase{"10000000000000000000000000000000", 2, kMax},
    IntCase{"-10000000000000000000000000000000", 2, kMin},
    IntCase{"-10000000000000000000000000000001", 2, kMin}));

// The range is lopsided: a magnitude of 2147483648 fits with a minus sign but clamps without one.
// The neighbours on either side, such as -2147483647, check that clamping does not start one too
// early.
INSTANTIATE_TEST_SUITE_P(SignedRangeLimits, IntegerConversion, ::testing::Values(
    IntCase{"2147483647", 10, kMax},
    IntCase{"2147483648", 10, kMax},
    IntCase{"-2147483648", 10, kMin},
    IntCase{"-2147483647", 10, kMin + 1},
    IntCase{"-2147483649", 10, kMin},
    IntCase{"4294967296", 10, kMax},    // 2^32 must not wrap to 0
    IntCase{"4294967297", 10, kMax},
    IntCase{"-4294967297", 10, kMin},
    IntCase{"99999999999999999999999", 10, kMax},
    IntCase{"-99999999999999999999999", 10, kMin}));

// Letters serve as digits 10 to 35 in either case, so "Zz" in base 36 is 35*36 + 35 = 1295. A base
// outside 2 to 36, other than 0, gives 0 even though the text starts with digits.
INSTANTIATE_TEST_SUITE_P(OtherBases, IntegerConversion, ::testing::Values(
    IntCase{"17", 8, 15},
    IntCase{"z", 36, 35},
    IntCase{"Zz", 36, 35 * 36 + 35},
    IntCase{"12", 1, 0},                // not a base of strtol: nothing is read
    IntCase{"12", 37, 0},
    IntCase{"12", -1, 0}));

// Against the C library on random texts: strtol with a 64-bit long, clamped to 32 bits, is
// what strtol with a 32-bit long gives. "b" stays out of the alphabet, since newer C libraries
// know a "0b" prefix that the drives' hosts do not.
TEST(IntegerConversionOracle, AgreesWithClampedStrtol) {
    // Repeated characters weight the draw: 0 occurs four times and 1 three times, so prefixes,
    // leading zeros and base 2 digits turn up often among the junk.
    static constexpr std::string_view kAlphabet = " \t+-0000111789aAcdEfFxXgz.";
    // The fixed seed makes every run with the same standard library draw the same texts, so a
    // failure can be repeated.
    std::mt19937 rng(20240611);
    // Fourteen characters can overflow 32 bits in bases 10 and 16, yet even fourteen hexadecimal
    // digits fill only 56 bits. A 64-bit strtol therefore does not saturate itself, and the clamp
    // below sees the true value. Length 0 brings in the empty text.
    std::uniform_int_distribution<std::size_t> length(0, 14);
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    for (const int base : {0, 2, 10, 16}) {
        for (int round = 0; round < 20000; ++round) {
            std::string text;
            for (std::size_t k = length(rng); k > 0; --k) text.push_back(kAlphabet[pick(rng)]);
            const long wide = std::strtol(text.c_str(), nullptr, base);
            // For example "-80000001" in base 16 is read as -2147483649 and becomes kMin, while
            // values inside the range pass unchanged.
            const long clamped = wide < kMin ? kMin : (wide > kMax ? kMax : wide);
            ASSERT_EQ(ToInt32(text, base), clamped) << '"' << text << "\" base " << base;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Unsigned hexadecimal conversion, as strtoul in base 16 with a 32-bit long.

struct HexCase {
    std::string_view text;
    std::uint32_t expected;
};

// The expected value prints in decimal, so a case written as 0xFFFFFF9C shows up as 4294967196.
std::ostream& operator<<(std::ostream& os, const HexCase& c) {
    return os << '"' << Visible(c.text) << "\" -> " << c.expected;
}

class HexConversion : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexConversion, ReadsAsStrtoulOnA32BitLong) {
    const HexCase& c = GetParam();
    EXPECT_EQ(ToUInt32Hex(c.text), c.expected);
}

// The full unsigned range is kept, and only significant digits count towards overflow:
// "00000000FFFFFFFF" has sixteen digits but still fits. "12.5" stops at the point and gives
// hexadecimal 12, which is 18.
INSTANTIATE_TEST_SUITE_P(Values, HexConversion, ::testing::Values(
    HexCase{"0", 0},
    HexCase{"10", 16},
    HexCase{"0x10", 16},
    HexCase{"  +ff", 255},
    HexCase{"FF9C", 0xFF9C},
    HexCase{"12.5", 0x12},
    HexCase{"7FFFFFFF", 0x7FFFFFFF},
    HexCase{"80000000", 0x80000000},    // no signed clamping here
    HexCase{"FFFFFFFF", 0xFFFFFFFF},
    HexCase{"FFFFFF9C", 0xFFFFFF9C},
    HexCase{"00000000FFFFFFFF", 0xFFFFFFFF}));

INSTANTIATE_TEST_SUITE_P(NoDigits, HexConversion, ::testing::Values(
    HexCase{"", 0},
    HexCase{"xyz", 0},
    HexCase{"0x", 0},
    HexCase{"-", 0},
    HexCase{"-0", 0}));

// A minus sign negates modulo 2^32, as strtoul does: "-64" is minus 100, hence 2^32 - 100 =
// 0xFFFFFF9C. The range check applies to the magnitude before negation, so a magnitude of 2^32 or
// more gives kUMax with or without the sign.
INSTANTIATE_TEST_SUITE_P(NegationAndOverflow, HexConversion, ::testing::Values(
    HexCase{"-1", 0xFFFFFFFF},
    HexCase{"-64", 0xFFFFFF9C},
    HexCase{"-FFFFFFFF", 1},
    HexCase{"-0x80000000", 0x80000000},
    HexCase{"100000000", kUMax},
    HexCase{"FFFFFFFFFFFFFFFFFFFF", kUMax},
    HexCase{"-100000000", kUMax},       // overflow wins over the sign
    HexCase{"-FFFFFFFFFFFFFFFFFFFF", kUMax}));

TEST(HexConversion, ThirtyTwoBitPatternReadsAsSignedCounter) {
    // The counter readings store the pattern into a signed 32-bit variable.
    EXPECT_EQ(static_cast<std::int32_t>(ToUInt32Hex("FFFFFFFF")), -1);
    // The cast reinterprets the value modulo 2^32: 4294967196 - 4294967296 = -100.
    EXPECT_EQ(static_cast<std::int32_t>(ToUInt32Hex("FFFFFF9C")), -100);
    EXPECT_EQ(static_cast<std::int32_t>(ToUInt32Hex("10")), 16);
    // The signed conversion of the same text clamps instead.
    EXPECT_EQ(ToInt32("FFFFFFFF", 16), kMax);
}

// ---------------------------------------------------------------------------------------------
// Real conversion.

struct RealCase {
    std::string_view text;
    double expected;
};

std::ostream& operator<<(std::ostream& os, const RealCase& c) {
    char value[40];
    // Seventeen significant digits tell any two doubles apart, so a mismatch in the last bit is
    // visible in the message.
    std::snprintf(value, sizeof value, "%.17g", c.expected);
    return os << '"' << Visible(c.text) << "\" -> " << value;
}

class RealConversion : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealConversion, ReadsThePlainDecimalPrefix) {
    const RealCase& c = GetParam();
    const double actual = ToReal(c.text);
    EXPECT_EQ(actual, c.expected);
    // Negative and positive zero compare equal, so the check above cannot tell them apart. This
    // one makes "-0" keep its sign and "-." come out as positive zero.
    EXPECT_EQ(std::signbit(actual), std::signbit(c.expected));
}

// Results must be the double nearest to the decimal text. 9007199254740993 is 2^53 + 1, halfway
// between the doubles 2^53 and 2^53 + 2, and the tie goes to the even significand. The last three
// rows are the smallest normal, the largest finite and the smallest subnormal double.
INSTANTIATE_TEST_SUITE_P(Values, RealConversion, ::testing::Values(
    RealCase{"25.000", 25.0},
    RealCase{"12.5", 12.5},
    RealCase{"1e2", 100.0},
    RealCase{"1E3", 1000.0},
    RealCase{"1e-2", 0.01},
    RealCase{"2.5e+1", 25.0},
    RealCase{".5", 0.5},
    RealCase{"5.", 5.0},
    RealCase{"-0.5xyz", -0.5},
    RealCase{"  \t+3.25", 3.25},
    RealCase{"-.5", -0.5},
    RealCase{"007.50", 7.5},
    RealCase{"-0", -0.0},
    RealCase{"0.1", 0.1},
    RealCase{"1e23", 1e23},
    RealCase{"100000000000000000000000", 1e23},
    RealCase{"9007199254740993", 9007199254740992.0},   // tie, to even
    RealCase{"2.2250738585072014e-308", DBL_MIN},
    RealCase{"1.7976931348623157e308", DBL_MAX},
    RealCase{"4.9e-324", std::numeric_limits<double>::denorm_min()}));

// An exponent counts only if at least one digit follows the e and its optional sign; otherwise the
// number ends before the e. In "1e2e3" the second e ends it at 100. strtod would read "0x1p3" as
// 8, whereas here the x ends the number after the 0.
INSTANTIATE_TEST_SUITE_P(StopsAtTheFirstOtherCharacter, RealConversion, ::testing::Values(
    RealCase{"1e", 1.0},                // an "e" without digits is not taken
    RealCase{"1e+", 1.0},
    RealCase{"1e-x", 1.0},
    RealCase{"2.5E", 2.5},
    RealCase{"1,5", 1.0},               // a comma is never a decimal separator
    RealCase{"12.5.6", 12.5},
    RealCase{"3 4", 3.0},
    RealCase{"1e2e3", 100.0},
    RealCase{"0x1p3", 0.0},             // no hexadecimal floats
    RealCase{"0x10", 0.0},
    RealCase{"25.000{", 25.0}));

// At least one digit is needed before or after the point. The words for infinity and not-a-number,
// which strtod accepts, count as no number, and a minus sign in front of them does not make the
// zero negative.
INSTANTIATE_TEST_SUITE_P(NoNumber, RealConversion, ::testing::Values(
    RealCase{"", 0.0},
    RealCase{"abc", 0.0},
    RealCase{".", 0.0},
    RealCase{"-.", 0.0},
    RealCase{"+", 0.0},
    RealCase{"e5", 0.0},
    RealCase{".e5", 0.0},
    RealCase{"- 1", 0.0},
    RealCase{"inf", 0.0},
    RealCase{"-infinity", 0.0},
    RealCase{"nan", 0.0},
    RealCase{"NAN(123)", 0.0}));

// The range is judged by the value, not by the exponent alone: "0.0001e313" is 1e309 and
// overflows, while "1000e-330" is 1e-327 and underflows. "2e-324" is less than half the smallest
// subnormal, about 4.94e-324, so it rounds to zero. Twenty-digit exponents must not wrap while
// they are read, and a zero stays zero under any exponent.
INSTANTIATE_TEST_SUITE_P(OutOfRange, RealConversion, ::testing::Values(
    RealCase{"1e400", std::numeric_limits<double>::infinity()},
    RealCase{"-1e400", -std::numeric_limits<double>::infinity()},
    RealCase{"1.7976931348623159e308", std::numeric_limits<double>::infinity()},
    RealCase{"0.0001e313", std::numeric_limits<double>::infinity()},
    RealCase{"1e99999999999999999999", std::numeric_limits<double>::infinity()},
    RealCase{"1e-400", 0.0},
    RealCase{"-1e-400", -0.0},
    RealCase{"2e-324", 0.0},
    RealCase{"1000e-330", 0.0},
    RealCase{"1e-99999999999999999999", 0.0},
    RealCase{"0e99999", 0.0}));

// Against strtod of the "C" locale (correctly rounded in glibc) on random decimal texts, which
// carry many digits, tiny and huge exponents and misplaced signs and points.
TEST(RealConversionOracle, AgreesWithStrtodOnDecimalTexts) {
    // Digits dominate so that long numbers occur. The letters of hexadecimal floats, infinity and
    // not-a-number stay out, because strtod accepts those forms and ToReal does not, and the two
    // would rightly disagree.
    static constexpr std::string_view kAlphabet = "0123456789012345678901234567890.eE+- ";
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> length(0, 30);
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    // The span reaches past both ends of the double range, about 4.9e-324 and 1.8e308, so that
    // overflow, underflow and subnormals are all drawn.
    std::uniform_int_distribution<int> exponent(-340, 320);
    for (int round = 0; round < 40000; ++round) {
        std::string text;
        for (std::size_t k = length(rng); k > 0; --k) text.push_back(kAlphabet[pick(rng)]);
        // Every other text gets an explicit exponent, as a random one rarely comes out
        // well-formed. If the text already holds a complete exponent, the added one must be
        // ignored as trailing characters.
        if (round % 2 == 0) {
            text.push_back('e');
            text.append(std::to_string(exponent(rng)));
        }
        const double expected = std::strtod(text.c_str(), nullptr);
        const double actual = ToReal(text);
        // ASSERT ends the test at the first mismatch; with EXPECT a systematic error could print
        // thousands of failures.
        ASSERT_EQ(actual, expected) << '"' << text << '"';
        ASSERT_EQ(std::signbit(actual), std::signbit(expected)) << '"' << text << '"';
    }
}

// ---------------------------------------------------------------------------------------------
// 16-bit sign correction and the scaled readings built on it.

TEST(SignCorrection, SubtractsOnceAbove32767) {
    struct Row {
        std::int32_t in, out;
    };
    // Values above 32767 lose 65536 exactly once: 0xFF9C is 65436 and gives -100. It is not a
    // reduction to 16 bits: 0x18000 is 98304 and gives 32768, which is still above the limit.
    // Values up to 32767, including negative ones, pass unchanged.
    for (const Row& r : {Row{0, 0}, Row{1, 1}, Row{32767, 32767}, Row{32768, -32768},
                         Row{0xFF9C, -100}, Row{0xFFFF, -1}, Row{0x10000, 0},
                         Row{0x18000, 32768}, Row{-5, -5}, Row{kMin, kMin},
                         Row{kMax, kMax - 65536}}) {
        EXPECT_EQ(SignCorrect16(r.in), r.out) << "input " << r.in;
    }
}

// The decoding of an immediate reading: base-16 text, signed 32-bit clamped, sign-corrected
// once, times the reading's scale. The products must come out exactly as listed.
TEST(ScaledReadingDecoding, GivesTheEngineeringValues) {
    const double analog = 1.0 / 3276;
    const double tenth = 0.1;
    const double hundredth = 0.01;
    const double velocity = 1.0 / 60;
    // The rows below compare products exactly, so the scales themselves are pinned first. If one
    // differed in its last bit, the test stops here instead of failing row by row.
    ASSERT_EQ(analog, 0.00030525030525030525);
    ASSERT_EQ(velocity, 0.016666666666666666);
    struct Row {
        std::string_view text;
        double scale;
        double expected;
    };
    // "0CCC" is 3276, and times 1/3276 that is exactly 1.0; "0E10" is 3600, and over 60 that is
    // 60.0. "10000" is 65536, which the correction brings to 0, and "zz" has no digits and gives 0
    // as well.
    for (const Row& r : {
             Row{"FF9C", hundredth, -1.0},  Row{"0CCC", analog, 1.0},
             Row{"0666", analog, 0.5},      Row{"000A", tenth, 1.0},
             Row{"003C", velocity, 1.0},    Row{"0E10", velocity, 60.0},
             Row{"01F4", tenth, 50.0},      Row{"0064", tenth, 10.0},
             Row{"00FA", tenth, 25.0},      Row{"FFFF", hundredth, -0.01},
             Row{"FFFF", tenth, -0.1},      Row{"FFFF", analog, -analog},
             Row{"FFFF", velocity, -velocity}, Row{"8000", hundredth, -327.68},
             Row{"7FFF", 1.0, 32767.0},     Row{"10000", tenth, 0.0},
             Row{"18000", hundredth, 327.68}, Row{"zz", tenth, 0.0},
         }) {
        // The correction works on the integer before scaling. Dividing by 3276 or 60 instead of
        // multiplying by the rounded reciprocal could change the last bit and break the exact
        // comparison.
        const double actual =
            static_cast<double>(SignCorrect16(ToInt32(r.text, 16))) * r.scale;
        EXPECT_EQ(actual, r.expected) << '"' << r.text << "\" scale " << r.scale;
    }
}

// ---------------------------------------------------------------------------------------------
// Format.

struct FormatCase {
    // The name becomes part of the test name through FormatCaseName, so it must be unique within
    // its table and consist of letters and digits.
    const char* name;
    // The arguments differ in number and type from case to case, so a case stores the call itself.
    // A lambda without captures converts to this pointer, and Fmt runs only when the test body
    // calls it.
    std::string (*format)();
    std::string_view expected;
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

class Formatting : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formatting, PrintsAsPrintfInTheCLocale) {
    const FormatCase& c = GetParam();
    // Both sides go through Visible so that a NUL or a high byte shows as an escape in the failure
    // message.
    EXPECT_EQ(Visible(c.format()), Visible(c.expected));
}

// Without this generator GoogleTest would number the cases, and inserting a row would rename the
// ones after it.
std::string FormatCaseName(const ::testing::TestParamInfo<FormatCase>& info) {
    return info.param.name;
}

// An unsigned char counts as an integer under %d, so 3 prints as the digit and not as a control
// character. 300 & 0xFF is 44. The minimum is a case of its own because its magnitude does not fit
// a signed 32-bit integer.
INSTANTIATE_TEST_SUITE_P(Integers, Formatting, ::testing::Values(
    FormatCase{"Negative", [] { return Fmt("DI%d", -400); }, "DI-400"},
    FormatCase{"Zero", [] { return Fmt("DI%d", 0); }, "DI0"},
    FormatCase{"Positive", [] { return Fmt("AF%d", 1000); }, "AF1000"},
    FormatCase{"Min", [] { return Fmt("DI%d", kMin); }, "DI-2147483648"},
    FormatCase{"Max", [] { return Fmt("DI%d", kMax); }, "DI2147483647"},
    FormatCase{"ByteSmall", [] { return Fmt("AS%d", static_cast<unsigned char>(3)); }, "AS3"},
    FormatCase{"Byte44", [] { return Fmt("AS%d", static_cast<unsigned char>(44)); }, "AS44"},
    FormatCase{"Byte300", [] { return Fmt("AS%d", static_cast<unsigned char>(300 & 0xFF)); },
               "AS44"},
    FormatCase{"ByteTop", [] { return Fmt("AS%d", static_cast<unsigned char>(255)); }, "AS255"},
    FormatCase{"ChannelAndValue", [] { return Fmt("IT%d", 2); }, "IT2"},
    FormatCase{"TwoIntegers", [] { return Fmt("XY%d,%d", 7, -8); }, "XY7,-8"}),
    FormatCaseName);

// %c puts the byte out unchanged, even a NUL, which must not end the text. The expected view
// therefore gives its length of 3, and its literal is split so that the 1 does not join the octal
// escape.
INSTANTIATE_TEST_SUITE_P(Characters, Formatting, ::testing::Values(
    FormatCase{"ByteAndChar",
               [] { return Fmt("SD%d%c", static_cast<unsigned char>(1), 'L'); }, "SD1L"},
    FormatCase{"High", [] { return Fmt("RL%c", '\xB0'); }, "RL\xB0"},
    FormatCase{"Top", [] { return Fmt("RL%c", '\xFF'); }, "RL\xFF"},
    FormatCase{"Nul", [] { return Fmt("R%c1", '\0'); }, std::string_view("R\0" "1", 3)}),
    FormatCaseName);

INSTANTIATE_TEST_SUITE_P(Reals, Formatting, ::testing::Values(
    FormatCase{"RoundsUp", [] { return Fmt("VE%.3f", 1.23456); }, "VE1.235"},
    FormatCase{"Whole", [] { return Fmt("VE%.3f", 2.0); }, "VE2.000"},
    FormatCase{"Negative", [] { return Fmt("VE%.3f", -0.5); }, "VE-0.500"},
    FormatCase{"Negative2", [] { return Fmt("AV%.3f", -1.25); }, "AV-1.250"},
    FormatCase{"Tiny", [] { return Fmt("AC%.3f", 0.0004); }, "AC0.000"},
    FormatCase{"TinyNegative", [] { return Fmt("AC%.3f", -0.0004); }, "AC-0.000"},
    FormatCase{"Far", [] { return Fmt("AC%.3f", 1e-10); }, "AC0.000"},
    FormatCase{"Large", [] { return Fmt("AC%.3f", 1e20); }, "AC100000000000000000000.000"},
    FormatCase{"Larger", [] { return Fmt("AC%.3f", 1e22); }, "AC10000000000000000000000.000"},
    FormatCase{"NotExact", [] { return Fmt("AC%.3f", 1e23); }, "AC99999999999999991611392.000"},
    FormatCase{"Wait", [] { return Fmt("WT%.2f", 1.237); }, "WT1.24"},
    FormatCase{"IntAndReal", [] { return Fmt("HV%d%.3f", -1, 2.5); }, "HV-12.500"},
    FormatCase{"BelowHalf", [] { return Fmt("%.3f", 1.0005); }, "1.000"},  // 1.000499999...
    FormatCase{"TieToEven0", [] { return Fmt("%.0f", 2.5); }, "2"},
    FormatCase{"TieToEven1", [] { return Fmt("%.0f", 3.5); }, "4"},
    FormatCase{"TieToEven2", [] { return Fmt("%.2f", 0.125); }, "0.12"},
    FormatCase{"TieToEven3", [] { return Fmt("%.2f", 0.375); }, "0.38"},
    FormatCase{"ZeroDecimals", [] { return Fmt("%.0f", 1234.4); }, "1234"},
    FormatCase{"NineDecimals", [] { return Fmt("%.9f", 0.1); }, "0.100000000"},
    FormatCase{"OneDecimal", [] { return Fmt("%.1f", 0.05); }, "0.1"},
    FormatCase{"NegativeZero", [] { return Fmt("%.3f", -0.0); }, "-0.000"}),
    FormatCaseName);

// A doubled percent sign is consumed as a pair. "A%%%d%%" with 5 therefore splits into A, %, 5 and
// %, and the d in "%%d" is plain text because the sign before it is already used up.
INSTANTIATE_TEST_SUITE_P(Text, Formatting, ::testing::Values(
    FormatCase{"Plain", [] { return Fmt("AC"); }, "AC"},
    FormatCase{"Empty", [] { return Fmt(""); }, ""},
    FormatCase{"Percent", [] { return Fmt("%%"); }, "%"},
    FormatCase{"PercentBeforeDirective", [] { return Fmt("A%%%d%%", 5); }, "A%5%"},
    FormatCase{"PercentDLiteral", [] { return Fmt("%%d"); }, "%d"}),
    FormatCaseName);

TEST(FormattingOracle, FixedAgreesWithPrintfForAllPrecisions) {
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> scale(-12, 22);
    // Dividing by 1024 gives up to ten binary places, and a fraction of d + 1 binary places is a
    // tie at d decimals: 1/2 at none, 1/8 at two, 1/1024 = 0.0009765625 at nine. So each precision
    // in the loop can meet ties.
    std::uniform_int_distribution<int> ties(-4000, 4000);
    // The longest text is -DBL_MAX with nine decimals: a sign, 309 digits, the point and nine more
    // digits, 320 characters in all.
    char expected[400];
    for (int decimals = 0; decimals <= 9; ++decimals) {
        const std::string pattern = "%." + std::to_string(decimals) + "f";
        for (int round = 0; round < 3000; ++round) {
            // Random magnitudes, and multiples of 1/1024 that put exact ties in front of the
            // rounding.
            const double value = round % 2 == 0 ? std::ldexp(ties(rng), -10)
                                                : mantissa(rng) * std::pow(10.0, scale(rng));
            std::snprintf(expected, sizeof expected, pattern.c_str(), value);
            ASSERT_EQ(quorv::text::Format(pattern, {value}), expected)
                << pattern << " of " << value;
        }
    }
    // The two ends of the magnitude range: the longest output, and a value so small that only
    // zeros are left of it.
    std::snprintf(expected, sizeof expected, "%.9f", -DBL_MAX);
    EXPECT_EQ(quorv::text::Format("%.9f", {-DBL_MAX}), expected);
    std::snprintf(expected, sizeof expected, "%.3f", std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(Fmt("%.3f", std::numeric_limits<double>::denorm_min()), expected);
}

// Reals below 1e14 with up to three decimals (every real a command carries) take a shorter way
// than the others: every binary exponent it handles, exact ties and their neighbours, and both
// sides of 1e14.
TEST(FormattingOracle, ShortRealsAgreeWithPrintfForEveryExponent) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::uint64_t> mantissa(0, (std::uint64_t{1} << 53) - 1);
    // With a 53-bit mantissa this runs from subnormals up to nearly 2^99, far beyond 1e14, so both
    // ways of formatting are exercised.
    std::uniform_int_distribution<int> exponent(-1100, 46);
    // Chosen by hand: the border at 1e14 from both sides, values close to a tie in the third
    // decimal, and carries that lengthen the number, such as 9.9995 giving 10.00 with two
    // decimals.
    std::vector<double> values = {1e14, std::nextafter(1e14, 0.0), -std::nextafter(1e14, 0.0),
                                  99999999999999.9995, 0.0005, 0.0015, 0.9995, 9.9995,
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::min()};
    for (int i = 0; i < 40000; ++i) {
        // The remainder keeps the sign of the exponent and so lies in -63 to 46; less 60 that is
        // -123 to -14. These values stay below 2^39 and thus below 1e14.
        double v = std::ldexp(static_cast<double>(mantissa(rng)), exponent(rng) % 64 - 60);
        // Every third value is replaced by one from the whole exponent range.
        if (i % 3 == 0) v = std::ldexp(static_cast<double>(mantissa(rng)), exponent(rng));
        // This comes last and wins when i is a multiple of both 3 and 5. A small integer over 2^0
        // to 2^11 has few binary places, so exact ties are common: 1/16 = 0.0625 is one at three
        // decimals.
        if (i % 5 == 0) v = std::ldexp(static_cast<double>(mantissa(rng) % 100000), -(i % 12));
        values.push_back(v);
        // One step below and one step above v turn a tie into a clear case, so an error of a
        // single unit in the last place shows up as a wrong digit.
        values.push_back(std::nextafter(v, 0.0));
        values.push_back(std::nextafter(v, 1e300));
    }
    char expected[400];
    for (int decimals = 0; decimals <= 3; ++decimals) {
        const std::string pattern = "%." + std::to_string(decimals) + "f";
        for (const double magnitude : values) {
            for (const double value : {magnitude, -magnitude}) {
                std::snprintf(expected, sizeof expected, pattern.c_str(), value);
                ASSERT_EQ(quorv::text::Format(pattern, {value}), expected)
                    << pattern << " of " << std::hexfloat << value;
            }
        }
    }
}

// Misuse of the pattern is a programming error: it aborts in debug builds, and release builds
// still produce a well-formed text.
TEST(FormattingMisuse, FailsLoudlyInDebugAndStaysHarmlessInRelease) {
    // In debug builds the macro runs the statement in a child process, which must die with a
    // message on stderr that matches the second argument. With NDEBUG defined it merely runs the
    // statement, so these lines then check that the call returns.
    EXPECT_DEBUG_DEATH(Fmt("VE%.3f", 2), "double");
    EXPECT_DEBUG_DEATH(Fmt("DI%d", 2.5), "integer");
    EXPECT_DEBUG_DEATH(Fmt("DI%d", 'x'), "integer");
    EXPECT_DEBUG_DEATH(Fmt("RL%c", 65), "char");
    EXPECT_DEBUG_DEATH(Fmt("DI%d"), "fewer");
    EXPECT_DEBUG_DEATH(Fmt("DI%d", 1, 2), "more");
    EXPECT_DEBUG_DEATH(Fmt("DI", 1), "more");
    EXPECT_DEBUG_DEATH(Fmt("AC%s", 1), "unsupported");
    EXPECT_DEBUG_DEATH(Fmt("AC%f", 1.0), "unsupported");
    EXPECT_DEBUG_DEATH(Fmt("AC%.10f", 1.0), "unsupported");
    EXPECT_DEBUG_DEATH(Fmt("AC%"), "unsupported");
#ifdef NDEBUG
    // These calls would abort the test itself in a debug build, hence the NDEBUG guard. An
    // argument of the wrong kind is converted to what the directive asks for: the integer 2 prints
    // as a real, and 2.5 is cut to 2.
    EXPECT_EQ(Fmt("VE%.3f", 2), "VE2.000");
    EXPECT_EQ(Fmt("DI%d", 2.5), "DI2");
    // A real beyond the integer range is clamped; a plain cast of -1e30 to an integer would be
    // undefined behaviour.
    EXPECT_EQ(Fmt("DI%d", -1e30), "DI-2147483648");
    EXPECT_EQ(Fmt("RL%c", 65), "RLA");
    // A directive without an argument prints nothing, a surplus argument is dropped, and an
    // unsupported directive is copied as it stands.
    EXPECT_EQ(Fmt("DI%d"), "DI");
    EXPECT_EQ(Fmt("DI%d", 1, 2), "DI1");
    EXPECT_EQ(Fmt("AC%s", 1), "AC%s");
    EXPECT_EQ(Fmt("AC%"), "AC%");
#endif
}

}  // namespace
