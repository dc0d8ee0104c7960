// What the line's health costs and saves.
//
// Sweep: 32 simulated drives with wire timing at 115200 baud (each byte 10 bit times, half
// duplex, 0.5 ms turnaround), node 17 silent; one cycle is QueryNodes of "SC" over the 32 nodes,
// with the port's default execute time-out (50 ms). Cycles per second with quarantine off (the
// silent node costs a time-out every cycle) and on (after 1 time-out, a probe every second),
// against the wire floor of the 31 healthy nodes (their frames and replies at 10 bits a byte
// plus the turnaround each) and the goal for quarantine: 1.05 times that floor plus one
// execute time-out per probe interval.
//
// Counters: what the bookkeeping adds to each transaction (the admission, the hold of the
// record, two clock reads, the note of the ending; it runs whatever the settings), measured on
// its own, against the CPU time of a whole transaction on a pty whose drive answers at once
// (WriteVelocity, the calling thread's CPU).
//
// Usage: line_health_bench [seconds per figure (default 3)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QuorvLib.h"
#include "bare_exchange.h"
#include "core/line_health.h"
#include "core/result_codes.h"
#include "pty_responder.h"
#include "quorv/sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorv::bench::Median;
using quorv::bench::ThreadCpuSeconds;

constexpr int kPort = 3;
constexpr int kNodes = 32;
constexpr int kSilentNode = 17;
constexpr int kBaud = 115200;
constexpr double kTurnaroundMs = 0.5;
constexpr int kTimeOutMs = 50;
constexpr int kProbeIntervalMs = 1000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "line_health_bench: %s\n", what);
    std::exit(1);
}

// Sweeps for `seconds`; cycles per second. Every healthy node must answer every cycle.
double Sweeps(double seconds, const std::vector<int>& nodes) {
    std::vector<QuorvNodeReply> replies(nodes.size());
    const int n = static_cast<int>(nodes.size());
    const int healthy = std::count(nodes.begin(), nodes.end(), kSilentNode) != 0 ? n - 1 : n;
    // One sweep first: with quarantine on, the silent node is set aside by it.
    if (QueryNodes(kPort, nodes.data(), n, "SC", replies.data()) != healthy) {
        Fail("a sweep failed");
    }
    long cycles = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        if (QueryNodes(kPort, nodes.data(), n, "SC", replies.data()) != healthy) {
            Fail("a healthy node did not answer");
        }
        ++cycles;
    }
    return static_cast<double>(cycles) / Seconds(Clock::now() - start);
}

