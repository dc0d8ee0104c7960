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

// A row's message as ResultMessage hands it out: "" stands for none.
constexpr const char* Fixed(const char* message) {
    return message[0] != '\0' ? message : nullptr;
}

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
#define QUORV_RESULT(number, name, constant, cls, message) \
    case number: return Fixed(message);
#include "quorv/results.def"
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
