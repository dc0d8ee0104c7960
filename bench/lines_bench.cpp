// Many lines at once, and what the library adds to a line.
//
// Over simulated drives with wire timing (each byte 10 bit times at the port's baud rate, half
// duplex, a turnaround before each reply), at 9600 and at 115200 baud:
//   Lines: 8 lines, one thread per line reading VE from its drive for a fixed time, with line
//   concurrency off (one library lock: the lines take turns) and on (each line its own lock);
//   total transactions per second and the ratio on/off.
//   Floor: one line, one thread; the time of a VE read against the wire's own floor, the 18
//   bytes of frame and reply at 10 bits each plus the drive's turnaround. Beside it the same
//   exchange without the library on the same simulated line (flush, write, poll, read), in
//   alternating blocks: what the pty and the processors' wake-ups add to the wire.
//
// Over ptys whose drives answer at once (no wire time, so the library's share is largest):
//   Exchange: WriteVelocity against the same exchange without the library, flush included, in
//   alternating blocks; wall and CPU time per transaction and the median of the per-pair
//   ratios; heap allocations per transaction.
//   Threads: 8 threads on their own ports against one thread, with line concurrency off (the
//   library's default: the threads take turns on the one lock), in alternating rounds; once
//   with a thread of its own answering each port, as independent drives do, and once with one
//   epoll thread answering all eight.
//
// Usage: lines_bench [seconds per figure (default 2)] [wire|pty]
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "QuorvLib.h"
#include "bare_exchange.h"
#include "pty_line_set.h"
#include "pty_responder.h"
#include "quorv/sim.h"

namespace {
// Heap allocations made by the calling thread (the library's included: the executable's
// operator new is the one the library calls).
thread_local long t_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
using quorv::bench::BareExchange;
using quorv::bench::Median;
using quorv::bench::ThreadCpuSeconds;

constexpr int kLines = 8;
constexpr int kFirstPort = 1;
constexpr int kNode = 1;
constexpr double kTurnaroundMs = 0.5;
// "1VE{c" CR out, "1VE=0.000{c" CR back.
constexpr int kWireBytes = 6 + 12;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "lines_bench: %s\n", what);
    std::exit(1);
}

void OpenPort(int port, const std::string& path, int baud) {
    SetPortDevicePath(port, path.c_str());
    if (Open(port, baud) != 1) Fail("cannot open a pty");
    SetExecuteTimeOut(port, 500);
}

// The terminal at path, raw, at baud (9600 or 115200), as the library would open it; -1 when it
// cannot be opened.
int OpenTerminal(const std::string& path, int baud) {
    if (baud != 9600 && baud != 115200) Fail("only 9600 and 115200 baud are measured");
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, baud == 9600 ? B9600 : B115200);
    ::tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

struct LineSet {
    explicit LineSet(int baud) {
        quorv::sim::Options options;
        options.wire = true;
        options.turnaroundMs = kTurnaroundMs;
        for (int i = 0; i < kLines; ++i) {
            lines.push_back(std::make_unique<quorv::sim::Simulator>(options));
            OpenPort(kFirstPort + i, lines.back()->DevicePath(), baud);
        }
    }
    ~LineSet() {
        for (int i = 0; i < kLines; ++i) Close(kFirstPort + i);
    }
    std::vector<std::unique_ptr<quorv::sim::Simulator>> lines;
};

struct Rate {
    double perSecond;  // transactions, all threads together
    double turns;      // times per second that the next transaction was another thread's
    // How much longer than the time between two transactions of one thread the time between
    // the last transaction of one thread and the first of the next was, in all, as a share of
    // the run: what the changes of thread cost the line.
    double turnLoss;
};

// Transactions per second of `threads` threads, thread i calling call(port of line i) in a loop
// for `seconds`.
template <class Call>
Rate Throughput(int threads, double seconds, std::atomic<long>& failures, Call call) {
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> total{0}, turns{0}, repeats{0};
    std::atomic<std::int64_t> turnGaps{0}, repeatGaps{0};  // nanoseconds
    std::atomic<int> last{-1};
    std::atomic<std::int64_t> lastEnd{0};
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    const auto sinceStart = [&] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    };
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            long count = 0, turned = 0, repeated = 0;
            std::int64_t turnGap = 0, repeatGap = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (call(kFirstPort + t) == 1) {
                    ++count;
                } else {
                    ++failures;
                }
                // With one lock one transaction ends at a time: the gap to the one before.
                const std::int64_t end = sinceStart();
                const std::int64_t gap = end - lastEnd.exchange(end);
                if (last.exchange(t) != t) {
                    ++turned;
                    turnGap += gap;
                } else {
                    ++repeated;
                    repeatGap += gap;
                }
            }
            total += count;
            turns += turned;
            repeats += repeated;
            turnGaps += turnGap;
            repeatGaps += repeatGap;
        });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& w : workers) w.join();
    const double elapsed = Seconds(Clock::now() - start);
    double loss = 0;
    if (turns.load() > 1 && repeats.load() > 0) {
        const double turnMean = static_cast<double>(turnGaps.load()) / static_cast<double>(turns.load());
        const double repeatMean = static_cast<double>(repeatGaps.load()) / static_cast<double>(repeats.load());
        loss = static_cast<double>(turns.load()) * (turnMean - repeatMean) * 1e-9 / elapsed;
    }
    return {static_cast<double>(total.load()) / elapsed,
            static_cast<double>(turns.load()) / elapsed, loss};
}

