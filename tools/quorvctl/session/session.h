// One connection to a drive line for the length of a command: the port bound and opened, the
// execute time-out set, and, under --sim, the simulated line that the tool serves itself.
// Every failed library call becomes a DriveFailure that carries the library's last error.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/arguments.h"

namespace quorv::sim {
class Simulator;
}

namespace quorvctl {

// A failure of the drive or of the library: exit status 1.
class DriveFailure : public std::runtime_error {
public:
    // call: what the tool did ("ReadVelocity"); code, command, message: the library's record.
    DriveFailure(std::string call, int code, std::string command, std::string message);
    // A failure the tool itself detects (no library record), e.g. a move that stopped short.
    explicit DriveFailure(std::string description);

    const std::string& Call() const { return call_; }
    bool HasRecord() const { return hasRecord_; }
    int Code() const { return code_; }
    const std::string& Command() const { return command_; }
    const std::string& Message() const { return message_; }
    // Lines that explain the failure further, printed after it.
    const std::vector<std::string>& Notes() const { return notes_; }
    void AddNote(std::string note) { notes_.push_back(std::move(note)); }

private:
    std::string call_;
    bool hasRecord_ = false;
    int code_ = 0;
    std::string command_;
    std::string message_;
    std::vector<std::string> notes_;
};

// The library's last-error record as values (the texts released with FreeBuffer).
struct LastError {
    int code = 0;
    std::string command;
    std::string message;
};
LastError ReadLastError();

class Recorder;

class Session {
public:
    // Binds and opens the port; throws DriveFailure when it cannot be opened and UsageError
    // when no line was named.
    explicit Session(const Connection& connection);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int Port() const { return port_; }
    int Node() const { return node_; }
    // The node the calls that follow address: a command over several nodes walks them in turn.
    void SetNode(int node) { node_ = node; }
    const std::string& Device() const { return device_; }
    std::string Where() const;  // the device path, or "COMn" for a port without one
    // The simulated line under --sim, else nullptr.
    quorv::sim::Simulator* Simulator() const { return simulator_.get(); }

    // Throws DriveFailure for a result other than 1, with the library's last error.
    void Check(int result, std::string_view call) const;

private:
    std::unique_ptr<Recorder> recorder_;  // --record; made before the port is opened
    std::unique_ptr<quorv::sim::Simulator> simulator_;
    int port_ = 1;
    int node_ = 0;
    std::string device_;
};

bool SimulatorAvailable();

}  // namespace quorvctl
