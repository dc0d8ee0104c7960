// The pty server: one thread that blocks in poll() on the master side and on a wake-up pipe,
// feeds received bytes to the frame parser and writes the line's answers when they are due.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "line.h"
#include "link.h"
#include "protocol.h"
#include "quorv/sim.h"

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

constexpr std::size_t kMaxPendingOutput = 256 * 1024;  // beyond this the line drops bytes
constexpr int kHangupBackoffMs = 10;
// With wire timing a long sleep ends this much before an answer is due, and a second, short one
// ends at the due time: an idle processor wakes from a long sleep tens of microseconds late (on a
// virtual machine up to 100 us after 13 ms), from a short one within a few.
constexpr auto kWireLastSleep = std::chrono::microseconds(150);

}  // namespace

struct Simulator::Impl {
    explicit Impl(const Options& options) : line(options) {}

    void OpenPty();
    void OpenLinePty();  // the pty itself, and the link to it
    void CloseLinePty();
    // Runs task on the server thread between two polls and waits for it; what it raises is
    // raised here.
    void OnServer(std::function<void()> task);
    void RunTasks();
    void Serve();
    void Receive(Clock::time_point now);
    void Schedule(std::vector<detail::Chunk> chunks, Clock::time_point arrived,
                  Clock::duration byteTime, std::uint64_t serial);
    void Flush();
    // How long the server may sleep; Clock::duration::max() for as long as nothing comes.
    Clock::duration PollTimeout(Clock::time_point now) const;

    struct Pending {
        Clock::time_point due;
        std::string bytes;
        std::uint64_t frame = 0;  // serial number of the frame it answers
    };

    // The time one byte takes on the wire at the baud rate the host set on the pty.
    Clock::duration ByteTime() const;
    // Moves the due answers into output, stamping the frames they answer.
    void TakeDue(Clock::time_point now);

    // Guarded by mutex: the line and the frame log.
    mutable std::mutex mutex;
    mutable std::condition_variable framesArrived;
    detail::Line line;
    std::vector<std::string> frames;
    std::function<void(const ReplayMismatch&)> onMismatch;
    std::vector<FrameTimes> times;   // beside frames
    std::uint64_t framesCleared = 0;  // frames dropped by clears: serial - this = index
    std::uint64_t framesSeen = 0;     // serial number of the next frame

    // Owned by the server thread after start.
    detail::FrameParser parser;
    std::deque<Pending> pending;  // ordered by due time
    std::string output;           // due bytes that the master has not taken yet
    Clock::time_point wireFreeAt{};  // with wire timing: when the last byte on the wire ends
    Clock::time_point hangupUntil{};

    Fd master;
    Fd slave;  // held open so that the master never reads EIO between host opens
    Fd wakeRead;
    Fd wakeWrite;
    std::string devicePath;
    std::atomic<bool> plugged{false};  // the pty is there (Unplug, Replug)
    std::atomic<bool> stopping{false};
    std::thread thread;

    // The tasks of OnServer, oldest first.
    std::mutex taskMutex;
    std::deque<std::packaged_task<void()>> tasks;
};

void Simulator::Impl::OpenPty() {
    OpenLinePty();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) ThrowErrno("pipe2");
    wakeRead.Reset(pipeFds[0]);
    wakeWrite.Reset(pipeFds[1]);
}

