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
// Holds back what the calling thread's current export records while the hold lives (a failed
// attempt that is sent again must leave no trace), keeping it instead; holds nest, the newest
// holding. Exports called from inside (a callback's) record as usual. Commit records what was
// kept (into the hold around this one, if any), Drop forgets it; a hold ended without either
// commits.
class RecordHold {
public:
    RecordHold() noexcept;
    ~RecordHold();
    RecordHold(const RecordHold&) = delete;
    RecordHold& operator=(const RecordHold&) = delete;

    // The code kept so far: the last recorded, 0 when nothing was.
    int Code() const noexcept { return kept_.code; }
    void Commit();
    void Drop() noexcept;

    // For RecordErrorText: keeps the record when the thread's newest hold is one of its export.
    static bool Keep(int code, std::string_view command, std::string_view message);

private:
    void End() noexcept;

    RecordHold* previous_;
    int depth_;
    bool ended_ = false;
    LastError kept_;
};

// A consistent copy of the record.
LastError ReadLastError();
// What the outermost export call running (or last run) on this thread recorded: code 0 and
// empty texts when it recorded nothing. Every writer of the library-wide record writes this one
// too.
LastError ReadThreadError();

}  // namespace quorv
