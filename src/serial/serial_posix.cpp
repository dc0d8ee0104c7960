// The POSIX tty device: termios, exclusive open with TIOCEXCL and flock(), poll()-based waiting.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "core/platform.h"
#include "serial/serial_port.h"

#if defined(__linux__)
#include "serial/low_latency.h"
#endif

namespace quorv {

namespace {

[[noreturn]] void RaiseErrno() { throw CSerialException(static_cast<std::uint32_t>(errno)); }

[[noreturn]] void RaiseOpen(OpenStep step, int error = errno) {
    throw CSerialOpenException(static_cast<std::uint32_t>(error), step);
}

bool BaudConstant(int rate, speed_t& speed) {
    struct Rate {
        int rate;
        speed_t speed;
    };
    static constexpr Rate kRates[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},
        {150, B150},       {200, B200},       {300, B300},       {600, B600},
        {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
        {115200, B115200}, {230400, B230400},
#ifdef B460800
        {460800, B460800},
#endif
#ifdef B921600
        {921600, B921600},
#endif
    };
    for (const Rate& r : kRates) {
        if (r.rate == rate) {
            speed = r.speed;
            return true;
        }
    }
    return false;
}

// Applies the line settings to a termios record; false for what termios cannot express.
// The speed has been checked with BaudConstant before.
bool ApplySettings(termios& tio, const SerialSettings& s) {
    speed_t speed{};
    if (!BaudConstant(s.baudRate, speed)) return false;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;

    // Raw bytes both ways: no line editing, no translation, no signals, reads never block.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    switch (s.parity) {
        case 0: tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD); break;
        case 1: tio.c_cflag |= PARENB | PARODD; break;
        case 2: tio.c_cflag = (tio.c_cflag | PARENB) & ~static_cast<tcflag_t>(PARODD); break;
#ifdef CMSPAR
        case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case 4: tio.c_cflag = (tio.c_cflag | PARENB | CMSPAR) & ~static_cast<tcflag_t>(PARODD); break;
#else
        case 3:
        case 4: return false;
#endif
        default: break;  // outside the table: parity unchanged
    }
#ifdef CMSPAR
    if (s.parity >= 0 && s.parity <= 2) tio.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif

    tcflag_t size = 0;
    switch (s.dataBits) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default: return false;
    }
    tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;

    switch (s.stopBits) {
        case 0: tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB); break;
        case 2: tio.c_cflag |= CSTOPB; break;
        case 1: return false;  // one and a half stop bits: not offered by termios
        default: break;        // outside the table: unchanged
    }

    switch (s.flowControl) {
        case 0:
            tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
            tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
            break;
        case 1:
            tio.c_cflag |= CRTSCTS;
            tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
            break;
        case 2:
        case 3:
        case 4: return false;  // DSR/DTR handshakes: not offered by termios
        case 5:
            tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
            tio.c_iflag |= IXON | IXOFF;
            tio.c_iflag &= ~static_cast<tcflag_t>(IXANY);
            tio.c_cc[VSTART] = 0x11;
            tio.c_cc[VSTOP] = 0x13;
            break;
        default: break;  // outside the table: nothing more changes
    }
    return true;
}

// One open terminal (or another file that opens: what is no terminal fails at the settings).
class PosixTty final : public Device {
public:
    // Opens the device exclusively and applies the settings; a step that fails raises
    // CSerialOpenException naming it, after closing what was opened.
    void Open(const std::string& path, const SerialSettings& settings) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) RaiseOpen(OpenStep::Device);
        // Exclusive use: flock() keeps out every other opener that asks for it, also in other
        // programs; TIOCEXCL keeps out every further open() of a terminal (root excepted).
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            RaiseOpen(OpenStep::Lock, error);
        }
        if (::isatty(fd) && ::ioctl(fd, TIOCEXCL) != 0) {
            const int error = errno;
            ::close(fd);
            RaiseOpen(OpenStep::Lock, error);
        }
        fd_ = fd;
        CloseOnFailure(*this, [&] { Configure(settings); });
    }

