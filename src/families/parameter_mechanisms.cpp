// The mechanisms of the parameter and reading exports: how a mnemonic and a value become a
// command text, and which engine reader decodes the reply.
#include "families/parameter_mechanisms.h"

#include "core/result_codes.h"
#include "engine/readers.h"

// The limit exists twice, as a constant and as a macro; changing only one of them stops the build
// here.
static_assert(quorv::text::kMaxNumberText == QUORV_MAX_NUMBER_TEXT);

namespace quorv::exports {

std::string ReplyKey(std::string_view query) {
    std::string key(query);
    key += '=';
    return key;
}

// Plain parameters ------------------------------------------------------------------------------

int WriteByteParam(int port, int node, std::string_view mnemonic, std::uint8_t value,
                   ClosedPort closed) {
    return WriteCommand(port, node, CommandText(mnemonic, "%d", value), closed);
}

int WriteIntParam(int port, int node, std::string_view mnemonic, std::int32_t value,
                  ClosedPort closed) {
    return WriteCommand(port, node, CommandText(mnemonic, "%d", value), closed);
}

int WriteFlagParam(int port, int node, std::string_view mnemonic, std::int32_t on,
                   ClosedPort closed) {
    // The flag is reduced to one digit before formatting, so 7 and -1 both send 1.
    return WriteCommand(port, node, CommandText(mnemonic, "%d", on != 0 ? 1 : 0), closed);
}

int RealArgumentFits(std::string_view mnemonic, double value, int decimals) {
    // Only the number's text is tested here, before a command exists; the real writes call this
    // first and send nothing when it returns 0.
    if (text::RealTextFits(value, decimals)) return 1;
    // Any decimals other than 2 is recorded with three places, while the test above uses the count
    // as passed; the two agree only for 2 and 3.
    RecordError(kInvalidArgument,
                CommandText(mnemonic, decimals == 2 ? "%.2f" : "%.3f", value));
    return 0;
}

int WriteRealParam(int port, int node, std::string_view mnemonic, double value) {
    // The && skips the write when the value does not fit. It also reduces the result to 0 or 1,
    // whatever non-zero value WriteText returns.
    return RealArgumentFits(mnemonic, value, 3) && WriteText(port, node, mnemonic, "%.3f", value);
}

int ReadByteParam(int port, int node, std::string_view mnemonic, std::uint8_t* value, int base) {
    return QueryByteValue(port, node, mnemonic, ReplyKey(mnemonic), value, base);
}

int ReadIntParam(int port, int node, std::string_view mnemonic, std::int32_t* value, int base) {
    return QueryIntValue(port, node, mnemonic, ReplyKey(mnemonic), value, base);
}

int ReadFlagParam(int port, int node, std::string_view mnemonic, std::int32_t* on, int base) {
    // This test cannot be left to the reader, which is handed the address of work and so never
    // sees the caller's null pointer.
    if (on == nullptr) return 0;
    std::uint8_t work = 0;
    const int result = ReadByteParam(port, node, mnemonic, &work, base);
    *on = work == 1 ? 1 : 0;
    // The reader's result is passed on unchanged: a byte of 2 read successfully leaves *on at 0,
    // as a failure does, and only this result separates the two.
    return result;
}

int ReadRealParam(int port, int node, std::string_view mnemonic, double* value) {
    return QueryRealValue(port, node, mnemonic, ReplyKey(mnemonic), value);
}

// Indexed parameters ----------------------------------------------------------------------------

int ReadIndexedByte(int port, int node, std::string_view mnemonic, int index, std::uint8_t* value,
                    int base) {
    // The index belongs to the key as well as the command, so index 5 asks "MN5" and expects
    // "MN5=".
    const std::string query = CommandText(mnemonic, "%d", index);
    return QueryByteValue(port, node, query, ReplyKey(query), value, base);
}

int ReadIndexedInt(int port, int node, std::string_view mnemonic, int index, std::int32_t* value,
                   int base) {
    const std::string query = CommandText(mnemonic, "%d", index);
    return QueryIntValue(port, node, query, ReplyKey(query), value, base);
}

int ReadIndexedReal(int port, int node, std::string_view mnemonic, int index, double* value) {
    const std::string query = CommandText(mnemonic, "%d", index);
    return QueryRealValue(port, node, query, ReplyKey(query), value);
}

int WriteIndexedByte(int port, int node, std::string_view mnemonic, int index, std::uint8_t value) {
    // Index and value are joined without a separator: index 1 and value 25 follow the mnemonic as
    // "125".
    return WriteText(port, node, mnemonic, "%d%d", index, value);
}

int WriteIndexedInt(int port, int node, std::string_view mnemonic, int index, std::int32_t value) {
    return WriteText(port, node, mnemonic, "%d%d", index, value);
}

int WriteIndexedReal(int port, int node, std::string_view mnemonic, int index, double value) {
    // A refused value is recorded with the mnemonic and its own text only; the index does not
    // appear there.
    return RealArgumentFits(mnemonic, value, 3) &&
           WriteText(port, node, mnemonic, "%d%.3f", index, value);
}

// Omni I/O pairs --------------------------------------------------------------------------------

std::pair<std::uint8_t, std::uint8_t> SplitOmniValue(std::uint8_t b) noexcept {
    unsigned first = b;
    unsigned multiplier = 1;
    // The strict comparison keeps a leading 10 whole. For 105 one pass gives first 10 and
    // multiplier 10; for 110 the value 11 is still too large, so a second pass gives first 1 and
    // multiplier 100.
    while (first > 10) {
        first /= 10;
        multiplier *= 10;
    }
    // The divisions round down, so the product never exceeds b and the subtraction cannot wrap.
    // For 255, 2 * 100 is taken off and 55 remains; first ends in 0..10 and second in 0..99.
    const unsigned second = b - first * multiplier;
    return {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)};
}

int ReadOmniPair(int port, int node, std::string_view mnemonic, std::uint8_t* first,
                 std::uint8_t* second) {
    if (first == nullptr || second == nullptr) return 0;
    std::int32_t work = 0;
    const int result = ReadIntParam(port, node, mnemonic, &work, 10);
    // The cut to 8 bits comes before the split, so a reply of 300 becomes 44 and is split into 4
    // and 4.
    const auto [high, low] = SplitOmniValue(static_cast<std::uint8_t>(work));
    *first = high;
    *second = low;
    return result;
}

int WriteOmniPair(int port, int node, std::string_view mnemonic, std::uint8_t first,
                  std::uint8_t second) {
    // Both bytes are printed as plain decimals without padding: 10 and 5 go out as "105", which
    // SplitOmniValue takes apart into the same pair.
    return WriteText(port, node, mnemonic, "%d%d", first, second);
}

// Immediate readings ----------------------------------------------------------------------------

int ReadScaledChannel(int port, int node, std::string_view mnemonic, std::string_view replyKey,
                      int channel, double* value, double scale) {
    // Only the command carries the channel; the key is used as given, unlike the indexed reads,
    // whose key repeats the index.
    return QueryScaledValue(port, node, CommandText(mnemonic, "%d", channel), replyKey, value,
                            scale);
}

}  // namespace quorv::exports
