// Node numbers to address characters, through each port's node-ID mapping.
#pragma once

#include <string_view>

namespace quorv {

struct PortSlot;

// True for node numbers (low 8 bits) 1..32: their frames carry an address position.
bool IsAddressedNode(int node) noexcept;

// The node's address character on the slot's mapping, or 0 when it has none. The caller holds
// the slot's mutex.
char NodeAddressCharLocked(const PortSlot& slot, int node) noexcept;

// True when c is one of the 32 address characters.
bool IsAddressCharacter(char c) noexcept;

}  // namespace quorv
