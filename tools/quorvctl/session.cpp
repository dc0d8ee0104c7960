#include "session.h"

#include <QuorvLib.h>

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
    if (Open(port_, c.baud) != 1) {
        const LastError e = ReadLastError();
        throw DriveFailure("Open(" + Where() + ", " + std::to_string(c.baud) + ")", e.code, e.command, e.message);
    }
    if (c.timeoutMs) SetExecuteTimeOut(port_, *c.timeoutMs);
}

// Closes the port before the simulated line goes away.
Session::~Session() { Close(port_); }

std::string Session::Where() const { return device_.empty() ? "COM" + std::to_string(port_) : device_; }

void Session::Check(int result, std::string_view call) const {
    if (result == 1) return;
    const LastError e = ReadLastError();
    throw DriveFailure(std::string(call), e.code, e.command, e.message);
}

}  // namespace quorvctl
