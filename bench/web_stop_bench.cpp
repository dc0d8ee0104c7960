// How long STOP on the commissioning page waits for the drive line while the line is busy: the
// queue of quorvctl web holds 200 parameter reads of a table refresh and polls the readings,
// and a STOP is submitted. Its time (submit to the drive's answer) is compared with one command
// on an idle queue: STOP waits for the transaction in hand, not for the reads queued before it.
#include <benchmark/benchmark.h>
#include <quorv/sim.h>

#include <QuorvLib.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "web/drive_queue.h"

namespace {

using quorvctl::web::DriveQueue;
using quorvctl::web::Priority;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 11;
constexpr int kQueuedReads = 200;

struct Line {
    quorv::sim::Simulator sim;
    Line() {
        SetPortDevicePath(kPort, sim.DevicePath().c_str());
        Open(kPort, 9600);
    }
    ~Line() { Close(kPort); }
};

std::string ReadVe() {
    double v = 0;
    return ReadVelocity(kPort, 0, &v) == 1 ? "ok" : "failed";
}

void StopBehindBusyQueue(benchmark::State& state) {
    Line line;
    DriveQueue queue(kPort, nullptr, nullptr);
    queue.Watch(0);  // the readings are polled meanwhile
    for (auto _ : state) {
        std::vector<std::future<std::string>> reads;
        for (int i = 0; i < kQueuedReads; ++i) reads.push_back(queue.Submit(Priority::Bulk, 0, ReadVe));
        const auto start = Clock::now();
        const std::string stopped = queue.Submit(Priority::Stop, 0, [] {
            return WriteStop(kPort, 0, 0) == 1 ? std::string("ok") : std::string("failed");
        }).get();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (stopped != "ok") state.SkipWithError("WriteStop failed");
        for (auto& r : reads) r.get();
    }
    queue.Unwatch(0);
}

void OneCommandOnIdleQueue(benchmark::State& state) {
    Line line;
    DriveQueue queue(kPort, nullptr, nullptr);
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string result = queue.Submit(Priority::Command, 0, ReadVe).get();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (result != "ok") state.SkipWithError("ReadVelocity failed");
    }
}

BENCHMARK(OneCommandOnIdleQueue)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(StopBehindBusyQueue)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
