// quorv-sim: serves a line of simulated drives on a pseudo-terminal until stopped, or with
// --listen on a TCP port: the line's bytes over a raw TCP connection, one client at a time, as
// a serial server's raw TCP port carries them.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quorv/sim.h"

namespace {

constexpr const char* kUsage =
    "usage: quorv-sim [--drives N] [--no-checksum] [--echo] [--time-scale X] [--fault RULE]...\n"
    "                 [--set NODE:KEY=VALUE]... [--link PATH] [--stdin-control]\n"
    "                 [--listen HOST:PORT]\n"
    "Prints the pty path on the first line and serves until SIGINT or SIGTERM (with\n"
    "--stdin-control also until stdin ends; then stdin takes the lines 'fault RULE',\n"
    "'set NODE KEY VALUE', 'alarm NODE HEX', 'clear-faults' and 'quit').\n"
    "Fault RULE: [NODE/]MATCH:KIND[=ARG][#COUNT], KIND one of busy, reject=N, silent,\n"
    "raw=TEXT, flood=N, badsum, nocr, trail=TEXT, delay=MS, split=N[,MS], echocut=N,\n"
    "echobad=N. --echo hands every frame back before the reply (an echoing RS-485 adapter).\n"
    "--listen serves the line on a TCP port instead (HOST a name, an IPv4 address or\n"
    "[IPv6]; PORT 0 takes a free one), one client at a time, and prints the device path\n"
    "socket://HOST:PORT that the library opens it by on the first line.\n";

// What the command line asked for. The fault rules stay as text until main hands them to the
// simulator, while the settings are already parsed. An empty listenHost means the line is served
// on its pty, and an empty link means no symbolic link is made.
struct Arguments {
    quorv::sim::Options options;
    std::vector<std::string> faults;
    std::vector<quorv::sim::Setting> settings;
    std::string link;
    std::string listenHost;
    std::string listenPort;
    bool stdinControl = false;
};

// "HOST:PORT" with HOST a name, an IPv4 address or an IPv6 address in brackets.
bool ParseListen(const std::string& text, std::string& host, std::string& port) {
    std::size_t colon;
    // "[::1]:5000" has its closing bracket at 4, so the host is the 3 characters "::1", the colon
    // is at 5 and the port is "5000".
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // The npos test has to come first, because npos + 1 wraps round to 0.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        // The last colon divides the text: "localhost:5000" is cut at 9.
        colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        host = text.substr(0, colon);
    }
    port = text.substr(colon + 1);
    // At most 5 digits reach std::stoi below, so it sees 99999 at worst and cannot overflow. The
    // digit check keeps it from throwing on other text.
    if (host.empty() || port.empty() || port.size() > 5) return false;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
    }
    return std::stoi(port) <= 65535;
}

