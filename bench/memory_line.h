// Drives in memory under the library, installed in place of the platform's local devices: every
// frame written is answered at once with a fixed reply into the device's own buffer, so a
// benchmark measures the library without the kernel. Devices are named "mem<n>"; each has its
// own buffer and lock, shared with no other device.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "serial/serial_port.h"

namespace quorv::bench {

class MemoryLine final : public LocalDevices {
public:
    explicit MemoryLine(std::string reply) : reply_(std::move(reply)) {
        for (auto& d : lines_) d = std::make_unique<Line>();
        InstallLocalDevices(this);
    }
    ~MemoryLine() override { InstallLocalDevices(nullptr); }

    std::unique_ptr<Device> Open(const std::string& device, const SerialSettings&) override {
        const int n = std::stoi(device.substr(3));
        Line& line = *lines_.at(static_cast<std::size_t>(n));
        std::lock_guard g(line.m);
        if (line.open) throw CSerialException(EBUSY);
        line.open = true;
        line.rx.clear();
        return std::make_unique<MemoryDevice>(line, reply_);
    }
    std::string DefaultDevice(int port) const override { return "mem" + std::to_string(port); }
    std::string ErrorText(std::uint32_t error) const override { return std::to_string(error); }

private:
    struct alignas(64) Line {
        std::mutex m;
        bool open = false;
        std::string rx;
    };

    class MemoryDevice final : public Device {
    public:
        MemoryDevice(Line& line, const std::string& reply) : line_(line), reply_(reply) {}

    protected:
        std::size_t DoWrite(const void*, std::size_t count) override {
            std::lock_guard g(line_.m);
            line_.rx += reply_;
            return count;
        }
        std::size_t DoRead(void* buffer, std::size_t count) override {
            std::lock_guard g(line_.m);
            const std::size_t n = std::min(count, line_.rx.size());
            std::memcpy(buffer, line_.rx.data(), n);
            line_.rx.erase(0, n);
            return n;
        }
        std::size_t DoBytesWaiting() override {
            std::lock_guard g(line_.m);
            return line_.rx.size();
        }
        std::size_t DoReadWaiting(void* buffer, std::size_t count) override {
            return DoRead(buffer, count);
        }
        void DoClearReceiveBuffer() override {
            std::lock_guard g(line_.m);
            line_.rx.clear();
        }
        // The reply is there as soon as the frame is written; a silent device is not benchmarked.
        bool DoWaitReadable(std::chrono::steady_clock::time_point) override {
            return DoBytesWaiting() > 0;
        }
        void DoClose() noexcept override {
            std::lock_guard g(line_.m);
            line_.open = false;
        }

    private:
        Line& line_;
        const std::string& reply_;
    };

    std::string reply_;
    std::array<std::unique_ptr<Line>, 256> lines_;
};

}  // namespace quorv::bench
