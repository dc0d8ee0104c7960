// The page's serving on Windows: the console's control events through an event that the main
// thread waits on, BCryptGenRandom for the token, the listening check with a socket of our own,
// and Chart.js from beside quorvctl.exe. A closing console (and a logoff or shutdown) ends the
// process when its handler returns, so the handler holds it until the watch has ended: by then
// the server has stopped what the page left moving.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

#include "serving.h"

namespace quorvctl::web {
namespace {

HANDLE gWake = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset: Wait ends for good
HANDLE gEnded = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // set while no watch lives
volatile LONG gEvent = -1;                                   // the console event, -1: none
// The system ends a closing console's process 5 s after the event: the handler waits a little
// less for the watch's end.
constexpr DWORD kCloseGraceMs = 4500;

BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    InterlockedCompareExchange(&gEvent, static_cast<LONG>(event), -1);
    SetEvent(gWake);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        WaitForSingleObject(gEnded, kCloseGraceMs);
    return TRUE;
}

// Winsock for the check's own socket.
struct Winsock {
    Winsock() {
        WSADATA data{};
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;
    ~Winsock() {
        if (started) WSACleanup();
    }
    bool started = false;
};

}  // namespace

std::optional<std::string> ListenProblem(const ListenAddress& address, const std::string& command) {
    if (address.port == 0) return std::nullopt;  // a free port is chosen
    const Winsock winsock;
    if (!winsock.started) return std::nullopt;  // the server's own bind reports it
    sockaddr_storage storage{};
    int size = 0;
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
    const SOCKET s = socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return std::nullopt;
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);  // as the server binds
    int error = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&storage), size) != 0 || listen(s, 1) != 0)
        error = WSAGetLastError();
    closesocket(s);
    if (error == 0) return std::nullopt;
    const std::string host =
        storage.ss_family == AF_INET6 ? "[" + address.host + "]" : address.host;
    std::string text = command + ": cannot listen on " + host + ":" + std::to_string(address.port) + ": " +
                       std::system_category().message(error);
    if (error == WSAEADDRINUSE || error == WSAEACCES) {
        // Windows answers WSAEACCES for a port that another program holds exclusively.
        text +=
            " (another program listens there, another quorvctl " + command + " too: 'netstat -ano | findstr :" +
            std::to_string(address.port) + "' shows which); --listen " + host +
            ":0 takes a free port";
    } else if (error == WSAEADDRNOTAVAIL) {
        text += " (" + address.host + " is no address of this machine)";
    }
    return text;
}

void RandomBytes(unsigned char* bytes, std::size_t count) {
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        throw std::runtime_error("no random bytes from the system for the access token");
    }
}

void PrepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    const BOOL on = TRUE;
    if (setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        ec.assign(WSAGetLastError(), boost::system::system_category());
    }
}

std::filesystem::path ChartJsPath() {
    // The program's own file, its name in a buffer grown until it fits (long paths too).
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0) return L"chart.min.js";  // no name of its own: the working folder's
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    return std::filesystem::path(self).parent_path() / L"chart.min.js";
}

EndingWatch::EndingWatch() {
    if (gWake == nullptr || gEnded == nullptr)
        throw std::runtime_error("cannot make the events of the serving");
    ResetEvent(gWake);
    ResetEvent(gEnded);
    InterlockedExchange(&gEvent, -1);
    if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        SetEvent(gEnded);
        throw std::runtime_error("cannot watch the console's Ctrl-C");
    }
}

EndingWatch::~EndingWatch() {
    SetEvent(gEnded);  // a closing console's handler returns now: the process ends
    const LONG event = gEvent;
    if (event == -1 || event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

void EndingWatch::Wait() {
    WaitForSingleObject(gWake, INFINITE);
}

void EndingWatch::Wake() {
    SetEvent(gWake);
}

int EndingWatch::Status() const {
    return gEvent != -1 ? 130 : 0;
}

}  // namespace quorvctl::web
