// The library lock: re-entrant for the thread that holds it, with a timed wait.
//
// Taking a free lock is one atomic exchange; releasing it is one atomic store, and a system call
// only when a sleeping thread has to be woken. A thread that finds the lock held sleeps on a
// condition variable until it is woken, its deadline passes, or it looks again (below). It does
// not spin first: a transaction holds the lock for a write and a reply, far longer than a spin
// could bridge, and a spinning waiter that catches the lock between two transactions of another
// thread only moves the work to another processor.
//
// Waking a sleeper costs the releasing thread more than a short transaction does (on a virtual
// machine the wake-up of an idle processor takes some 10 us), and a thread that calls the library
// in a loop takes the lock again before the woken one gets there, so that wake-up was for nothing.
// The lock learns this: a woken sleeper that finds the lock taken again by the very thread whose
// release woke it, twice in a row, marks that thread as hot, and the releases of the hot thread
// wake nobody. Instead one of the sleepers, the watcher, looks at the lock every kWatchPeriod
// (1 ms); it takes a free lock, whether the hot holder has gone or is between two transactions,
// and clears the mark. So a lock whose hot holder has gone is taken within a millisecond, a
// mark set wrongly (a wake-up that was late) lasts no longer, and threads that take turns, or
// leave the lock for a while between their transactions, have every release wake the next
// sleeper at once. A release wakes at most one sleeper at a time, and only when none that was
// woken before is still on its way.
//
// Newcomers may take a lock that has just been released ahead of the sleepers, which keeps the
// line busy, but not for ever: every sleeper looks at least every kStarvationLimit (100 ms,
// against the 500 ms that a transaction waits for the lock at most), and the first one that has
// waited that long becomes the heir: until the heir has the lock no other thread takes it, and
// the release wakes the heir itself. The others that have waited that long look every
// kWatchPeriod and become the heir in turn. So no thread waits out its 500 ms behind a stream of
// newcomers: eight threads on lines of 9600 baud (about 20 ms a transaction) have the lock
// within 100 + 7 x 20 ms. Each hand-over to an heir leaves the line idle while the heir wakes
// (tens of microseconds, several hundred on a loaded virtual machine), so the limit is not
// shorter: with 50 ms eight polling threads hand the lock on about 160 times a second, with
// 100 ms about 90.
//
// Built from atomics, std::mutex and std::condition_variable, which ThreadSanitizer follows
// (it does not follow std::recursive_timed_mutex's timed wait).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorv {

class RecursiveTimedMutex {
public:
    // Takes the lock, waiting at most timeout. false when the wait timed out.
    template <class Rep, class Period>
    bool TryLockFor(std::chrono::duration<Rep, Period> timeout) {
        const auto self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {  // only this thread sets it so
            ++depth_;
            return true;
        }
        if (!TryTakeAs(false) && !Sleep(Clock::now() + timeout)) return false;
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }

    // The same with a deadline instead of a time-out.
    bool TryLockUntil(std::chrono::steady_clock::time_point deadline) {
        const auto self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return true;
        }
        if (!TryTakeAs(false) && !Sleep(deadline)) return false;
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }

    // As TryLockUntil, but behind the threads that already sleep on the lock: while one of
    // them waits, this thread does not take a free lock as a newcomer would, but sleeps as well
    // until one of them has had the lock (or none waits any more). For a thread that takes the
    // lock again at once after each release, one step of a long series after another (QueryNodes,
    // one transaction per node), so that a call from another thread (a STOP) waits for one
    // step, not for the series or the starvation limit.
    bool TryLockBehindUntil(std::chrono::steady_clock::time_point deadline) {
        const auto self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return true;
        }
        const bool free = sleepers_.load(std::memory_order_seq_cst) == 0 && TryTakeAs(false);
        if (!free && !Sleep(deadline, true)) return false;
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }

    void Lock() {
        while (!TryLockFor(std::chrono::hours(24))) {
        }
    }

    void Unlock() {
        const auto self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) != self) return;
        if (--depth_ > 0) return;
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        locked_.store(false, std::memory_order_seq_cst);
        // Seen after the release in the one order of seq_cst operations: a sleeper that counted
        // itself in (or an heir that announced itself) before these loads is woken or watched
        // for; one that does so after them finds the lock free when it tries again.
        if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
        if (heir_.load(std::memory_order_seq_cst)) {
            std::lock_guard guard(mutex_);
            heirCalled_.notify_one();
            return;
        }
        // A watcher that stops watching reads locked_ after clearing watching_, so a release
        // that finds it still watching is seen by its next look or as it leaves.
        if (hot_.load(std::memory_order_seq_cst) == self &&
            watching_.load(std::memory_order_seq_cst)) {
            return;
        }
        WakeOne(self);
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kStarvationLimit = std::chrono::milliseconds(100);
    static constexpr auto kWatchPeriod = std::chrono::milliseconds(1);

    // Takes a free lock, unless an heir waits for it and this thread is not the heir.
    bool TryTakeAs(bool heir) noexcept {
        return (heir || !heir_.load(std::memory_order_seq_cst)) &&
               !locked_.load(std::memory_order_seq_cst) &&
               !locked_.exchange(true, std::memory_order_seq_cst);
    }

    void WakeOne(std::thread::id self) {
        if (woken_.exchange(true, std::memory_order_seq_cst)) return;
        std::lock_guard guard(mutex_);
        wokenBy_.store(self, std::memory_order_relaxed);
        // Under the mutex the count is exact: every sleeper counted now either waits and can
        // be woken, or is on its way back from a wait and clears woken_ itself.
        if (sleepers_.load(std::memory_order_seq_cst) == 0) {
            woken_.store(false, std::memory_order_seq_cst);
        } else {
            released_.notify_one();
        }
    }

    // Waits for the lock as a sleeper until deadline; true when it was taken. A sleeper behind
    // the others (TryLockBehindUntil) takes it only once one of the sleepers that were there has
    // had it, or it is the only sleeper left.
    bool Sleep(Clock::time_point deadline, bool behind = false) {
        const auto start = Clock::now();
        std::unique_lock guard(mutex_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        if (behind) behindSleepers_.fetch_add(1, std::memory_order_seq_cst);
        const unsigned seen = handovers_.load(std::memory_order_seq_cst);
        // Behind: until a sleeper has had the lock, or only sleepers behind are left (two
        // sweeps on one lock take turns as any two threads do).
        const auto mayTake = [&] {
            return !behind || handovers_.load(std::memory_order_seq_cst) != seen ||
                   sleepers_.load(std::memory_order_seq_cst) <=
                       behindSleepers_.load(std::memory_order_seq_cst);
        };
        bool taken = false;
        bool heir = false;
        bool watcher = false;
        for (;;) {
            if (mayTake() && TryTakeAs(heir)) {
                taken = true;
                break;
            }
            const auto now = Clock::now();
            if (now >= deadline) break;
            const bool starved = now - start > kStarvationLimit;
            // A sleeper behind the others never becomes the heir while it lets them go first.
            if (starved && !heir && !heir_.load(std::memory_order_seq_cst) && mayTake()) {
                heir_.store(true, std::memory_order_seq_cst);
                heir = true;
                continue;  // try once more now that releases call the heir
            }
            if (heir) {
                // Called by the next release; the look is only a safety net.
                heirCalled_.wait_until(guard, std::min(now + Clock::duration(kWatchPeriod),
                                                       deadline));
                continue;
            }
            if (!watcher && !watching_.load(std::memory_order_seq_cst)) {
                watching_.store(true, std::memory_order_seq_cst);
                watcher = true;
            }
            // A sleeper that has waited too long looks often, to become the heir when it can.
            const Clock::duration period = watcher || starved ? Clock::duration(kWatchPeriod)
                                                              : Clock::duration(kStarvationLimit);
            const bool woken =
                released_.wait_until(guard, std::min(now + period, deadline)) ==
                std::cv_status::no_timeout;
            if (woken && !mayTake()) {
                // The wake-up is for a sleeper that goes first: pass it on.
                woken_.store(false, std::memory_order_seq_cst);
                released_.notify_one();
                continue;
            }
            if (woken) {
                taken = TryTakeAs(false);
                // Taken again by the thread whose release woke this one, twice in a row: that
                // thread takes the lock again at once, so waking for its releases is for
                // nothing; the watcher looks instead. (Once may be a late wake-up.)
                const auto by = wokenBy_.load(std::memory_order_relaxed);
                if (taken || by == std::thread::id() ||
                    owner_.load(std::memory_order_relaxed) != by) {
                    suspect_ = std::thread::id();
                } else if (suspect_ != by) {
                    suspect_ = by;
                } else {
                    hot_.store(by, std::memory_order_seq_cst);
                }
            } else if (watcher) {
                // The watcher's look: a free lock is taken, whether its hot holder has gone or
                // is between two transactions, and its releases wake sleepers again.
                taken = mayTake() && TryTakeAs(false);
                if (taken) hot_.store(std::thread::id(), std::memory_order_seq_cst);
            }
            woken_.store(false, std::memory_order_seq_cst);
            if (taken) break;
        }
        if (taken) handovers_.fetch_add(1, std::memory_order_seq_cst);
        if (behind) behindSleepers_.fetch_sub(1, std::memory_order_seq_cst);
        if (heir) heir_.store(false, std::memory_order_seq_cst);
        if (watcher) watching_.store(false, std::memory_order_seq_cst);
        const int left = sleepers_.fetch_sub(1, std::memory_order_seq_cst) - 1;
        // A wake-up, a watch or a call this thread no longer needs goes to the next sleeper.
        if (!taken && left > 0 && !locked_.load(std::memory_order_seq_cst)) {
            released_.notify_one();
        }
        return taken;
    }

    std::atomic<bool> locked_{false};
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0;  // touched only by the holder

    std::mutex mutex_;
    std::condition_variable released_;
    std::condition_variable heirCalled_;
    std::atomic<int> sleepers_{0};
    std::atomic<unsigned> handovers_{0};      // times a sleeper took the lock
    std::atomic<int> behindSleepers_{0};      // sleepers that let the others go first
    std::atomic<bool> woken_{false};          // a wake-up is on its way to a sleeper
    std::atomic<bool> heir_{false};           // a sleeper has waited too long: the lock is its next
    std::atomic<bool> watching_{false};       // a sleeper looks at the lock every kWatchPeriod
    std::atomic<std::thread::id> hot_{};      // takes the lock again at once after a release
    std::atomic<std::thread::id> wokenBy_{};  // whose release woke a sleeper last
    std::thread::id suspect_{};               // took it again once after a wake-up; under mutex_
};

}  // namespace quorv
