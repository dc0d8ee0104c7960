// How the cost of a transaction scales with the number of open ports and with the number of
// threads, over pseudo-terminals whose drives answer at once.
//
//   Ports: WriteVelocity round-robin over 1, 64 and 255 open ports, and WriteVelocity on one
//   port while 1, 64 or 255 are open; wall and CPU time per transaction, and the ratio to one
//   open port. Round-robin also makes the kernel's side of every pty cold in the caches: over
//   ptys the same exchange is also made round-robin without the library (flush, write, poll,
//   read on the terminal, the system calls a transaction makes), so that the kernel's share of
//   the growth shows. The one-port figures show what the number of open ports costs the
//   library alone.
//   Threads: 1, 2, 4 and 8 threads, each writing to its own port for a fixed time; the total
//   number of transactions per second, and the ratio to one thread. The library lock lets one
//   transaction run at a time, so the best the threads can do is to keep the line as busy as
//   one thread does.
//
// The configurations run in interleaved rounds (every configuration once per round) and each
// figure is the median over the rounds, so that slow drifts of a shared machine cancel out;
// ratios are medians of the per-round ratios. Everything runs twice: over ptys, and over drives
// in memory under the library (no kernel, so only what the library itself costs).
// Usage: scaling_bench [rounds [memory|threads]]   (memory: only the drives in memory;
// threads: only the tables of threads)
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "QuorvLib.h"
#include "bare_exchange.h"
#include "memory_line.h"
#include "pty_line_set.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxPorts = 255;
constexpr int kTransactionsPerBlock = 3000;  // over ptys; in memory a hundred times as many
constexpr auto kThreadRun = std::chrono::milliseconds(300);

using quorv::bench::Median;
using quorv::bench::ThreadCpuSeconds;

// Port numbers 1..count, bound to the first count lines.
void OpenPorts(const quorv::bench::PtyLineSet* lines, int count) {
    for (int p = 1; p <= count; ++p) {
        SetPortDevicePath(p, lines != nullptr ? lines->path(p - 1).c_str() : nullptr);
        if (Open(p, 115200) != 1) {
            std::fprintf(stderr, "cannot open port %d\n", p);
            std::exit(1);
        }
    }
}

void ClosePorts(int count) {
    for (int p = 1; p <= count; ++p) Close(p);
}

struct Cost {
    double wallUs;
    double cpuUs;
};

// Wall and CPU time per exchange of `transactions` calls of exchange(i), after 200 to warm up.
template <class Exchange>
Cost Block(int transactions, Exchange exchange) {
    for (int i = 0; i < 200; ++i) exchange(i);
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    for (int i = 0; i < transactions; ++i) exchange(i);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = ThreadCpuSeconds() - cpu0;
    return {wall / transactions * 1e6, cpu / transactions * 1e6};
}

// One block of transactions round-robin over ports 1..count, or on port `count` alone (the
// port opened last) while ports 1..count are open.
Cost PortBlock(int count, bool roundRobin, int transactions) {
    return Block(transactions, [&](int i) {
        if (WriteVelocity(roundRobin ? 1 + i % count : count, 0, 1.0) != 1) {
            std::fprintf(stderr, "transaction failed\n");
            std::exit(1);
        }
    });
}

// The same exchange as PortBlock's round-robin, without the library: the frame that
// WriteVelocity(port, 0, 1.0) writes, on the terminal sides of lines 0..count-1.
Cost RawBlock(const quorv::bench::PtyLineSet& lines, int count, int transactions) {
    return Block(transactions, [&](int i) {
        if (!quorv::bench::BareExchange(lines.terminal(i % count), "VE1.000{u\r")) {
            std::fprintf(stderr, "raw exchange failed\n");
            std::exit(1);
        }
    });
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Throughput {
    double perSecond;   // transactions per second, all threads together
    double cpuUs;       // CPU time of the process per transaction (the lines' server included)
    long failed;        // transactions that failed (a lock wait that timed out would show here)
};

// Transactions per second of `threads` threads, each on its own port, for kThreadRun.
Throughput ThreadThroughput(int threads) {
    std::atomic<bool> go{false}, stop{false};
    std::vector<long> counts(static_cast<std::size_t>(threads), 0);
    std::vector<long> failures(static_cast<std::size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const int port = 1 + t;
            double velocity = 1.0;
            while (!go.load()) std::this_thread::yield();
            long n = 0, failed = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (WriteVelocity(port, 0, velocity) == 1) {
                    ++n;
                } else {
                    ++failed;
                }
            }
            counts[static_cast<std::size_t>(t)] = n;
            failures[static_cast<std::size_t>(t)] = failed;
        });
    }
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    go = true;
    std::this_thread::sleep_for(kThreadRun);
    stop = true;
    for (std::thread& w : workers) w.join();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    long total = 0, failed = 0;
    for (long n : counts) total += n;
    for (long n : failures) failed += n;
    const double done = static_cast<double>(std::max(total, 1L));
    return {static_cast<double>(total) / wall, cpu / done * 1e6, failed};
}

