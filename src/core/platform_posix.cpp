/*
 * Gives the POSIX side its error texts and a wait on one descriptor that is bounded by a deadline;
 * showing an internal failure does nothing here.
 */
#include "core/platform.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <system_error>

#include "core/device.h"

namespace quorv {

void ShowInternalFailure(const char*) noexcept {
    // A shared library has no user interface here; the failure is recorded as 115.
}

std::string SystemErrorText(std::uint32_t error) {
    return std::system_category().message(static_cast<int>(error));
}

short PollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    pollfd pfd{fd, events, 0};
    for (;;) {
        // Taken afresh on each pass, so signals that interrupt the wait cannot stretch it past the
        // deadline.
        const auto left = deadline - steady_clock::now();
        // ppoll() fails with EINVAL on a negative time-out, so a past deadline becomes 0.
        const auto ns = left.count() > 0 ? duration_cast<nanoseconds>(left).count() : 0;
        // 1.5 s left gives 1 s and 500000000 ns; the nanosecond part must stay below one second.
        const timespec timeout{static_cast<time_t>(ns / 1000000000),
                               static_cast<long>(ns % 1000000000)};
        const int ready = ::ppoll(&pfd, 1, &timeout, nullptr);
        if (ready > 0) return pfd.revents;
        if (ready == 0) return 0;
        if (errno != EINTR) throw CSerialException(static_cast<std::uint32_t>(errno));
    }
}

}  // namespace quorv
