// The library's locks in the Windows build, under Wine: Close called from a data-event callback
// while another thread holds what that Close waits for. The ports are on the in-memory line of
// tests/fake_line.h, so a schedule of two ports needs no devices.
//
//   lock_check.exe                 prints "N passed, M failed"
//
// Each schedule runs under a watchdog: one that is not done after 10 s is deadlocked inside the
// library, and since its threads can never be joined the program says so and exits 1 at once.
#define QUORV_BUILDING_LIBRARY  // the exports come from the static archive, not the DLL

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../fake_line.h"
#include "QuorvLib.h"
#include "core/library_object.h"

namespace {

using namespace std::chrono_literals;

constexpr int kA = 21;
constexpr int kB = 22;

int passed = 0;
int failed = 0;

void Check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

// A one-way gate: threads wait until it is opened, or (count > 1) until count threads arrived.
class Gate {
public:
    explicit Gate(int count) : left_(count) {}
    void Arrive() {
        std::lock_guard guard(mutex_);
        if (--left_ <= 0) opened_.notify_all();
    }
    void Wait() {
        std::unique_lock guard(mutex_);
        opened_.wait(guard, [&] { return left_ <= 0; });
    }
    void ArriveAndWait() {
        Arrive();
        Wait();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    int left_;
};

void RunOrExit(const char* what, const std::function<void()>& schedule) {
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
    if (!ended.wait_for(guard, 10s, [&] { return done; })) {
        std::printf("FAIL: %s: not done after 10 s, the threads are deadlocked\n", what);
        std::fflush(stdout);
        std::_Exit(1);
    }
    guard.unlock();
    runner.join();
}

// What the send callback does on the thread that runs it, once: a pointer, since a thread_local
// with a destructor is not safe with MinGW-w64 (src/core/per_thread.h says why).
thread_local const std::function<void()>* t_sendStep = nullptr;
void QUORV_CALL RunSendStep() {
    const std::function<void()>* step = t_sendStep;
    t_sendStep = nullptr;
    if (step != nullptr) (*step)();
}

// Close, and whether it left 1 "Waiting for thread process time out." in the thread's record.
struct Closed {
    int result = -1;
    bool timedOut = false;
};
Closed CloseNoting(int port) {
    Closed closed;
    closed.result = Close(port);
    ErrorInfo info{};
    GetThreadErrorInfo(&info);
    closed.timedOut = info.code == 1 && info.message != nullptr &&
                      std::string(info.message) == "Waiting for thread process time out.";
    FreeBuffer(info.command);
    FreeBuffer(info.message);
    return closed;
}

int Transaction(int port) {
    char* response = nullptr;
    const int result = ExecuteQuorvCommand(port, 0, "AC", &response);
    FreeBuffer(response);
    return result;
}

void OpenBoth() {
    for (const int port : {kA, kB}) {
        Check(Open(port, 9600) == 1, "Open " + std::to_string(port));
        SetExecuteTimeOut(port, 200);
    }
}

void CloseBoth() {
    SetLineConcurrency(0);
    Close(kA);
    Close(kB);
}

// With concurrency on, A's callback closes B while B's callback closes A.
void CheckCrossedCloses() {
    OpenBoth();
    SetLineConcurrency(1);
    Closed closed[2];
    Gate bothInside(2);
    RunOrExit("crossed Closes", [&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                const std::function<void()> step = [&, i] {
                    bothInside.ArriveAndWait();
                    closed[i] = CloseNoting(i == 0 ? kB : kA);
                };
                t_sendStep = &step;
                Transaction(i == 0 ? kA : kB);
            });
        }
        for (std::thread& thread : threads) thread.join();
    });
    int refused = 0;
    for (int i = 0; i < 2; ++i) {
        const int other = i == 0 ? kB : kA;
        const std::string name = "crossed Close of port " + std::to_string(other);
        if (closed[i].result == 0) {
            Check(closed[i].timedOut, name + ": refused with 1 after its wait");
            Check(IsOpen(other) == 1, name + ": refused, the port stays open");
            ++refused;
        } else {
            Check(closed[i].result == 1 && IsOpen(other) == 0, name + ": closed");
        }
    }
    Check(refused >= 1, "crossed Closes: at least one gave up");
    CloseBoth();
}

// The switch turned off during A's transaction; another thread's Close of A holds the library
// lock and waits for the transaction, whose callback closes A as well.
void CheckClosesAcrossTheSwitch() {
    OpenBoth();
    SetLineConcurrency(1);
    Gate inside(1);
    Gate go(1);
    int transaction = -1;
    Closed fromCallback;
    int fromOther = -1;
    RunOrExit("Closes of one port across the switch", [&] {
        std::thread running([&] {
            const std::function<void()> step = [&] {
                inside.Arrive();
                go.Wait();
                fromCallback = CloseNoting(kA);
            };
            t_sendStep = &step;
            transaction = Transaction(kA);
        });
        inside.Wait();
        SetLineConcurrency(0);
        std::thread closer([&] { fromOther = Close(kA); });
        // Until the closer holds the library lock (and waits for A's transaction).
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (quorv::App().Lock().TryLockFor(0ms)) {
            quorv::App().Lock().Unlock();
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(1ms);
        }
        go.Arrive();
        running.join();
        closer.join();
    });
    Check(fromCallback.result == 0 && fromCallback.timedOut,
          "across the switch: the callback's Close gives up with 1");
    Check(transaction == 1, "across the switch: the transaction goes on");
    Check(fromOther == 1 && IsOpen(kA) == 0, "across the switch: the other thread closes A");
    CloseBoth();
}

// A callback closes its own transaction's port at once, in either mode.
void CheckOwnPort() {
    for (const int concurrency : {0, 1}) {
        const std::string mode = concurrency != 0 ? " (concurrency on)" : " (concurrency off)";
        Check(Open(kA, 9600) == 1, "Open" + mode);
        SetLineConcurrency(concurrency);
        Closed closed;
        const std::function<void()> step = [&] { closed = CloseNoting(kA); };
        t_sendStep = &step;
        Check(Transaction(kA) == 0, "the transaction ends with its port" + mode);
        Check(closed.result == 1 && !closed.timedOut && IsOpen(kA) == 0,
              "a callback closes its own port" + mode);
        SetLineConcurrency(0);
    }
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    quorv::testing::FakeLine line;
    line.RespondAlways("%\r");
    OnDataSend(RunSendStep);
    CheckOwnPort();
    CheckCrossedCloses();
    CheckClosesAcrossTheSwitch();
    OnDataSend(nullptr);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed > 0 ? 1 : 0;
}
