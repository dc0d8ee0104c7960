// quorvctl modbus under a PLC's load: a simulated line of 8 drives with the time of a real
// line (--wire, 115200 baud unless --baud), the server polling it every --poll ms, and a PLC-like client
// (libmodbus) that scans every register of the map on all 8 units every 10 ms. Measured: the
// frames per second that reach the drives (the serial line's load) with no client and under
// the scan, the time of 50 STOP coil writes (connect excluded: from the request to its answer,
// which comes once the drive has acknowledged ST) under the scan, beside 500 idle connections
// and beside 1200 (past the bound),
// beside 50 clients that trickle a request a byte every 300 ms, and beside 8 connections that
// flood reads back to back; and the server's resident memory.
//
// The same cases run against a prototype of the server side of libmodbus (modbus_tcp_listen,
// a select loop, modbus_receive and modbus_reply on a mapping that a poll thread fills, STOP
// written from the loop): --server libmodbus.
//
//   modbus_bench [--server quorvctl|libmodbus] [--seconds S] [--baud B]
#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QuorvLib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/cli/process.h"
#include "quorv/sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Block {
    int function;  // 1 coils, 2 discrete, 3 holding, 4 input
    int address, count;
};

// Every register of the map in requests of at most 125 registers, from --print-map.
std::vector<Block> ScanOf(const std::string& csv) {
    struct Span {
        int function, first, last;
    };
    std::vector<Span> spans;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::stringstream cells(line);
        std::string kind, address, count;
        std::getline(cells, kind, ',');
        std::getline(cells, address, ',');
        std::getline(cells, count, ',');
        const int f = kind == "coil" ? 1 : kind == "discrete" ? 2 : kind == "holding" ? 3 : 4;
        const int a = std::stoi(address), c = std::stoi(count);
        const int limit = f <= 2 ? 2000 : 125;
        if (!spans.empty() && spans.back().function == f && spans.back().last + 1 == a && a + c - spans.back().first <= limit) {
            spans.back().last = a + c - 1;
        } else if (f == 2 && !spans.empty() && spans.back().function == 2) {
            spans.back().last = std::max(spans.back().last, a + c - 1);  // the bits between read too
        } else {
            spans.push_back({f, a, a + c - 1});
        }
    }
    std::vector<Block> blocks;
    for (const Span& s : spans) blocks.push_back({s.function, s.first, s.last - s.first + 1});
    return blocks;
}

modbus_t* Connect(int port, int unit) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(ctx, unit);
    modbus_set_response_timeout(ctx, 5, 0);
    if (modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

int RawConnect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // Above the descriptors that libmodbus's clients use: they wait in select(), which takes
    // none from FD_SETSIZE (1024) on.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 4096);
    close(fd);
    return high;
}

long RssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

struct Stats {
    double p50 = 0, p99 = 0, max = 0;
    int failed = 0;
};

// 50 STOP coil writes to unit 1 on one connection, 50 ms apart.
Stats Stops(int port) {
    Stats s;
    std::vector<double> ms;
    modbus_t* ctx = Connect(port, 1);
    if (ctx == nullptr) return Stats{0, 0, 0, 50};
    for (int i = 0; i < 50; ++i) {
        const auto t0 = Clock::now();
        const int r = modbus_write_bit(ctx, 0, 1);
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (r != 1) {
            ++s.failed;
        } else {
            ms.push_back(took);
        }
        std::this_thread::sleep_for(50ms);
    }
    modbus_close(ctx);
    modbus_free(ctx);
    if (ms.empty()) return s;
    std::sort(ms.begin(), ms.end());
    s.p50 = ms[ms.size() / 2];
    s.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    s.max = ms.back();
    return s;
}

// ---- The prototype on libmodbus's server side ---------------------------------------------------

class LibmodbusServer {
public:
    LibmodbusServer(int port, int nodes) : port_(port), nodes_(nodes) {
        ctx_ = modbus_new_tcp("127.0.0.1", 0);
        mapping_ = modbus_mapping_new(8, 48, 1100, 300);
        listen_ = modbus_tcp_listen(ctx_, 1024);
        sockaddr_in a{};
        socklen_t size = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size);
        listenPort_ = ntohs(a.sin_port);
        poll_ = std::thread([this] { Poll(); });
        serve_ = std::thread([this] { Serve(); });
    }
    ~LibmodbusServer() {
        stop_ = true;
        shutdown(listen_, SHUT_RDWR);
        serve_.join();
        poll_.join();
        modbus_mapping_free(mapping_);
        modbus_free(ctx_);
    }
    int Port() const { return listenPort_; }