protected:
    // The whole frame, as a blocking write on Windows would write it (a short write is
    // continued), waiting for room in the output queue without a deadline.
    std::size_t DoWrite(const void* bytes, std::size_t count) override {
        return DoWriteUntil(bytes, count, std::chrono::steady_clock::time_point::max());
    }

    // The whole frame by the deadline: one write() while the output queue has room; when it is
    // full, poll() for room until the deadline, then kErrorTimedOut.
    std::size_t DoWriteUntil(const void* bytes, std::size_t count,
                             std::chrono::steady_clock::time_point deadline) override {
        const auto* p = static_cast<const unsigned char*>(bytes);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd_, p + done, count - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n == 0) {
                throw CSerialException(EIO);  // a terminal that takes nothing is gone
            } else if (errno == EAGAIN) {
                if (!AwaitRoom(deadline)) throw CSerialException(kErrorTimedOut);
            } else if (errno != EINTR) {
                RaiseErrno();
            }
        }
        return done;
    }

    // With VMIN = VTIME = 0 a read of a terminal that is still there returns 0 only when nothing
    // is waiting. After a hang-up it returns 0 for ever (end of file), so an empty read is
    // checked: poll() then reports the hang-up or error, or calls the descriptor readable; a
    // second read after poll() called it readable that again gives nothing is the end of file.
    // (A byte that arrived between the first read and poll() is what the second read gets.)
    std::size_t DoRead(void* buffer, std::size_t count) override {
        if (count == 0) return 0;
        const std::size_t n = ReadOnce(buffer, count);
        if (n > 0 || !ReadableAfterEmptyRead()) return n;
        const std::size_t again = ReadOnce(buffer, count);
        if (again == 0) throw CSerialException(EIO);
        return again;
    }

    std::size_t DoBytesWaiting() override {
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) != 0) RaiseErrno();
        return waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
    }

    // With VMIN = VTIME = 0 one read() takes exactly what is waiting, up to count: the same
    // as asking FIONREAD first, in one system call.
    std::size_t DoReadWaiting(void* buffer, std::size_t count) override {
        return DoRead(buffer, count);
    }

    void DoClearReceiveBuffer() override {
        if (::tcflush(fd_, TCIFLUSH) != 0) RaiseErrno();
    }

    bool DoWaitReadable(std::chrono::steady_clock::time_point deadline) override {
        for (;;) {
            const short revents = PollUntil(fd_, POLLIN, deadline);
            if (revents == 0) return false;
            if ((revents & kLost) != 0) return BytesLeftAfterLoss(revents);
            if ((revents & POLLIN) != 0) return true;
        }
    }

    void DoClose() noexcept override {
        if (fd_ < 0) return;
        if (::isatty(fd_)) (void)::ioctl(fd_, TIOCNXCL);
        (void)::close(fd_);  // also releases the flock()
    }

private:
    // What poll() reports for a device that has gone: the far end hung up (an unplugged USB
    // adapter, a closed pty master), an error on the line, a descriptor that is no longer open.
    static constexpr short kLost = POLLHUP | POLLERR | POLLNVAL;

    // Reads the line settings, applies the settings of Open and checks the speed it took;
    // requests low latency; makes writes synchronous.
    void Configure(const SerialSettings& settings) {
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) RaiseOpen(OpenStep::ReadSettings);
        speed_t speed{};
        if (!BaudConstant(settings.baudRate, speed)) RaiseOpen(OpenStep::BaudRate, EINVAL);
        if (!ApplySettings(tio, settings)) RaiseOpen(OpenStep::Settings, EINVAL);
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) RaiseOpen(OpenStep::Settings);
        // tcsetattr succeeds when any one change took; check that the speed did.
        termios check{};
        if (::tcgetattr(fd_, &check) != 0) RaiseOpen(OpenStep::ReadSettings);
        if (cfgetospeed(&check) != cfgetospeed(&tio)) RaiseOpen(OpenStep::BaudRate, EINVAL);
#if defined(__linux__)
        // USB adapters hand over received bytes after 1 ms instead of their latency timer.
        if (::isatty(fd_)) RequestLowLatency(fd_);
#endif
        // The descriptor stays non-blocking: reads take only what is waiting (VMIN = VTIME = 0
        // as well), and a write that finds the output queue full waits in poll() until its
        // deadline instead of blocking without one (a line held by flow control).
    }

    // A loss reported by poll(): bytes that arrived before it are still handed out (true); with
    // none left the loss is raised. A terminal that has hung up usually fails FIONREAD itself.
    bool BytesLeftAfterLoss(short revents) const {
        if ((revents & POLLNVAL) != 0) throw CSerialException(EBADF);
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) != 0) RaiseErrno();
        if (waiting > 0) return true;
        throw CSerialException(EIO);
    }

    // One read(): the bytes read, 0 when none (also at the end of file).
    std::size_t ReadOnce(void* buffer, std::size_t count) const {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, count);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EAGAIN) return 0;
            if (errno != EINTR) RaiseErrno();
        }
    }

    // After a read that gave nothing: raises when poll() reports the device lost; true when it
    // calls the descriptor readable, false when nothing is waiting.
    // Waits in poll() until the output queue has room again or the deadline has passed (false).
    // A hang-up or error is left to the next write() to report.
    bool AwaitRoom(std::chrono::steady_clock::time_point deadline) const {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        return PollUntil(fd_, POLLOUT, deadline) != 0;
    }

    bool ReadableAfterEmptyRead() const {
        pollfd pfd{fd_, POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&pfd, 1, 0);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) RaiseErrno();
        if (ready == 0) return false;
        if ((pfd.revents & POLLNVAL) != 0) throw CSerialException(EBADF);
        if ((pfd.revents & (POLLHUP | POLLERR)) != 0) throw CSerialException(EIO);
        return (pfd.revents & POLLIN) != 0;
    }

    int fd_ = -1;
};

class PosixLocalDevices final : public LocalDevices {
public:
    std::unique_ptr<Device> Open(const std::string& path, const SerialSettings& settings) override {
        auto tty = std::make_unique<PosixTty>();
        tty->Open(path, settings);
        return tty;
    }

    std::string DefaultDevice(int port) const override {
        if (port <= 0) return {};
        return "/dev/ttyS" + std::to_string(port - 1);
    }
};

}  // namespace

LocalDevices& PlatformLocalDevices() noexcept {
    static PosixLocalDevices devices;
    return devices;
}

}  // namespace quorv
