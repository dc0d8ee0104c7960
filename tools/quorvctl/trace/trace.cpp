// --trace: the library's trace callback, printing the traffic of the line on stderr through a
// bounded queue and a writer thread, so that a stderr that takes nothing never holds the line.
#include "trace.h"

#include <QuorvLib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/calendar.h"

namespace quorvctl {
namespace {

std::string TimeStamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = CalendarTime(seconds, Zone::Local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return text;
}

std::string DroppedLine(std::uint64_t dropped) {
    return "quorvctl: " + std::to_string(dropped) + (dropped == 1 ? " trace line" : " trace lines") +
           " dropped: stderr did not take them in time\n";
}

// The lines of --trace on their way to stderr. The thread starts with the first line and ends
// with the program, after printing every line still queued.
class TraceWriter {
public:
    ~TraceWriter() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void Queue(std::string line) {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
            if (!lines_.empty() && bytes_ + line.size() > kTraceQueueBytes) {
                ++dropped_;
                return;
            }
            if (dropped_ > 0) {
                // The count stands where the lines are missing.
                Push(DroppedLine(dropped_));
                dropped_ = 0;
            }
            Push(std::move(line));
        }
        wake_.notify_all();
    }

    void Drain() {
        std::unique_lock lock(mutex_);
        if (dropped_ > 0) {
            Push(DroppedLine(dropped_));
            dropped_ = 0;
            if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
            wake_.notify_all();
        }
        printed_.wait(lock, [this] { return lines_.empty(); });
    }

private:
    void Push(std::string line) {
        bytes_ += line.size();
        lines_.push_back(std::move(line));
    }

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !lines_.empty() || ending_; });
            if (lines_.empty()) return;  // ending, and everything printed
            // The line stays queued (and counted) while it is written, so that Drain waits for it.
            const std::string& line = lines_.front();
            lock.unlock();
            std::fwrite(line.data(), 1, line.size(), stderr);
            lock.lock();
            bytes_ -= line.size();
            lines_.pop_front();
            if (lines_.empty()) printed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;     // the writer: a line queued, or the end
    std::condition_variable printed_;  // Drain: the queue is empty
    std::deque<std::string> lines_;    // the front one is being written while the lock is free
    std::size_t bytes_ = 0;            // the text of lines_
    std::uint64_t dropped_ = 0;        // lines dropped since the last one queued
    bool ending_ = false;
    std::thread thread_;
};

TraceWriter& Writer() {
    static TraceWriter writer;
    return writer;
}

void QUORV_CALL PrintTrace(void*, int port, int direction, const char* bytes, int length) {
    PrintTraceEvent(port, direction, std::string_view(bytes, static_cast<std::size_t>(length > 0 ? length : 0)));
}

}  // namespace

void PrintTraceEvent(int port, int direction, std::string_view bytes) {
    std::string line = TimeStamp() + " port " + std::to_string(port) + (direction == 0 ? " -> " : " <- ") +
                       (bytes.empty() ? std::string("(nothing)") : EscapedBytes(bytes)) + "\n";
    Writer().Queue(std::move(line));
}

void PrintTraceLine(std::string line) { Writer().Queue(std::move(line)); }

void DrainTrace() { Writer().Drain(); }

std::string EscapedBytes(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\r') {
            out += "\\r";
        } else if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

void InstallTracePrinter() { SetTraceCallback(PrintTrace, nullptr); }

}  // namespace quorvctl
