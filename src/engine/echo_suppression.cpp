// The echo filter of the transaction, and the export that turns it on for a port.
#include <mutex>

#include "QuorvLib.h"
#include "core/guard.h"
#include "core/library_object.h"
#include "engine/echo.h"

namespace quorv {

void EchoFilter::Feed(std::string_view bytes, std::string& out) {
    std::size_t i = 0;
    while (!done_ && i < bytes.size()) {
        if (bytes[i] == frame_[matched_]) {
            ++i;
            if (++matched_ == frame_.size()) done_ = true;  // the whole echo: dropped
        } else {
            out.append(frame_, 0, matched_);  // not the echo after all: nothing is lost
            done_ = true;
        }
    }
    out.append(bytes.substr(i));
}

void EchoFilter::Flush(std::string& out) {
    if (done_) return;
    out.append(frame_, 0, matched_);
    done_ = true;
}

}  // namespace quorv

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

}  // extern "C"
