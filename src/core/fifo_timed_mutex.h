// The reference lock: the same contract as RecursiveTimedMutex (re-entrant for the thread that
// holds it, a timed wait, Lock and Unlock), built the plain way, so that the library lock's
// heuristics have something to be measured and tested against. A build made with
// -DQUORV_LOCK=fifo (the fifo-lock preset) uses it as the library lock and as every line lock.
//
// Everything is under one std::mutex. Waiters queue in the order they arrive, each on a
// condition variable of its own, and a release hands the lock to the first of them directly:
// the lock never becomes free while anyone waits, so no newcomer overtakes a waiter and each
// release wakes exactly the one thread that is to run next. A waiter whose deadline passes
// leaves the queue; one that was handed the lock as its deadline passed keeps it.
//
// Built from std::mutex and std::condition_variable, which ThreadSanitizer follows.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorv {

class FifoTimedMutex {
public:
    // Takes the lock, waiting at most timeout. false when the wait timed out.
    template <class Rep, class Period>
    bool TryLockFor(std::chrono::duration<Rep, Period> timeout) {
        return TryLockUntil(std::chrono::steady_clock::now() + timeout);
    }

    // The same with a deadline instead of a time-out.
    bool TryLockUntil(std::chrono::steady_clock::time_point deadline) {
        const auto self = std::this_thread::get_id();
        std::unique_lock guard(mutex_);
        if (owner_ == self) {
            ++depth_;
            return true;
        }
        if (owner_ == std::thread::id() && queue_.empty()) {
            owner_ = self;
            depth_ = 1;
            return true;
        }
        Waiter waiter(self);
        queue_.push_back(&waiter);
        while (!waiter.handed) {
            if (waiter.turn.wait_until(guard, deadline) == std::cv_status::timeout &&
                !waiter.handed) {
                queue_.erase(std::find(queue_.begin(), queue_.end(), &waiter));
                return false;
            }
        }
        depth_ = 1;  // Unlock made this thread the owner
        return true;
    }

    // The lock queues every newcomer behind the waiters already: the same as TryLockUntil.
    bool TryLockBehindUntil(std::chrono::steady_clock::time_point deadline) {
        return TryLockUntil(deadline);
    }

    void Lock() {
        while (!TryLockFor(std::chrono::hours(24))) {
        }
    }

    void Unlock() {
        std::lock_guard guard(mutex_);
        if (owner_ != std::this_thread::get_id()) return;
        if (--depth_ > 0) return;
        if (queue_.empty()) {
            owner_ = std::thread::id();
            return;
        }
        Waiter* next = queue_.front();
        queue_.pop_front();
        owner_ = next->thread;
        next->handed = true;
        // Under the mutex: once it sees handed, the waiter returns and its record is gone.
        next->turn.notify_one();
    }

private:
    struct Waiter {
        explicit Waiter(std::thread::id t) : thread(t) {}
        const std::thread::id thread;
        bool handed = false;
        std::condition_variable turn;
    };

    std::mutex mutex_;
    std::thread::id owner_{};
    unsigned depth_ = 0;
    std::deque<Waiter*> queue_;  // in order of arrival; each lives on its waiter's stack
};

}  // namespace quorv
