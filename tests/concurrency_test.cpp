// Many threads at once: transactions on one port while other threads open and close ports,
// send frames outside transactions, read the diagnostics and edit node mappings. Run under
// ThreadSanitizer this shows that no export races another on the registry or a slot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "QuorvLib.h"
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

// The library lock: re-entrant, and fair enough that a waiter gets it within its 500 ms even
// while other threads take it again the moment they release it.
TEST(LibraryLock, WaitersGetTheLockDespiteThreadsThatTakeItAgainAtOnce) {
    quorv::RecursiveTimedMutex lock;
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
TEST(LibraryLock, EveryPatternOfUseHandsTheLockOnWithoutWaitingOutADeadline) {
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
        quorv::RecursiveTimedMutex lock;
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
                if (lock.TryLockFor(std::chrono::seconds(20))) {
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

}  // namespace
