// Low latency of USB-serial adapters on Linux. Adapters such as FTDI's hold received bytes for
// their latency timer (16 ms by default) before they hand them to the host, so every exchange
// with a drive would cost that long; the serial driver's low-latency flag (ASYNC_LOW_LATENCY,
// which ordinary users may set) makes them use 1 ms. Open asks for it on every terminal.
#pragma once

struct serial_struct;

namespace quorv {

// The two driver requests, as ioctl() makes them: 0 on success, -1 with errno set.
struct TtyDriverCalls {
    int (*getSerial)(int fd, serial_struct* info);
    int (*setSerial)(int fd, const serial_struct* info);
};

// Replaces the driver requests (tests); nullptr restores TIOCGSERIAL/TIOCSSERIAL.
void InstallTtyDriverCalls(const TtyDriverCalls* calls) noexcept;

// Sets the low-latency flag of the terminal fd unless it is set. A device that refuses (a pty
// answers ENOTTY, others EINVAL or EPERM) stays as it is; nothing is reported and errno is kept.
void RequestLowLatency(int fd) noexcept;

}  // namespace quorv
