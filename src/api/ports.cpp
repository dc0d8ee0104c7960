// Opening and closing ports, device bindings, and the protocol set-up of a drive.
#include <bitset>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "QuorvLib.h"
#include "core/guard.h"
#include "core/library_object.h"
#include "core/result_codes.h"
#include "engine/transaction.h"
#include "serial/open_failure.h"
#include "serial/serial_port.h"

using namespace quorv;

namespace {

// The registered port, other than port itself, whose device is path; -1 when none.
int PortHoldingDevice(int port, const std::string& path) {
    for (int other = 0; other <= 0xFF; ++other) {
        if (other != (port & 0xFF) && OpenQuery(other) != 0 && PortDevice(other) == path) {
            return other;
        }
    }
    return -1;
}

// The port numbers whose Open is under way, under the library's open mutex: an Open reserves
// its number and a place in the registry before it opens the device, and opens it without the
// mutex, so that the connect of one port (up to its bound) never holds the Open of another.
struct OpeningPorts {
    std::bitset<256> numbers;
    int count = 0;
};

OpeningPorts& Opening() {
    static OpeningPorts opening;
    return opening;
}

// Gives the reservation back when the Open ends, whichever way.
class Reservation {
public:
    explicit Reservation(int number) : number_(number) {}
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() {
        std::lock_guard serialise(App().OpenMutex());
        Opening().numbers.reset(static_cast<std::size_t>(number_));
        --Opening().count;
    }

private:
    int number_;
};

int OpenPort(int port, int baudRate) {
    CQuorvLibApp& app = App();
    const int number = port & 0xFF;
    const std::string device = PortDevice(port);  // looked up once, opened below
    {
        std::lock_guard serialise(app.OpenMutex());
        // A full registry, or a number that is already registered or being opened, is refused
        // before any device is touched (some platforms would let a second open of the same
        // device through).
        const bool full = app.PortCount() + Opening().count >= kMaxPorts;
        if (full || app.OpenQuery(port) != 0 ||
            Opening().numbers.test(static_cast<std::size_t>(number))) {
            NoteOpenFailure(device, full ? std::to_string(kMaxPorts) + " ports are open already"
                                         : "port " + std::to_string(number) + " is open already");
            RecordError(kOpenFailed, {});
            return 0;
        }
        Opening().numbers.set(static_cast<std::size_t>(number));
        ++Opening().count;
    }
    const Reservation reservation(number);
    CSerialPort serial;
    // The line the library speaks on: 8 data bits, no parity, one stop bit, no flow control
    // (the defaults of SerialSettings). Kept with the port, which reopens with it after a drop.
    const SerialSettings settings{.baudRate = baudRate};
    try {
        if (device.empty()) {
            NoteOpenFailure(device, "port " + std::to_string(port & 0xFF) +
                                        " has no device (bind one with SetPortDevicePath)");
            RecordError(kOpenFailed, {});
            return 0;
        }
        try {
            serial.Open(device, settings);
            serial.ClearReceiveBuffer();
        } catch (const CSerialException& failure) {
            const int holder = PortHoldingDevice(port, device);
            NoteOpenFailure(device, holder >= 0 ? "the device is open already as port " +
                                                      std::to_string(holder)
                                                : OpenFailureReason(failure, baudRate));
            throw;
        }
        // The registry refuses only what the check above has refused already (the number and
        // the place are reserved); the device is closed all the same if it ever does.
        if (app.AddSlot(port, serial.SharedDevice(), {device, settings})) return 1;
    } catch (...) {
        // Why the device did not open is noted above (unless memory ran out).
    }
    serial.Close();  // a device that was opened but not registered is not kept open
    RecordError(kOpenFailed, {});
    return 0;
}

int ClosePort(int port) {
    CQuorvLibApp& app = App();
    // Waits for a running transaction on the port (on any port while line concurrency is off);
    // from a callback inside a transaction at most kLockWait, after which the port stays open.
    const CloseHold hold(port, kLockWait);
    if (hold.TimedOut()) {
        RecordErrorText(1, {}, kLockTimeoutMessage);
        return 0;
    }
    if (!hold.Slot()) return 1;
    const SlotPtr slot = app.RemoveSlot(port);
    if (!slot) return 1;
    std::lock_guard guard(slot->mutex);  // waits for a send outside a transaction
    slot->removed.store(true, std::memory_order_release);
    slot->device->Close();
    return 1;
}

struct SetupFrame {
    const char* text;
    bool withChecksum;
    int pauseMs;
};

// "IF" H: hexadecimal immediate values; "PR" 77: the protocol setting the library speaks.
constexpr SetupFrame kSetupFrames[] = {
    {"IFH", false, 10},
    {"IFH", true, 10},
    {"PR77", false, 10},
    {"PR77", true, 20},
};
constexpr SetupFrame kSaveFrame{"SA", true, 100};

bool SendSetupFrame(int port, int node, const SetupFrame& frame) {
    if (SendCommand(port, node, frame.text, frame.withChecksum) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(frame.pauseMs));
    return true;
}

}  // namespace

extern "C" {

QUORV_API int QUORV_CALL Open(int port, int baudRate) {
    return Guard([&] { return OpenPort(port, baudRate); });
}

QUORV_API int QUORV_CALL Close(int port) {
    return QuietGuard([&] { return ClosePort(port); });
}

QUORV_API int QUORV_CALL IsOpen(int port) {
    return QuietGuard([&] { return OpenQuery(port); });
}

QUORV_API int QUORV_CALL SetPortDevicePath(int port, const char* path) {
    return QuietGuard([&] {
        BindPortDevice(port, path != nullptr ? path : "");
        return 1;
    });
}

QUORV_API int QUORV_CALL SetCommParam(int port, int node, int save) {
    return Guard([&] {
        for (const SetupFrame& frame : kSetupFrames) {
            if (!SendSetupFrame(port, node, frame)) return 0;
        }
        if (save != 0 && !SendSetupFrame(port, node, kSaveFrame)) return 0;
        return 1;
    });
}

}  // extern "C"