int ReadVe(int port) {
    double value = 0;
    return ReadVelocity(port, kNode, &value);
}

int WriteVe(int port) { return WriteVelocity(port, 0, 1.0); }

// One line's VE reads against the wire floor, and the bare exchange on the same line, in
// alternating blocks of `block` exchanges for about `seconds` each.
void OneLine(LineSet& set, int baud, double seconds, std::atomic<long>& failures) {
    quorv::sim::Simulator& sim = *set.lines.front();
    if (ReadVe(kFirstPort) != 1) Fail("no reply from the simulator");
    const std::string frame = sim.ReceivedFrames().back();  // the library's own frame
    const double floor = kWireBytes * 10.0 / baud + kTurnaroundMs / 1000;
    const int block = 10;
    const int blocks = std::max(2, static_cast<int>(seconds / floor / block));
    std::vector<double> library, bare;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < block; ++i) {
            const auto t0 = Clock::now();
            if (ReadVe(kFirstPort) != 1) ++failures;
            library.push_back(Seconds(Clock::now() - t0));
        }
        // The library lets go of the line while the bare exchange has it.
        Close(kFirstPort);
        const int fd = OpenTerminal(sim.DevicePath(), baud);
        if (fd < 0) Fail("cannot open the simulator's pty");
        for (int i = 0; i < block; ++i) {
            const auto t0 = Clock::now();
            if (!BareExchange(fd, frame)) ++failures;
            bare.push_back(Seconds(Clock::now() - t0));
        }
        ::close(fd);
        OpenPort(kFirstPort, sim.DevicePath(), baud);
        sim.ClearReceivedFrames();
    }
    double mean = 0;
    for (double t : library) mean += t;
    mean /= static_cast<double>(library.size());
    const double libraryMedian = Median(library), bareMedian = Median(bare);
    std::printf("%6d baud: one line, VE read: mean %.3f ms, median %.3f ms; wire floor %.3f ms "
                "(%d bytes + turnaround): %.4fx (mean), %.4fx (median)\n",
                baud, mean * 1e3, libraryMedian * 1e3, floor * 1e3, kWireBytes, mean / floor,
                libraryMedian / floor);
    std::printf("%6d baud: the same exchange without the library: median %.3f ms, %.4fx the "
                "floor; library/bare %.4fx\n",
                baud, bareMedian * 1e3, bareMedian / floor, libraryMedian / bareMedian);
}

void WireFigures(double seconds, std::atomic<long>& failures) {
    std::printf("%d lines, wire timing (10 bits per byte, half duplex, turnaround %.1f ms), "
                "one thread per line, VE reads, %.1f s per figure\n",
                kLines, kTurnaroundMs, seconds);
    for (const int baud : {9600, 115200}) {
        LineSet set(baud);
        SetLineConcurrency(0);
        const double off = Throughput(kLines, seconds, failures, ReadVe).perSecond;
        SetLineConcurrency(1);
        const double on = Throughput(kLines, seconds, failures, ReadVe).perSecond;
        SetLineConcurrency(0);
        std::printf("%6d baud: concurrency off %8.1f tx/s, on %8.1f tx/s, on/off %.2fx\n", baud,
                    off, on, on / off);
        OneLine(set, baud, seconds, failures);
    }
}