void Sweep(double seconds) {
    quorv::sim::Options options;
    options.drives = kNodes;
    options.wire = true;
    options.turnaroundMs = kTurnaroundMs;
    quorv::sim::Simulator line(options);
    line.AddFault(std::to_string(kSilentNode) + "/*:silent");
    if (SetPortDevicePath(kPort, line.DevicePath().c_str()) != 1 || Open(kPort, kBaud) != 1) {
        Fail("cannot open the simulated line");
    }
    std::vector<int> nodes;
    for (int node = 1; node <= kNodes; ++node) nodes.push_back(node);
    // The wire floor of one healthy node: frame and reply, 10 bits a byte, and the turnaround.
    const std::size_t bytes = quorv::sim::MakeFrame("SC", '1').size() +
                              quorv::sim::MakeFrame("SC=" + line.Value(1, "SC"), '1').size();
    const double nodeMs = static_cast<double>(bytes) * 10.0 * 1000.0 / kBaud + kTurnaroundMs;
    const double floorCycleMs = nodeMs * (kNodes - 1);
    const double floorRate = 1000.0 / floorCycleMs;
    // 1.05 times the floor, and one execute time-out in every probe interval.
    const double goalRate = (1.0 - static_cast<double>(kTimeOutMs) / kProbeIntervalMs) * 1000.0 /
                            (1.05 * floorCycleMs);

    SetNodeQuarantine(kPort, 0, 0);
    std::vector<int> healthy = nodes;
    healthy.erase(std::find(healthy.begin(), healthy.end(), kSilentNode));
    const double alone = Sweeps(seconds, healthy);
    const double off = Sweeps(seconds, nodes);
    SetNodeQuarantine(kPort, 1, kProbeIntervalMs);
    const double on = Sweeps(seconds, nodes);
    QuorvNodeCounters silent{};
    GetNodeCounters(kPort, kSilentNode, &silent);
    Close(kPort);
    SetPortDevicePath(kPort, nullptr);

    std::printf("Sweep: %d nodes at %d baud, node %d silent, execute time-out %d ms, \"SC\"\n",
                kNodes, kBaud, kSilentNode, kTimeOutMs);
    std::printf("  wire floor of the %d healthy nodes  %6.2f ms a cycle, %6.2f cycles/s "
                "(%zu bytes a node)\n",
                kNodes - 1, floorCycleMs, floorRate, bytes);
    std::printf("  the %d healthy nodes alone          %6.2f ms a cycle, %6.2f cycles/s "
                "(%.3f x the floor's time: what the pty and the simulator add)\n",
                kNodes - 1, 1000.0 / alone, alone, floorRate / alone);
    std::printf("  quarantine off                     %6.2f ms a cycle, %6.2f cycles/s "
                "(%.2f x the floor's time)\n",
                1000.0 / off, off, floorRate / off);
    std::printf("  quarantine on (after 1, probe every %d ms) %6.2f ms a cycle, %6.2f cycles/s "
                "(%.3f x the floor's time; goal %.2f cycles/s: %s; %.3f x the healthy nodes "
                "alone)\n",
                kProbeIntervalMs, 1000.0 / on, on, floorRate / on, goalRate,
                on >= goalRate ? "met" : "NOT met", alone / on);
    std::printf("  silent node: %llu transactions (its probes and the sweeps before quarantine), "
                "%llu refused at once\n",
                static_cast<unsigned long long>(silent.transactions),
                static_cast<unsigned long long>(silent.quarantined));
}

// CPU seconds per transaction of WriteVelocity on a pty answered at once.
double TransactionCpu(int count) {
    const double before = ThreadCpuSeconds();
    for (int i = 0; i < count; ++i) {
        if (WriteVelocity(kPort, 1, 2.5) != 1) Fail("a pty transaction failed");
    }
    return (ThreadCpuSeconds() - before) / count;
}

// CPU seconds of the bookkeeping that each transaction does beside its exchange.
double BookkeepingCpu(quorv::LineHealth& health, int count) {
    const double before = ThreadCpuSeconds();
    for (int i = 0; i < count; ++i) {
        if (health.Admit(1) == quorv::Admission::Refuse) Fail("refused");
        quorv::RecordHold held;
        const auto start = Clock::now();
        const auto end = Clock::now();
        (void)health.Note(1, quorv::Ending::Answered, false, end - start, end);
        held.Commit();
    }
    return (ThreadCpuSeconds() - before) / count;
}

void Counters(double seconds) {
    quorv::bench::PtyResponder drive("1%\r");
    if (SetPortDevicePath(kPort, drive.path().c_str()) != 1 || Open(kPort, 9600) != 1) {
        Fail("cannot open the pty");
    }
    (void)TransactionCpu(500);  // warm up
    const auto start = Clock::now();
    std::vector<double> transaction, bookkeeping;
    quorv::LineHealth health;
    while (Seconds(Clock::now() - start) < seconds) {
        transaction.push_back(TransactionCpu(2000));
        bookkeeping.push_back(BookkeepingCpu(health, 200000));
    }
    Close(kPort);
    SetPortDevicePath(kPort, nullptr);
    const double t = Median(transaction), b = Median(bookkeeping);
    std::printf("Counters: a pty transaction (WriteVelocity, answered at once) %.2f us of CPU; "
                "its line-health bookkeeping %.1f ns: %.3f %% (goal < 1 %%: %s)\n",
                t * 1e6, b * 1e9, 100.0 * b / t, b / t < 0.01 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    Sweep(seconds);
    Counters(seconds);
    return 0;
}
