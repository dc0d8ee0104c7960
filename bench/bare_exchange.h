// What the benchmarks measure the library against: one exchange on a terminal without the
// library, made of the system calls a transaction makes (flush the receive side, write the
// frame, poll and read until the reply's frame has ended), and the clocks they are timed with.
#pragma once

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "frame_end.h"

namespace quorv::bench {

// CPU time of the calling thread, in seconds.
inline double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// One exchange on the open terminal fd: false when the frame was not taken whole or no reply
// ended within a second.
inline bool BareExchange(int fd, std::string_view frame) {
    ::tcflush(fd, TCIFLUSH);
    if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return false;
    FrameEnd end;
    char reply[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1) return false;
        const ssize_t n = ::read(fd, reply, sizeof reply);
        for (ssize_t i = 0; i < n; ++i) {
            if (end.Feed(reply[i])) return true;
        }
    }
}

}  // namespace quorv::bench
