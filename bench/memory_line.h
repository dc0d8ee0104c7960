// Drives in memory under the library: every frame written is answered at once with a fixed
// reply into the device's own buffer, so a benchmark measures the library without the kernel.
// Devices are named "mem<n>"; each has its own buffer and lock, shared with no other device.
#pragma once

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "serial/serial_port.h"

namespace quorv::bench {

class MemoryLine final : public SerialBackend {
public:
    explicit MemoryLine(std::string reply) : reply_(std::move(reply)) {
        for (auto& d : devices_) d = std::make_unique<Device>();
        InstallSerialBackend(this);
    }
    ~MemoryLine() override { InstallSerialBackend(nullptr); }

    void Open(const std::string& device, const SerialSettings&, SerialHandle& handle) override {
        const int n = std::stoi(device.substr(3));
        Device& d = *devices_.at(static_cast<std::size_t>(n));
        std::lock_guard g(d.m);
        if (d.open) throw CSerialException(EBUSY);
        d.open = true;
        d.rx.clear();
        handle = n;
    }
    void Close(SerialHandle handle) noexcept override {
        Device& d = Dev(handle);
        std::lock_guard g(d.m);
        d.open = false;
    }
    std::size_t Write(SerialHandle handle, const void*, std::size_t count) override {
        Device& d = Dev(handle);
        std::lock_guard g(d.m);
        d.rx += reply_;
        return count;
    }
    std::size_t Read(SerialHandle handle, void* buffer, std::size_t count) override {
        Device& d = Dev(handle);
        std::lock_guard g(d.m);
        const std::size_t n = std::min(count, d.rx.size());
        std::memcpy(buffer, d.rx.data(), n);
        d.rx.erase(0, n);
        return n;
    }
    std::size_t BytesWaiting(SerialHandle handle) override {
        Device& d = Dev(handle);
        std::lock_guard g(d.m);
        return d.rx.size();
    }
    std::size_t ReadWaiting(SerialHandle handle, void* buffer, std::size_t count) override {
        return Read(handle, buffer, count);
    }
    void ClearReceiveBuffer(SerialHandle handle) override {
        Device& d = Dev(handle);
        std::lock_guard g(d.m);
        d.rx.clear();
    }
    // The reply is there as soon as the frame is written; a silent device is not benchmarked.
    bool WaitReadable(SerialHandle handle, std::chrono::steady_clock::time_point) override {
        return BytesWaiting(handle) > 0;
    }
    std::string DefaultDevice(int port) const override { return "mem" + std::to_string(port); }
    std::string ErrorText(std::uint32_t error) const override { return std::to_string(error); }

private:
    struct alignas(64) Device {
        std::mutex m;
        bool open = false;
        std::string rx;
    };
    Device& Dev(SerialHandle handle) { return *devices_[static_cast<std::size_t>(handle) & 0xFF]; }

    std::string reply_;
    std::array<std::unique_ptr<Device>, 256> devices_;
};

}  // namespace quorv::bench