// Gives nullopt for anything it cannot take, upon which main prints the usage and ends with status
// 2.
std::optional<Arguments> ParseArguments(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop doesn't
        // read it as an option of its own.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // Filled inside the conditions below. An option at the end of the line gets no value, its
        // condition fails, and it falls through to the last branch like an unknown one.
        std::optional<std::string> v;
        if (arg == "--no-checksum") {
            args.options.checksum = false;
        } else if (arg == "--echo") {
            args.options.echo = true;
        } else if (arg == "--stdin-control") {
            args.stdinControl = true;
        } else if (arg == "--drives" && (v = value())) {
            char* end = nullptr;
            const long n = std::strtol(v->c_str(), &end, 10);
            // An empty value parses as 0 with nothing left over, so the lower bound refuses it.
            // "4x" is refused because end stops at the x.
            if (*end != '\0' || n < 1 || n > quorv::sim::kMaxDrives) return std::nullopt;
            args.options.drives = static_cast<int>(n);
        } else if (arg == "--time-scale" && (v = value())) {
            char* end = nullptr;
            args.options.timeScale = std::strtod(v->c_str(), &end);
            // Written as a negated comparison so that NaN is refused along with 0 and negative
            // numbers.
            if (*end != '\0' || !(args.options.timeScale > 0)) return std::nullopt;
        } else if (arg == "--fault" && (v = value())) {
            args.faults.push_back(*v);
        } else if (arg == "--set" && (v = value())) {
            const auto setting = quorv::sim::ParseSetting(*v);
            if (!setting) return std::nullopt;
            args.settings.push_back(*setting);
        } else if (arg == "--link" && (v = value())) {
            args.link = *v;
        } else if (arg == "--listen" && (v = value())) {
            if (!ParseListen(*v, args.listenHost, args.listenPort)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return args;
}

// One control line from stdin; false for "quit".
bool Control(quorv::sim::Simulator& sim, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    // An error in a line is printed and the function still returns true, so a mistyped control
    // doesn't end the simulator.
    try {
        if (word == "quit") return false;
        if (word == "fault") {
            std::string rule;
            // Takes the rest of the line after the blanks, so a rule may contain spaces.
            std::getline(in >> std::ws, rule);
            sim.AddFault(rule);
        } else if (word == "clear-faults") {
            sim.ClearFaults();
        } else if (word == "set") {
            int node = 0;
            std::string key, value;
            in >> node >> key;
            // "set 1 VE 2.5" gives node 1, key "VE" and the rest of the line, "2.5", as the value.
            std::getline(in >> std::ws, value);
            if (!in && !in.eof()) throw std::invalid_argument("set NODE KEY VALUE");
            sim.SetValue(node, key, value);
        } else if (word == "alarm") {
            int node = 0;
            std::string hex;
            in >> node >> hex;
            // Base 16: "0010" sets the code 16. Text that is no hex number makes std::stoul throw,
            // which is reported below.
            sim.SetAlarm(node, static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
        } else if (!word.empty()) {
            throw std::invalid_argument("unknown control '" + word + "'");
        }
    } catch (const std::exception& e) {
        std::cerr << "quorv-sim: " << e.what() << '\n';
    }
    return true;
}


// The listening socket of --listen and the device path it is reached by.
int Listen(const std::string& host, const std::string& port, std::string& devicePath) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    // getaddrinfo returns its own error codes, which gai_strerror puts into words.
    if (const int e = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
        std::cerr << "quorv-sim: " << host << ": " << ::gai_strerror(e) << '\n';
        return -1;
    }
    int fd = -1;
    // Tries the addresses of the name in turn and stops at the first that both binds and listens.
    for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        // Lets a restarted simulator bind the same port while old connections of that port still
        // linger in TIME_WAIT.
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
    // Asks the socket for its port, since with PORT 0 the system has chosen it. sockaddr_storage
    // has room for either family, and ss_family tells which view of it to read.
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
        // MSG_NOSIGNAL turns a write to a departed client into an error instead of a SIGPIPE that
        // would end the program. The pty takes write, because send works on sockets only.
        const ssize_t n = socket ? ::send(fd, bytes, count, MSG_NOSIGNAL) : ::write(fd, bytes, count);
        if (n > 0) {
            // A short write is normal here: the loop goes on with the bytes that are left.
            bytes += n;
            count -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Waits up to 1000 ms for room. The main loop stands still meanwhile, so a peer that
            // takes nothing for that long counts as failed.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Relays between the TCP client of --listen and the line's pty.
struct Relay {
    // A descriptor of -1 stands for none, and poll skips such entries, so the main loop can list
    // all three whatever their state.
    int listener = -1;
    int line = -1;    // the pty, raw
    int client = -1;  // the connected client, or -1

    void Accept() {
        // The flags are set on the new socket itself, which does not inherit O_NONBLOCK from the
        // listener on Linux. WriteAll relies on it to see EAGAIN instead of blocking.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (client >= 0) {  // one client at a time: a further one is closed at once
            ::close(fd);
            return;
        }
        // Sends short replies at once rather than letting Nagle's algorithm hold them back to be
        // joined.
        const int on = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        (void)::tcflush(line, TCIFLUSH);  // nothing of an earlier client reaches this one
        client = fd;
    }
    void FromClient() {
        char buffer[4096];
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // A count of 0 means the client has closed its end. A line that takes no more bytes ends
        // the connection as well.
        if (got <= 0 || !WriteAll(line, buffer, static_cast<std::size_t>(got), false)) Drop();
    }
    void FromLine() {
        char buffer[4096];
        // Read even when no client is connected: the bytes are then thrown away, as otherwise poll
        // would report the line as readable on every turn.
        const ssize_t got = ::read(line, buffer, sizeof buffer);
        if (got <= 0 || client < 0) return;
        if (!WriteAll(client, buffer, static_cast<std::size_t>(got), true)) Drop();
    }
    void Drop() {
        ::close(client);
        // Frees the place for the next client and makes poll skip the entry.
        client = -1;
    }
};

int OpenLine(const std::string& path) {
    // O_NOCTTY keeps the pty from becoming this program's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // In raw mode the bytes pass unchanged. The terminal defaults would echo them, translate CR
    // and hold input back until a line ends.
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        (void)::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = ParseArguments(argc, argv);
    if (!args) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the server thread starts, so only the signalfd sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Turns the blocked signals into a readable descriptor, so that one poll waits for them and
    // for the traffic together.
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("quorv-sim: signalfd");
        return 1;
    }

    // Whatever the simulator throws on a bad rule or value ends the program with status 1.
    try {
        quorv::sim::Simulator sim(args->options);
        for (const std::string& rule : args->faults) sim.AddFault(rule);
        for (const quorv::sim::Setting& s : args->settings) sim.SetValue(s.node, s.key, s.value);
        if (!args->link.empty()) {
            (void)::unlink(args->link.c_str());
            if (::symlink(sim.DevicePath().c_str(), args->link.c_str()) != 0) {
                std::perror("quorv-sim: symlink");
                return 1;
            }
        }
        Relay relay;
        if (!args->listenHost.empty()) {
            std::string served;
            relay.listener = Listen(args->listenHost, args->listenPort, served);
            relay.line = OpenLine(sim.DevicePath());
            if (relay.listener < 0 || relay.line < 0) return 1;
            // std::endl flushes, so a program reading this through a pipe gets the path while the
            // simulator keeps running.
            std::cout << served << std::endl;
        } else {
            std::cout << sim.DevicePath() << std::endl;
        }

        // Bytes of a control line whose newline has not arrived yet: "qu" waits here until a later
        // read brings "it\n".
        std::string pendingLine;
        bool running = true;
        while (running) {
            // Built anew on each turn because relay.client changes as clients come and go.
            pollfd fds[5] = {{signalFd, POLLIN, 0},
                             {args->stdinControl ? STDIN_FILENO : -1, POLLIN, 0},
                             {relay.listener, POLLIN, 0},
                             {relay.line, POLLIN, 0},
                             {relay.client, POLLIN, 0}};
            if (::poll(fds, 5, -1) < 0) continue;
            if (fds[0].revents != 0) break;
            if (fds[2].revents != 0) relay.Accept();
            if (fds[3].revents != 0) relay.FromLine();
            // The client is checked again because FromLine may just have dropped it. A client
            // accepted in this turn had no entry in this poll, so its bytes wait for the next one.
            if (fds[4].revents != 0 && relay.client >= 0) relay.FromClient();
            if (args->stdinControl && fds[1].revents != 0) {
                char buffer[1024];
                const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (got <= 0) break;
                pendingLine.append(buffer, static_cast<std::size_t>(got));
                // Carries out each complete line that has arrived. After "quit" running is false
                // and the lines behind it are left alone.
                for (std::size_t end;
                     running && (end = pendingLine.find('\n')) != std::string::npos;) {
                    running = Control(sim, pendingLine.substr(0, end));
                    pendingLine.erase(0, end + 1);
                }
            }
        }
        if (!args->link.empty()) (void)::unlink(args->link.c_str());
    } catch (const std::exception& e) {
        std::cerr << "quorv-sim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
