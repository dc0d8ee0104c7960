// Many lines at once, over simulated drives with wire timing (each byte 10 bit times at the
// port's baud rate, half duplex, a turnaround before each reply).
//
//   Lines: 8 lines, one thread per line reading VE from its drive for a fixed time, with line
//   concurrency off (one library lock: the lines take turns) and on (each line its own lock);
//   total transactions per second and the ratio on/off, at 9600 and at 115200 baud.
//   Floor: one line, one thread; the mean time of a VE read against the wire's own floor, the
//   18 bytes of frame and reply at 10 bits each plus the drive's turnaround.
//
// Usage: lines_bench [seconds per figure (default 2)]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QuorvLib.h"
#include "quorv/sim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 8;
constexpr int kFirstPort = 1;
constexpr int kNode = 1;
constexpr double kTurnaroundMs = 0.5;
// "1VE{c" CR out, "1VE=0.000{c" CR back.
constexpr int kWireBytes = 6 + 12;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct LineSet {
    explicit LineSet(int baud) {
        quorv::sim::Options options;
        options.wire = true;
        options.turnaroundMs = kTurnaroundMs;
        for (int i = 0; i < kLines; ++i) {
            lines.push_back(std::make_unique<quorv::sim::Simulator>(options));
            const int port = kFirstPort + i;
            SetPortDevicePath(port, lines.back()->DevicePath().c_str());
            if (Open(port, baud) != 1) {
                std::fprintf(stderr, "lines_bench: cannot open the simulator's pty\n");
                std::exit(1);
            }
            SetExecuteTimeOut(port, 500);
        }
    }
    ~LineSet() {
        for (int i = 0; i < kLines; ++i) Close(kFirstPort + i);
    }
    std::vector<std::unique_ptr<quorv::sim::Simulator>> lines;
};

// Transactions per second of `threads` threads, thread i on line i, for `seconds`.
double Throughput(int threads, double seconds, std::atomic<long>& failures) {
    std::atomic<bool> stop{false};
    std::atomic<long> total{0};
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            long count = 0;
            double value = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (ReadVelocity(kFirstPort + t, kNode, &value) == 1) {
                    ++count;
                } else {
                    ++failures;
                }
            }
            total += count;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& w : workers) w.join();
    return static_cast<double>(total.load()) / Seconds(Clock::now() - start);
}

// Mean seconds of one VE read on one line, over `seconds`.
double OneLine(double seconds, std::atomic<long>& failures) {
    double value = 0;
    long count = 0;
    ReadVelocity(kFirstPort, kNode, &value);  // warm
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (ReadVelocity(kFirstPort, kNode, &value) == 1) {
            ++count;
        } else {
            ++failures;
        }
    }
    return Seconds(Clock::now() - start) / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: lines_bench [seconds per figure]\n");
        return 2;
    }
    std::printf("%d lines, wire timing (10 bits per byte, half duplex, turnaround %.1f ms), "
                "one thread per line, VE reads, %.1f s per figure\n",
                kLines, kTurnaroundMs, seconds);
    std::atomic<long> failures{0};
    for (const int baud : {9600, 115200}) {
        LineSet set(baud);
        SetLineConcurrency(0);
        const double off = Throughput(kLines, seconds, failures);
        SetLineConcurrency(1);
        const double on = Throughput(kLines, seconds, failures);
        SetLineConcurrency(0);
        const double mean = OneLine(seconds, failures);
        const double floor = kWireBytes * 10.0 / baud + kTurnaroundMs / 1000;
        std::printf("%6d baud: concurrency off %8.1f tx/s, on %8.1f tx/s, on/off %.2fx\n", baud,
                    off, on, on / off);
        std::printf("%6d baud: one line %.3f ms per VE read, wire floor %.3f ms "
                    "(%d bytes + turnaround), %.4fx the floor\n",
                    baud, mean * 1000, floor * 1000, kWireBytes, mean / floor);
    }
    std::printf("failed transactions: %ld\n", failures.load());
    return failures.load() == 0 ? 0 : 1;
}
