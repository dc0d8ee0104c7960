// The mechanisms of the motion, program, I/O, status and action exports.
#include "engine/readers.h"
#include "engine/transaction.h"
#include "families/motion_mechanisms.h"

namespace quorv::exports {

namespace {

// "MN" followed by the letter when the expansion flag is non-zero.
std::string ExpandedMnemonic(std::string_view mnemonic, char letter, int expansion) {
    std::string text(mnemonic);
    // The letter sits between the mnemonic and the number that the callers format after it: with
    // number 5, OutputCommand ends in "Y5" when the flag is set and in "5" when it is zero.
    if (expansion != 0) text += letter;
    return text;
}

// The code of the query, tested against the mask; a failed query counts as a clear bit.
int IsCodeBitSet(int port, int node, std::string_view command, std::string_view replyKey,
                 std::uint32_t mask) {
    std::int32_t code = 0;
    // The result 0 covers both a failed query and a clear bit, so callers cannot tell the two
    // apart from it.
    if (QueryIntValue(port, node, command, replyKey, &code, 16) == 0) return 0;
    // Every bit of the mask must be set: code 4 against mask 6 leaves 4, which is not 6, and gives
    // 0. A zero mask gives 1 after any successful query. The cast keeps the comparison unsigned
    // when bit 31 is in use.
    return (static_cast<std::uint32_t>(code) & mask) == mask ? 1 : 0;
}

}  // namespace

// Conditioned and output commands --------------------------------------------------------------

int Conditioned(int port, int node, std::string_view mnemonic, char letter, std::uint8_t number,
                char condition, int expansion) {
    return WriteText(port, node, ExpandedMnemonic(mnemonic, letter, expansion), "%d%c", number,
                     condition);
}

int ConditionedPointers(int port, int node, std::string_view mnemonic, char letter,
                        const std::uint8_t* number, const char* condition, int expansion) {
    if (number == nullptr || condition == nullptr) {
        return WriteCommand(port, node, mnemonic, ClosedPort::RecordsEmptyText);
    }
    return Conditioned(port, node, mnemonic, letter, *number, *condition, expansion);
}

int OutputCommand(int port, int node, std::string_view mnemonic, std::uint8_t number,
                  int expansion) {
    return WriteText(port, node, ExpandedMnemonic(mnemonic, 'Y', expansion), "%d", number);
}

int OptionalNumberCommand(int port, int node, std::string_view mnemonic, const int* value) {
    // Null and zero differ: a pointer to 0 sends the mnemonic followed by "0", a null pointer
    // sends the mnemonic alone.
    if (value == nullptr) return WriteCommand(port, node, mnemonic, ClosedPort::RecordsEmptyText);
    return WriteText(port, node, mnemonic, "%d", *value);
}

std::string_view RegisterLoadMnemonic(int selector) noexcept {
    // Both results view string literals, so the view stays valid after the return.
    return selector != 0 ? "RL" : "RX";
}

int ReadRegisterLoadValue(int port, int node, char reg, std::int32_t* value, int selector) {
    // The register is part of the command and of the key, so both are built from one text: 'a'
    // with selector 0 asks "RXa" and expects "RXa=".
    const std::string query = CommandText(RegisterLoadMnemonic(selector), "%c", reg);
    return QueryIntValue(port, node, query, ReplyKey(query), value, 10);
}

// Status and alarm bits ------------------------------------------------------------------------

int IsStatusBitSet(int port, int node, std::uint32_t mask) {
    return IsCodeBitSet(port, node, "SC", "SC=", mask);
}

int IsAlarmBitSet(int port, int node, std::uint32_t mask) {
    return IsCodeBitSet(port, node, "AL", "AL=", mask);
}

int IsChannel1AlarmBitSet(int port, int node, std::uint32_t mask) {
    // The key is spelled out because it lacks the channel digit; ReplyKey on this command would
    // give "AL1=".
    return IsCodeBitSet(port, node, "AL1", "AL=", mask);
}

// Fixed texts ----------------------------------------------------------------------------------

int WriteChoice(int port, int node, int flag, const char* onText, const char* offText) {
    return WriteCommand(port, node, flag != 0 ? onText : offText, ClosedPort::RecordsEmptyText);
}

}  // namespace quorv::exports
