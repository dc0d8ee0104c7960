// Many threads at once: transactions on one port while other threads open and close ports,
// send frames outside transactions, read the diagnostics and edit node mappings. Run under
// ThreadSanitizer this shows that no export races another on the registry or a slot. And Close
// called from a data-event callback while other threads hold what it waits for: it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "QuorvLib.h"
#include "core/library_object.h"
#include "core/fifo_timed_mutex.h"
#include "core/recursive_timed_mutex.h"
#include "fake_line.h"
#include "test_support.h"

using namespace quorv::testing;

namespace {

TEST(Concurrency, RegistryAndSlotsStaySoundUnderConcurrentCalls) {
    FakeLine line;
    line.Respond([](const std::string& frame) {
        return frame.find("AC") != std::string::npos ? DriveReply("AC=1", true) : std::string("%\r");
    });
    constexpr int kSteady = 3;  // stays open throughout
    ASSERT_EQ(Open(kSteady, 9600), 1);
    ASSERT_EQ(SetExecuteTimeOut(kSteady, 200), 1);

    std::atomic<bool> stop{false};
    std::atomic<int> transactions{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                int result = 0;
                const std::string reply = Execute(kSteady, 0, "AC", &result);
                if (result != 1 || reply != "AC=1") ++failures;
                ++transactions;
            }
        });
    }
    threads.emplace_back([&] {  // ports come and go
        for (int i = 0; !stop; ++i) {
            const int port = 4 + i % 6;
            if (IsOpen(port)) {
                Close(port);
            } else {
                Open(port, 9600);
                SetExecuteTimeOut(port, 5);
            }
        }
    });
    threads.emplace_back([&] {  // everything else, on ports that may vanish at any moment
        CommandData data{};
        for (int i = 0; !stop; ++i) {
            const int port = 4 + i % 6;
            SendQuorvCommand(port, 1, "ME");
            GetLastCommandSent(port, &data);
            GetLastCommandReceived(port, &data);
            SetOneNodeIDMapping(port, 2, '5');
            ResetNodeIDMapping(port);
            char* mapping = nullptr;
            GetAllNodeIDMapping(port, &mapping);
            FreeBuffer(mapping);
            Execute(port, 0, "VE");
            LastError();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stop = true;
    for (std::thread& t : threads) t.join();
    for (int port = 3; port < 10; ++port) Close(port);

    EXPECT_GT(transactions, 10);
    EXPECT_EQ(failures, 0) << "a port that stays open is never disturbed by the others";
}

// The library lock and the FIFO lock it is measured against, whichever the build uses: both
// keep the same contract.
template <class Lock>
class LibraryLock : public ::testing::Test {};
using Locks = ::testing::Types<quorv::RecursiveTimedMutex, quorv::FifoTimedMutex>;
TYPED_TEST_SUITE(LibraryLock, Locks);

// Re-entrant, and fair enough that a waiter gets it within its 500 ms even while other threads
// take it again the moment they release it.
TYPED_TEST(LibraryLock, WaitersGetTheLockDespiteThreadsThatTakeItAgainAtOnce) {
    TypeParam lock;
    ASSERT_TRUE(lock.TryLockFor(std::chrono::milliseconds(1)));
    ASSERT_TRUE(lock.TryLockFor(std::chrono::milliseconds(1))) << "re-entrant";
    lock.Unlock();
    std::thread other([&] { EXPECT_FALSE(lock.TryLockFor(std::chrono::milliseconds(20))); });
    other.join();
    lock.Unlock();

    std::atomic<bool> stop{false};
    long held = 0;  // written only under the lock
    std::vector<std::thread> greedy;
    for (int t = 0; t < 3; ++t) {
        greedy.emplace_back([&] {
            while (!stop.load()) {
                if (!lock.TryLockFor(std::chrono::milliseconds(500))) continue;
                ++held;
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
                while (std::chrono::steady_clock::now() < until) {
                }
                lock.Unlock();
            }
        });
    }
    // Wait until the greedy threads are at it.
    for (long seen = 0; seen < 30;) {
        ASSERT_TRUE(lock.TryLockFor(std::chrono::milliseconds(500)));
        seen = held;
        lock.Unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int got = 0;
    for (int i = 0; i < 20; ++i) {
        if (lock.TryLockFor(std::chrono::milliseconds(500))) {
            ++got;
            lock.Unlock();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a waiter, not a greedy one
    }
    stop = true;
    for (std::thread& t : greedy) t.join();
    EXPECT_EQ(got, 20);
}

// Whatever the pattern of use, every thread gets the lock, one at a time, and a lock whose
// holder has gone is taken by a sleeper long before its deadline, also after the lock has seen
// a thread that takes it again the moment it releases it (whose releases wake nobody).
TYPED_TEST(LibraryLock, EveryPatternOfUseHandsTheLockOnWithoutWaitingOutADeadline) {
    using Clock = std::chrono::steady_clock;
    auto busy = [](std::chrono::microseconds d) {
        const auto until = Clock::now() + d;
        while (Clock::now() < until) {
        }
    };
    struct Pattern {
        const char* name;
        std::chrono::microseconds hold, between;
    };
    const Pattern patterns[] = {
        {"again at once", std::chrono::microseconds(100), std::chrono::microseconds(0)},
        {"short pause between", std::chrono::microseconds(50), std::chrono::microseconds(20)},
        {"long pause between", std::chrono::microseconds(50), std::chrono::microseconds(300)},
    };
    for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        TypeParam lock;
        std::atomic<bool> stop{false};
        std::atomic<int> inside{0}, overlaps{0}, timeouts{0};
        std::vector<std::thread> users;
        for (int t = 0; t < 4; ++t) {
            users.emplace_back([&] {
                while (!stop.load()) {
                    if (!lock.TryLockFor(std::chrono::milliseconds(500))) {
                        ++timeouts;
                        continue;
                    }
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    busy(pattern.hold);
                    inside.fetch_sub(1);
                    lock.Unlock();
                    busy(pattern.between);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Sleepers that arrive now wait behind the users; once they stop, each gets the lock.
        std::atomic<int> got{0};
        std::vector<std::thread> late;
        for (int t = 0; t < 3; ++t) {
            late.emplace_back([&] {
                if (lock.TryLockFor(std::chrono::seconds(10))) {
                    ++got;
                    lock.Unlock();
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop = true;
        const auto stopped = Clock::now();
        for (std::thread& t : users) t.join();
        for (std::thread& t : late) t.join();
        EXPECT_EQ(got.load(), 3);
        EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(10))
            << "the sleepers waited for their deadline";
        EXPECT_EQ(overlaps.load(), 0);
        EXPECT_EQ(timeouts.load(), 0);
    }
}

// --- Close from a data-event callback ------------------------------------------------------

// Runs schedule on a thread of its own and waits for it at most limit. A schedule that is not
// done by then is stuck inside the library for good and its threads can never be joined: the
// test fails by ending the process here instead of hanging the suite.
void RunOrAbort(const char* what, std::chrono::seconds limit,
                const std::function<void()>& schedule) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread runner([&] {
        schedule();
        std::lock_guard guard(mutex);
        done = true;
        ended.notify_all();
    });
    std::unique_lock guard(mutex);
    if (!ended.wait_for(guard, limit, [&] { return done; })) {
        std::fprintf(stderr, "%s: not done after %lld s, the threads are deadlocked\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    guard.unlock();
    runner.join();
}

// What the send callback does on the thread that runs it, once: each schedule sets it for its
// own transaction threads; sends on other threads pass through.
thread_local std::function<void()> t_sendStep;
void QUORV_CALL RunSendStep() {
    if (!t_sendStep) return;
    const std::function<void()> step = std::move(t_sendStep);
    t_sendStep = nullptr;
    step();
}

// Close, with the code it left in this thread's record (the outermost export's, which a call
// from a callback writes into as well).
struct Closed {
    int result = -1;
    Recorded record;
};
Closed CloseNoting(int port) {
    Closed closed;
    closed.result = Close(port);
    ErrorInfo info{};
    GetThreadErrorInfo(&info);
    closed.record = {info.code, info.command != nullptr ? info.command : "",
                     info.message != nullptr ? info.message : ""};
    FreeBuffer(info.command);
    FreeBuffer(info.message);
    return closed;
}

const Recorded kCloseTimedOut{1, "", "Waiting for thread process time out."};

class CloseFromCallback : public ::testing::Test {
protected:
    static constexpr int kA = 21;
    static constexpr int kB = 22;
    void SetUp() override {
        line.RespondAlways("%\r");
        for (const int port : {kA, kB}) {
            ASSERT_EQ(Open(port, 9600), 1);
            ASSERT_EQ(SetExecuteTimeOut(port, 200), 1);
        }
        OnDataSend(RunSendStep);
    }
    void TearDown() override {
        OnDataSend(nullptr);
        SetLineConcurrency(0);
        Close(kA);
        Close(kB);
    }
    FakeLine line;
};

// With concurrency on, A's callback closes B while B's callback closes A, each inside its own
// transaction: each Close waits for the other's transaction, which waits for the Close. The
// first to give up after its 500 ms lets its transaction end, and the other Close may then go
// through; both cannot.
TEST_F(CloseFromCallback, CrossedClosesOfTwoBusyPortsEndWithConcurrencyOn) {
    ASSERT_EQ(SetLineConcurrency(1), 1);
    struct Side {
        int port;
        int other;
        int transaction = -1;
        Closed closed;
    };
    Side sides[] = {{kA, kB, -1, {}}, {kB, kA, -1, {}}};
    std::latch bothInside(2);
    RunOrAbort("crossed Closes", std::chrono::seconds(10), [&] {
        std::vector<std::thread> threads;
        for (Side& side : sides) {
            threads.emplace_back([&] {
                t_sendStep = [&] {
                    bothInside.arrive_and_wait();  // both transactions hold their ports now
                    side.closed = CloseNoting(side.other);
                };
                Execute(side.port, 0, "AC", &side.transaction);
            });
        }
        for (std::thread& thread : threads) thread.join();
    });
    int refused = 0;
    for (const Side& side : sides) {
        SCOPED_TRACE(side.port);
        if (side.closed.result == 1) {
            EXPECT_EQ(IsOpen(side.other), 0);
        } else {
            EXPECT_EQ(side.closed.result, 0);
            EXPECT_EQ(side.closed.record, kCloseTimedOut);
            EXPECT_EQ(IsOpen(side.other), 1) << "a Close that gave up leaves the port open";
            ++refused;
        }
    }
    EXPECT_GE(refused, 1);
}

// The switch is turned off while A's transaction (begun with concurrency on) runs; another
// thread's Close of A takes the library lock and waits for A's transaction, whose callback then
// closes A too and needs the library lock. The callback's Close gives up after its 500 ms, the
// transaction ends, and the other thread's Close closes the port.
TEST_F(CloseFromCallback, CallbackAndAnotherThreadClosingOnePortAcrossTheSwitchEnd) {
    ASSERT_EQ(SetLineConcurrency(1), 1);
    std::latch inside(1);
    std::latch go(1);
    int transaction = -1;
    Closed fromCallback;
    int fromOther = -1;
    RunOrAbort("Closes of one port across the switch", std::chrono::seconds(10), [&] {
        std::thread running([&] {
            t_sendStep = [&] {
                inside.count_down();
                go.wait();
                fromCallback = CloseNoting(kA);
            };
            Execute(kA, 0, "AC", &transaction);
        });
        inside.wait();
        EXPECT_EQ(SetLineConcurrency(0), 1);
        std::thread closer([&] { fromOther = Close(kA); });
        // The closer takes the library lock, then waits for A's transaction: look until the
        // lock is held by someone other than this thread.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (quorv::App().Lock().TryLockFor(std::chrono::milliseconds(0))) {
            quorv::App().Lock().Unlock();
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        go.count_down();
        running.join();
        closer.join();
    });
    EXPECT_EQ(fromCallback.result, 0);
    EXPECT_EQ(fromCallback.record, kCloseTimedOut);
    EXPECT_EQ(transaction, 1) << "the transaction went on after the callback";
    EXPECT_EQ(fromOther, 1);
    EXPECT_EQ(IsOpen(kA), 0);
}

// What hosts rely on stays: a callback that closes its own transaction's port closes it at
// once in either mode (the transaction then ends with 10), and a Close outside any callback
// waits for a running transaction however long it takes, also past 500 ms.
TEST_F(CloseFromCallback, OwnPortClosesAtOnceAndCloseOutsideCallbacksWaitsAsLongAsItTakes) {
    for (const int concurrency : {0, 1}) {
        SCOPED_TRACE(concurrency);
        ASSERT_EQ(SetLineConcurrency(concurrency), 1);
        Close(kA);
        ASSERT_EQ(Open(kA, 9600), 1);
        Closed closed;
        int transaction = -1;
        t_sendStep = [&] { closed = CloseNoting(kA); };
        EXPECT_EQ(Execute(kA, 0, "AC", &transaction), "");
        EXPECT_EQ(transaction, 0);
        EXPECT_EQ(closed.result, 1);
        EXPECT_EQ(closed.record, Recorded{});
        EXPECT_EQ(IsOpen(kA), 0);
    }

    for (const int concurrency : {0, 1}) {
        SCOPED_TRACE(concurrency);
        ASSERT_EQ(SetLineConcurrency(concurrency), 1);
        Close(kA);
        ASSERT_EQ(Open(kA, 9600), 1);
        std::latch inside(1);
        std::atomic<bool> closedYet{false};
        int transaction = -1;
        std::thread running([&] {
            t_sendStep = [&] {
                inside.count_down();
                // Holds the transaction past the 500 ms that the callback's Close would wait.
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                EXPECT_FALSE(closedYet.load()) << "Close did not wait for the transaction";
            };
            Execute(kA, 0, "AC", &transaction);
        });
        inside.wait();
        const Closed closed = CloseNoting(kA);
        closedYet = true;
        running.join();
        EXPECT_EQ(closed.result, 1);
        EXPECT_EQ(closed.record, Recorded{});
        EXPECT_EQ(transaction, 1);
        EXPECT_EQ(IsOpen(kA), 0);
    }
}

}  // namespace
