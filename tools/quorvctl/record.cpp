/*
 * Collects the frames that the library's trace callback reports and writes them out once the call
 * that caused them is known. OnTrace hands each frame to the Recorder in g_installed, where it
 * waits in pending_ until NameCall, through Attribute, writes the batch under one name. Batches
 * that grow too large, and whatever is left at the end, are written unnamed. One mutex guards the
 * queue and the file, and a null file_ marks a recorder that has stopped.
 */
#include "record.h"

#include <QuorvLib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "session.h"
#include "web/json.h"

namespace quorvctl {

namespace {

constexpr std::size_t kMaxPending = 256;  // events of calls nobody names are written unnamed
// Written through to the file at most this long after they were named: a write() per call would
// cost a transaction on a fast line a few per cent.
constexpr auto kFlushInterval = std::chrono::milliseconds(100);

using web::JsonString;

struct Installed {
    Recorder* recorder = nullptr;
    bool printTrace = false;
};
Installed g_installed;

// The context pointer is unused, as the state sits in g_installed. The view is valid for this call
// only as far as this code relies on it, so Add copies the bytes.
void QUORV_CALL OnTrace(void*, int port, int direction, const char* bytes, int length) {
    const std::string_view view(bytes, static_cast<std::size_t>(length > 0 ? length : 0));
    if (g_installed.printTrace) PrintTraceEvent(port, direction, view);
    if (g_installed.recorder != nullptr) g_installed.recorder->Add(port, direction, view);
}

}  // namespace

// The kernel ends each argument with a NUL: "quorvctl\0move\0" gives the cuts 0 to 8 and 9 to 13,
// then at becomes 14 and the loop ends. Empty arguments are kept, and without a readable /proc the
// result is empty.
std::vector<std::string> OwnCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> argv;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = std::min(all.find('\0', at), all.size());
        argv.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return argv;
}

void NameCall(std::string_view call) {
    if (Recorder* r = ActiveRecorder()) r->Attribute(call);
}

Recorder::Recorder(const std::string& path, std::string_view tool, const std::vector<std::string>& argv)
    : path_(path), start_(std::chrono::steady_clock::now()), lastFlush_(start_) {
    // A file-size limit then shows as a failed write (EFBIG) instead of ending the process.
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        throw RecordingRefused("--record " + path + ": cannot create the file: " + std::strerror(errno));
    }
    const std::string header = RecordingHeader(WallClockText(std::chrono::system_clock::now()), tool, argv);
    // Written through at once: a full disk shows here, before the line is opened.
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size() || std::fflush(file_) != 0) {
        // Kept because fclose may change errno. The file is closed here since the destructor does
        // not run for a constructor that throws.
        const int error = errno;
        std::fclose(file_);
        file_ = nullptr;
        throw RecordingRefused("--record " + path + ": cannot write the file: " + std::strerror(error));
    }
}

Recorder::~Recorder() {
    const std::lock_guard lock(mutex_);
    if (file_ == nullptr) return;
    if (!pending_.empty()) WriteLocked({}, false);
    // Writing the leftovers may have failed, and Fail then has closed the file already.
    if (file_ == nullptr) return;
    const auto at = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
    const std::string end = RecordingEnd(at.count(), written_);
    if (std::fwrite(end.data(), 1, end.size(), file_) != end.size() || std::fflush(file_) != 0) {
        Fail(errno);
        return;
    }
    if (std::fclose(file_) != 0) {
        // Cleared first so that Fail does not close the same stream a second time.
        file_ = nullptr;
        Fail(errno);
    }
    file_ = nullptr;
}

// Kept as JSON text, so the escaping is done once and not for each event. The device is looked up
// when lines are written, so a change also reaches events still pending.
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
    // Taken before the lock, so that waiting for it does not shift the time stamp.
    const auto at = std::chrono::steady_clock::now() - start_;
    const std::lock_guard lock(mutex_);
    if (file_ == nullptr) return;
    pending_.push_back({at, port, direction, std::string(bytes)});
    // The 256th pending event writes the whole batch with a null call; a name that arrives later
    // covers only the events after it.
    if (pending_.size() >= kMaxPending) WriteLocked({}, false);
}

void Recorder::Attribute(std::string_view call) {
    const std::lock_guard lock(mutex_);
    if (file_ == nullptr || pending_.empty()) return;
    WriteLocked(call, true);
}

bool Recorder::Recording() const {
    const std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

// The caller holds mutex_ and has checked that file_ is open. Neither this nor Fail locks, because
// the mutex is not recursive.
void Recorder::WriteLocked(std::string_view call, bool named) {
    buffer_.clear();
    callText_.clear();
    if (named) {
        web::AppendJsonString(callText_, call);
    } else {
        callText_ = "null";
    }
    for (const Event& e : pending_) {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(e.at).count();
        std::string_view device = "\"\"";
        for (const auto& [p, d] : devices_) {
            if (p == e.port) device = d;
        }
        AppendEventLine(buffer_, static_cast<long long>(micros), e.port, device, e.direction, e.bytes, callText_);
    }
    written_ += static_cast<long long>(pending_.size());
    pending_.clear();
    const auto now = std::chrono::steady_clock::now();
    // With the last flush 40 ms ago the lines stay in the stdio buffer; a write at 120 ms flushes
    // them along with its own.
    const bool flush = now - lastFlush_ >= kFlushInterval;
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size() || (flush && std::fflush(file_) != 0)) {
        Fail(errno);
        return;
    }
    if (flush) lastFlush_ = now;
}

// Runs under the caller's lock. With file_ null, Add and Attribute return at once, so the warning
// is printed once and no end line follows. The error is passed by value because fclose may change
// errno.
void Recorder::Fail(int error) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    pending_.clear();
    std::fprintf(stderr,
                 "quorvctl: warning: recording to %s stopped: %s; the command goes on without it (the file "
                 "holds what was written before)\n",
                 path_.c_str(), std::strerror(error));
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
