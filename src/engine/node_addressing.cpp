/*
 * Judges a node by its low 8 bits alone, so 257 counts as node 1.
 */
#include "engine/node_addressing.h"

#include "core/library_object.h"

namespace quorv {

bool IsAddressedNode(int node) noexcept {
    const int k = node & 0xFF;
    return k >= 1 && k <= 32;
}

char NodeAddressCharLocked(const PortSlot& slot, int node) noexcept {
    const int k = node & 0xFF;
    // Node 5 reads mapping[4]; a mapping of only four characters gives 0 there.
    if (k < 1 || k > 32 || static_cast<std::size_t>(k) > slot.mapping.size()) return 0;
    return slot.mapping[static_cast<std::size_t>(k - 1)];
}

bool IsAddressCharacter(char c) noexcept {
    return c != '\0' && kDefaultNodeIdMapping.find(c) != std::string_view::npos;
}

}  // namespace quorv
