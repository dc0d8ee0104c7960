// The library lock: re-entrant for the thread that holds it, with a timed wait.
//
// Built from std::mutex and std::condition_variable (owner and depth) rather than
// std::recursive_timed_mutex, whose timed wait ThreadSanitizer cannot follow.
#pragma once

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
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const auto self = std::this_thread::get_id();
        std::unique_lock guard(mutex_);
        if (depth_ > 0 && owner_ == self) {
            ++depth_;
            return true;
        }
        if (!released_.wait_until(guard, deadline, [this] { return depth_ == 0; })) return false;
        owner_ = self;
        depth_ = 1;
        return true;
    }

    void Lock() {
        const auto self = std::this_thread::get_id();
        std::unique_lock guard(mutex_);
        if (depth_ > 0 && owner_ == self) {
            ++depth_;
            return;
        }
        released_.wait(guard, [this] { return depth_ == 0; });
        owner_ = self;
        depth_ = 1;
    }

    void Unlock() {
        std::unique_lock guard(mutex_);
        if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
        if (--depth_ == 0) {
            owner_ = std::thread::id();
            guard.unlock();
            released_.notify_one();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    unsigned depth_ = 0;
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
