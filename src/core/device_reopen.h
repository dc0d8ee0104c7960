// What a port keeps to reopen its device after a drop (SetAutoReopen; the reopening itself is
// serial/reopen's): where the device was opened from, with which line settings, and how the
// last attempt went. One per port slot.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <utility>

#include "core/device.h"

namespace quorv {

// The device path and line settings Open opened a port's device with.
struct DeviceSource {
    std::string path;
    SerialSettings settings;
};

struct DeviceReopen {
    explicit DeviceReopen(DeviceSource opened) : source(std::move(opened)) {}

    const DeviceSource source;
    // SetAutoReopen; read once as a transaction starts. Off for every newly opened port.
    std::atomic<bool> on{false};

    // The rest is used under the port's line lock (by transactions only).
    // The device has gone and was closed: transactions fail at once until a reopen succeeds.
    bool gone = false;
    // When the last reopen failed; the epoch when none has failed since the device went.
    std::chrono::steady_clock::time_point lastFailure{};
    // (A successful reopen is counted in the port's counters: LineHealth::NoteReopen.)
};

}  // namespace quorv
