#include "record.h"

#include <QuorvLib.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/json.h"
#include "trace/trace.h"

namespace quorvctl {

namespace {

constexpr std::size_t kMaxPending = 256;  // events of calls nobody names are written unnamed
// The writer writes at most this often: a write() per call would cost the line a few per cent.
constexpr auto kFlushInterval = std::chrono::milliseconds(100);
// ... unless this much is queued: then it writes at once, so that a burst reaches the file at
// the file's pace and not only at the bound of the queue.
constexpr std::size_t kWriteAtOnce = 1u << 20;
#ifndef _WIN32
// A writer that waits for room in a pipe looks this often whether it should give up.
constexpr auto kRoomCheck = std::chrono::milliseconds(200);
#endif

std::string Seconds(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

std::string Events(long long count) { return std::to_string(count) + (count == 1 ? " event" : " events"); }

// What an existing regular file holds, looked at before it is opened for writing: nothing (or
// no such file), a recording (its first line a header), or something else; and whether its
// last byte ends a line.
struct Existing {
    bool holds = false;
    bool recording = false;
    bool endsLine = true;
};

Existing LookAt(const std::string& path) {
    Existing e;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || std::filesystem::file_size(path, error) == 0 || error) {
        return e;
    }
    e.holds = true;
    std::ifstream in(path, std::ios::binary);
    std::string first;
    std::getline(in, first);
    e.recording = first.rfind("{\"quorv_recording\":", 0) == 0;
    in.clear();
    in.seekg(-1, std::ios::end);
    char last = '\n';
    if (in.get(last)) e.endsLine = last == '\n';
    return e;
}

// Refuses what the mode does not let be written over; the text that must go before the header
// (a newline after a last line that a killed run left without one).
std::string Prepare(const std::string& path, RecordMode mode) {
    if (mode == RecordMode::Overwrite) return {};
    const Existing e = LookAt(path);
    if (!e.holds) return {};
    if (mode == RecordMode::Refuse) {
        throw RecordingRefused("--record " + path + ": the file exists" + (e.recording ? " and holds a recording" : "") +
                               "; --append adds this run to it, --overwrite replaces it");
    }
    if (!e.recording) {
        throw RecordingRefused("--record " + path + " --append: the file holds no recording (its first line is no "
                               "{\"quorv_recording\":...} header); name another file");
    }
    return e.endsLine ? std::string() : std::string("\n");
}

// Overwrite truncates, Append adds at the end; a file that Refuse lets through holds nothing.
int OpenFlag(RecordMode mode) {
#ifdef _WIN32
    return mode == RecordMode::Append ? _O_APPEND : mode == RecordMode::Overwrite ? _O_TRUNC : 0;
#else
    return mode == RecordMode::Append ? O_APPEND : mode == RecordMode::Overwrite ? O_TRUNC : 0;
#endif
}

#ifdef _WIN32
int OpenTarget(const std::string& path, RecordMode mode) {
    const int fd = ::_open(path.c_str(),
                           _O_WRONLY | _O_CREAT | OpenFlag(mode) | _O_BINARY |
                               _O_NOINHERIT,
                           0666);
    if (fd < 0) throw RecordingRefused("--record " + path + ": cannot create the file: " + std::generic_category().message(errno));
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // A console or a COM port; NUL is a character device too, and takes everything.
    if (GetFileType(handle) == FILE_TYPE_CHAR && _stricmp(path.c_str(), "NUL") != 0) {
        ::_close(fd);
        throw RecordingRefused("--record " + path +
                               ": a console or serial port: a recording goes to a file (NUL takes nothing)");
    }
    return fd;
}
#else
// The memory devices that take whatever is written (/dev/null, /dev/zero) or refuse it at once
// (/dev/full): the character devices that a recording may go to.
bool MemorySink(dev_t device) {
    return major(device) == 1 && (minor(device) == 3 || minor(device) == 5 || minor(device) == 7);
}

std::string DeviceRefusal(const std::string& path, const struct stat& st) {
    return "--record " + path + ": " + (S_ISBLK(st.st_mode) ? "a block device" : "a terminal, serial port or other device") +
           " (" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) +
           "): a recording goes to a file or a pipe";
}

// Opens a pipe (FIFO) for writing without blocking: a pipe that no program reads yet is waited
// for, at most Recorder::kReaderWait, with a line on stderr that says so.
int OpenPipe(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + Recorder::kReaderWait;
    bool said = false;
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != ENXIO) throw RecordingRefused("--record " + path + ": cannot open the pipe: " + std::generic_category().message(errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            throw RecordingRefused("--record " + path + ": no program opened the pipe for reading within " +
                                   Seconds(Recorder::kReaderWait) + "; start its reader first");
        }
        if (!said) {
            std::fprintf(stderr, "quorvctl: --record %s: a pipe that no program reads yet; waiting up to %s for its reader\n",
                         path.c_str(), Seconds(Recorder::kReaderWait).c_str());
            said = true;
        }
        // A writer's open of a pipe without reader fails at once (ENXIO) or blocks without a
        // bound; so it is tried again, ten times a second, until the reader comes.
        ::poll(nullptr, 0, 100);
    }
}

