// SetTraceCallback: the host's view of every frame written and every reply collected.
#include "QuorvLib.h"
#include "core/guard.h"
#include "core/trace.h"

using namespace quorv;

extern "C" {

QUORV_API void QUORV_CALL SetTraceCallback(QuorvTraceCallback callback, void* context) {
    QuietGuard([&] { InstallTrace(callback, context); });
}

}  // extern "C"