void Simulator::Impl::OpenLinePty() {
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
void Simulator::Impl::CloseLinePty() {
    const std::string& link = line.options().link;
    if (!link.empty()) detail::RemoveLink(link, devicePath);
    slave.Reset();
    master.Reset();
    plugged = false;
    parser = detail::FrameParser();
    pending.clear();
    output.clear();
    wireFreeAt = {};
    hangupUntil = {};
}

void Simulator::Impl::OnServer(std::function<void()> task) {
    std::packaged_task<void()> packaged(std::move(task));
    std::future<void> done = packaged.get_future();
    {
        const std::lock_guard lock(taskMutex);
        tasks.push_back(std::move(packaged));
    }
    const char wake = 1;
    (void)!::write(wakeWrite.get(), &wake, 1);
    done.get();
}

void Simulator::Impl::RunTasks() {
    for (;;) {
        std::packaged_task<void()> task;
        {
            const std::lock_guard lock(taskMutex);
            if (tasks.empty()) return;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
    }
}

Clock::duration Simulator::Impl::PollTimeout(Clock::time_point now) const {
    Clock::duration timeout = Clock::duration::max();  // no limit
    if (!pending.empty()) {
        timeout = std::max(Clock::duration::zero(), pending.front().due - now);
        if (line.options().wire && timeout > 2 * kWireLastSleep) timeout -= kWireLastSleep;
    }
    if (hangupUntil > now) {
        timeout = std::min<Clock::duration>(timeout, std::chrono::milliseconds(kHangupBackoffMs));
    }
    return timeout;
}

void Simulator::Impl::Serve() {
    // With wire timing an answer is due at a given microsecond: the thread's sleeps end within
    // a microsecond of it, not the 50 us of the default timer slack.
    if (line.options().wire) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!stopping.load()) {
        Clock::time_point now = Clock::now();
        TakeDue(now);
        Flush();

        const bool watchMaster = plugged && hangupUntil <= now;
        pollfd fds[2] = {{wakeRead.get(), POLLIN, 0}, {master.get(), 0, 0}};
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
            while (::read(wakeRead.get(), drain, sizeof drain) > 0) {
            }
            RunTasks();
            continue;  // the pty may have changed: poll afresh
        }
        if (!watchMaster) continue;
        now = Clock::now();
        if (fds[1].revents & POLLIN) Receive(now);
        if ((fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN)) {
            // Nothing holds the slave open (someone hung it up): reopen our own end and look
            // again a little later instead of spinning on the hang-up.
            slave.Reset(::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
            hangupUntil = now + std::chrono::milliseconds(kHangupBackoffMs);
        }
    }
}

void Simulator::Impl::Receive(Clock::time_point now) {
    char buffer[4096];
    const ssize_t got = ::read(master.get(), buffer, sizeof buffer);
    if (got <= 0) {
        if (got < 0 && errno == EIO)
            hangupUntil = now + std::chrono::milliseconds(kHangupBackoffMs);
        return;
    }
    // With wire timing the bytes read now cross the wire once it is free, one byte time each.
    // A frame has arrived when its last byte has crossed; a frame begun in an earlier read is
    // counted from the start of this one.
    const bool wire = line.options().wire;
    const Clock::duration byteTime = wire ? ByteTime() : Clock::duration::zero();
    const Clock::time_point wireStart = std::max(wireFreeAt, now);
    if (wire) wireFreeAt = wireStart + byteTime * got;
    std::vector<detail::ReceivedFrame> received;
    parser.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), received);
    if (received.empty()) return;
    std::size_t crossed = 0;  // bytes of this read up to the end of the frame
    for (const detail::ReceivedFrame& frame : received) {
        crossed = std::min(static_cast<std::size_t>(got), crossed + frame.raw.size());
        const Clock::time_point arrived =
            wire ? wireStart + byteTime * static_cast<std::int64_t>(crossed) : now;
        std::vector<detail::Chunk> chunks;
        std::vector<ReplayMismatch> mismatches;
        std::function<void(const ReplayMismatch&)> handler;
        std::uint64_t serial = 0;
        {
            const std::lock_guard lock(mutex);
            frames.push_back(frame.raw);
            times.push_back(FrameTimes{arrived, {}});
            serial = framesSeen++;
            chunks = line.Handle(frame, now);
            if (detail::Replayer* replay = line.replayer()) {
                mismatches = replay->TakeFresh();
                handler = onMismatch;
            }
        }
        framesArrived.notify_all();
        Schedule(std::move(chunks), arrived, byteTime, serial);
        if (handler) {
            for (const ReplayMismatch& m : mismatches) handler(m);
        }
    }
}

