// Typed query readers: one query transaction, then the value text after the reply key decoded
// into the reader's type. A reply that carries the key but no value is the readers' own failure
// (102); every other failure has been recorded by the query front end or the transaction.
//
// What a failed read leaves in the caller's output is part of each reader's contract: the
// number, hexadecimal, real and scaled readers leave it untouched, the byte and int readers
// (and their hexadecimal forms) store 0.
//
// A null output is refused before anything else: the reader returns 0, sends nothing and records
// nothing (so the last-error record still shows the previous failure).
#include "engine/readers.h"

#include <string>

#include "engine/conversions.h"
#include "core/result_codes.h"
#include "engine/transaction.h"

namespace quorv {
namespace {

// Runs the query and hands back the value text; false when the query failed or the value text
// is empty (then 102 is recorded with the command text).
bool QueryValueText(int port, int node, std::string_view command, std::string_view replyKey,
                    std::string& text) {
    if (QueryCommand(port, node, command, replyKey, text) == 0) return false;
    if (text.empty()) {
        RecordError(kNoResponse, command);
        return false;
    }
    return true;
}

}  // namespace

int QueryNumberValue(int port, int node, std::string_view command, std::string_view replyKey,
                     std::int32_t* value, int base) {
    if (value == nullptr) return 0;
    std::string text;
    if (!QueryValueText(port, node, command, replyKey, text)) return 0;
    *value = text::ToInt32(text, base);
    return 1;
}

int QueryByteValue(int port, int node, std::string_view command, std::string_view replyKey,
                   std::uint8_t* value, int base) {
    if (value == nullptr) return 0;
    std::int32_t work = 0;
    const int result = QueryNumberValue(port, node, command, replyKey, &work, base);
    *value = static_cast<std::uint8_t>(work & 0xFF);
    return result;
}

int QueryIntValue(int port, int node, std::string_view command, std::string_view replyKey,
                  std::int32_t* value, int base) {
    if (value == nullptr) return 0;
    std::int32_t work = 0;
    const int result = QueryNumberValue(port, node, command, replyKey, &work, base);
    *value = work;
    return result;
}

int QueryHexValue(int port, int node, std::string_view command, std::string_view replyKey,
                  std::uint32_t* value) {
    if (value == nullptr) return 0;
    std::string text;
    if (!QueryValueText(port, node, command, replyKey, text)) return 0;
    *value = text::ToUInt32Hex(text);
    return 1;
}

int QueryHexByteValue(int port, int node, std::string_view command, std::string_view replyKey,
                      std::uint8_t* value) {
    if (value == nullptr) return 0;
    std::uint32_t work = 0;
    const int result = QueryHexValue(port, node, command, replyKey, &work);
    *value = static_cast<std::uint8_t>(work & 0xFFU);
    return result;
}

int QueryHexIntValue(int port, int node, std::string_view command, std::string_view replyKey,
                     std::int32_t* value) {
    if (value == nullptr) return 0;
    std::uint32_t work = 0;
    const int result = QueryHexValue(port, node, command, replyKey, &work);
    *value = static_cast<std::int32_t>(work);  // the 32-bit pattern: FFFFFFFF is -1
    return result;
}

int QueryRealValue(int port, int node, std::string_view command, std::string_view replyKey,
                   double* value) {
    if (value == nullptr) return 0;
    std::string text;
    if (!QueryValueText(port, node, command, replyKey, text)) return 0;
    *value = text::ToReal(text);
    return 1;
}

int QueryScaledValue(int port, int node, std::string_view command, std::string_view replyKey,
                     double* value, double scale) {
    if (value == nullptr) return 0;
    std::string text;
    if (!QueryValueText(port, node, command, replyKey, text)) return 0;
    // Four hexadecimal digits of a signed 16-bit reading; FFFF is -1.
    const std::int32_t reading = text::SignCorrect16(text::ToInt32(text, 16));
    *value = static_cast<double>(reading) * scale;
    return 1;
}

}  // namespace quorv
