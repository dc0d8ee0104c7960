// The traffic trace: one host callback that sees every frame written and every reply collected,
// on every port.
#pragma once

#include <string_view>

#include "QuorvLib.h"

namespace quorv {

inline constexpr int kTraceWritten = 0;
inline constexpr int kTraceReceived = 1;

// True while a trace callback is installed (lets callers skip copying bytes for nobody).
bool TraceInstalled() noexcept;
// Replaces the trace callback and its context (nullptr uninstalls; the context goes with it).
void InstallTrace(QuorvTraceCallback callback, void* context);
// Calls the trace callback, if one is installed, on the calling thread.
void Trace(int port, int direction, std::string_view bytes) noexcept;

}  // namespace quorv