private:
    // The values the poll reads, into the mapping the loop answers from.
    void Poll() {
        while (!stop_) {
            for (int node = 1; node <= nodes_ && !stop_; ++node) {
                int sc = 0, ip = 0;
                ReadStatusCode(port_, node, &sc);
                ReadImmediatePosition(port_, node, &ip);
                std::lock_guard lock(mutex_);
                mapping_->tab_input_registers[0] = static_cast<std::uint16_t>(sc);
                mapping_->tab_input_registers[27] = static_cast<std::uint16_t>(ip >> 16);
            }
            std::this_thread::sleep_for(250ms);
        }
    }
    // libmodbus's own loop: select on every connection, one request answered at a time.
    void Serve() {
        fd_set all;
        FD_ZERO(&all);
        FD_SET(listen_, &all);
        int highest = listen_;
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!stop_) {
            fd_set ready = all;
            timeval tick{0, 100000};
            if (select(highest + 1, &ready, nullptr, nullptr, &tick) <= 0) continue;
            for (int fd = 0; fd <= highest; ++fd) {
                if (!FD_ISSET(fd, &ready)) continue;
                if (fd == listen_) {
                    const int c = accept(listen_, nullptr, nullptr);
                    if (c < 0) continue;
                    if (c >= FD_SETSIZE) {  // select holds no more
                        close(c);
                        continue;
                    }
                    FD_SET(c, &all);
                    highest = std::max(highest, c);
                    continue;
                }
                modbus_set_socket(ctx_, fd);
                const int n = modbus_receive(ctx_, query);  // waits for the whole request
                if (n <= 0) {
                    close(fd);
                    FD_CLR(fd, &all);
                    continue;
                }
                const int offset = modbus_get_header_length(ctx_);
                if (query[offset] == 0x05 && query[offset + 1] == 0 && query[offset + 2] == 0) {
                    WriteStop(port_, query[offset - 1], 0);  // STOP, from the loop
                }
                std::lock_guard lock(mutex_);
                modbus_reply(ctx_, query, n, mapping_);
            }
        }
        for (int fd = 0; fd <= highest; ++fd) {
            if (FD_ISSET(fd, &all)) close(fd);
        }
    }

    int port_, nodes_;
    modbus_t* ctx_;
    modbus_mapping_t* mapping_;
    int listen_ = -1;
    int listenPort_ = 0;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread poll_, serve_;
};

}  // namespace