// The target opened for writing, never blocking: a file (created, truncated, or added to with
// Append), a pipe, or a memory device; everything else refused before it is opened.
int OpenTarget(const std::string& path, RecordMode mode) {
    struct stat st {};
    int fd = -1;
    if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        fd = OpenPipe(path);
    } else {
        if (::stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || (S_ISCHR(st.st_mode) && !MemorySink(st.st_rdev)))) {
            throw RecordingRefused(DeviceRefusal(path, st));
        }
        fd = ::open(path.c_str(),
                    O_WRONLY | O_CREAT | OpenFlag(mode) | O_CLOEXEC | O_NONBLOCK |
                        O_NOCTTY,
                    0666);
        if (fd < 0) throw RecordingRefused("--record " + path + ": cannot create the file: " + std::generic_category().message(errno));
    }
    // What was opened, whatever the name pointed to a moment before.
    if (::fstat(fd, &st) == 0 && (S_ISBLK(st.st_mode) || (S_ISCHR(st.st_mode) && !MemorySink(st.st_rdev)))) {
        ::close(fd);
        throw RecordingRefused(DeviceRefusal(path, st));
    }
    return fd;
}
#endif

void CloseTarget(int fd) {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}


struct Installed {
    Recorder* recorder = nullptr;
    bool printTrace = false;
};
Installed g_installed;

void QUORV_CALL OnTrace(void*, int port, int direction, const char* bytes, int length) {
    const std::string_view view(bytes, static_cast<std::size_t>(length > 0 ? length : 0));
    if (g_installed.printTrace) PrintTraceEvent(port, direction, view);
    if (g_installed.recorder != nullptr) g_installed.recorder->Add(port, direction, view);
}

}  // namespace

void NameCall(std::string_view call) {
    if (Recorder* r = ActiveRecorder()) r->Attribute(call);
}

