// What --record costs a transaction: the same query against a simulated drive on a pty, without
// a trace, with an empty trace callback (what the library itself spends on a trace), and with
// quorvctl's recorder installed (writing to a file, each call named as quorvctl names it), in
// alternating blocks within one run so that drifts of the machine cancel out.
//
//   record_bench [rounds-per-block [pairs [FILE]]]     (default 500, 21, a temporary file)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QuorvLib.h"
#include "bare_exchange.h"
#include "quorv/sim.h"
#include "recording/record.h"

namespace {

using quorv::bench::Median;

using Clock = std::chrono::steady_clock;
constexpr int kPort = 1;

double MicrosPerTransaction(int rounds, quorvctl::Recorder* recorder) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        double velocity = 0;
        if (ReadVelocity(kPort, 1, &velocity) != 1) {
            std::fprintf(stderr, "record_bench: ReadVelocity failed\n");
            std::exit(1);
        }
        if (recorder != nullptr) recorder->Attribute("ReadVelocity");
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

void QUORV_CALL NoTrace(void*, int, int, const char*, int) {}

double ThreadCpuMicros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
}

// The recorder's own work for one transaction (two events and the call's name, written to the
// file), without the line: CPU time of this thread, which other load on the machine hardly
// changes.
double RecorderMicrosPerCall(quorvctl::Recorder& recorder, int calls) {
    const std::string frame = quorv::sim::MakeFrame("VE", '1');
    const std::string reply = quorv::sim::MakeFrame("VE=7.250", '1');
    const double start = ThreadCpuMicros();
    for (int i = 0; i < calls; ++i) {
        recorder.Add(kPort, 0, frame);
        recorder.Add(kPort, 1, reply);
        recorder.Attribute("ReadVelocity");
    }
    return (ThreadCpuMicros() - start) / calls;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 21;
    std::string path = argc > 3 ? argv[3] : "";
    char pattern[] = "/tmp/quorv-record-bench-XXXXXX";
    if (path.empty()) {
        const int fd = ::mkstemp(pattern);
        if (fd < 0) return 1;
        ::close(fd);
        path = pattern;
    }
    quorv::sim::Simulator sim;
    SetPortDevicePath(kPort, sim.DevicePath().c_str());
    if (Open(kPort, 115200) != 1) {
        std::fprintf(stderr, "record_bench: cannot open %s\n", sim.DevicePath().c_str());
        return 1;
    }
    std::vector<double> plain, traced, recorded, ratios, traceRatios;
    double recorderAlone = 0;
    {
        quorvctl::Recorder recorder(path, "record_bench", {"record_bench"});
        recorder.SetDevice(kPort, sim.DevicePath());
        MicrosPerTransaction(rounds, nullptr);  // warm-up
        for (int i = 0; i < pairs; ++i) {
            quorvctl::InstallRecorder(nullptr, false);
            const double without = MicrosPerTransaction(rounds, nullptr);
            SetTraceCallback(&NoTrace, nullptr);
            const double bare = MicrosPerTransaction(rounds, nullptr);
            quorvctl::InstallRecorder(&recorder, false);
            const double with = MicrosPerTransaction(rounds, &recorder);
            plain.push_back(without);
            traced.push_back(bare);
            recorded.push_back(with);
            ratios.push_back(with / without);
            traceRatios.push_back(bare / without);
        }
        quorvctl::InstallRecorder(nullptr, false);
        recorderAlone = RecorderMicrosPerCall(recorder, 100'000);
    }
    Close(kPort);
    std::printf("transaction (ReadVelocity over a pty, %d per block, %d pairs of blocks)\n", rounds, pairs);
    std::printf("  without recording: median %.1f us\n", Median(plain));
    std::printf("  with an empty trace callback (the library's part of recording): median %.1f us, ratio %.3f\n",
                Median(traced), Median(traceRatios));
    std::printf("  with --record:     median %.1f us\n", Median(recorded));
    std::printf("  ratio with/without: median %.3f (min %.3f, max %.3f)\n", Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    std::printf("  the recorder alone: %.2f us of CPU per transaction (%.3f of the median transaction)\n",
                recorderAlone, recorderAlone / Median(plain));
    if (argc <= 3) ::unlink(path.c_str());
    return 0;
}
