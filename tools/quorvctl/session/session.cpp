#include "session.h"

#include <QuorvLib.h>
#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "recording/record.h"
#include "trace/trace.h"

#if QUORVCTL_WITH_SIM
#include <quorv/sim.h>
#else
namespace quorv::sim {
class Simulator {};  // never made: --sim is refused in this build
}  // namespace quorv::sim
#endif

namespace quorvctl {

DriveFailure::DriveFailure(std::string call, int code, std::string command, std::string message)
    : std::runtime_error(call + " failed"), call_(std::move(call)), hasRecord_(true), code_(code),
      command_(std::move(command)), message_(std::move(message)) {}

DriveFailure::DriveFailure(std::string description)
    : std::runtime_error(description), call_(std::move(description)) {}

LastError ReadLastError() {
    ErrorInfo info{};
    GetLastErrorInfo(&info);
    LastError e{info.code, info.command != nullptr ? info.command : "", info.message != nullptr ? info.message : ""};
    FreeBuffer(info.command);
    FreeBuffer(info.message);
    return e;
}

bool SimulatorAvailable() { return QUORVCTL_WITH_SIM != 0; }

namespace {

// A path that names a serial server rather than a local device: the library takes a path
// that starts with a scheme for a server's (and says why when it has no such transport).
bool NamesServer(const std::string& path) { return path.find("://") != std::string::npos; }

#ifndef _WIN32
// "root:dialout" and "0660 (rw-rw----)" of a device.
std::string OwnerText(const struct stat& st) {
    // The user and group databases are read only here and in PermissionHint, both on the
    // thread that opens the command's session, so their static results are not shared.
    const struct passwd* user = ::getpwuid(st.st_uid);  // NOLINT(concurrency-mt-unsafe)
    const struct group* group = ::getgrgid(st.st_gid);  // NOLINT(concurrency-mt-unsafe)
    return (user != nullptr ? std::string(user->pw_name) : std::to_string(st.st_uid)) + ":" +
           (group != nullptr ? std::string(group->gr_name) : std::to_string(st.st_gid));
}

std::string ModeText(const struct stat& st) {
    const unsigned mode = st.st_mode & 0777;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    std::string bits;
    for (int shift = 6; shift >= 0; shift -= 3) {
        bits += (mode >> shift) & 4 ? 'r' : '-';
        bits += (mode >> shift) & 2 ? 'w' : '-';
        bits += (mode >> shift) & 1 ? 'x' : '-';
    }
    return std::string(octal) + " (" + bits + ")";
}

bool InGroupNow(gid_t gid) {
    if (::getegid() == gid) return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Who may open the device, from its owner and mode, and what the user can do about it.
std::string PermissionHint(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    const std::string head = "hint: " + path + " belongs to " + OwnerText(st) + " with mode " + ModeText(st);
    const bool groupMayUse = (st.st_mode & 060) == 060;
    const struct group* group = ::getgrgid(st.st_gid);  // NOLINT(concurrency-mt-unsafe): see OwnerText
    if (groupMayUse && st.st_gid != 0 && group != nullptr) {
        const std::string name = group->gr_name;
        if (InGroupNow(st.st_gid)) return head + ", and this login is in the group " + name;
        return head + ": join the group " + name + " with 'sudo usermod -aG " + name +
               " $USER' and log in again";
    }
    return head + ": " + (groupMayUse ? "only root and the group root may use it" : "no group may use it") +
           "; a udev rule with GROUP=\"dialout\", MODE=\"0660\" gives it to the group dialout (then join that "
           "group), or run as root";
}

#endif

// The device and the system's reason of the failed Open, and what the user can do about it.
void ExplainOpenFailure(DriveFailure& failure) {
    char* device = nullptr;
    char* reason = nullptr;
    const int known = GetOpenFailure(&device, &reason);
    const std::string path = device != nullptr ? device : "";
    std::string why = reason != nullptr ? reason : "";
    FreeBuffer(device);
    FreeBuffer(reason);
    if (known != 1) return;
    const bool server = NamesServer(path);
    failure.AddNote((path.empty() ? std::string("(no device)") : path) + ": " + why);
    if (server && why.find(" does not resolve") != std::string::npos) {
        failure.AddNote("hint: check the server's name, or give its IP address");
        return;
    }
#ifdef _WIN32
    // Windows: the system's reason, and where the ports are listed.
    if (!server) failure.AddNote("hint: 'quorvctl ports' lists the serial ports of this computer");
#else
    if (!path.empty() && !server && ::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
        if (const std::string hint = PermissionHint(path); !hint.empty()) failure.AddNote(hint);
    }
    if (!server && why.find("held by another program") != std::string::npos) {
        failure.AddNote("hint: 'fuser -v " + path + "' (or 'lsof " + path + "') shows the program that holds it");
    }
    if (!server && ::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
        // A link left by a simulator that has ended, or a device that is not there.
        std::error_code error;
        const auto target = std::filesystem::read_symlink(path, error);
        if (!error) {
            failure.AddNote("hint: " + path + " links to " + target.string() +
                            ", which is gone (a quorv-sim that has ended?)");
        } else {
            failure.AddNote("hint: 'quorvctl ports' lists the serial ports of this computer");
        }
    }
#endif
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
    if (c.record) {
        try {
            const RecordMode mode = c.append      ? RecordMode::Append
                                    : c.overwrite ? RecordMode::Overwrite
                                                  : RecordMode::Refuse;
            recorder_ = std::make_unique<Recorder>(*c.record, std::string("quorvctl ") + QUORVCTL_VERSION,
                                                   OwnCommandLine(), mode);
        } catch (const RecordingRefused& e) {
            throw DriveFailure(e.what());
        }
        recorder_->SetDevice(port_, Where());
    }
    if (recorder_) {
        InstallRecorder(recorder_.get(), c.trace);
    } else if (c.trace) {
        InstallTracePrinter();
    }
    if (Open(port_, c.baud) != 1) {
        const LastError e = ReadLastError();
        DriveFailure failure("Open(" + Where() + ", " + std::to_string(c.baud) + ")", e.code, e.command, e.message);
        ExplainOpenFailure(failure);
        if (recorder_) InstallRecorder(nullptr, false);  // the recorder ends with this constructor
        throw failure;
    }
    if (c.timeoutMs) SetExecuteTimeOut(port_, *c.timeoutMs);
    if (c.echo) SetEchoSuppression(port_, 1);
    // A late reply of another node is never taken for the addressed node's (frames to node 0
    // are not affected).
    if (c.strictAddressing) SetStrictAddressing(port_, 1);
    // Both values were checked with the command line.
    if (c.readRetries > 0) SetReadRetries(port_, c.readRetries);
    if (c.quarantineAfter > 0) SetNodeQuarantine(port_, c.quarantineAfter, c.quarantineProbeMs);
}

// Closes the port before the simulated line goes away; what --trace still has queued is
// printed before the tool says anything more.
Session::~Session() {
    Close(port_);
    if (recorder_) InstallRecorder(nullptr, false);
    DrainTrace();
}

std::string Session::Where() const { return device_.empty() ? "COM" + std::to_string(port_) : device_; }

void Session::Check(int result, std::string_view call) const {
    NameCall(call);
    if (result == 1) return;
    const LastError e = ReadLastError();
    if (e.code == 0 && e.message.empty() && result > 1) {
        // A result code of the call's own, given without a record (WritePowerupBaudRate's 103).
        throw DriveFailure(std::string(call) + " returned " + std::to_string(result) + " and recorded no error");
    }
    throw DriveFailure(std::string(call), e.code, e.command, e.message);
}

}  // namespace quorvctl
