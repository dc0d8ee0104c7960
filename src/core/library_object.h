// CQuorvLibApp, the library object: the port registry, the library lock, the last-error record
// and the data-event settings, created when the library is loaded. (The trace callback is kept
// in core/trace; the device bindings of port numbers and the record of failed Opens in serial/.)
//
// The registry holds one slot per open port, and each slot its port's device (core/device.h).
// Slots are shared objects: a transaction keeps the slot it works on, and with it the device,
// alive even while another thread opens or closes other ports, and the registry itself is only
// ever read or changed under its own short mutex. The device of a slot is used under the library
// lock (a transaction) or the slot's mutex (a send outside a transaction), and closed only by
// Close, which holds both; after that every operation on it raises, so a transaction whose port
// a host callback closed ends there.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvLib.h"
#include "core/device.h"
#include "core/device_reopen.h"
#include "core/fifo_timed_mutex.h"
#include "core/line_health.h"
#include "core/recursive_timed_mutex.h"
#include "core/result_codes.h"

namespace quorv {

// The library lock and the line locks: the library's own lock, or with -DQUORV_LOCK=fifo the
// plain first-come-first-served one it is measured against (core/fifo_timed_mutex.h).
#if QUORV_FIFO_LOCK
using LibraryLock = FifoTimedMutex;
#else
using LibraryLock = RecursiveTimedMutex;
#endif

inline constexpr int kMaxPorts = 255;
inline constexpr int kDefaultExecuteTimeOut = 50;
inline constexpr std::string_view kDefaultNodeIdMapping = "123456789:;<=>?@!\"#$%&'()*+,-./0";

struct PortSlot {
    PortSlot(int number, std::shared_ptr<Device> openDevice, DeviceSource source = {})
        : portNumber(number),
          device(std::move(openDevice)),
          reopen(std::move(source)),
          mapping(kDefaultNodeIdMapping) {}

    const int portNumber;
    // The open device, which the slot keeps on. Replaced only by a reopen after a drop
    // (serial/reopen), which holds the line lock and the mutex: a holder of either uses it as
    // it is.
    std::shared_ptr<Device> device;
    // Reopening the device after a drop (SetAutoReopen).
    DeviceReopen reopen;

    // Set by Close under the mutex and the line lock: a holder of either reads it as it is.
    std::atomic<bool> removed{false};

    // Guards everything below, and the device for sends outside a transaction.
    std::mutex mutex;
    std::string lastReceived;
    std::string lastSent;
    std::string mapping;
    std::int32_t executeTimeOut = kDefaultExecuteTimeOut;
    bool echoSuppression = false;  // SetEchoSuppression: the line echoes every frame
    // SetStrictAddressing: replies that do not begin with the addressed node's character are
    // set aside instead of judged. Off for every newly opened port.
    bool strictAddressing = false;
    // SetReadRetries: how often a query that ends in 102, 103 or 104 is sent again (0..5).
    int readRetries = 0;

    // The counters of each node and its state of quarantine (SetNodeQuarantine), under a mutex
    // of their own.
    LineHealth health;

    // The line lock: held by every transaction on this port and by Close, so that one port's
    // exchanges stay one at a time in either mode of line concurrency. Taken after the library
    // lock, when that is taken at all.
    LibraryLock lineLock;
};

using SlotPtr = std::shared_ptr<PortSlot>;

class CQuorvLibApp {
public:
    CQuorvLibApp();
    CQuorvLibApp(const CQuorvLibApp&) = delete;
    CQuorvLibApp& operator=(const CQuorvLibApp&) = delete;

    // Runs once, from the constructor, when the library is attached: trigger flags, last-error
    // record, default node-ID mapping.
    void InitInstance();

    // Registry. FindPort gives the index of the port's slot in the order the ports were opened,
    // or -1; Slot the slot itself, in constant time (a table by the port number's low 8 bits).
    int FindPort(int port) const;
    SlotPtr Slot(int port) const;
    int PortCount() const;
    int OpenQuery(int port) const;
    // Adds a slot for an opened device; fails (false) when the registry is full or already
    // holds the number.
    bool AddSlot(int port, std::shared_ptr<Device> device, DeviceSource source = {});
    // Removes the slot from the registry; the caller closes its device.
    SlotPtr RemoveSlot(int port);

    // Serialises Open calls with each other, so that the check for a free number and the
    // adding of the slot cannot interleave.
    std::mutex& OpenMutex() { return openMutex_; }

