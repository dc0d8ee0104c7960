// The one wrapper around every export body: nothing raised leaves the library.
#pragma once

#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorv {

// Marks one export call on the calling thread. The outermost scope on a thread (an export called
// by the host, not one called by a composite or from a data-event callback inside it) clears
// the thread's error record when it starts, so that record always tells what the host's last
// export call on this thread recorded.
class ExportScope {
public:
    ExportScope() noexcept;
    ~ExportScope();
    ExportScope(const ExportScope&) = delete;
    ExportScope& operator=(const ExportScope&) = delete;
};

// Records 115 "Unknown exception." for a failure that escaped the library's own handling.
void RecordEscapedFailure(std::string_view command) noexcept;

// Runs body; anything raised becomes a recorded failure and the fallback result.
template <class Body>
auto Guard(Body&& body, std::string_view command = {}) noexcept {
    using Result = decltype(body());
    const ExportScope scope;
    try {
        return body();
    } catch (...) {
        RecordEscapedFailure(command);
        if constexpr (!std::is_void_v<Result>) return Result{};
    }
}

// Runs body; anything raised gives the fallback result and records nothing.
template <class Body>
auto QuietBody(Body&& body) noexcept {
    using Result = decltype(body());
    try {
        return body();
    } catch (...) {
        if constexpr (!std::is_void_v<Result>) return Result{};
    }
}

// As Guard, for the exports that record nothing of what goes wrong inside them (Close, whose one
// record is the time-out of a Close from a callback, and the diagnostics): anything raised gives
// the fallback result and leaves the last-error record alone. They are export calls all the
// same, so they clear the thread's error record when they start.
template <class Body>
auto QuietGuard(Body&& body) noexcept {
    const ExportScope scope;
    return QuietBody(std::forward<Body>(body));
}

}  // namespace quorv