// WriteVelocity on a pty answered at once, against the bare exchange with its flush, in
// alternating blocks.
void ExchangeFigures(double seconds, std::atomic<long>& failures) {
    quorv::bench::PtyResponder drive("%\r");
    const std::string frame = "VE1.000{u\r";  // what WriteVelocity(port, 0, 1.0) writes
    constexpr int kBlock = 500;
    std::vector<double> wall[2], cpu[2], wallRatio, cpuRatio;
    long allocations = 0, libraryTransactions = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(2 * seconds);
    while (Clock::now() < end || wallRatio.size() < 3) {
        double w[2], c[2];
        for (int side = 0; side < 2; ++side) {
            int fd = -1;
            if (side == 0) {
                fd = OpenTerminal(drive.path(), 115200);
                if (fd < 0) Fail("cannot open the pty");
            } else {
                OpenPort(kFirstPort, drive.path(), 115200);
                for (int i = 0; i < 100; ++i) WriteVe(kFirstPort);  // the port's buffers grow
            }
            const long allocations0 = t_allocations;
            const double c0 = ThreadCpuSeconds();
            const auto t0 = Clock::now();
            for (int i = 0; i < kBlock; ++i) {
                const bool ok = side == 0 ? BareExchange(fd, frame) : WriteVe(kFirstPort) == 1;
                if (!ok) ++failures;
            }
            w[side] = Seconds(Clock::now() - t0) / kBlock;
            c[side] = (ThreadCpuSeconds() - c0) / kBlock;
            if (side == 0) {
                ::close(fd);
            } else {
                allocations += t_allocations - allocations0;
                libraryTransactions += kBlock;
                Close(kFirstPort);
            }
            wall[side].push_back(w[side]);
            cpu[side].push_back(c[side]);
        }
        wallRatio.push_back(w[1] / w[0]);
        cpuRatio.push_back(c[1] / c[0]);
    }
    std::printf("pty, drive answers at once, %zu pairs of %d: WriteVelocity wall %.2f us, CPU "
                "%.2f us; bare exchange with flush wall %.2f us, CPU %.2f us; library/bare wall "
                "%.3fx, CPU %.3fx\n",
                wallRatio.size(), kBlock, Median(wall[1]) * 1e6, Median(cpu[1]) * 1e6,
                Median(wall[0]) * 1e6, Median(cpu[0]) * 1e6, Median(wallRatio),
                Median(cpuRatio));
    std::printf("pty: heap allocations per transaction %.3f\n",
                static_cast<double>(allocations) / static_cast<double>(libraryTransactions));
}

// 8 threads on their own ports against one, line concurrency off, over the drives at paths.
void ThreadFigures(const char* drives, const std::vector<std::string>& paths, double seconds,
                   std::atomic<long>& failures) {
    for (int i = 0; i < kLines; ++i) OpenPort(kFirstPort + i, paths[static_cast<std::size_t>(i)], 115200);
    SetLineConcurrency(0);
    // Short rounds, many of them: where the scheduler puts a thread and its drive moves one
    // thread's rate by tens of percent from one round to the next on a shared machine.
    const double run = 0.1;
    std::vector<double> one, eight, ratio, turns, turnLoss;
    const auto end = Clock::now() + std::chrono::duration<double>(2 * seconds);
    while (Clock::now() < end || ratio.size() < 5) {
        one.push_back(Throughput(1, run, failures, WriteVe).perSecond);
        const Rate all = Throughput(kLines, run, failures, WriteVe);
        eight.push_back(all.perSecond);
        turns.push_back(all.turns);
        turnLoss.push_back(all.turnLoss);
        ratio.push_back(eight.back() / one.back());
    }
    for (int i = 0; i < kLines; ++i) Close(kFirstPort + i);
    std::vector<double> sorted = ratio;
    std::sort(sorted.begin(), sorted.end());
    std::printf("pty, %s, %zu rounds of %.1f s: 1 thread %.0f tx/s, 8 threads on their own "
                "ports %.0f tx/s, 8/1 %.3fx (quartiles %.3f-%.3f); the lock changed threads "
                "%.0f times a second, which cost the line %.2f%% of its time\n",
                drives, ratio.size(), run, Median(one), Median(eight), Median(ratio),
                sorted[sorted.size() / 4], sorted[sorted.size() * 3 / 4], Median(turns),
                Median(turnLoss) * 100);
}

void PtyFigures(double seconds, std::atomic<long>& failures) {
    ExchangeFigures(seconds, failures);
    {
        std::vector<std::unique_ptr<quorv::bench::PtyResponder>> drives;
        std::vector<std::string> paths;
        for (int i = 0; i < kLines; ++i) {
            drives.push_back(std::make_unique<quorv::bench::PtyResponder>("%\r"));
            paths.push_back(drives.back()->path());
        }
        ThreadFigures("a drive thread per port", paths, seconds, failures);
    }
    const quorv::bench::PtyLineSet set(kLines, "%\r");
    std::vector<std::string> paths;
    for (int i = 0; i < kLines; ++i) paths.push_back(set.path(i));
    ThreadFigures("one epoll thread for all ports", paths, seconds, failures);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::string only = argc > 2 ? argv[2] : "";
    if (!(seconds > 0) || (only != "" && only != "wire" && only != "pty")) {
        std::fprintf(stderr, "usage: lines_bench [seconds per figure] [wire|pty]\n");
        return 2;
    }
    std::atomic<long> failures{0};
    if (only != "pty") WireFigures(seconds, failures);
    if (only != "wire") PtyFigures(seconds, failures);
    std::printf("failed transactions: %ld\n", failures.load());
    return failures.load() == 0 ? 0 : 1;
}
