#include "core/result_codes.h"

#include <string>
#include <utility>

#include "core/guard.h"
#include "core/library_object.h"
#include "core/per_thread.h"

namespace quorv {

namespace {

// The calling thread's record (core/per_thread.h: not a thread_local, which has a destructor)
// and how deep the thread is in export calls.
LastError& ThreadRecord() {
    static PerThread<LastError> records;
    return records.Get();
}
thread_local int t_exportDepth = 0;
thread_local RecordHold* t_hold = nullptr;  // the newest hold of the thread

// A row's message as ResultMessage hands it out: "" stands for none.
constexpr const char* Fixed(const char* message) {
    return message[0] != '\0' ? message : nullptr;
}

}  // namespace

ExportScope::ExportScope() noexcept {
    if (t_exportDepth++ == 0) {
        try {
            LastError& record = ThreadRecord();
            record.code = 0;
            record.command.clear();
            record.message.clear();
        } catch (...) {
            // No record could be made for this thread: there is nothing to clear.
        }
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

RecordHold::RecordHold() noexcept : previous_(t_hold), depth_(t_exportDepth) { t_hold = this; }

RecordHold::~RecordHold() {
    if (ended_) return;
    try {
        Commit();
    } catch (...) {
        End();  // out of memory: the kept record is lost, the thread's holds stay in order
    }
}

void RecordHold::End() noexcept {
    if (!ended_) {
        ended_ = true;
        t_hold = previous_;
    }
}

void RecordHold::Commit() {
    End();
    if (kept_.code != 0 || !kept_.command.empty() || !kept_.message.empty()) {
        RecordErrorText(kept_.code, kept_.command, kept_.message);
    }
}

void RecordHold::Drop() noexcept { End(); }

bool RecordHold::Keep(int code, std::string_view command, std::string_view message) {
    RecordHold* hold = t_hold;
    if (hold == nullptr || hold->depth_ != t_exportDepth) return false;
    hold->kept_.code = code;
    hold->kept_.command.assign(command);
    hold->kept_.message.assign(message);
    return true;
}

void RecordErrorText(int code, std::string_view command, std::string_view message) {
    if (RecordHold::Keep(code, command, message)) return;
    LastError mine{code, std::string(command), std::string(message)};
    App().SetLastError(code, command, message);
    ThreadRecord() = std::move(mine);
}

void RecordError(int code, std::string_view command) {
    const char* message = ResultMessage(code);
    RecordErrorText(code, command, message != nullptr ? message : "");
}

LastError ReadLastError() { return App().GetLastError(); }

LastError ReadThreadError() { return ThreadRecord(); }

void RecordEscapedFailure(std::string_view command) noexcept {
    try {
        RecordErrorText(kUnknownException, command, kUnknownExceptionMessage);
    } catch (...) {
        // Nothing more can be done without memory.
    }
}

}  // namespace quorv
