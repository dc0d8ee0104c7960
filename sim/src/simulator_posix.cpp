// The simulator's device on POSIX: a pseudo-terminal. One thread blocks in ppoll() on the master
// side and on a wake-up pipe, hands received bytes to the line and writes its answers when they
// are due.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "link.h"
#include "simulator_impl.h"

namespace quorv::sim {
namespace {

using detail::Clock;

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    int get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace

struct Simulator::Impl::Io {
    Fd master;
    Fd slave;  // held open so that the master never reads EIO between host opens
    Fd wakeRead;
    Fd wakeWrite;

    void Receive(Impl& impl, Clock::time_point now);
};

Simulator::Impl::Impl(const Options& options) : line(options) {}
Simulator::Impl::~Impl() {
    // After the server thread has ended (~Simulator): the link goes with the line.
    const std::string& link = line.options().link;
    if (plugged && !link.empty()) detail::RemoveLink(link, devicePath);
}

void Simulator::Impl::Open() {
    io = std::make_unique<Io>();
    OpenLine();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) ThrowErrno("pipe2");
    io->wakeRead.Reset(pipeFds[0]);
    io->wakeWrite.Reset(pipeFds[1]);
}

void Simulator::Impl::OpenLine() {
    Fd& master = io->master;
    Fd& slave = io->slave;
    master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.get() < 0) ThrowErrno("posix_openpt");
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) ThrowErrno("grantpt");
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) != 0) ThrowErrno("ptsname_r");
    devicePath = name;
    slave.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (slave.get() < 0) ThrowErrno("open pty slave");
    termios tio{};
    if (::tcgetattr(slave.get(), &tio) != 0) ThrowErrno("tcgetattr");
    ::cfmakeraw(&tio);
    if (::tcsetattr(slave.get(), TCSANOW, &tio) != 0) ThrowErrno("tcsetattr");
    const int flags = ::fcntl(master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) ThrowErrno("fcntl");
    const std::string& link = line.options().link;
    if (!link.empty()) {
        try {
            detail::MakeLink(link, devicePath);
        } catch (...) {
            slave.Reset();
            master.Reset();
            throw;
        }
    }
    plugged = true;
}

// The line taken away: the host's end hangs up, and what was on its way to the host is lost.
void Simulator::Impl::CloseLine() {
    const std::string& link = line.options().link;
    if (!link.empty()) detail::RemoveLink(link, devicePath);
    io->slave.Reset();
    io->master.Reset();
    ForgetLine();
}

void Simulator::Impl::Serve() {
    Fd& master = io->master;
    // With wire timing an answer is due at a given microsecond: the thread's sleeps end within
    // a microsecond of it, not the 50 us of the default timer slack.
    if (line.options().wire) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!stopping.load()) {
        Clock::time_point now = Clock::now();
        TakeDue(now);
        Flush();

        const bool watchMaster = plugged && hangupUntil <= now;
        pollfd fds[2] = {{io->wakeRead.get(), POLLIN, 0}, {master.get(), 0, 0}};
        if (watchMaster)
            fds[1].events = static_cast<short>(POLLIN | (output.empty() ? 0 : POLLOUT));
        // ppoll: a due answer is sent within microseconds, not at the next whole millisecond.
        const Clock::duration sleep = PollTimeout(now);
        timespec limit{};
        const bool limited = sleep != Clock::duration::max();
        if (limited) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sleep).count();
            limit.tv_sec = static_cast<time_t>(ns / 1000000000);
            limit.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        const int ready = ::ppoll(fds, watchMaster ? 2 : 1, limited ? &limit : nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) {
            char drain[64];
            while (::read(io->wakeRead.get(), drain, sizeof drain) > 0) {
            }
            RunTasks();
            continue;  // the pty may have changed: poll afresh
        }
        if (!watchMaster) continue;
        now = Clock::now();
        if (fds[1].revents & POLLIN) io->Receive(*this, now);
        if ((fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN)) {
            // Nothing holds the slave open (someone hung it up): reopen our own end and look
            // again a little later instead of spinning on the hang-up.
            io->slave.Reset(::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
            hangupUntil = now + std::chrono::milliseconds(kHangupBackoffMs);
        }
    }
}

void Simulator::Impl::Io::Receive(Impl& impl, Clock::time_point now) {
    char buffer[4096];
    const ssize_t got = ::read(master.get(), buffer, sizeof buffer);
    if (got <= 0) {
        if (got < 0 && errno == EIO)
            impl.hangupUntil = now + std::chrono::milliseconds(kHangupBackoffMs);
        return;
    }
    impl.Take(std::string_view(buffer, static_cast<std::size_t>(got)), now);
}

void Simulator::Impl::Wake() {
    const char wake = 1;
    (void)!::write(io->wakeWrite.get(), &wake, 1);
}

Clock::duration Simulator::Impl::ByteTime() const {
    struct Rate {
        speed_t code;
        long baud;
    };
    static constexpr Rate kRates[] = {
        {B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},
        {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
        {B921600, 921600},
    };
    long baud = 9600;
    termios tio{};
    if (::tcgetattr(io->slave.get(), &tio) == 0) {
        const speed_t code = ::cfgetospeed(&tio);
        for (const Rate& rate : kRates) {
            if (rate.code == code) baud = rate.baud;
        }
    }
    // 10 bit times: start bit, 8 data bits, stop bit.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(10.0 / static_cast<double>(baud)));
}

void Simulator::Impl::Flush() {
    while (!output.empty()) {
        const ssize_t put = ::write(io->master.get(), output.data(), output.size());
        if (put <= 0) return;  // full (EAGAIN): poll() waits for POLLOUT
        output.erase(0, static_cast<std::size_t>(put));
    }
}

}  // namespace quorv::sim
