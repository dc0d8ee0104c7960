// The page's serving on POSIX: the ending signals through a pipe that the main thread waits
// on, getrandom for the token, and the listening check with a socket of our own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "serving.h"

namespace quorvctl::web {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
int gSignalPipe[2] = {-1, -1};
volatile sig_atomic_t gInterrupted = 0;  // the signal that ended the serving (0: none, or SIGTERM)
struct sigaction gPrevious[std::size(kEndingSignals)] {};
struct sigaction gPreviousPipe {};

extern "C" void OnWebSignal(int signal) {
    const int saved = errno;
    if (signal != 0 && signal != SIGTERM && gInterrupted == 0) gInterrupted = signal;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

// Whether the address can be listened on, asked with a socket of our own before the server
// binds it: a port that another program listens on (another quorvctl web or modbus included:
// the servers bind without SO_REUSEPORT, so two never share a port) makes the bind fail.
// nullopt: free.
std::optional<std::string> ListenProblem(const web::ListenAddress& address, const std::string& command) {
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
    std::string text = command + ": cannot listen on " + where + ": " + std::generic_category().message(error);
    if (error == EADDRINUSE) {
        text += " (another program listens there, another quorvctl " + command + " too: 'ss -ltnp sport = :" +
                std::to_string(address.port) + "' shows which); --listen " +
                (storage.ss_family == AF_INET6 ? "[" + address.host + "]" : address.host) + ":0 takes a free port";
    } else if (error == EADDRNOTAVAIL) {
        text += " (" + address.host + " is no address of this machine)";
    } else if (error == EACCES) {
        text += " (ports below 1024 need root)";
    }
    return text;
}

void RandomBytes(unsigned char* bytes, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = getrandom(bytes + got, count - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random bytes from the OS for the access token");
        }
        got += static_cast<std::size_t>(n);
    }
}

void PrepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

std::filesystem::path ChartJsPath() { return QUORVCTL_CHARTJS; }

EndingWatch::EndingWatch() {
    if (pipe2(gSignalPipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    gInterrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnWebSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        // A SIGHUP ignored from the start stays ignored (nohup quorvctl web).
        sigaction(kEndingSignals[i], nullptr, &gPrevious[i]);
        if (kEndingSignals[i] != SIGHUP || gPrevious[i].sa_handler != SIG_IGN) {
            sigaction(kEndingSignals[i], &action, nullptr);
        }
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &gPreviousPipe);  // a closed browser tab is no reason to end
}

EndingWatch::~EndingWatch() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &gPrevious[i], nullptr);
    sigaction(SIGPIPE, &gPreviousPipe, nullptr);
    close(gSignalPipe[0]);
    close(gSignalPipe[1]);
}

void EndingWatch::Wait() {
    pollfd wait{gSignalPipe[0], POLLIN, 0};
    while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
    }
}

void EndingWatch::Wake() { OnWebSignal(0); }

int EndingWatch::Status() const { return gInterrupted != 0 ? 128 + gInterrupted : 0; }

}  // namespace quorvctl::web
