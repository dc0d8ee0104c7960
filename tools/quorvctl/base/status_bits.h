// The status and alarm bits with their names, from the library's table quorv/status.def.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvctl {

enum class StatusRegister { Status, Alarm, Channel1Alarm };  // "SC", "AL", "AL1"

struct StatusBit {
    StatusRegister reg;
    int bit;
    std::string_view name;  // the export that tests the bit, e.g. "IsMoving"
};

std::span<const StatusBit> StatusBits();

// The rows of one register, in bit order.
std::span<const StatusBit> BitsOf(StatusRegister reg);

// The bit number of a named status export ("IsMoving" -> 4).
int BitNumber(std::string_view name);

bool IsSet(std::uint32_t code, int bit);

}  // namespace quorvctl
