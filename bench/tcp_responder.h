// A minimal drive behind a raw TCP port on 127.0.0.1 for the benchmarks: serves one client,
// answering every complete frame with a fixed reply at once.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "frame_end.h"
#include "loopback_listener.h"  // tests/, on the benchmark's include path
namespace quorv::bench {

// The constructor takes a loopback port and starts a thread that alternates between accepting a
// client and answering it; the destructor wakes that thread through a pipe and joins it. The
// client socket and frame state are local to the thread, and the members it reads are set before
// it starts, so no lock is needed.
class TcpResponder {
public:
    explicit TcpResponder(std::string reply) : reply_(std::move(reply)) {
        sockaddr_in address{};
        listener_ = quorv::testing::LoopbackListener(1, address);
        if (listener_ < 0) throw std::runtime_error("no loopback port");
        port_ = ntohs(address.sin_port);
        if (::pipe(stop_) != 0) throw std::runtime_error("no pipe");
        thread_ = std::thread([this] { Serve(); });
    }
    ~TcpResponder() {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        // Closed only after the join, because Serve() polls these descriptors until it returns.
        for (int fd : {stop_[0], stop_[1], listener_}) ::close(fd);
    }
    int port() const { return port_; }
    std::string url() const { return "socket://127.0.0.1:" + std::to_string(port_); }

private:
    void Serve() {
        int client = -1;
        FrameEnd frameEnd;
        char buf[256];
        for (;;) {
            // While a client is connected the listener is not polled, so a second connection is
            // accepted only after the first ends.
            pollfd fds[2] = {{client >= 0 ? client : listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) break;
            if (client < 0) {
                client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                // Without TCP_NODELAY a small reply could wait for the acknowledgement of an
                // earlier one and lengthen the measured round trip.
                const int on = 1;
                (void)::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                continue;
            }
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(client);
                client = -1;
                continue;
            }
            // TCP keeps no frame boundaries: two frames in one recv() get two replies, and a frame
            // split over two is completed by the later one.
            for (ssize_t i = 0; i < n; ++i) {
                if (frameEnd.Feed(buf[i])) {
                    (void)!::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
                }
            }
        }
        if (client >= 0) ::close(client);
    }

    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace quorv::bench
