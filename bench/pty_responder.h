// A minimal drive on a pseudo-terminal for the benchmarks: answers every complete frame with
// a fixed reply at once, or stays silent.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "frame_end.h"
namespace quorv::bench {

class PtyResponder {
public:
    explicit PtyResponder(std::string reply) : reply_(std::move(reply)) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        path_ = ::ptsname(master_);
        // Hold the slave open ourselves so the master never sees a hang-up between opens.
        keeper_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        termios tio{};
        ::tcgetattr(keeper_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(keeper_, TCSANOW, &tio);
        if (::pipe(stop_) != 0) throw std::runtime_error("no pipe");
        thread_ = std::thread([this] { Serve(); });
    }
    ~PtyResponder() {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
        ::close(keeper_);
        ::close(master_);
    }
    const std::string& path() const { return path_; }

private:
    void Serve() {
        FrameEnd frameEnd;
        char buf[256];
        for (;;) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                if (frameEnd.Feed(buf[i]) && !reply_.empty()) {
                    (void)!::write(master_, reply_.data(), reply_.size());
                }
            }
        }
    }

    std::string reply_;
    std::string path_;
    int master_ = -1;
    int keeper_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace quorv::bench
