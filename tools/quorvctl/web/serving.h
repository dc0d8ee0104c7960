// What the page's serving needs of the system, one file per system (serving_posix.cpp,
// serving_win32.cpp): whether an address can be listened on, the random bytes of the access
// token, how the listening socket keeps its port to itself, and the wait for what ends the
// serving: SIGINT, SIGTERM, SIGHUP and SIGQUIT on POSIX; Ctrl-C, Ctrl-Break and the console's
// closing (or a logoff, a shutdown) on Windows.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "access.h"

namespace quorvctl::web {

// Whether the address can be listened on, asked with a socket of our own before the server
// binds it; nullopt: free (or a free port is asked for). The text says why not and what to do,
// led by the command that serves (web, modbus).
std::optional<std::string> ListenProblem(const ListenAddress& address, const std::string& command = "web");

// Bytes of the system's random source; throws std::runtime_error when it has none.
void RandomBytes(unsigned char* bytes, std::size_t count);

// Sets the options of the page's listening socket before it binds: the port is bound again at
// once after an earlier run (POSIX: SO_REUSEADDR), and never shared with another program that
// listens on it (Windows: SO_EXCLUSIVEADDRUSE, since SO_REUSEADDR there lets a second socket
// take a port in use).
void PrepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// Where the page's Chart.js is read from: on POSIX where Debian's libjs-chart.js installs it
// (found when the tool was configured); on Windows chart.min.js beside quorvctl.exe, where the
// zip and the installer put it.
std::filesystem::path ChartJsPath();

// Catches what ends the serving for as long as it lives, and gives the previous handling back
// at its end. One at a time.
class EndingWatch {
public:
    EndingWatch();
    ~EndingWatch();
    EndingWatch(const EndingWatch&) = delete;
    EndingWatch& operator=(const EndingWatch&) = delete;
    // Until an ending signal or event arrives, or Wake is called.
    void Wait();
    // Ends Wait from any thread (the serving has ended by itself).
    static void Wake();
    // The exit status: 0 when nothing ended the serving or SIGTERM did (it ends as asked), else
    // 128 + the signal (130 for Ctrl-C, on Windows for every console event as well).
    int Status() const;
};

}  // namespace quorvctl::web
