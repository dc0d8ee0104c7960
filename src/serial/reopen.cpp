#include "serial/reopen.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "serial/serial_port.h"

namespace quorv {

namespace {

using Clock = std::chrono::steady_clock;

// True when the device is still there: a wait that is already over raises only for a device
// that has gone (core/device.h).
bool StillThere(Device& device) {
    try {
        (void)device.WaitReadable(Clock::now());
        return true;
    } catch (const CSerialException&) {
        return false;
    }
}

}  // namespace

bool DeviceReady(PortSlot& slot) {
    DeviceReopen& reopen = slot.reopen;
    if (!reopen.gone || !reopen.on.load(std::memory_order_acquire)) return true;
    if (reopen.lastFailure != Clock::time_point{} &&
        Clock::now() - reopen.lastFailure < kReopenInterval) {
        return false;
    }
    std::chrono::milliseconds bound{};
    {
        std::lock_guard guard(slot.mutex);
        bound = std::chrono::milliseconds(static_cast<std::uint32_t>(slot.executeTimeOut));
    }
    CSerialPort serial;
    try {
        serial.Open(reopen.source.path, reopen.source.settings,
                    Clock::now() + std::max(bound, kReopenLeastBound));
        // As after Open: whatever the device held before this port took it is no reply.
        serial.ClearReceiveBuffer();
    } catch (const CSerialException&) {
        serial.Close();
        reopen.lastFailure = Clock::now();
        return false;
    }
    {
        std::lock_guard guard(slot.mutex);  // keeps a send beside the transaction out
        slot.device = serial.SharedDevice();
    }
    reopen.gone = false;
    reopen.lastFailure = {};
    slot.health.NoteReopen();
    return true;
}

void NoteDeviceFailure(PortSlot& slot) noexcept {
    DeviceReopen& reopen = slot.reopen;
    if (reopen.gone || !reopen.on.load(std::memory_order_acquire)) return;
    try {
        std::lock_guard guard(slot.mutex);
        if (slot.removed.load(std::memory_order_relaxed) || StillThere(*slot.device)) return;
        // Closed at once: an unplugged adapter's old descriptor would otherwise keep its device
        // name taken, and the adapter plugged in again would come back under another.
        slot.device->Close();
    } catch (...) {
        return;  // the mutex failed: the device is left as it is, and fails again next time
    }
    reopen.gone = true;
    reopen.lastFailure = {};  // the next transaction tries at once
}

}  // namespace quorv