void Simulator::Impl::Schedule(std::vector<detail::Chunk> chunks, Clock::time_point arrived,
                               Clock::duration byteTime, std::uint64_t serial) {
    const bool wire = line.options().wire;
    const auto turnaround = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(line.options().turnaroundMs));
    const auto add = [&](Clock::time_point due, std::string bytes) {
        const auto at =
            std::upper_bound(pending.begin(), pending.end(), due,
                             [](Clock::time_point t, const Pending& p) { return t < p.due; });
        pending.insert(at, Pending{due, std::move(bytes), serial});
    };
    for (detail::Chunk& chunk : chunks) {
        const Clock::time_point due = arrived + chunk.after;
        if (!wire || chunk.echo || chunk.bytes.empty()) {
            add(due, std::move(chunk.bytes));
            continue;
        }
        // The drive's bytes start after its turnaround, once the wire is free, and each reaches
        // the host as it has crossed, as a UART hands them over.
        const Clock::time_point start = std::max(due + turnaround, wireFreeAt);
        for (std::size_t i = 0; i < chunk.bytes.size(); ++i) {
            add(start + byteTime * static_cast<std::int64_t>(i + 1), std::string(1, chunk.bytes[i]));
        }
        wireFreeAt = start + byteTime * static_cast<std::int64_t>(chunk.bytes.size());
    }
    TakeDue(Clock::now());
    Flush();
}

void Simulator::Impl::TakeDue(Clock::time_point now) {
    while (!pending.empty() && pending.front().due <= now) {
        if (output.size() < kMaxPendingOutput) output += pending.front().bytes;
        {
            const std::lock_guard lock(mutex);
            const std::uint64_t serial = pending.front().frame;
            if (serial >= framesCleared && serial - framesCleared < times.size()) {
                times[static_cast<std::size_t>(serial - framesCleared)].answered = now;
            }
        }
        pending.pop_front();
    }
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
    if (::tcgetattr(slave.get(), &tio) == 0) {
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
        const ssize_t put = ::write(master.get(), output.data(), output.size());
        if (put <= 0) return;  // full (EAGAIN): poll() waits for POLLOUT
        output.erase(0, static_cast<std::size_t>(put));
    }
}

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(options)) {
    impl_->OpenPty();
    impl_->thread = std::thread([impl = impl_.get()] { impl->Serve(); });
}

Simulator::~Simulator() {
    impl_->stopping.store(true);
    const char wake = 1;
    (void)!::write(impl_->wakeWrite.get(), &wake, 1);
    impl_->thread.join();
    const std::string& link = impl_->line.options().link;
    if (impl_->plugged && !link.empty()) detail::RemoveLink(link, impl_->devicePath);
}

const std::string& Simulator::DevicePath() const {
    return impl_->devicePath;
}

void Simulator::Silence(int node, std::chrono::milliseconds duration) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.Silence(node, Clock::now() + duration);
}

void Simulator::Unplug() {
    impl_->OnServer([impl = impl_.get()] {
        if (impl->plugged) impl->CloseLinePty();
    });
}

void Simulator::Replug() {
    impl_->OnServer([impl = impl_.get()] {
        if (!impl->plugged) impl->OpenLinePty();
    });
}

bool Simulator::Plugged() const {
    return impl_->plugged;
}

const Options& Simulator::GetOptions() const {
    return impl_->line.options();
}

char Simulator::AddressOf(int node) const {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node);
    return kDefaultAddresses[static_cast<std::size_t>(node - 1)];
}

void Simulator::AddFault(const Fault& fault) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.AddFault(fault);
}

void Simulator::AddFault(std::string_view rule) {
    std::string error;
    const auto fault = ParseFault(rule, &error);
    if (!fault) throw std::invalid_argument("fault '" + std::string(rule) + "': " + error);
    AddFault(*fault);
}

void Simulator::ClearFaults() {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.ClearFaults();
}

std::vector<std::string> Simulator::ReceivedFrames() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

void Simulator::ClearReceivedFrames() {
    const std::lock_guard lock(impl_->mutex);
    impl_->framesCleared += impl_->frames.size();
    impl_->frames.clear();
    impl_->times.clear();
}

std::vector<FrameTimes> Simulator::ReceivedFrameTimes() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->times;
}

bool Simulator::WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->framesArrived.wait_for(lock, timeout,
                                         [&] { return impl_->frames.size() >= count; });
}

void Simulator::Replay(const Recording& recording, ReplayOptions options) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.Replay(recording, options);
}

