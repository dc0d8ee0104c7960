/*
 * Expands the library's bit table into one constant array and serves it whole, as one register's
 * slice or by name; the spans view static data, so they stay valid.
 */
#include "status_bits.h"

#include <stdexcept>
#include <string>

namespace quorvctl {
namespace {

// Rows in the order of the table: the status bits, then the alarm bits, then channel 1.
constexpr StatusBit kBits[] = {
#define QUORV_STATUS_BIT(name, bit) {StatusRegister::Status, bit, #name},
#define QUORV_ALARM_BIT(name, bit) {StatusRegister::Alarm, bit, #name},
#define QUORV_ALARM1_BIT(name, bit) {StatusRegister::Channel1Alarm, bit, #name},
#include "quorv/status.def"
};

}  // namespace

std::span<const StatusBit> StatusBits() { return kBits; }

std::span<const StatusBit> BitsOf(StatusRegister reg) {
    std::size_t first = 0;
    while (first < std::size(kBits) && kBits[first].reg != reg) ++first;
    // A register's rows must stand together, since the slice ends at the first row of another; a
    // register without rows gives an empty span.
    std::size_t last = first;
    while (last < std::size(kBits) && kBits[last].reg == reg) ++last;
    return std::span<const StatusBit>(kBits).subspan(first, last - first);
}

int BitNumber(std::string_view name) {
    for (const StatusBit& b : kBits) {
        if (b.name == name) return b.bit;
    }
    throw std::logic_error("no status bit " + std::string(name));
}

// bit must be 0 to 31, as a longer shift of a 32-bit value is undefined.
bool IsSet(std::uint32_t code, int bit) { return ((code >> bit) & 1u) != 0; }

}  // namespace quorvctl
