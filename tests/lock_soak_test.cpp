// A soak of the library lock and the line locks: many threads make transactions on several
// ports over in-memory lines while another thread closes and opens those ports and another
// switches line concurrency on and off. Every transaction holds its locks for far less than
// the 500 ms that a waiter waits, so no wait may time out (code 1, "Waiting for thread process
// time out."): a wake-up lost for good leaves its waiter asleep until then. A watchdog ends the
// process when a thread makes no progress at all for a long time (a waiter that is never woken,
// or a deadlock).
//
// The default lock's waiters also look at the lock by themselves (every 100 ms, and every
// millisecond once they have waited that long), so a release that fails to wake one costs
// time rather than the wait: such a fault shows as waits that run to their deadline and take
// the lock there. Those are counted and printed, not failed: with 16 threads under
// ThreadSanitizer on a loaded machine the lock's tail reaches the deadline now and then without
// any fault.
//
// It runs for QUORV_SOAK_SECONDS seconds (3 when unset); .ci/run runs it for minutes in the
// ThreadSanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuorvLib.h"
#include "fake_line.h"

using namespace quorv::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kThreads = 16;
constexpr int kPorts = 6;
constexpr int kFirstPort = 60;
// How long a transaction waits for its locks at most.
constexpr auto kLockWait = std::chrono::milliseconds(500);
// No call waits this long for a lock that is held for microseconds at a time, however loaded
// the machine and slow the sanitizer: a thread that shows no progress for it is stuck.
constexpr auto kStuck = std::chrono::seconds(30);

std::chrono::seconds SoakTime() {
    const char* text = std::getenv("QUORV_SOAK_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 3);
}

long long Millis(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// When each thread last finished a call, as ticks of the steady clock.
struct Progress {
    std::array<std::atomic<Clock::rep>, kThreads + 2> last{};
    void Mark(int thread) { last[thread].store(Clock::now().time_since_epoch().count()); }
};

// Looks every 100 ms until stopped; ends the process when a thread has made no progress for
// kStuck, naming it (joining its thread would hang the suite instead).
class Watchdog {
public:
    explicit Watchdog(Progress& progress) : thread_([this, &progress] { Watch(progress); }) {}
    ~Watchdog() {
        {
            std::lock_guard guard(mutex_);
            stopped_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    void Watch(Progress& progress) {
        std::unique_lock guard(mutex_);
        while (!wake_.wait_for(guard, std::chrono::milliseconds(100), [&] { return stopped_; })) {
            const auto now = Clock::now();
            for (std::size_t t = 0; t < progress.last.size(); ++t) {
                const Clock::time_point last{Clock::duration(progress.last[t].load())};
                if (now - last < kStuck) continue;
                std::fprintf(stderr, "lock soak: thread %zu made no progress for %lld ms\n", t,
                             Millis(now - last));
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::thread thread_;
};

TEST(LockSoak, NoWaitTimesOutWhileManyThreadsShareThePortsThatComeAndGo) {
    FakeLine line;
    line.RespondAlways("%\r");
    for (int i = 0; i < kPorts; ++i) {
        ASSERT_EQ(Open(kFirstPort + i, 9600), 1);
        ASSERT_EQ(SetExecuteTimeOut(kFirstPort + i, 200), 1);
    }

    const auto soak = SoakTime();
    Progress progress;
    for (std::size_t t = 0; t < progress.last.size(); ++t) progress.Mark(static_cast<int>(t));
    std::atomic<bool> stop{false};
    std::atomic<long> transactions{0}, waitsRunOut{0}, timeOuts{0}, reopened{0}, switched{0};
    std::atomic<Clock::rep> longest{0};
    {
        Watchdog watchdog(progress);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                    const int port = kFirstPort + (t + i) % kPorts;
                    const auto start = Clock::now();
                    char* response = nullptr;
                    const int result = ExecuteQuorvCommand(port, 0, "AC", &response);
                    const auto took = Clock::now() - start;
                    FreeBuffer(response);
                    ErrorInfo info{};
                    GetThreadErrorInfo(&info);
                    // A port that is closed just now fails otherwise; only code 1 is a wait.
                    const bool timedOut = result == 0 && info.code == 1;
                    if (timedOut) ++timeOuts;
                    if ((timedOut || took >= kLockWait) && waitsRunOut.fetch_add(1) < 5) {
                        std::fprintf(stderr, "port %d: %s after %lld ms\n", port,
                                     timedOut ? "code 1" : "the lock taken at its deadline",
                                     Millis(took));
                    }
                    FreeBuffer(info.command);
                    FreeBuffer(info.message);
                    Clock::rep seen = longest.load();
                    while (took.count() > seen && !longest.compare_exchange_weak(seen, took.count())) {
                    }
                    ++transactions;
                    progress.Mark(t);
                }
            });
        }
        threads.emplace_back([&] {  // ports go and come back
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                const int port = kFirstPort + i % kPorts;
                Close(port);
                if (Open(port, 9600) == 1 && SetExecuteTimeOut(port, 200) == 1) ++reopened;
                progress.Mark(kThreads);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        threads.emplace_back([&] {  // line concurrency on and off
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                SetLineConcurrency(i % 2);
                ++switched;
                progress.Mark(kThreads + 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::this_thread::sleep_for(soak);
        stop = true;
        for (std::thread& thread : threads) thread.join();
    }
    SetLineConcurrency(0);
    for (int i = 0; i < kPorts; ++i) Close(kFirstPort + i);

    std::printf("lock soak: %lld s, %ld transactions, %ld reopened ports, %ld switches, "
                "longest call %lld ms, %ld waits run out (%ld of them timed out)\n",
                static_cast<long long>(soak.count()), transactions.load(), reopened.load(),
                switched.load(), Millis(Clock::duration(longest.load())), waitsRunOut.load(),
                timeOuts.load());
    EXPECT_EQ(timeOuts.load(), 0) << "a wait for a lock held only briefly timed out";
    EXPECT_GT(reopened.load(), 0);
    EXPECT_GT(transactions.load(), kThreads);
}

}  // namespace
