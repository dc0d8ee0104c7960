// What the library adds on top of the line, and what waiting costs.
//
//   Overhead: a transaction answered at once over a pty, against a bare write/poll/read loop
//   on the same pty, measured in alternating blocks within one run; reported as a ratio.
//   Waiting: CPU time that one transaction uses while it waits out a 50 ms execute time-out
//   on a silent drive (it must block in the OS, not spin).
//   TCP overhead: a transaction over a socket:// port to a loopback responder, against a bare
//   send/poll/recv loop on the same TCP connection (the library's own socket, between its
//   transactions), in alternating blocks within one run; reported as a ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "QuorvLib.h"
#include "pty_responder.h"
#include "tcp_responder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPort = 1;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The bare loop: the same frame written, then poll() and read() until "%" CR is in.
Clock::duration BareBlock(const std::string& path, int rounds) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    const char frame[] = {'A', 'C', '{', '{', '\r'};
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        (void)!::write(fd, frame, sizeof frame);
        std::string reply;
        char buf[64];
        while (reply.find("%\r") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 1000);
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    const auto elapsed = Clock::now() - start;
    ::close(fd);
    return elapsed;
}

// The library's loop: rounds transactions on the open port.
Clock::duration Transactions(int rounds) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        char* response = nullptr;
        ExecuteQuorvCommand(kPort, 0, "AC", &response);
        FreeBuffer(response);
    }
    return Clock::now() - start;
}

Clock::duration LibraryBlock(int rounds) {
    Open(kPort, 115200);
    const auto elapsed = Transactions(rounds);
    Close(kPort);
    return elapsed;
}

// Each iteration is one bare block and one library block right after it; the ratio of the two
// is taken per pair, so that slow drifts of the machine cancel out.
template <class BareBlockFn, class LibraryBlockFn>
void ReportPairs(benchmark::State& state, int rounds, BareBlockFn bareBlock,
                 LibraryBlockFn libraryBlock) {
    std::vector<double> bare, library, ratios;
    for (auto _ : state) {
        const double b = Seconds(bareBlock()) / rounds;
        const double l = Seconds(libraryBlock()) / rounds;
        bare.push_back(b);
        library.push_back(l);
        ratios.push_back(l / b);
    }
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["bare_us"] = median(bare) * 1e6;
    state.counters["library_us"] = median(library) * 1e6;
    state.counters["ratio"] = median(ratios);
}

void BM_RoundTripOverhead(benchmark::State& state) {
    quorv::bench::PtyResponder drive("%\r");
    SetPortDevicePath(kPort, drive.path().c_str());
    const int rounds = static_cast<int>(state.range(0));
    ReportPairs(
        state, rounds, [&] { return BareBlock(drive.path(), rounds); },
        [&] { return LibraryBlock(rounds); });
    SetPortDevicePath(kPort, nullptr);
}
BENCHMARK(BM_RoundTripOverhead)->Arg(25)->Iterations(120)->Unit(benchmark::kMillisecond);

void BM_SilentDriveWait(benchmark::State& state) {
    quorv::bench::PtyResponder drive("");
    SetPortDevicePath(kPort, drive.path().c_str());
    Open(kPort, 115200);
    SetExecuteTimeOut(kPort, 50);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpuSeconds();
        const auto t0 = Clock::now();
        char* response = nullptr;
        ExecuteQuorvCommand(kPort, 0, "AC", &response);
        FreeBuffer(response);
        wall += Seconds(Clock::now() - t0);
        cpu += ThreadCpuSeconds() - c0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpu / n * 1e3;
    state.counters["wall_ms"] = wall / n * 1e3;
    Close(kPort);
    SetPortDevicePath(kPort, nullptr);
}
BENCHMARK(BM_SilentDriveWait)->Iterations(20)->Unit(benchmark::kMillisecond);

// The library's socket of its connection to the responder: the descriptor whose peer is it.
int ConnectionTo(int port) {
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
            return fd;
        }
    }
    return -1;
}

// The bare loop on the connection: the frame sent, then poll() and recv() until "%" CR is in.
Clock::duration BareTcpBlock(int fd, int rounds) {
    const char frame[] = {'A', 'C', '{', '{', '\r'};
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        (void)!::send(fd, frame, sizeof frame, MSG_NOSIGNAL);
        std::string reply;
        char buf[64];
        while (reply.find("%\r") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 1000);
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    return Clock::now() - start;
}

void BM_TcpRoundTripOverhead(benchmark::State& state) {
    quorv::bench::TcpResponder drive("%\r");
    SetPortDevicePath(kPort, drive.url().c_str());
    if (Open(kPort, 115200) != 1) {
        state.SkipWithError("no connection to the responder");
        return;
    }
    const int fd = ConnectionTo(drive.port());
    if (fd < 0) {
        state.SkipWithError("the library's socket was not found");
        Close(kPort);
        return;
    }
    const int rounds = static_cast<int>(state.range(0));
    ReportPairs(
        state, rounds, [&] { return BareTcpBlock(fd, rounds); },
        [&] { return Transactions(rounds); });
    Close(kPort);
    SetPortDevicePath(kPort, nullptr);
}
BENCHMARK(BM_TcpRoundTripOverhead)->Arg(25)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
