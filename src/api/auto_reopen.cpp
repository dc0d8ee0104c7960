// Reopening a port's device after a drop: the switch. The reopening itself is serial/reopen's,
// run by the transactions.
#include "QuorvLib.h"
#include "core/guard.h"
#include "core/library_object.h"

using namespace quorv;

extern "C" {

QUORV_API int QUORV_CALL SetAutoReopen(int port, int on) {
    return Guard([&] {
        const SlotPtr slot = SlotOrRecord(port);
        if (!slot) return 0;
        slot->reopen.on.store(on != 0, std::memory_order_release);
        return 1;
    });
}

}  // extern "C"
