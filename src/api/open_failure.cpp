// GetOpenFailure: why the calling thread's last Open failed.
#include "QuorvLib.h"
#include "core/guard.h"
#include "core/host_memory.h"
#include "serial/open_failure.h"

using namespace quorv;

extern "C" {

// Copies this thread's failure record into new blocks the host must release, skipping a null
// output; without a failure both texts are empty and the result is 0.
QUORV_API int QUORV_CALL GetOpenFailure(char** device, char** reason) {
    return QuietGuard([&] {
        const OpenFailure& record = ThreadOpenFailure();
        if (device != nullptr) *device = AllocateHostText(record.failed ? record.device : "");
        if (reason != nullptr) *reason = AllocateHostText(record.failed ? record.reason : "");
        return record.failed ? 1 : 0;
    });
}

}  // extern "C"
