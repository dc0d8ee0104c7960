// What the library adds on top of the line, and what waiting costs.
//
//   Overhead: a transaction answered at once over a pty, against a bare write/poll/read loop
//   on the same pty, measured in alternating blocks within one run; reported as a ratio.
//   Waiting: CPU time that one transaction uses while it waits out a 50 ms execute time-out
//   on a silent drive (it must block in the OS, not spin).
//   TCP overhead: a transaction over a socket:// port to a loopback responder, against a bare
//   send/poll/recv loop on the same TCP connection (the library's own socket, between its
//   transactions), in alternating blocks within one run; reported as a ratio.
//   Transaction cost: system calls (counted with ptrace in a child process), CPU and wall time
//   of one transaction answered at once, on a pty, a raw TCP responder, and Debian's ser2net in
//   front of a pty over both network transports.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <poll.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QuorvLib.h"
#include "bare_exchange.h"
#include "pty_responder.h"
#include "ser2net.h"
#include "tcp_responder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPort = 1;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using quorv::bench::ThreadCpuSeconds;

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

// A server may refuse a client for some milliseconds after the last one left: Open again.
bool OpenServed(int port) {
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Open(port, 9600) != 1) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Cost of one transaction on each kind of line: system calls, CPU and wall
// ---------------------------------------------------------------------------------------------

// The system calls of rounds transactions on the port, counted in a child process that traces
// itself from its first transaction on (ptrace: every entry into the kernel of its thread).
// The child opens the port itself (a server takes one client: the parent has it closed).
long SyscallsOfTransactions(int rounds) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (!OpenServed(kPort)) ::_exit(2);
        (void)Transactions(20);  // warm: the first exchanges allocate
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        (void)Transactions(rounds);
        Close(kPort);  // the same in both runs: cancels out
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSTOPPED(status)) return -1;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    long stops = 0;  // a system call stops on entry and on exit
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
        if (::waitpid(child, &status, 0) != child) return -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? stops : -1;
        if (WIFSIGNALED(status)) return -1;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) ++stops;
    }
}

// System calls per transaction: two runs of different length, so that what the child does
// around its transactions (the exit) cancels out.
double SyscallsPerTransaction() {
    const long few = SyscallsOfTransactions(50);
    const long many = SyscallsOfTransactions(250);
    if (few < 0 || many < 0) return -1;
    return static_cast<double>(many - few) / 2.0 / 200.0;
}

enum class LineKind { Tty, RawTcp, Rfc2217, RawTcpThroughSer2net };

// The cost of one transaction answered at once: system calls, CPU of the calling thread and
// wall time, on a pty, a raw TCP responder, and ser2net (both network transports) in front of
// a pty.
void BM_TransactionCost(benchmark::State& state) {
    const auto kind = static_cast<LineKind>(state.range(0));
    quorv::bench::PtyResponder drive("%\r");
    std::unique_ptr<quorv::bench::TcpResponder> tcp;
    std::unique_ptr<quorv::testing::Ser2net> server;
    std::string path = drive.path();
    if (kind == LineKind::RawTcp) {
        tcp = std::make_unique<quorv::bench::TcpResponder>("%\r");
        path = tcp->url();
    } else if (kind != LineKind::Tty) {
        if (quorv::testing::Ser2net::Program().empty()) {
            state.SkipWithError("ser2net is not installed");
            return;
        }
        server = std::make_unique<quorv::testing::Ser2net>(
            drive.path(), kind == LineKind::Rfc2217 ? quorv::testing::Ser2net::Kind::Rfc2217
                                                    : quorv::testing::Ser2net::Kind::RawTcp);
        path = server->Url();
    }
    SetPortDevicePath(kPort, path.c_str());
    const double syscalls = SyscallsPerTransaction();
    if (!OpenServed(kPort)) {
        state.SkipWithError("the line does not open");
        SetPortDevicePath(kPort, nullptr);
        return;
    }
    (void)Transactions(20);
    const int rounds = static_cast<int>(state.range(1));
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpuSeconds();
        wall += Seconds(Transactions(rounds));
        cpu += ThreadCpuSeconds() - c0;
    }
    const double n = static_cast<double>(state.iterations()) * rounds;
    state.counters["syscalls"] = syscalls;
    state.counters["cpu_us"] = cpu / n * 1e6;
    state.counters["wall_us"] = wall / n * 1e6;
    Close(kPort);
    SetPortDevicePath(kPort, nullptr);
}
BENCHMARK(BM_TransactionCost)
    ->ArgNames({"line", "rounds"})
    ->Args({static_cast<int>(LineKind::Tty), 50})
    ->Args({static_cast<int>(LineKind::RawTcp), 50})
    ->Args({static_cast<int>(LineKind::RawTcpThroughSer2net), 50})
    ->Args({static_cast<int>(LineKind::Rfc2217), 50})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
