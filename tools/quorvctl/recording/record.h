// --record FILE: the line's traffic written to a file, one JSON object per line (the format is
// described in docs/recording-format.md). The file is opened and its header written before the
// line is opened, so an unwritable place is refused before anything reaches a drive; a write
// that fails later stops the recording with a warning and never fails the command.
//
// The recording never holds up a transaction: the trace callback and the naming of a call only
// put lines into a queue in memory, and a writer thread of the recorder writes them out. When
// the writer cannot keep up (the queue holds more than kMaxQueuedBytes, or the target has taken
// nothing for kStallLimit: a pipe whose reader stopped reading), the recording stops with a
// warning that counts the events dropped, as on a full disk. A terminal or a serial device is
// refused as a target (/dev/null and the other memory devices are not); a pipe (FIFO) that no
// program reads yet is waited for, at most kReaderWait, with a line on stderr that says so.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "recording_format.h"

namespace quorvctl {

// The file could not be created or its header not written.
class RecordingRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What becomes of a file that exists and holds something: a recording is never replaced
// unless asked (--overwrite), and --append adds a run after the runs it holds, each run with
// its own header and end line (a replay takes the file as one).
enum class RecordMode { Refuse, Append, Overwrite };

class Recorder {
public:
    // Lines waiting for the writer beyond this stop the recording.
    static constexpr std::size_t kMaxQueuedBytes = 8u << 20;
    // A target that takes no byte for this long stops the recording (POSIX).
    static constexpr auto kStallLimit = std::chrono::seconds(2);
    // How long a pipe that no program reads is waited for at the start.
    static constexpr auto kReaderWait = std::chrono::seconds(10);
    // At the end, what is queued and the end line get at most this long to be written.
    static constexpr auto kExitFlushLimit = std::chrono::seconds(2);

    // Creates path (truncates it with Overwrite, adds to it with Append) and writes the header
    // line; throws RecordingRefused with the system's reason when that fails, and, with Refuse,
    // for a file that holds something already; with Append, for a file that holds something
    // other than a recording. tool: "quorvctl 1.2.0"; argv: the command line.
    Recorder(const std::string& path, std::string_view tool, const std::vector<std::string>& argv,
             RecordMode mode = RecordMode::Overwrite);
    // Hands what is pending to the writer with the end line and waits for it, at most
    // kExitFlushLimit (after which the recording counts as stopped, with the warning).
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The device of a port, written into each of its events.
    void SetDevice(int port, std::string device);
    // A frame written (direction 0) or the bytes collected for a reply (1), as the library's
    // trace callback hands them over. Kept in memory until the call that caused it is named.
    void Add(int port, int direction, std::string_view bytes);
    // The library call that has just returned: the events since the last call belong to it.
    void Attribute(std::string_view call);

    // False once the recording stopped (the warning is then printed by the writer).
    bool Recording() const;
    const std::string& Path() const { return path_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Event {
        Clock::duration at;
        int port;
        int direction;
        std::string bytes;
    };
    // What WriteOut found.
    enum class Written { All, Failed, Stalled, OutOfTime };

    void QueueLocked(std::string_view call, bool named);  // pending_ -> queued_
    void WriterLoop();
    // Writes text to fd_ (writer thread, and the constructor for the header); *done: the bytes
    // written. error: errno of a failed write.
    Written WriteOut(std::string_view text, std::size_t* done, int* error);
    // Stops the recording (writer thread): closes the file, prints the warning with the count of
    // the events that were not written (those of lost, and every event still queued).
    void Stop(const std::string& reason, std::string_view lost);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string path_;
    int fd_ = -1;
    Clock::time_point start_;
    std::vector<std::pair<int, std::string>> devices_;  // port, device as a JSON string
    std::vector<Event> pending_;                        // of the call not yet named
    std::string queued_;                                // lines for the writer
    long long queuedEvents_ = 0;
    std::string callText_;  // the call's name as a JSON string, reused
    bool stopped_ = false;  // Add and Attribute keep nothing more
    bool overflow_ = false;  // the queue went beyond kMaxQueuedBytes; the writer stops
    long long overflowDropped_ = 0;
    bool closing_ = false;  // the destructor waits for the end line
    long long written_ = 0;  // events written (writer thread)
    std::atomic<Clock::rep> exitDeadline_{0};  // 0: none yet
    std::atomic<bool> abandon_{false};         // the writer gives up its batch (overflow)
    std::thread writer_;
};

// Installs the library's trace callback for the recorder and, with printTrace, the --trace
// printer in the same callback. Uninstalls it when recorder is null.
void InstallRecorder(Recorder* recorder, bool printTrace);
// The recorder installed, or null: Session::Check names the calls through it.
Recorder* ActiveRecorder();
// --record: names the library call that has just returned, whose frames the recording then
// attributes to it (Session::Check does this for the calls it checks). Nothing without --record.
void NameCall(std::string_view call);

// The command line of this process, for the header.
std::vector<std::string> OwnCommandLine();

}  // namespace quorvctl