Recorder::Recorder(const std::string& path, std::string_view tool, const std::vector<std::string>& argv,
                   RecordMode mode)
    : path_(path), start_(Clock::now()) {
    // A file-size limit then shows as a failed write (EFBIG) instead of ending the process.
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    const std::string before = Prepare(path, mode);
    fd_ = OpenTarget(path, mode);
    const std::string header =
        before + RecordingHeader(WallClockText(std::chrono::system_clock::now()), tool, argv);
    // Written through at once: a full disk shows here, before the line is opened.
    std::size_t done = 0;
    int error = 0;
#ifdef _WIN32
    const Written w = WriteOut(header, &done, &error);
#else
    // A reader that has gone already: EPIPE here, not the SIGPIPE that would end the tool.
    sigset_t pipeSignal, previousMask;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
    const Written w = WriteOut(header, &done, &error);
    if (w == Written::Failed && error == EPIPE) {
        const timespec now{};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
#endif
    if (w != Written::All) {
        CloseTarget(fd_);
        fd_ = -1;
        throw RecordingRefused("--record " + path + ": cannot write the file: " +
                               (w == Written::Failed ? std::generic_category().message(error) : "the pipe takes nothing"));
    }
#ifdef _WIN32
    writer_ = std::thread([this] { WriterLoop(); });
#else
    // The writer takes none of the signals that end the tool (they reach the thread that stops
    // the drive), nor the SIGPIPE of a pipe whose reader has gone: its write fails with EPIPE.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    writer_ = std::thread([this] { WriterLoop(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
}

Recorder::~Recorder() {
    {
        const std::lock_guard lock(mutex_);
        if (!stopped_ && !pending_.empty()) QueueLocked({}, false);
        closing_ = true;
        exitDeadline_ = (Clock::now() + kExitFlushLimit).time_since_epoch().count();
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void Recorder::SetDevice(int port, std::string device) {
    const std::lock_guard lock(mutex_);
    for (auto& [p, d] : devices_) {
        if (p == port) {
            d = JsonString(device);
            return;
        }
    }
    devices_.emplace_back(port, JsonString(device));
}

void Recorder::Add(int port, int direction, std::string_view bytes) {
    const auto at = Clock::now() - start_;
    const std::lock_guard lock(mutex_);
    if (stopped_) return;
    pending_.push_back({at, port, direction, std::string(bytes)});
    if (pending_.size() >= kMaxPending) QueueLocked({}, false);
}

void Recorder::Attribute(std::string_view call) {
    const std::lock_guard lock(mutex_);
    if (stopped_ || pending_.empty()) return;
    QueueLocked(call, true);
}

bool Recorder::Recording() const {
    const std::lock_guard lock(mutex_);
    return !stopped_;
}

void Recorder::QueueLocked(std::string_view call, bool named) {
    const bool wasEmpty = queued_.empty();
    callText_.clear();
    if (named) {
        AppendJsonString(callText_, call);
    } else {
        callText_ = "null";
    }
    for (const Event& e : pending_) {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(e.at).count();
        std::string_view device = "\"\"";
        for (const auto& [p, d] : devices_) {
            if (p == e.port) device = d;
        }
        AppendEventLine(queued_, static_cast<long long>(micros), e.port, device, e.direction, e.bytes, callText_);
    }
    queuedEvents_ += static_cast<long long>(pending_.size());
    pending_.clear();
    if (queued_.size() > kMaxQueuedBytes) {
        // The writer is that far behind: it will not catch up, and memory is not to grow.
        overflow_ = true;
        overflowDropped_ = queuedEvents_;
        queued_.clear();
        queuedEvents_ = 0;
        stopped_ = true;
        abandon_ = true;
        wake_.notify_all();
    } else if (wasEmpty || queued_.size() >= kWriteAtOnce) {
        wake_.notify_all();
    }
}

void Recorder::WriterLoop() {
    std::string batch;
    auto lastWrite = Clock::now();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || overflow_ || !queued_.empty(); });
        if (!closing_ && !overflow_) {
            wake_.wait_until(lock, lastWrite + kFlushInterval,
                             [this] { return closing_ || overflow_ || queued_.size() >= kWriteAtOnce; });
        }
        if (overflow_) {
            lock.unlock();
            Stop("writing fell more than " + std::to_string(kMaxQueuedBytes >> 20) + " MiB behind the line", {});
            return;
        }
        batch.clear();
        batch.swap(queued_);
        const long long events = queuedEvents_;
        queuedEvents_ = 0;
        const bool last = closing_;
        lock.unlock();
        std::size_t done = 0;
        int error = 0;
        const Written w = batch.empty() ? Written::All : WriteOut(batch, &done, &error);
        if (w != Written::All) {
            std::string reason;
            switch (w) {
                case Written::Failed: reason = std::generic_category().message(error); break;
                case Written::Stalled:
                    reason = "nothing could be written for " + Seconds(kStallLimit) +
                             " (a pipe whose reader stopped reading?)";
                    break;
                case Written::OutOfTime:
                    reason = "what was left could not be written within " + Seconds(kExitFlushLimit) + " of the end";
                    break;
                case Written::All: break;
            }
            if (abandon_) reason = "writing fell more than " + std::to_string(kMaxQueuedBytes >> 20) + " MiB behind the line";
            Stop(reason, std::string_view(batch).substr(done));
            return;
        }
        written_ += events;
        lastWrite = Clock::now();
        lock.lock();
        if (last && queued_.empty()) break;
    }
    lock.unlock();
    const auto at = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_);
    const std::string end = RecordingEnd(at.count(), written_);
    std::size_t done = 0;
    int error = 0;
    const Written w = WriteOut(end, &done, &error);
    if (w != Written::All) {
        Stop(w == Written::Failed ? std::generic_category().message(error)
                                  : "the end line could not be written within " + Seconds(kExitFlushLimit),
             {});
        return;
    }
    int closed = 0;
