// The node-ID mapping exports: read, replace, edit and reset a port's table of address
// characters.
#include <mutex>
#include <string>
#include <string_view>

#include "QuorvLib.h"
#include "core/guard.h"
#include "core/host_memory.h"
#include "core/library_object.h"
#include "core/result_codes.h"
#include "engine/node_addressing.h"

namespace quorv {

namespace {

// Puts the offending value in brackets after the prefix: "Invalid Node ID: " with "44" gives
// "Invalid Node ID: [44]."
std::string Bracketed(std::string_view prefix, std::string_view value) {
    std::string message(prefix);
    message += '[';
    message += value;
    message += "].";
    return message;
}

// The parentheses matter: with braces, 1 and c would be taken as two characters of the string.
std::string CharText(char c) { return std::string(1, c); }

}  // namespace

}  // namespace quorv

using namespace quorv;

extern "C" {

// A port without a slot still gets a block, holding empty text, and the result 1; only a null
// mapping returns 0 here.
QUORV_API int QUORV_CALL GetAllNodeIDMapping(int port, char** mapping) {
    return Guard([&] {
        if (mapping == nullptr) return 0;  // nothing to hand the copy to; nothing recorded
        std::string copy;
        if (const SlotPtr slot = SlotOrRecord(port)) {
            // The lock covers just the copy, so the host block is allocated after it is released.
            std::lock_guard guard(slot->mutex);
            copy = slot->mapping;
        }
        *mapping = AllocateHostText(copy);
        return 1;
    });
}

// Replaces the whole table or nothing: each check runs before the assignment, so a refused text
// leaves the old table in place.
QUORV_API int QUORV_CALL SetAllNodeIDMapping(int port, const char* mapping) {
    return Guard([&] {
        const SlotPtr slot = SlotOrRecord(port);
        if (!slot) return 0;
        // Null becomes an empty view and so fails the length check below.
        const std::string_view text = mapping != nullptr ? std::string_view(mapping) : "";
        if (text.empty() || text.size() > 32) {
            RecordErrorText(kInvalidNodeMapping, {}, "Node ID length must be between 1 to 32.");
            return 0;
        }
        for (char c : text) {
            if (!IsAddressCharacter(c)) {
                RecordErrorText(kInvalidNodeMapping, {},
                                Bracketed("Invalid Node ID Mapping: ", CharText(c)));
                return 0;
            }
        }
        // Looks for each character in the rest of the text and reports the first one that recurs:
        // "ABBA" names A, not B.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text.find(text[i], i + 1) != std::string_view::npos) {
                RecordErrorText(kInvalidNodeMapping, {},
                                Bracketed("Duplicate Node ID: ", CharText(text[i])));
                return 0;
            }
        }
        std::lock_guard guard(slot->mutex);
        slot->mapping.assign(text);
        return 1;
    });
}

QUORV_API int QUORV_CALL ResetNodeIDMapping(int port) {
    return Guard([&] {
        const SlotPtr slot = SlotOrRecord(port);
        if (!slot) return 0;
        std::lock_guard guard(slot->mutex);
        // The length is replaced too, so a table cut short by SetAllNodeIDMapping gets back the
        // default's number of entries.
        slot->mapping.assign(App().DefaultMapping());
        return 1;
    });
}

QUORV_API int QUORV_CALL GetOneNodeIDMapping(int port, int node, char* address) {
    return Guard([&] {
        if (address == nullptr) return 0;  // nothing recorded
        const SlotPtr slot = SlotOrRecord(port);
        char c = 0;
        if (slot) {
            std::lock_guard guard(slot->mutex);
            c = NodeAddressCharLocked(*slot, node);
        }
        *address = c;
        if (!slot) return 0;
        if (c == 0) {
            RecordErrorText(kInvalidNodeId, {},
                            Bracketed("Invalid Node ID: ", std::to_string(node & 0xFF)));
            return 0;
        }
        return 1;
    });
}

QUORV_API int QUORV_CALL SetOneNodeIDMapping(int port, int node, char address) {
    return Guard([&] {
        const SlotPtr slot = SlotOrRecord(port);
        if (!slot) return 0;
        if (!IsAddressCharacter(address)) {
            RecordErrorText(kInvalidNodeMapping, {},
                            Bracketed("Invalid Node ID Mapping: ", CharText(address)));
            return 0;
        }
        // Just the low byte counts: 257 addresses node 1, and -1 becomes 255, which the range
        // check refuses.
        const int k = node & 0xFF;
        std::lock_guard guard(slot->mutex);
        // Checked under the lock because another call may change the table's length. An entry can
        // be replaced but not added: with 10 characters, node 11 is refused.
        if (k < 1 || k > 32 || static_cast<std::size_t>(k) > slot->mapping.size()) {
            RecordErrorText(kInvalidNodeId, {},
                            Bracketed("Invalid Node ID Mapping: ", std::to_string(k)));
            return 0;
        }
        // Nodes count from 1 and the string from 0, so node 1 is at index 0.
        slot->mapping[static_cast<std::size_t>(k - 1)] = address;
        return 1;
    });
}

}  // extern "C"
