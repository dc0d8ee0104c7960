// The echo filter of the transaction: drops the frame that an echoing line hands back.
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
