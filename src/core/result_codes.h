// Result codes, their fixed messages, the library-wide last-error record and the per-thread
// record beside it.
#pragma once

#include <string>
#include <string_view>

namespace quorv {

// Every result code by its name in quorv/results.def (kNoResponse = 102, ...).
enum ResultCode : int {
#define QUORV_RESULT(code, name, constant, cls, message) k##name = code,
#include "quorv/results.def"
};

// The fixed texts recorded with a code in place of its message (kLockTimeoutMessage, ...).
#define QUORV_RESULT_TEXT(name, code, cls, message) \
    inline constexpr const char* k##name##Message = message;
#include "quorv/results.def"

// The fixed message of a code (its row's message in quorv/results.def); nullptr for a code
// without a row or whose row has no fixed message (113, 114 and 115).
const char* ResultMessage(int code) noexcept;

struct LastError {
    int code = 0;
    std::string command;
    std::string message;
};

// Sets code, command text and the table's message for the code, all three at once.
void RecordError(int code, std::string_view command);
// Sets all three fields to the values passed, at once.
void RecordErrorText(int code, std::string_view command, std::string_view message);
// A consistent copy of the record.
LastError ReadLastError();
// What the outermost export call running (or last run) on this thread recorded: code 0 and
// empty texts when it recorded nothing. Every writer of the library-wide record writes this one
// too.
LastError ReadThreadError();

}  // namespace quorv
