// How soon a port that reopens after a drop (SetAutoReopen) is back: the time from the device
// coming back to the first good transaction (goal: under 1 s).
//
// A host polls ReadVelocity every 10 ms, as a supervisory loop does. Each round takes the
// device away for a time drawn between 0.2 and 1.2 s (so that its return falls at every point
// of the 500 ms between two reopen attempts), brings it back, and measures from the moment it is
// back to the end of the first call that reads the drive again:
//   pty:      the simulator's pty unplugged and replugged at its link;
//   socket:   ser2net (raw TCP) in front of the simulator, stopped and started again;
//   rfc2217:  the same with ser2net's RFC 2217 port.
// ("Back" is when Replug has returned, or when ser2net listens again.) The ser2net rows are left
// out when ser2net is not installed. Per row: the median, the 90th percentile and the longest
// time, and whether the longest is under the goal.
//
// Usage: reopen_bench [rounds per row (default 20)]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QuorvLib.h"
#include "quorv/sim.h"
#include "ser2net.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPort = 9;
constexpr auto kPollEvery = 10ms;
constexpr double kGoalMs = 1000.0;

bool Read() {
    double value = 0;
    return ReadVelocity(kPort, 1, &value) == 1;
}

// The host's loop: a call every kPollEvery until one succeeds or the limit passes.
bool PollUntilGood(Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!Read()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(kPollEvery);
    }
    return true;
}

// The host's loop while the device is away, for the given time.
void PollFor(Clock::duration time) {
    const auto end = Clock::now() + time;
    while (Clock::now() < end) {
        (void)Read();
        std::this_thread::sleep_for(kPollEvery);
    }
}

struct Row {
    const char* name;
    std::function<void()> takeAway;
    std::function<void()> bringBack;  // returns once the device is back
};

// Runs the rounds of one row on a port opened on path; the times in milliseconds, empty when
// the port did not open or a round never came back.
std::vector<double> Measure(const std::string& path, const Row& row, int rounds,
                            std::mt19937& random) {
    std::vector<double> times;
    SetPortDevicePath(kPort, path.c_str());
    if (Open(kPort, 9600) != 1) {
        std::fprintf(stderr, "%s: Open failed\n", row.name);
        return times;
    }
    SetExecuteTimeOut(kPort, 200);
    SetAutoReopen(kPort, 1);
    std::uniform_int_distribution<int> awayMs(200, 1200);
    for (int i = 0; i < rounds; ++i) {
        if (!PollUntilGood(5s)) break;
        row.takeAway();
        PollFor(std::chrono::milliseconds(awayMs(random)));
        row.bringBack();
        const auto back = Clock::now();
        if (!PollUntilGood(10s)) {
            std::fprintf(stderr, "%s: round %d did not come back\n", row.name, i + 1);
            times.clear();
            break;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - back).count());
    }
    Close(kPort);
    SetPortDevicePath(kPort, nullptr);
    return times;
}

void Print(const char* name, std::vector<double> times) {
    if (times.empty()) {
        std::printf("%-9s  (no figure)\n", name);
        return;
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times[std::min(times.size() - 1,
                              static_cast<std::size_t>(q * static_cast<double>(times.size())))];
    };
    std::printf("%-9s  %6zu  %8.1f  %8.1f  %8.1f  %s\n", name, times.size(), at(0.5), at(0.9),
                times.back(), times.back() < kGoalMs ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::mt19937 random(12345);
    std::printf("From the device back to the first good transaction, polled every %lld ms (ms)\n",
                static_cast<long long>(kPollEvery.count()));
    std::printf("%-9s  %6s  %8s  %8s  %8s  %s\n", "device", "rounds", "median", "p90", "longest",
                "under 1 s");

    {
        quorv::sim::Options options;
        options.link = "/tmp/quorv-reopen-bench-" + std::to_string(::getpid());
        quorv::sim::Simulator sim(options);
        Print("pty", Measure(options.link, {"pty", [&] { sim.Unplug(); }, [&] { sim.Replug(); }},
                             rounds, random));
    }
    if (quorv::testing::Ser2net::Program().empty()) {
        std::printf("(ser2net is not installed: the serial-server rows are left out)\n");
        return 0;
    }
    for (const auto kind :
         {quorv::testing::Ser2net::Kind::RawTcp, quorv::testing::Ser2net::Kind::Rfc2217}) {
        const char* name = kind == quorv::testing::Ser2net::Kind::RawTcp ? "socket" : "rfc2217";
        quorv::sim::Simulator sim;
        quorv::testing::Ser2net server(sim.DevicePath(), kind);
        Print(name, Measure(server.Url(), {name, [&] { server.Stop(); }, [&] { server.Start(); }},
                            rounds, random));
    }
    return 0;
}
