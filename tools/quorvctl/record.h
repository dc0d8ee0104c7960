// --record FILE: the line's traffic written to a file, one JSON object per line (the format is
// described in docs/recording-format.md). The file is opened and its header written before the
// line is opened, so an unwritable place is refused before anything reaches a drive; a write
// that fails later stops the recording with a warning and never fails the command.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "recording_format.h"

namespace quorvctl {

// The file could not be created or its header not written.
class RecordingRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Recorder {
public:
    // Creates (or truncates) path and writes the header line; throws RecordingRefused with the
    // system's reason when that fails. tool: "quorvctl 1.2.0"; argv: the command line.
    Recorder(const std::string& path, std::string_view tool, const std::vector<std::string>& argv);
    ~Recorder();  // writes what is pending and the end line, closes the file
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The device of a port, written into each of its events.
    void SetDevice(int port, std::string device);
    // A frame written (direction 0) or the bytes collected for a reply (1), as the library's
    // trace callback hands them over. Kept in memory until the call that caused it is named.
    void Add(int port, int direction, std::string_view bytes);
    // The library call that has just returned: the events since the last call belong to it.
    void Attribute(std::string_view call);

    // False once a write failed (the warning has then been printed).
    bool Recording() const;
    const std::string& Path() const { return path_; }

private:
    struct Event {
        std::chrono::steady_clock::duration at;
        int port;
        int direction;
        std::string bytes;
    };
    void WriteLocked(std::string_view call, bool named);
    void Fail(int error);

    mutable std::mutex mutex_;
    std::string path_;
    std::FILE* file_ = nullptr;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastFlush_;
    std::vector<std::pair<int, std::string>> devices_;  // port, device as a JSON string
    std::vector<Event> pending_;
    std::string buffer_;    // the lines of one call, reused
    std::string callText_;  // the call's name as a JSON string, reused
    long long written_ = 0;
};

// Installs the library's trace callback for the recorder and, with printTrace, the --trace
// printer in the same callback. Uninstalls it when recorder is null.
void InstallRecorder(Recorder* recorder, bool printTrace);
// The recorder installed, or null: Session::Check names the calls through it.
Recorder* ActiveRecorder();

// The command line of this process, for the header.
std::vector<std::string> OwnCommandLine();

}  // namespace quorvctl
