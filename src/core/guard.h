// The one wrapper around every export body: nothing raised leaves the library.
#pragma once

#include <exception>
#include <string_view>
#include <type_traits>

namespace quorv {

// Records 115 "Unknown exception." for a failure that escaped the library's own handling.
void RecordEscapedFailure(std::string_view command) noexcept;

// Runs body; anything raised becomes a recorded failure and the fallback result.
template <class Body>
auto Guard(Body&& body, std::string_view command = {}) noexcept {
    using Result = decltype(body());
    try {
        return body();
    } catch (...) {
        RecordEscapedFailure(command);
        if constexpr (!std::is_void_v<Result>) return Result{};
    }
}

// As Guard, for the exports that never record anything (Close, the diagnostics): anything
// raised gives the fallback result and leaves the last-error record alone.
template <class Body>
auto QuietGuard(Body&& body) noexcept {
    using Result = decltype(body());
    try {
        return body();
    } catch (...) {
        if constexpr (!std::is_void_v<Result>) return Result{};
    }
}

}  // namespace quorv
