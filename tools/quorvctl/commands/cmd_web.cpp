// web: the commissioning page, served to the user's own browser until Ctrl-C.
#if QUORVCTL_WITH_WEB
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "commands.h"

#if QUORVCTL_WITH_WEB
#include "web/server.h"
#endif

namespace quorvctl {

#if QUORVCTL_WITH_WEB
namespace {

// SIGINT, SIGTERM, SIGHUP (the terminal or SSH session closed) and SIGQUIT end the serving
// through a pipe that the main thread waits on; ending the server stops what the page left
// moving (a jog, a move) before the tool exits.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
int gSignalPipe[2] = {-1, -1};
volatile sig_atomic_t gInterrupted = 0;  // the signal that ended the serving (0: none, or SIGTERM)

extern "C" void OnWebSignal(int signal) {
    const int saved = errno;
    if (signal != 0 && signal != SIGTERM && gInterrupted == 0) gInterrupted = signal;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

// Whether the address can be listened on, asked with a socket of our own before the server
// binds it: a port that another program listens on (another quorvctl web included: the server
// binds without SO_REUSEPORT, so two never share a port) makes the bind fail. nullopt: free.
std::optional<std::string> ListenProblem(const web::ListenAddress& address) {
    if (address.port == 0) return std::nullopt;  // a free port is chosen
    sockaddr_storage storage{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(address.port));
        size = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(address.port));
        size = sizeof *v6;
    } else {
        return std::nullopt;  // ParseListenAddress has taken only numeric addresses
    }
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;  // the server's own bind reports it
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // as the server binds
    int error = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || listen(fd, 1) != 0) error = errno;
    close(fd);
    if (error == 0) return std::nullopt;
    const std::string where = (storage.ss_family == AF_INET6 ? "[" + address.host + "]" : address.host) + ":" +
                              std::to_string(address.port);
    std::string text = "web: cannot listen on " + where + ": " + std::generic_category().message(error);
    if (error == EADDRINUSE) {
        text += " (another program listens there, another quorvctl web too: 'ss -ltnp sport = :" +
                std::to_string(address.port) + "' shows which); --listen " +
                (storage.ss_family == AF_INET6 ? "[" + address.host + "]" : address.host) + ":0 takes a free port";
    } else if (error == EADDRNOTAVAIL) {
        text += " (" + address.host + " is no address of this machine)";
    } else if (error == EACCES) {
        text += " (ports below 1024 need root)";
    }
    return text;
}

}  // namespace

static Action PrepareWeb(const Invocation& inv) {
    const std::string listen = inv.Option("listen") != nullptr ? *inv.Option("listen") : "127.0.0.1:8080";
    const web::ListenAddress address = web::ParseListenAddress(listen, inv.Has("allow-remote"));
    const bool trace = inv.connection.trace;
    return [address, trace](Context& ctx) {
        if (const auto problem = ListenProblem(address)) throw std::runtime_error(*problem);
        if (pipe2(gSignalPipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
        gInterrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnWebSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        struct sigaction previous[std::size(kEndingSignals)] {}, previousPipe {};
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
            // A SIGHUP ignored from the start stays ignored (nohup quorvctl web).
            sigaction(kEndingSignals[i], nullptr, &previous[i]);
            if (kEndingSignals[i] != SIGHUP || previous[i].sa_handler != SIG_IGN) {
                sigaction(kEndingSignals[i], &action, nullptr);
            }
        }
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previousPipe);  // a closed browser tab is no reason to end

        int status = kExitOk;
        {
            web::Server server(ctx.Line(), address, web::NewToken(), trace);
            std::printf("%s\n", server.Url().c_str());
            std::printf("serving the drives on %s (node %d first); open the address above in a browser, "
                        "Ctrl-C ends\n",
                        ctx.Line().Where().c_str(), ctx.Line().Node());
            std::fflush(stdout);
            bool served = true;
            std::promise<void> ended;
            std::future<void> servingEnded = ended.get_future();
            std::thread serving([&] {
                served = server.Serve();
                ended.set_value();
                OnWebSignal(0);  // ended by itself: wake the wait below
            });
            pollfd wait{gSignalPipe[0], POLLIN, 0};
            while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
            }
            // A stop that comes before the server has started listening is lost on it, so it
            // is repeated until the serving has ended (a Ctrl-C right after the first line).
            server.Stop();
            while (servingEnded.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
                server.Stop();
            }
            serving.join();
            if (!served) {
                std::fprintf(stderr, "quorvctl: web: serving failed\n");
                status = kExitFailure;
            } else if (gInterrupted != 0) {
                status = 128 + gInterrupted;  // SIGTERM ends the serving as asked: status 0
            }
        }
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &previous[i], nullptr);
        sigaction(SIGPIPE, &previousPipe, nullptr);
        close(gSignalPipe[0]);
        close(gSignalPipe[1]);
        return status;
    };
}

#else

static Action PrepareWeb(const Invocation& inv) {
    throw UsageError("this quorvctl was built without the commissioning page (Boost, libboost-dev, was not found)",
                     inv.command);
}

#endif

// The entry of the table of commands (commands.def): the name, the usage, the help page, the
// options and the operands.
constexpr std::array kWebOptions{
    OptionSpec{"listen", ArgumentKind::Required, "ADDR:PORT", "address to serve (default 127.0.0.1:8080; port 0: a free one)"},
    OptionSpec{"allow-remote", ArgumentKind::None, "", "allow an address other than loopback (the page moves motors)"},
};

const CommandSpec kWebCommand{
    "web", "web [--listen ADDR:PORT] [--allow-remote]", "the commissioning page in a browser",
    "Serves a page for the browser on this machine: the status and alarm bits, live readings and\n"
    "a plot of position and velocity, enable, alarm reset and STOP, moves and jogs, every\n"
    "parameter of the tables to read and write, and the traffic on the line. The first line\n"
    "printed is the page's address with this run's access token; requests without it, or from\n"
    "another web site, are refused. Serves 127.0.0.1 only unless --allow-remote is given.\n"
    "A port that another program listens on is refused. Ctrl-C ends (status 130), SIGTERM\n"
    "(status 0), SIGHUP (129) and SIGQUIT (131); each stops first the jogs still running and\n"
    "every node that the page started a move on (WriteStop).\n"
    "\n"
    "  quorvctl --sim web --listen 127.0.0.1:8080\n",
    kWebOptions, 0, 0, Needs::Drive, &PrepareWeb};

}  // namespace quorvctl
