// Opening and closing ports, device bindings, and the protocol set-up of a drive.
#include <chrono>
#include <thread>

#include "QuorvLib.h"
#include "core/guard.h"
#include "core/library.h"
#include "core/library_object.h"
#include "engine/result_codes.h"
#include "engine/transaction.h"

using namespace quorv;

namespace {

int OpenPort(int port, int baudRate) {
    CQuorvLibApp& app = App();
    std::lock_guard serialise(app.OpenMutex());
    // A full registry, or a number that is already registered, is refused before any device
    // is touched (some platforms would let a second open of the same device through).
    if (app.PortCount() >= kMaxPorts || app.FindPort(port) >= 0) {
        RecordError(kOpenFailed, {});
        return 0;
    }
    CSerialPort serial;
    try {
        serial.Open(port & 0xFF, baudRate, 0, 8, 0, 0, false);
        serial.ClearReceiveBuffer();
        if (!app.AddSlot(port, serial)) throw CSerialException(16);
    } catch (...) {
        serial.Close();  // a device that was opened but not registered is not kept open
        RecordError(kOpenFailed, {});
        return 0;
    }
    return 1;
}

int ClosePort(int port) {
    CQuorvLibApp& app = App();
    app.Lock().Lock();  // waits for a running transaction on any port
    LockHold hold(app.Lock());
    const SlotPtr slot = app.RemoveSlot(port);
    if (!slot) return 1;
    std::lock_guard guard(slot->mutex);  // waits for a send outside a transaction
    slot->removed = true;
    slot->serial.Close();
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