#ifdef _WIN32
    closed = ::_close(fd_);
#else
    closed = ::close(fd_);
#endif
    fd_ = -1;
    if (closed != 0) Stop(std::generic_category().message(errno), {});
}

Recorder::Written Recorder::WriteOut(std::string_view text, std::size_t* done, int* error) {
    std::size_t at = 0;
#ifndef _WIN32
    auto progress = Clock::now();
#endif
    while (at < text.size()) {
        if (abandon_) break;
#ifdef _WIN32
        const int n = ::_write(fd_, text.data() + at, static_cast<unsigned>(std::min<std::size_t>(text.size() - at, 1u << 20)));
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            continue;
        }
        *done = at;
        *error = n < 0 ? errno : EIO;
        return Written::Failed;
#else
        const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
        const auto now = Clock::now();
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            progress = now;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (now - progress >= kStallLimit) {
                *done = at;
                return Written::Stalled;
            }
        } else {
            *done = at;
            *error = n < 0 ? errno : EIO;
            return Written::Failed;
        }
        const Clock::rep exit = exitDeadline_;
        if (exit != 0 && now.time_since_epoch().count() >= exit) {
            *done = at;
            return Written::OutOfTime;
        }
        if (n > 0) continue;
        // No room in the pipe: wait for it, looking now and then whether to give up.
        pollfd room{fd_, POLLOUT, 0};
        ::poll(&room, 1, static_cast<int>(kRoomCheck.count()));
#endif
    }
    *done = at;
    return at == text.size() ? Written::All : Written::Failed;
}

void Recorder::Stop(const std::string& reason, std::string_view lost) {
    long long dropped = std::count(lost.begin(), lost.end(), '\n');
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped += overflowDropped_ + queuedEvents_ + static_cast<long long>(pending_.size());
        queued_.clear();
        queuedEvents_ = 0;
        pending_.clear();
    }
    if (fd_ >= 0) CloseTarget(fd_);
    fd_ = -1;
    std::fprintf(stderr,
                 "quorvctl: warning: recording to %s stopped: %s; %s dropped; the command goes on without it (the "
                 "file holds what was written before)\n",
                 path_.c_str(), reason.c_str(), Events(dropped).c_str());
}

void InstallRecorder(Recorder* recorder, bool printTrace) {
    // The callback goes first when it is removed, and last when it is put in.
    const bool any = recorder != nullptr || printTrace;
    if (!any) SetTraceCallback(nullptr, nullptr);
    g_installed = Installed{recorder, printTrace};
    if (any) SetTraceCallback(&OnTrace, nullptr);
}

Recorder* ActiveRecorder() { return g_installed.recorder; }

}  // namespace quorvctl
