// Reopening a port's device after a drop (SetAutoReopen): the port keeps the device path and line
// settings Open used (core/device_reopen.h); a transaction that finds the device gone closes it,
// and a later transaction opens the path again and puts the new device in the port's slot. Both
// run on the caller's thread, inside the transaction, under the port's line lock: the library
// keeps no thread and no timer for it.
#pragma once

#include <chrono>

#include "core/library_object.h"

namespace quorv {

// After a failed reopen, the next attempt waits at least this long; the transactions meanwhile
// fail at once.
inline constexpr std::chrono::milliseconds kReopenInterval{500};

// An attempt ends by the port's execute time-out (a serial server that does not answer holds
// the transaction no longer than a drive that does not), but is given at least this long.
inline constexpr std::chrono::milliseconds kReopenLeastBound{100};

// Before a transaction, under the port's line lock: false when the device has gone and is not
// back, for the caller to fail at once with 10 without touching the line. With auto reopen on and
// the device gone, it tries to reopen the device (unless the last attempt failed less than
// kReopenInterval ago), by the bound above; on success the slot holds the new device, purged, the
// port's counters count the reopen (the reopens of GetNodeCounters), and it is true. With auto
// reopen off it is always true: a device that has gone then fails in the transaction.
bool DeviceReady(PortSlot& slot);

// Where a transaction's device raised, under the port's line lock: with auto reopen on and the
// device gone (not, say, a write that timed out on a device still there), closes the device and
// marks the port for a reopen at its next transaction.
void NoteDeviceFailure(PortSlot& slot) noexcept;

}  // namespace quorv
