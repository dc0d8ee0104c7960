// The options of a line that change how its transactions read replies: echo suppression (the
// line hands every frame back) and strict addressing (replies of other nodes are set aside);
// and line concurrency, the choice between one lock for all lines and one for each.
#include <mutex>

#include "QuorvLib.h"
#include "core/guard.h"
#include "core/library_object.h"

using namespace quorv;

extern "C" {

QUORV_API int QUORV_CALL SetEchoSuppression(int port, int enable) {
    return QuietGuard([&] {
        const SlotPtr slot = App().Slot(port);
        if (!slot) return 0;
        std::lock_guard guard(slot->mutex);
        slot->echoSuppression = enable != 0;
        return 1;
    });
}

QUORV_API int QUORV_CALL SetStrictAddressing(int port, int enable) {
    return Guard([&] {
        const SlotPtr slot = SlotOrRecord(port);
        if (!slot) return 0;
        std::lock_guard guard(slot->mutex);
        slot->strictAddressing = enable != 0;
        return 1;
    });
}

QUORV_API int QUORV_CALL SetLineConcurrency(int enable) {
    return QuietGuard([&] {
        App().lineConcurrency.store(enable != 0, std::memory_order_release);
        return 1;
    });
}

}  // extern "C"
