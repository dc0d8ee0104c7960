// Fuzz target: the number conversions of the wire, both ways.
//
// Arbitrary text goes through every reading conversion (integers in each base, unsigned
// hexadecimal, reals); the numbers it yields are printed as command texts print them and read
// back, which must give the same number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/conversions.h"

namespace {

void Require(bool promise) {
    if (!promise) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorv::text;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (const int base : {0, 2, 10, 16}) {
        const std::int32_t n = ToInt32(text, base);
        Require(ToInt32(Fmt("%d", n), 10) == n);
    }
    const std::uint32_t hex = ToUInt32Hex(text);
    (void)SignCorrect16(static_cast<std::int32_t>(hex & 0xFFFFu));

    const double real = ToReal(text);
    Require(!std::isnan(real));
    if (std::isfinite(real) && std::fabs(real) < 1e15) {
        // "%.3f" and back: the value rounded to three decimals, within the last digit.
        const double back = ToReal(Fmt("%.3f", real));
        Require(std::fabs(back - real) <= 0.0005 + std::fabs(real) * 1e-15);
    }

    // Eight raw bytes as a double, printed with each precision and read back.
    if (size >= 8) {
        double raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        if (std::isfinite(raw) && std::fabs(raw) < 1e15) {
            for (int digits = 0; digits <= 9; ++digits) {
                const std::string pattern = "%." + std::to_string(digits) + "f";
                const std::string printed = Fmt(pattern, raw);
                Require(printed.find(',') == std::string::npos);
                const double back = ToReal(printed);
                const double step = 0.5 * std::pow(10.0, -digits);
                Require(std::fabs(back - raw) <= step + std::fabs(raw) * 1e-15);
            }
        }
    }
    return 0;
}
