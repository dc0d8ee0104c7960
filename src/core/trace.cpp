// The trace callback and its host context, installed together and read together.
#include "core/trace.h"

#include <atomic>
#include <climits>
#include <mutex>

#include "QuorvLib.h"

namespace quorv {

namespace {

struct Tracer {
    QuorvTraceCallback callback = nullptr;
    void* context = nullptr;
};

std::mutex& TracerMutex() {
    static std::mutex mutex;
    return mutex;
}

Tracer& Installed() {
    static Tracer tracer;
    return tracer;
}

std::atomic<bool> g_traceInstalled{false};

}  // namespace

bool TraceInstalled() noexcept { return g_traceInstalled.load(std::memory_order_acquire); }

void Trace(int port, int direction, std::string_view bytes) noexcept {
    if (!TraceInstalled()) return;
    Tracer tracer;
    {
        std::lock_guard guard(TracerMutex());
        tracer = Installed();
    }
    // The callback runs without the tracer's mutex, so it may install another one.
    if (tracer.callback == nullptr) return;
    const auto length = static_cast<int>(bytes.size() > INT_MAX ? INT_MAX : bytes.size());
    tracer.callback(tracer.context, port & 0xFF, direction, bytes.data(), length);
}

void InstallTrace(QuorvTraceCallback callback, void* context) {
    std::lock_guard guard(TracerMutex());
    Installed() = Tracer{callback, callback != nullptr ? context : nullptr};
    g_traceInstalled.store(callback != nullptr, std::memory_order_release);
}

}  // namespace quorv
