// quorv-sim on POSIX: serves a line of simulated drives on a pseudo-terminal until stopped, or
// with --listen on a TCP port: the line's bytes over a raw TCP connection, one client at a time,
// as a serial server's raw TCP port carries them.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorv/sim.h"
#include "sim_program.h"

namespace quorv::sim::program {
const char* const kPlatformNote = "";
}  // namespace quorv::sim::program

namespace {

using namespace quorv::sim::program;

// The listening socket of --listen and the device path it is reached by; port "0" takes a free
// one.
int Listen(const std::string& host, const std::string& port, std::string& devicePath) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int e = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
        std::cerr << "quorv-sim: " << host << ": " << ::gai_strerror(e) << '\n';
        return -1;
    }
    int fd = -1;
    for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        std::perror("quorv-sim: listen");
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    const unsigned short number = bound.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    const bool v6 = host.find(':') != std::string::npos;
    devicePath = "socket://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(number);
    return fd;
}

// Writes all bytes to a non-blocking descriptor, waiting for room; false when it fails.
bool WriteAll(int fd, const char* bytes, std::size_t count, bool socket) {
    while (count > 0) {
        const ssize_t n = socket ? ::send(fd, bytes, count, MSG_NOSIGNAL) : ::write(fd, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Relays between the TCP client of --listen and the line's pty.
struct Relay : LineHooks {
    int listener = -1;  // -1 while listening is stopped
    int line = -1;      // the pty, raw; -1 while the line is unplugged
    int client = -1;    // the connected client, or -1
    std::string host;   // where it listens ("" without --listen)
    std::string port;   // the port number it listens on (the free one taken for 0)

    // The TCP port closed: connections are refused until StartListening.
    bool StopListening() override {
        if (host.empty()) return false;
        if (client >= 0) Drop();
        if (listener >= 0) ::close(listener);
        listener = -1;
        return true;
    }
    bool StartListening() override {
        if (host.empty()) return false;
        if (listener < 0) {
            std::string served;
            listener = Listen(host, port, served);
        }
        return true;
    }
    // A serial server whose device went away drops its client and has no line to relay.
    void Unplugged() override {
        if (client >= 0) Drop();
        if (line >= 0) ::close(line);
        line = -1;
    }
    void Replugged(const std::string& device) override;

    void Accept() {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (client >= 0 || line < 0) {  // one client at a time, and only while there is a line
            ::close(fd);
            return;
        }
        const int on = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        (void)::tcflush(line, TCIFLUSH);  // nothing of an earlier client reaches this one
        client = fd;
    }
    void FromClient() {
        char buffer[4096];
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (got <= 0 || !WriteAll(line, buffer, static_cast<std::size_t>(got), false)) Drop();
    }
    void FromLine() {
        char buffer[4096];
        const ssize_t got = ::read(line, buffer, sizeof buffer);
        if (got <= 0 || client < 0) return;
        if (!WriteAll(client, buffer, static_cast<std::size_t>(got), true)) Drop();
    }
    void Drop() {
        ::close(client);
        client = -1;
    }
};

int OpenLine(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        (void)::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}


void Relay::Replugged(const std::string& device) {
    if (!host.empty() && line < 0) line = OpenLine(device);
}

// --replay: mismatches reported on stderr as they happen; under --strict the first one ends the
// program through a pipe that the main loop watches.
struct ReplayWatch {
    int stopRead = -1;
    int stopWrite = -1;
    std::size_t recorded = 0;

    void Start(quorv::sim::Simulator& sim, const quorv::sim::Recording& recording, quorv::sim::ReplayOptions options) {
        recorded = recording.exchanges.size();
        int fds[2];
        if (options.strict && ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            stopRead = fds[0];
            stopWrite = fds[1];
        }
        const int wake = stopWrite;
        const bool strict = options.strict;
        sim.OnReplayMismatch([wake, strict](const quorv::sim::ReplayMismatch& m) {
            std::fputs(MismatchText(m, strict).c_str(), stderr);
            if (strict) {
                const char byte = 1;
                (void)!::write(wake, &byte, 1);
            }
        });
        sim.Replay(recording, options);
    }

    void Summary(const quorv::sim::Simulator& sim) const { PrintReplaySummary(sim, recorded); }
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<Arguments> parsed;
    std::optional<quorv::sim::Recording> recording;
    if (const std::optional<int> status = Prepare(argc, argv, parsed, recording)) return *status;
    const Arguments* args = &*parsed;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);  // the terminal closed: end as on SIGTERM, link removed
    // Blocked before the server thread starts, so only the signalfd sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("quorv-sim: signalfd");
        return 1;
    }

    try {
        quorv::sim::Options options = args->options;
        options.link = args->link;
        quorv::sim::Simulator sim(options);
        Configure(sim, *args);
        ReplayWatch watch;
        if (recording) watch.Start(sim, *recording, args->replayOptions);
        Relay relay;
        if (!args->listenHost.empty()) {
            std::string served;
            relay.listener = Listen(args->listenHost, args->listenPort, served);
            relay.line = OpenLine(sim.DevicePath());
            if (relay.listener < 0 || relay.line < 0) return 1;
            relay.host = args->listenHost;
            relay.port = served.substr(served.rfind(':') + 1);  // listens there again after a stop
            std::cout << served << std::endl;
        } else {
            std::cout << sim.DevicePath() << std::endl;
        }

        std::string pendingLine;
        bool running = true;
        int status = 0;
        while (running) {
            pollfd fds[6] = {{signalFd, POLLIN, 0},
                             {args->stdinControl ? STDIN_FILENO : -1, POLLIN, 0},
                             {relay.listener, POLLIN, 0},
                             {relay.line, POLLIN, 0},
                             {relay.client, POLLIN, 0},
                             {watch.stopRead, POLLIN, 0}};
            if (::poll(fds, 6, -1) < 0) continue;
            if (fds[0].revents != 0) break;
            if (fds[5].revents != 0) {
                status = 1;  // --strict: a frame did not match
                break;
            }
            // The client first: a client that has left is gone before the next one is taken.
            if (fds[4].revents != 0 && relay.client >= 0) relay.FromClient();
            if (fds[3].revents != 0) relay.FromLine();
            if (fds[2].revents != 0) relay.Accept();
            if (args->stdinControl && fds[1].revents != 0) {
                char buffer[1024];
                const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (got <= 0) break;
                pendingLine.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t end;
                     running && (end = pendingLine.find('\n')) != std::string::npos;) {
                    running = Control(sim, relay, pendingLine.substr(0, end));
                    pendingLine.erase(0, end + 1);
                }
            }
        }
        if (recording) watch.Summary(sim);
        return status;
    } catch (const std::exception& e) {
        std::cerr << "quorv-sim: " << e.what() << '\n';
        return 1;
    }
}