// Every table of the benchmark over the lines (nullptr: the drives in memory).
void RunAll(const quorv::bench::PtyLineSet* lines, int rounds, bool threadsOnly) {
    const char* over = lines != nullptr ? "ptys" : "memory";
    const int transactions = kTransactionsPerBlock * (lines != nullptr ? 1 : 100);

    const int portCounts[] = {1, 64, 255};
    enum class Mode { kRoundRobin, kOnePort, kRaw };
    for (const Mode mode : {Mode::kRoundRobin, Mode::kRaw, Mode::kOnePort}) {
        if (threadsOnly) break;
        if (mode == Mode::kRaw && lines == nullptr) continue;
        const bool roundRobin = mode != Mode::kOnePort;
        std::vector<double> wall[3], cpu[3], wallRatio[3], cpuRatio[3];
        for (int r = 0; r < rounds; ++r) {
            Cost costs[3];
            for (int c = 0; c < 3; ++c) {
                if (mode == Mode::kRaw) {
                    costs[c] = RawBlock(*lines, portCounts[c], transactions);
                } else {
                    OpenPorts(lines, portCounts[c]);
                    costs[c] = PortBlock(portCounts[c], roundRobin, transactions);
                    ClosePorts(portCounts[c]);
                }
                wall[c].push_back(costs[c].wallUs);
                cpu[c].push_back(costs[c].cpuUs);
            }
            for (int c = 0; c < 3; ++c) {
                wallRatio[c].push_back(costs[c].wallUs / costs[0].wallUs);
                cpuRatio[c].push_back(costs[c].cpuUs / costs[0].cpuUs);
            }
        }
        std::printf("%s, over %s (%d rounds of %d):\n",
                    mode == Mode::kRoundRobin ? "Transactions round-robin over the open ports"
                    : mode == Mode::kRaw      ? "The same exchange without the library, round-robin"
                                              : "Transactions on one port while the others are open",
                    over, rounds, transactions);
        std::printf("  %5s  %10s  %9s  %10s  %9s\n", "ports", "wall us/tx", "ratio", "cpu us/tx",
                    "ratio");
        for (int c = 0; c < 3; ++c) {
            std::printf("  %5d  %10.2f  %8.3fx  %10.2f  %8.3fx\n", portCounts[c],
                        Median(wall[c]), Median(wallRatio[c]), Median(cpu[c]),
                        Median(cpuRatio[c]));
        }
    }

    const int threadCounts[] = {1, 2, 4, 8};
    std::vector<double> rate[4], rateRatio[4], cpu[4];
    long failed[4] = {0, 0, 0, 0};
    OpenPorts(lines, 8);
    for (int r = 0; r < rounds; ++r) {
        Throughput runs[4];
        for (int c = 0; c < 4; ++c) {
            runs[c] = ThreadThroughput(threadCounts[c]);
            rate[c].push_back(runs[c].perSecond);
            cpu[c].push_back(runs[c].cpuUs);
            failed[c] += runs[c].failed;
        }
        for (int c = 0; c < 4; ++c) rateRatio[c].push_back(runs[c].perSecond / runs[0].perSecond);
    }
    ClosePorts(8);
    std::printf("Threads on their own ports, over %s (%d rounds of %lld ms):\n", over, rounds,
                static_cast<long long>(kThreadRun.count()));
    std::printf("  %7s  %10s  %9s  %10s  %6s\n", "threads", "tx/s", "ratio", "cpu us/tx",
                "failed");
    for (int c = 0; c < 4; ++c) {
        std::printf("  %7d  %10.0f  %8.3fx  %10.2f  %6ld\n", threadCounts[c], Median(rate[c]),
                    Median(rateRatio[c]), Median(cpu[c]), failed[c]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string only = argc > 2 ? argv[2] : "";
    const bool threadsOnly = only == "threads";
    if (only != "memory") {
        const quorv::bench::PtyLineSet lines(kMaxPorts, "%\r");
        RunAll(&lines, rounds, threadsOnly);
    }
    const quorv::bench::MemoryLine memory("%\r");
    RunAll(nullptr, rounds, threadsOnly);
    return 0;
}