    LibraryLock& Lock() { return lock_; }

    // SetLineConcurrency: a transaction holds only its own port's line lock (on), or the library
    // lock as well (off, the mode the library starts in). Read once as a transaction starts.
    std::atomic<bool> lineConcurrency{false};

    // Last-error record.
    void SetLastError(int code, std::string_view command, std::string_view message);
    LastError GetLastError() const;

    // Data events.
    std::atomic<std::int32_t> sendTrigger{1};
    std::atomic<std::int32_t> receiveTrigger{1};
    // What GetSocketErrorCode hands out. Nothing in the library writes it: failures of the
    // network transports go into the last-error record and the record of failed Opens.
    std::atomic<std::int32_t> socketErrorCode{0};
    std::string_view DefaultMapping() const { return defaultMapping_; }

private:
    // The slot of one port number. Each entry has its own mutex on its own cache line, so that
    // threads working on different ports never wait for each other, nor share a line, to look
    // up their slots.
    struct alignas(64) NumberEntry {
        mutable std::mutex mutex;
        SlotPtr slot;
    };

    mutable std::mutex registryMutex_;  // the order; taken before an entry's mutex
    std::vector<SlotPtr> slots_;        // in the order the ports were opened
    std::array<NumberEntry, 256> byNumber_;
    std::mutex openMutex_;
    LibraryLock lock_;

    mutable std::mutex errorMutex_;
    LastError lastError_;

    std::string defaultMapping_;
};

CQuorvLibApp& App();

// Open query: 1 when the port (low 8 bits) has a slot in the registry, else 0.
int OpenQuery(int port) noexcept;

// The port's slot, or nullptr after recording 101 "Port is not open." (an empty command text).
SlotPtr SlotOrRecord(int port);

// The longest a transaction waits for the locks it needs, and a Close called from inside one.
inline constexpr std::chrono::milliseconds kLockWait{500};

// What one transaction holds while it runs: the library lock and its port's line lock while
// line concurrency is off, the line lock alone while it is on. Waits at most `wait` in all; a
// port that Close removed meanwhile is looked up again (it may have been opened anew). Releases
// what it holds when destroyed.
class TransactionHold {
public:
    // behind: each lock is taken behind the threads already waiting for it
    // (TryLockBehindUntil), for one step of a series of transactions.
    TransactionHold(SlotPtr found, int port, std::chrono::milliseconds wait, bool behind = false);
    ~TransactionHold();
    TransactionHold(const TransactionHold&) = delete;
    TransactionHold& operator=(const TransactionHold&) = delete;

    bool TimedOut() const { return timedOut_; }
    // The slot whose line lock is held; nullptr when the wait timed out or the port is not open.
    const SlotPtr& Slot() const { return slot_; }

private:
    // Counts the hold among the transactions running on its thread, from before its first wait
    // until after its last release (a member, so that a constructor that raises undoes it too).
    struct Counted {
        Counted() noexcept;
        ~Counted();
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
    };

    Counted counted_;
    SlotPtr slot_;
    bool library_ = false;
    bool timedOut_ = false;
};

// What Close holds while it removes the port's slot: as a transaction. Called on a thread that
// holds nothing of the library, it waits without limit, for a running transaction however long:
// what waits for it meanwhile (for the library lock it took) is a transaction or a Close from a
// callback, each of which gives up in time, so its wait ends when the transactions ahead of it
// end. Called from a host callback inside a transaction, the thread holds that transaction's
// locks, and the holder of what this Close waits for may itself wait for them (another
// callback's Close, or a Close that took the library lock after the switch of line concurrency
// was turned off): then it waits at most `wait` in all, as a transaction does, and times out.
// The slot is nullptr when the port is not open or the wait timed out.
class CloseHold {
public:
    CloseHold(int port, std::chrono::milliseconds wait);
    ~CloseHold();
    CloseHold(const CloseHold&) = delete;
    CloseHold& operator=(const CloseHold&) = delete;

    bool TimedOut() const { return timedOut_; }
    const SlotPtr& Slot() const { return slot_; }

private:
    SlotPtr slot_;
    bool library_ = false;
    bool timedOut_ = false;
};

// The data-event callbacks, beside the object.
extern std::atomic<QuorvDataEvent> g_sendCallback;
extern std::atomic<QuorvDataEvent> g_receiveCallback;

void FireSendEvent() noexcept;
void FireReceiveEvent() noexcept;

}  // namespace quorv
