/*
 * Opens one drive line for a command and turns failed library calls into DriveFailure exceptions.
 * The Session constructor picks a device path or a simulated line, binds it to the port, opens it
 * and then applies the time-out and echo options. When Open fails, the exception carries the
 * library's error record and notes on the likely cause. Later results go through Check, which
 * reads that same last-error record, so it belongs directly after the call it judges.
 */
#include "session.h"

#include <QuorvLib.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#if QUORVCTL_WITH_SIM
#include <quorv/sim.h>
#else
namespace quorv::sim {
// Being a complete type, it lets the owning pointer simulator_ compile its delete in this build.
class Simulator {};  // never made: --sim is refused in this build
}  // namespace quorv::sim
#endif

namespace quorvctl {

// The base class is built first and copies call into its text, so moving call into call_
// afterwards loses nothing.
DriveFailure::DriveFailure(std::string call, int code, std::string command, std::string message)
    : std::runtime_error(call + " failed"), call_(std::move(call)), hasRecord_(true), code_(code),
      command_(std::move(command)), message_(std::move(message)) {}

DriveFailure::DriveFailure(std::string description)
    : std::runtime_error(description), call_(std::move(description)) {}

LastError ReadLastError() {
    ErrorInfo info{};
    GetLastErrorInfo(&info);
    // Null texts become empty strings, and both texts are copied before FreeBuffer releases the
    // library's buffers.
    LastError e{info.code, info.command != nullptr ? info.command : "", info.message != nullptr ? info.message : ""};
    FreeBuffer(info.command);
    FreeBuffer(info.message);
    return e;
}

bool SimulatorAvailable() { return QUORVCTL_WITH_SIM != 0; }

namespace {

// The device and the system's reason of the failed Open, and what the user can do about it.
void ExplainOpenFailure(DriveFailure& failure) {
    char* device = nullptr;
    char* reason = nullptr;
    const int known = GetOpenFailure(&device, &reason);
    const std::string path = device != nullptr ? device : "";
    const std::string why = reason != nullptr ? reason : "";
    // Freed before the early return below, so the buffers are released on either path.
    FreeBuffer(device);
    FreeBuffer(reason);
    if (known != 1) return;
    failure.AddNote((path.empty() ? std::string("(no device)") : path) + ": " + why);
    // errno is read only after access has failed, so it belongs to that call; a missing file gives
    // ENOENT and skips this hint.
    if (!path.empty() && ::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
        std::string groupName = "dialout";
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (const struct group* g = ::getgrgid(st.st_gid); g != nullptr && g->gr_gid != 0) groupName = g->gr_name;
        }
        failure.AddNote("hint: " + path + " is for the group " + groupName + "; join it with 'sudo usermod -aG " +
                        groupName + " $USER' and log in again");
    }
    if (path.find("://") == std::string::npos && ::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
        // A link left by a simulator that has ended, or a device that is not there.
        std::error_code error;
        // access follows links while read_symlink reads the link itself, so success here means a
        // link whose target is missing.
        const auto target = std::filesystem::read_symlink(path, error);
        if (!error) {
            failure.AddNote("hint: " + path + " links to " + target.string() +
                            ", which is gone (a quorv-sim that has ended?)");
        } else {
            failure.AddNote("hint: 'quorvctl ports' lists the serial ports of this computer");
        }
    }
    if (why.rfind("baud rate ", 0) == 0) {
        failure.AddNote("hint: the device offers the standard rates only (9600, 19200, 38400, 57600, 115200, ...)");
    }
}

}  // namespace

Session::Session(const Connection& c) {
    if (!c.device && !c.port && !c.simDrives) {
        throw UsageError("no drive line given: use --device PATH, --port N or --sim");
    }
    port_ = c.port.value_or(1);
    if (c.simDrives) {
#if QUORVCTL_WITH_SIM
        quorv::sim::Options options;
        options.drives = *c.simDrives;
        simulator_ = std::make_unique<quorv::sim::Simulator>(options);
        device_ = simulator_->DevicePath();
        // On a line of several drives none answers without address: talk to node 1 by default.
        node_ = c.node.value_or(*c.simDrives > 1 ? 1 : 0);
#else
        throw UsageError("this quorvctl was built without the simulator (--sim)");
#endif
    } else {
        device_ = c.device.value_or("");
        node_ = c.node.value_or(0);
    }
    if (!device_.empty()) SetPortDevicePath(port_, device_.c_str());
    if (c.trace) InstallTracePrinter();
    // Throwing from this block skips ~Session, so Close is not called for a port that did not
    // open; simulator_ is still destroyed as a finished member.
    if (Open(port_, c.baud) != 1) {
        const LastError e = ReadLastError();
        DriveFailure failure("Open(" + Where() + ", " + std::to_string(c.baud) + ")", e.code, e.command, e.message);
        ExplainOpenFailure(failure);
        throw failure;
    }
    if (c.timeoutMs) SetExecuteTimeOut(port_, *c.timeoutMs);
    if (c.echo) SetEchoSuppression(port_, 1);
}

// Closes the port before the simulated line goes away.
Session::~Session() { Close(port_); }

std::string Session::Where() const { return device_.empty() ? "COM" + std::to_string(port_) : device_; }

// Only 1 counts as success: 0, negative and larger results throw alike.
void Session::Check(int result, std::string_view call) const {
    if (result == 1) return;
    const LastError e = ReadLastError();
    throw DriveFailure(std::string(call), e.code, e.command, e.message);
}

}  // namespace quorvctl
