// Why an Open failed: the device path that was tried and the system's reason, kept per thread
// beside the last-error record (which keeps only code 100 and its fixed message).
#pragma once

#include <string>
#include <string_view>

#include "core/device.h"

namespace quorv {

struct OpenFailure {
    bool failed = false;  // false: no Open on this thread has failed yet
    std::string device;
    std::string reason;
};

// The calling thread's record of its last failed Open; std::bad_alloc when the thread has none
// and none can be made.
const OpenFailure& ThreadOpenFailure();

// Replaces the calling thread's record of its last failed Open.
void NoteOpenFailure(std::string_view device, std::string_view reason) noexcept;

// The reason of a failure that opening a device raised, opening at baudRate.
std::string OpenFailureReason(const CSerialException& failure, int baudRate);

}  // namespace quorv
