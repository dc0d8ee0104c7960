#include "core/result_codes.h"

#include <string>
#include <utility>

#include "core/guard.h"
#include "core/library_object.h"

namespace quorv {

namespace {

// The calling thread's record and how deep it is in export calls.
thread_local LastError t_threadError;
thread_local int t_exportDepth = 0;

}  // namespace

ExportScope::ExportScope() noexcept {
    if (t_exportDepth++ == 0) {
        t_threadError.code = 0;
        t_threadError.command.clear();
        t_threadError.message.clear();
    }
}

ExportScope::~ExportScope() { --t_exportDepth; }

const char* ResultMessage(int code) noexcept {
    switch (code) {
        case 1: return "Command timed out.";
        case 2: return "Parameter is too long.";
        case 3: return "Too few parameters.";
        case 4: return "Too many parameters.";
        case 5: return "Parameter out of range.";
        case 6: return "Command buffer (queue) full.";
        case 7: return "Cannot process command.";
        case 8: return "Program running.";
        case 9: return "Bad password.";
        case 10: return "Comm port error.";
        case 11: return "Bad character.";
        case 12:
            return "I/O point already used by current Command Mode, and cannot be changed "
                   "(Omni I/O drives only).";
        case 13:
            return "I/O point configured for incorrect use (i.e., input vs. output) (Omni I/O "
                   "drives only).";
        case kOpenFailed: return "Fail to open serial port.";
        case kPortNotOpen: return "Port is not open.";
        case kNoResponse: return "Drive did not respond.";
        case kIncorrectResponse: return "Incorrect response.";
        case kChecksumError: return "Check sum error.";
        case kCommandEmpty: return "Command is empty.";
        case kDriveBusy: return "Drive is busy.";
        default: return nullptr;
    }
}

void RecordErrorText(int code, std::string_view command, std::string_view message) {
    LastError mine{code, std::string(command), std::string(message)};
    App().SetLastError(code, command, message);
    t_threadError = std::move(mine);
}

void RecordError(int code, std::string_view command) {
    const char* message = ResultMessage(code);
    RecordErrorText(code, command, message != nullptr ? message : "");
}

LastError ReadLastError() { return App().GetLastError(); }

LastError ReadThreadError() { return t_threadError; }

void RecordEscapedFailure(std::string_view command) noexcept {
    try {
        RecordErrorText(kUnknownException, command, kUnknownExceptionMessage);
    } catch (...) {
        // Nothing more can be done without memory.
    }
}

}  // namespace quorv
