// Debian's ser2net in front of a device, as the tests start it: on 127.0.0.1, a free port, a
// configuration generated into a temporary directory, in the foreground as a child process that
// ends with the test process. Program() is empty when ser2net is not installed.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace quorv::testing {

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int FreeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free TCP port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Whether something listens on 127.0.0.1:port (the kernel's table of TCP sockets).
inline bool Listening(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

class Ser2net {
public:
    enum class Kind { RawTcp, Rfc2217 };

    static std::string Program() {
        for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net"}) {
            if (::access(path, X_OK) == 0) return path;
        }
        return {};
    }

    Ser2net(const std::string& device, Kind kind) : kind_(kind), port_(FreeTcpPort()) {
        char pattern[] = "/tmp/quorv-ser2net.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = pattern;
        std::ofstream config(dir_ + "/ser2net.yaml");
        config << "connection: &line\n"
               << "  accepter: " << (kind == Kind::Rfc2217 ? "telnet(rfc2217),tcp" : "tcp")
               << ",127.0.0.1," << port_ << "\n"
               << "  connector: serialdev," << device << ",9600n81,local\n"
               << "  options:\n"
               << "    chardelay: false\n";
        config.close();
        Start();
    }
    ~Ser2net() {
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    std::string Url() const {
        return (kind_ == Kind::Rfc2217 ? "rfc2217://127.0.0.1:" : "socket://127.0.0.1:") +
               std::to_string(port_);
    }
    int Port() const { return port_; }

    // Starts it and waits until it listens.
    void Start() {
        const std::string program = Program();
        const std::string config = dir_ + "/ser2net.yaml";
        const std::string pidFile = dir_ + "/ser2net.pid";
        const std::string log = dir_ + "/ser2net.log";
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
            }
            ::execl(program.c_str(), program.c_str(), "-n", "-d", "-u", "-P", pidFile.c_str(),
                    "-c", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready when its port listens; a start that fails ends the child.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Listening(port_)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("ser2net ended at start: " + Log());
            }
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("ser2net does not listen: " + Log());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Stops it (SIGTERM: it closes its connections) and waits until it has ended.
    void Stop(int signal = SIGTERM) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string Log() const {
        std::ifstream in(dir_ + "/ser2net.log");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    Kind kind_;
    int port_;
    std::string dir_;
    pid_t pid_ = -1;
};

}  // namespace quorv::testing