// The prototype as a process of its own, as quorvctl is: on the line of the device path, until
// SIGTERM.
int ServeLibmodbus(const char* device, int baud) {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    SetPortDevicePath(1, device);
    if (Open(1, baud) != 1) return 1;
    SetExecuteTimeOut(1, 100);
    SetStrictAddressing(1, 1);
    int status = 0;
    {
        LibmodbusServer proto(1, 8);
        std::printf("listening on 127.0.0.1:%d\n", proto.Port());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&ending, &signal);
    }
    for (int node = 1; node <= 8; ++node) WriteStop(1, node, 0);
    Close(1);
    return status;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--serve-libmodbus") == 0) return ServeLibmodbus(argv[2], std::atoi(argv[3]));
    std::string server = "quorvctl";
    double seconds = 3;
    std::string baud = "115200";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--server") == 0) server = argv[i + 1];
        if (std::strcmp(argv[i], "--baud") == 0) baud = argv[i + 1];
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::stod(argv[i + 1]);
    }
    signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    quorv::sim::Options options;
    options.drives = 8;
    options.wire = true;
    quorv::sim::Simulator sim(options);

    const quorv::testing::ProcessResult map =
        quorv::testing::RunProcess({QUORVCTL_PROGRAM, "modbus", "--print-map"});
    const std::vector<Block> scan = ScanOf(map.out);

    std::unique_ptr<quorv::testing::Child> child;
    std::vector<std::string> command = {QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--baud", baud, "--timeout",
                                        "100", "modbus", "--listen", "127.0.0.1:0", "--nodes", "1-8", "--poll", "250",
                                        "--allow-writes"};
    if (server == "libmodbus") command = {"/proc/self/exe", "--serve-libmodbus", sim.DevicePath(), baud};
    child = std::make_unique<quorv::testing::Child>(command);
    const std::string first = child->ReadLine(60s);
    if (first.rfind("listening on ", 0) != 0) {
        std::fprintf(stderr, "modbus_bench: the server did not start: %s\n", first.c_str());
        return 1;
    }
    const int port = std::stoi(first.substr(first.rfind(':') + 1));
    // The server's memory: the child of this process that is still running.
    auto rss = [&] {
        std::ifstream in("/proc/self/task/" + std::to_string(getpid()) + "/children");
        long kib = -1;
        pid_t p = 0;
        while (in >> p) kib = RssKiB(p);
        return kib;
    };
    auto frameRate = [&](double s) {
        const std::size_t before = sim.ReceivedFrames().size();
        std::this_thread::sleep_for(std::chrono::duration<double>(s));
        return static_cast<double>(sim.ReceivedFrames().size() - before) / s;
    };
    std::printf("server: %s, %zu requests per scan of 8 units\n", server.c_str(), scan.size() * 8);
    std::printf("line load, no client: %.0f frames/s; memory %ld KiB\n", frameRate(seconds), rss());

    // The PLC: every register of the 8 units every 10 ms.
    std::atomic<bool> scanning{true};
    std::atomic<long> scans{0}, scanErrors{0};
    std::thread plc([&] {
        modbus_t* ctx = Connect(port, 1);
        if (ctx == nullptr) return;
        std::uint16_t words[125];
        std::uint8_t bits[2000];
        auto next = Clock::now();
        while (scanning) {
            for (int unit = 1; unit <= 8; ++unit) {
                modbus_set_slave(ctx, unit);
                for (const Block& b : scan) {
                    int r = -1;
                    switch (b.function) {
                        case 1: r = modbus_read_bits(ctx, b.address, b.count, bits); break;
                        case 2: r = modbus_read_input_bits(ctx, b.address, b.count, bits); break;
                        case 3: r = modbus_read_registers(ctx, b.address, b.count, words); break;
                        case 4: r = modbus_read_input_registers(ctx, b.address, b.count, words); break;
                    }
                    if (r != b.count) ++scanErrors;
                }
            }
            ++scans;
            next += 10ms;
            std::this_thread::sleep_until(next);
            if (Clock::now() > next + 10ms) next = Clock::now();
        }
        modbus_close(ctx);
        modbus_free(ctx);
    });
    std::this_thread::sleep_for(500ms);
    const long scansBefore = scans;
    const double scanLoad = frameRate(seconds);
    std::printf("line load, PLC scanning every 10 ms: %.0f frames/s (%.0f scans/s, %ld errors)\n", scanLoad,
                static_cast<double>(scans - scansBefore) / seconds, scanErrors.load());
    auto report = [&](const char* what, const Stats& s) {
        std::printf("STOP %-40s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  unanswered %d\n", what, s.p50, s.p99, s.max,
                    s.failed);
    };
    report("under the scan", Stops(port));

    std::vector<int> idle;
    for (int i = 0; i < 500; ++i) {
        const int fd = RawConnect(port);
        if (fd >= 0) idle.push_back(fd);
    }
    std::this_thread::sleep_for(200ms);
    std::printf("500 idle connections opened: %zu; memory %ld KiB\n", idle.size(), rss());
    report("under the scan + 500 idle connections", Stops(port));
    // Past the bound of connections (1000; libmodbus's select: descriptors below 1024).
    for (int i = 0; i < 700; ++i) {
        const int fd = RawConnect(port);
        if (fd >= 0) idle.push_back(fd);
    }
    std::this_thread::sleep_for(200ms);
    report("under the scan + 1200 idle connections", Stops(port));
    for (const int fd : idle) close(fd);

    // Tricklers: a request's header a byte every 300 ms, reconnecting when closed.
    std::atomic<bool> trickling{true};
    std::vector<std::thread> tricklers;
    for (int i = 0; i < 50; ++i) {
        tricklers.emplace_back([&] {
            const std::uint8_t request[] = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
            while (trickling) {
                const int fd = RawConnect(port);
                if (fd < 0) return;
                for (std::size_t b = 0; b < sizeof request && trickling; ++b) {
                    if (send(fd, &request[b], 1, MSG_NOSIGNAL) != 1) break;
                    std::this_thread::sleep_for(300ms);
                }
                close(fd);
            }
        });
    }
    std::this_thread::sleep_for(500ms);
    report("under the scan + 50 trickling clients", Stops(port));
    trickling = false;
    for (auto& t : tricklers) t.join();

    std::atomic<bool> flooding{true};
    std::atomic<long> floods{0};
    std::vector<std::thread> flooders;
    for (int i = 0; i < 8; ++i) {
        flooders.emplace_back([&, i] {
            modbus_t* ctx = Connect(port, 1 + i);
            if (ctx == nullptr) return;
            std::uint16_t words[125];
            while (flooding) {
                if (modbus_read_registers(ctx, 0, 100, words) == 100) ++floods;
            }
            modbus_close(ctx);
            modbus_free(ctx);
        });
    }
    std::this_thread::sleep_for(500ms);
    const long floodsBefore = floods;
    const auto floodStart = Clock::now();
    const Stats flood = Stops(port);
    const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
    report("under the scan + 8 flooding clients", flood);
    std::printf("flood: %.0f requests/s answered; line load meanwhile %.0f frames/s\n",
                static_cast<double>(floods - floodsBefore) / floodSeconds, frameRate(1));
    flooding = false;
    for (auto& t : flooders) t.join();
    scanning = false;
    plc.join();
    child->Signal(SIGTERM);
    child->Wait(20s);
    return 0;
}