void Simulator::OnReplayMismatch(std::function<void(const ReplayMismatch&)> handler) {
    const std::lock_guard lock(impl_->mutex);
    impl_->onMismatch = std::move(handler);
}

std::vector<ReplayMismatch> Simulator::ReplayMismatches() const {
    const std::lock_guard lock(impl_->mutex);
    const detail::Replayer* replay = impl_->line.replayer();
    return replay != nullptr ? replay->Mismatches() : std::vector<ReplayMismatch>{};
}

std::size_t Simulator::ReplayMatched() const {
    const std::lock_guard lock(impl_->mutex);
    const detail::Replayer* replay = impl_->line.replayer();
    return replay != nullptr ? replay->Matched() : 0;
}

std::size_t Simulator::ReplayRemaining() const {
    const std::lock_guard lock(impl_->mutex);
    const detail::Replayer* replay = impl_->line.replayer();
    return replay != nullptr ? replay->Remaining() : 0;
}

bool Simulator::ReplayStopped() const {
    const std::lock_guard lock(impl_->mutex);
    const detail::Replayer* replay = impl_->line.replayer();
    return replay != nullptr && replay->Stopped();
}

std::string DriveValueText(std::string_view key, std::string_view valueText) {
    return detail::DriveReal(key.substr(0, 2), valueText);
}

void Simulator::SetValue(int node, std::string_view key, std::string_view valueText) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).Store(key, valueText);
}

void Simulator::ClearValue(int node, std::string_view key) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).Erase(key);
}

std::string Simulator::Value(int node, std::string_view queryText) const {
    const std::lock_guard lock(impl_->mutex);
    const auto reply = impl_->line.At(node).Query(queryText, Clock::now());
    if (!reply) throw std::invalid_argument("'" + std::string(queryText) + "' is no query");
    if (reply->raw) return reply->text.substr(0, 1);
    const std::size_t equals = reply->text.find('=');
    return equals == std::string::npos ? reply->text : reply->text.substr(equals + 1);
}

void Simulator::SetModelNumber(int node, std::uint8_t model) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).model = model;
}

void Simulator::SetRevision(int node, std::string_view revision) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).revision = revision;
}

void Simulator::SetModel(int node, std::string_view name) {
    const detail::ModelSpec* spec = detail::FindModel(name);
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).SetModel(spec);
}

std::vector<std::string> Simulator::ModelNames() { return detail::ModelNames(); }

void Simulator::SaveParameters(int node) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).SaveParameters();
}

void Simulator::PowerCycle(int node) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).PowerCycle();
}

bool Simulator::Hung(int node) const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->line.At(node).hung;
}

void Simulator::SetInputs(int node, std::uint32_t mask, bool expansion) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).inputs[expansion ? 1 : 0] = mask;
}

void Simulator::SetOutputs(int node, std::uint32_t mask, bool expansion) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).outputs[expansion ? 1 : 0] = mask;
}

std::uint32_t Simulator::Outputs(int node, bool expansion) const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->line.At(node).outputs[expansion ? 1 : 0];
}

void Simulator::SetAlarm(int node, std::uint32_t alarmCode) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).alarm = alarmCode;
}

void Simulator::SetEnabled(int node, bool enabled) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).enabled = enabled;
}

std::uint32_t Simulator::StatusCode(int node) const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->line.At(node).StatusCode(Clock::now());
}

std::int64_t Simulator::Position(int node) const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->line.At(node).Position(Clock::now());
}

void Simulator::SetPosition(int node, std::int64_t position) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).SetPosition(position, Clock::now());
}

bool Simulator::IsMoving(int node) const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->line.At(node).Moving(Clock::now());
}

bool Simulator::WaitForStop(int node, std::chrono::milliseconds timeout) const {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        Clock::time_point wakeAt;
        {
            const std::lock_guard lock(impl_->mutex);
            const detail::Drive& drive = impl_->line.At(node);
            const Clock::time_point now = Clock::now();
            if (!drive.Moving(now)) return true;
            // A jog has no end of its own: look again now and then.
            wakeAt = drive.MotionEnd().value_or(now + std::chrono::milliseconds(5));
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_until(std::min(wakeAt, deadline));
    }
}

}  // namespace quorv::sim
