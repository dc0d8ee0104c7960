// The library lock: re-entrant for the thread that holds it, with a timed wait.
//
// Taking a free lock is one atomic exchange; releasing it is one atomic store, and a system call
// only when a thread sleeps on it. A thread that finds the lock held first spins for a short,
// bounded while (the holder may be about to release it), then sleeps on a condition variable
// until the lock is released or its deadline passes. A release wakes at most one sleeper at a
// time, and only when none that was woken before is still on its way.
//
// Newcomers may take a lock that has just been released ahead of the sleepers, which keeps the
// line busy, but not for ever: once a sleeper has waited longer than kStarvationLimit (50 ms,
// against the 500 ms that a transaction waits for the lock at most), the lock
// passes only to threads that were already waiting, until a waiter gets it quickly or none is
// left. So no thread waits out its 500 ms behind a stream of newcomers.
//
// Built from atomics, std::mutex and std::condition_variable, which ThreadSanitizer follows
// (it does not follow std::recursive_timed_mutex's timed wait).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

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
        if (!TryTakeAsNewcomer() && !SpinThenSleep(std::chrono::steady_clock::now() + timeout)) {
            return false;
        }
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }

    void Lock() {
        while (!TryLockFor(std::chrono::hours(24))) {
        }
    }

    void Unlock() {
        if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
        if (--depth_ > 0) return;
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        locked_.store(false, std::memory_order_seq_cst);
        // Seen after the release in the one order of seq_cst operations: a sleeper that counted
        // itself in before this load is woken; one that counts itself in after it finds the
        // lock free when it tries again.
        if (sleepers_.load(std::memory_order_seq_cst) > 0 &&
            !woken_.exchange(true, std::memory_order_seq_cst)) {
            std::lock_guard guard(mutex_);
            // Under the mutex the count is exact: every sleeper counted now either waits and
            // can be woken, or is on its way back from a wait and clears woken_ itself.
            if (sleepers_.load(std::memory_order_seq_cst) == 0) {
                woken_.store(false, std::memory_order_seq_cst);
            } else {
                released_.notify_one();
            }
        }
    }

private:
    static constexpr int kSpins = 200;
    static constexpr auto kStarvationLimit = std::chrono::milliseconds(50);

    static void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
        _mm_pause();
#else
        std::this_thread::yield();
#endif
    }

    bool TryTake() noexcept {
        return !locked_.load(std::memory_order_relaxed) &&
               !locked_.exchange(true, std::memory_order_acquire);
    }

    bool TryTakeAsNewcomer() noexcept {
        return !starving_.load(std::memory_order_relaxed) && TryTake();
    }

    bool SpinThenSleep(std::chrono::steady_clock::time_point deadline) {
        for (int i = 0; i < kSpins; ++i) {
            Pause();
            if (TryTakeAsNewcomer()) return true;
        }
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock guard(mutex_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        bool taken = false;
        for (;;) {
            if (TryTake()) {
                taken = true;
                break;
            }
            const bool timedOut = released_.wait_until(guard, deadline) == std::cv_status::timeout;
            // Woken: try for a short while (a newcomer may have taken the lock first) before
            // letting the next release wake a sleeper again.
            guard.unlock();
            for (int i = 0; i < kSpins && !taken; ++i) {
                taken = TryTake();
                if (!taken) Pause();
            }
            guard.lock();
            woken_.store(false, std::memory_order_seq_cst);
            if (taken || TryTake()) {
                taken = true;
                break;
            }
            if (timedOut && std::chrono::steady_clock::now() >= deadline) break;
            if (std::chrono::steady_clock::now() - start > kStarvationLimit) {
                starving_.store(true, std::memory_order_relaxed);
            }
        }
        const int left = sleepers_.fetch_sub(1, std::memory_order_seq_cst) - 1;
        // Back to normal when the lock came quickly or nobody else waits.
        if (left == 0 || (taken && std::chrono::steady_clock::now() - start <= kStarvationLimit)) {
            starving_.store(false, std::memory_order_relaxed);
        }
        // A wake-up this thread no longer needs goes to the next sleeper.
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
    std::atomic<int> sleepers_{0};
    std::atomic<bool> woken_{false};     // a wake-up is on its way to a sleeper
    std::atomic<bool> starving_{false};  // newcomers leave the lock to the sleepers
};

// Releases a held library lock on every exit path.
class LockHold {
public:
    explicit LockHold(RecursiveTimedMutex& m) noexcept : m_(m) {}
    ~LockHold() { m_.Unlock(); }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

private:
    RecursiveTimedMutex& m_;
};

}  // namespace quorv
