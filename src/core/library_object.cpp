#include "core/library_object.h"

#include <algorithm>

namespace quorv {

std::atomic<QuorvDataEvent> g_sendCallback{nullptr};
std::atomic<QuorvDataEvent> g_receiveCallback{nullptr};

CQuorvLibApp::CQuorvLibApp() { InitInstance(); }

void CQuorvLibApp::InitInstance() {
    sendTrigger = 1;
    receiveTrigger = 1;
    {
        std::lock_guard guard(errorMutex_);
        lastError_ = LastError{};
    }
    defaultMapping_ = std::string(kDefaultNodeIdMapping);
    lineConcurrency = false;
}

int CQuorvLibApp::FindPort(int port) const {
    const int number = port & 0xFF;
    std::lock_guard guard(registryMutex_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i]->portNumber == number) return static_cast<int>(i);
    }
    return -1;
}

SlotPtr CQuorvLibApp::Slot(int port) const {
    const NumberEntry& entry = byNumber_[static_cast<std::size_t>(port & 0xFF)];
    std::lock_guard guard(entry.mutex);
    return entry.slot;
}

int CQuorvLibApp::OpenQuery(int port) const {
    const NumberEntry& entry = byNumber_[static_cast<std::size_t>(port & 0xFF)];
    std::lock_guard guard(entry.mutex);
    return entry.slot ? 1 : 0;
}

int CQuorvLibApp::PortCount() const {
    std::lock_guard guard(registryMutex_);
    return static_cast<int>(slots_.size());
}

bool CQuorvLibApp::AddSlot(int port, std::shared_ptr<Device> device, DeviceSource source) {
    const int number = port & 0xFF;
    auto slot = std::make_shared<PortSlot>(number, std::move(device), std::move(source));
    slot->mapping = defaultMapping_;
    NumberEntry& entry = byNumber_[static_cast<std::size_t>(number)];
    std::lock_guard guard(registryMutex_);
    if (static_cast<int>(slots_.size()) >= kMaxPorts) return false;
    std::lock_guard entryGuard(entry.mutex);
    if (entry.slot) return false;
    slots_.push_back(slot);
    entry.slot = std::move(slot);
    return true;
}

SlotPtr CQuorvLibApp::RemoveSlot(int port) {
    const int number = port & 0xFF;
    NumberEntry& entry = byNumber_[static_cast<std::size_t>(number)];
    std::lock_guard guard(registryMutex_);
    SlotPtr slot;
    {
        std::lock_guard entryGuard(entry.mutex);
        slot = std::move(entry.slot);  // leaves the entry empty
    }
    if (!slot) return nullptr;
    slots_.erase(std::find(slots_.begin(), slots_.end(), slot));
    return slot;
}

void CQuorvLibApp::SetLastError(int code, std::string_view command, std::string_view message) {
    LastError next{code, std::string(command), std::string(message)};
    std::lock_guard guard(errorMutex_);
    lastError_ = std::move(next);
}

LastError CQuorvLibApp::GetLastError() const {
    std::lock_guard guard(errorMutex_);
    return lastError_;
}

CQuorvLibApp& App() {
    // Created when the library is loaded (see below) or at the first call, whichever comes
    // first; destroyed when it is unloaded. Ports still open are not closed then.
    static CQuorvLibApp instance;
    return instance;
}

namespace {
// Create the object when the library is loaded, before any export can run.
// The object's members allocate; a load that cannot leaves no library to call, as a failed load
// would.
// NOLINTNEXTLINE(cert-err58-cpp)
[[maybe_unused]] const CQuorvLibApp& loadTimeInstance = App();
}  // namespace

int OpenQuery(int port) noexcept {
    try {
        return App().OpenQuery(port);
    } catch (...) {
        return 0;
    }
}

void FireSendEvent() noexcept {
    const QuorvDataEvent callback = g_sendCallback.load();
    if (callback != nullptr && App().sendTrigger.load() == 1) callback();
}

void FireReceiveEvent() noexcept {
    const QuorvDataEvent callback = g_receiveCallback.load();
    if (callback != nullptr && App().receiveTrigger.load() == 1) callback();
}

SlotPtr SlotOrRecord(int port) {
    SlotPtr slot = App().Slot(port);
    if (!slot) RecordError(kPortNotOpen, {});
    return slot;
}

namespace {

// The transactions running on this thread (their TransactionHolds): more than 0 while a host
// callback fired inside one runs, and more than 1 while a callback's own transaction runs.
// Trivially destructible, so a thread_local will do (core/per_thread.h says why a record with a
// destructor would not).
thread_local int t_transactions = 0;

// True while the slot is still registered. Close marks it removed while it holds the slot's line
// lock, which the caller holds now.
bool StillRegistered(const PortSlot& slot) { return !slot.removed.load(std::memory_order_acquire); }

}  // namespace

TransactionHold::Counted::Counted() noexcept { ++t_transactions; }

TransactionHold::Counted::~Counted() { --t_transactions; }

TransactionHold::TransactionHold(SlotPtr found, int port, std::chrono::milliseconds wait,
                                 bool behind) {
    CQuorvLibApp& app = App();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const auto take = [&](LibraryLock& lock) {
        return behind ? lock.TryLockBehindUntil(deadline) : lock.TryLockUntil(deadline);
    };
    if (!app.lineConcurrency.load(std::memory_order_acquire)) {
        if (!take(app.Lock())) {
            timedOut_ = true;
            return;
        }
        library_ = true;
    }
    SlotPtr slot = std::move(found);
    while (slot) {
        if (!take(slot->lineLock)) {
            timedOut_ = true;
            return;
        }
        if (StillRegistered(*slot)) {
            slot_ = std::move(slot);
            return;
        }
        slot->lineLock.Unlock();
        slot = app.Slot(port);
    }
}

TransactionHold::~TransactionHold() {
    if (slot_) slot_->lineLock.Unlock();
    if (library_) App().Lock().Unlock();
}

CloseHold::CloseHold(int port, std::chrono::milliseconds wait) {
    CQuorvLibApp& app = App();
    const bool bounded = t_transactions > 0;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const auto take = [&](LibraryLock& lock) {
        if (bounded) return lock.TryLockUntil(deadline);
        lock.Lock();
        return true;
    };
    if (!app.lineConcurrency.load(std::memory_order_acquire)) {
        // Waits for a running transaction on any port.
        if (!take(app.Lock())) {
            timedOut_ = true;
            return;
        }
        library_ = true;
    }
    // Only Close removes a slot, and only while it holds the slot's line lock: a slot that is
    // still registered once its line lock is held stays so until this hold ends.
    for (SlotPtr slot = app.Slot(port); slot; slot = app.Slot(port)) {
        if (!take(slot->lineLock)) {
            timedOut_ = true;
            return;
        }
        if (StillRegistered(*slot)) {
            slot_ = std::move(slot);
            return;
        }
        slot->lineLock.Unlock();
    }
}

CloseHold::~CloseHold() {
    if (slot_) slot_->lineLock.Unlock();
    if (library_) App().Lock().Unlock();
}

}  // namespace quorv
