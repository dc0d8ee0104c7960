// The low-latency flag through TIOCGSERIAL/TIOCSSERIAL.
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>

#include "serial/low_latency.h"

namespace quorv {

namespace {

int IoctlGet(int fd, serial_struct* info) { return ::ioctl(fd, TIOCGSERIAL, info); }
int IoctlSet(int fd, const serial_struct* info) { return ::ioctl(fd, TIOCSSERIAL, info); }

constexpr TtyDriverCalls kIoctlCalls{IoctlGet, IoctlSet};
// Null selects kIoctlCalls. Only the pointer is kept, so an installed table must outlive every
// request that may still use it.
std::atomic<const TtyDriverCalls*> installedCalls{nullptr};

}  // namespace

void InstallTtyDriverCalls(const TtyDriverCalls* calls) noexcept {
    installedCalls.store(calls, std::memory_order_release);
}

void RequestLowLatency(int fd) noexcept {
    const TtyDriverCalls* calls = installedCalls.load(std::memory_order_acquire);
    if (calls == nullptr) calls = &kIoctlCalls;
    const int savedErrno = errno;
    serial_struct info{};
    // The driver's record is read first because the set request passes a whole record back: the
    // other fields keep their values. A failed read or a flag already set skips the write.
    if (calls->getSerial(fd, &info) == 0 && (info.flags & ASYNC_LOW_LATENCY) == 0) {
        info.flags |= ASYNC_LOW_LATENCY;
        (void)calls->setSerial(fd, &info);  // a refusal leaves the device as it was
    }
    errno = savedErrno;
}

}  // namespace quorv
