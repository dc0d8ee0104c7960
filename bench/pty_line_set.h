// Many minimal drives, one per pseudo-terminal, served by one thread through epoll: every
// complete frame is answered at once with a fixed reply. The cost of serving one frame does not
// grow with the number of lines, so a benchmark over 1 or 255 lines measures the library.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frame_end.h"
namespace quorv::bench {

class PtyLineSet {
public:
    PtyLineSet(int lines, std::string reply) : reply_(std::move(reply)) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (epoll_ < 0 || stop_ < 0) throw std::runtime_error("no epoll");
        Add(stop_, -1);
        lines_.resize(static_cast<std::size_t>(lines));
        for (int i = 0; i < lines; ++i) {
            Line& line = lines_[static_cast<std::size_t>(i)];
            line.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (line.master < 0 || ::grantpt(line.master) != 0 || ::unlockpt(line.master) != 0)
                throw std::runtime_error("no pseudo-terminal");
            line.path = ::ptsname(line.master);
            // Held open here, so that the master never sees a hang-up between opens.
            line.keeper = ::open(line.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios tio{};
            ::tcgetattr(line.keeper, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(line.keeper, TCSANOW, &tio);
            Add(line.master, i);
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~PtyLineSet() {
        const std::uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
        for (Line& line : lines_) {
            ::close(line.keeper);
            ::close(line.master);
        }
        ::close(stop_);
        ::close(epoll_);
    }
    const std::string& path(int i) const { return lines_[static_cast<std::size_t>(i)].path; }
    // The terminal side of line i, raw, as this set holds it open: an exchange written on it
    // without the library is answered like one of the library's.
    int terminal(int i) const { return lines_[static_cast<std::size_t>(i)].keeper; }

private:
    struct Line {
        int master = -1;
        int keeper = -1;
        std::string path;
        FrameEnd frameEnd;
    };

    void Add(int fd, int index) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = static_cast<std::uint64_t>(static_cast<std::int64_t>(index));
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) throw std::runtime_error("epoll_ctl");
    }

    void Serve() {
        epoll_event events[64];
        char buf[512];
        for (;;) {
            const int n = ::epoll_wait(epoll_, events, 64, -1);
            for (int e = 0; e < n; ++e) {
                const auto index = static_cast<std::int64_t>(events[e].data.u64);
                if (index < 0) return;
                Line& line = lines_[static_cast<std::size_t>(index)];
                const ssize_t got = ::read(line.master, buf, sizeof buf);
                for (ssize_t i = 0; i < got; ++i) {
                    if (line.frameEnd.Feed(buf[i])) {
                        (void)!::write(line.master, reply_.data(), reply_.size());
                    }
                }
            }
        }
    }

    std::string reply_;
    std::vector<Line> lines_;
    int epoll_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

}  // namespace quorv::bench
