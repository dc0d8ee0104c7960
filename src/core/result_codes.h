// Result codes, their fixed messages, the library-wide last-error record and the per-thread
// record beside it.
#pragma once

#include <string>
#include <string_view>

namespace quorv {

enum ResultCode : int {
    kOpenFailed = 100,
    kPortNotOpen = 101,
    kNoResponse = 102,
    kIncorrectResponse = 103,
    kChecksumError = 104,
    kCommandEmpty = 105,
    kDriveBusy = 112,
    kInvalidNodeId = 113,
    kInvalidNodeMapping = 114,
    kUnknownException = 115,
};

inline constexpr const char* kLockTimeoutMessage = "Waiting for thread process time out.";
inline constexpr const char* kUnknownExceptionMessage = "Unknown exception.";

// The message of a code of the result-code table (1..13, 100..105, 112); nullptr otherwise.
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
