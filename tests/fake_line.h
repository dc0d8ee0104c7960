// In-memory local devices under the library, installed in place of the platform's: record every
// frame written and answer through a responder, so the engine can be tested byte for byte
// without a line. Each open device has its own receive buffer; a reply goes to the device whose
// frame asked for it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "serial/serial_port.h"

namespace quorv::testing {

class FakeLine final : public LocalDevices {
public:
    using Responder = std::function<std::string(const std::string& frame)>;

    FakeLine() { InstallLocalDevices(this); }
    ~FakeLine() override { InstallLocalDevices(nullptr); }

    // Reply bytes for every frame written from now on (empty string: silence).
    void Respond(Responder r) {
        std::lock_guard g(m_);
        responder_ = std::move(r);
    }
    void RespondAlways(std::string bytes) {
        Respond([bytes](const std::string&) { return bytes; });
    }
    // Bytes that arrive without being asked for, on every open device.
    void Inject(const std::string& bytes) {
        std::lock_guard g(m_);
        for (auto& [handle, rx] : rx_) rx += bytes;
        cv_.notify_all();
    }
    std::vector<std::string> Frames() {
        std::lock_guard g(m_);
        return frames_;
    }
    void ClearFrames() {
        std::lock_guard g(m_);
        frames_.clear();
    }
    std::size_t Pending() {
        std::lock_guard g(m_);
        std::size_t n = 0;
        for (const auto& [handle, rx] : rx_) n += rx.size();
        return n;
    }
    // The next call of this operation raises (EIO).
    enum class Op { Open, Write, Read, Waiting, Purge };
    void FailNext(Op op) {
        std::lock_guard g(m_);
        failing_.insert(op);
    }
    std::vector<SerialSettings> OpenedWith() {
        std::lock_guard g(m_);
        return settings_;
    }

    // The far end goes away, as an unplugged adapter does: from then on every operation on the
    // devices open now raises (EIO), a waiting WaitReadable included, until they are closed.
    void HangUp() {
        std::lock_guard g(m_);
        for (const auto& [handle, rx] : rx_) gone_.insert(handle);
        cv_.notify_all();
    }
    // The line goes away once the bytes already waiting have been read (in the middle of a
    // reply), or in the middle of the next write.
    void HangUpWhenRead() {
        std::lock_guard g(m_);
        hangUpWhenRead_ = true;
    }
    void HangUpDuringNextWrite() {
        std::lock_guard g(m_);
        hangUpDuringWrite_ = true;
    }
    // While absent, every device path fails to open (ENOENT), as an unplugged adapter's does.
    void SetAbsent(bool absent) {
        std::lock_guard g(m_);
        absent_ = absent;
    }
    // Bytes that every device opened from now on holds at once, as a serial server that hands a
    // new client what its line sent before the client came.
    void SetGreeting(std::string bytes) {
        std::lock_guard g(m_);
        greeting_ = std::move(bytes);
    }
    // Calls of Open so far, those that failed included.
    int OpenCalls() {
        std::lock_guard g(m_);
        return openCalls_;
    }
    // Calls of the receiving operations (WaitReadable, Read, ReadWaiting, BytesWaiting) so far.
    int ReceiveCalls() {
        std::lock_guard g(m_);
        return receiveCalls_;
    }

    std::unique_ptr<Device> Open(const std::string& device, const SerialSettings& s) override {
        std::lock_guard g(m_);
        ++openCalls_;
        Fail(Op::Open);
        if (absent_ || device.rfind("missing", 0) == 0) throw CSerialException(ENOENT);
        if (open_.count(device) != 0) throw CSerialException(EBUSY);
        const Handle handle = next_++;
        open_.insert(device);
        devices_[handle] = device;
        rx_[handle] = greeting_;
        settings_.push_back(s);
        return std::make_unique<FakeDevice>(*this, handle);
    }
    std::string DefaultDevice(int port) const override {
        return port > 0 ? "fake" + std::to_string(port) : std::string();
    }
    std::string ErrorText(std::uint32_t error) const override {
        return "error " + std::to_string(error);
    }

private:
    using Handle = long;

    // One open device: its operations are the line's, on the device's own receive buffer.
    class FakeDevice final : public Device {
    public:
        FakeDevice(FakeLine& line, Handle handle) : line_(line), handle_(handle) {}

    protected:
        std::size_t DoWrite(const void* bytes, std::size_t count) override {
            return line_.Write(handle_, bytes, count);
        }
        std::size_t DoRead(void* buffer, std::size_t count) override {
            return line_.Read(handle_, buffer, count);
        }
        std::size_t DoBytesWaiting() override { return line_.BytesWaiting(handle_); }
        std::size_t DoReadWaiting(void* buffer, std::size_t count) override {
            return line_.ReadWaiting(handle_, buffer, count);
        }
        void DoClearReceiveBuffer() override { line_.ClearReceiveBuffer(handle_); }
        bool DoWaitReadable(std::chrono::steady_clock::time_point deadline) override {
            return line_.WaitReadable(handle_, deadline);
        }
        void DoClose() noexcept override { line_.Close(handle_); }

    private:
        FakeLine& line_;
        const Handle handle_;
    };

    void Close(Handle handle) noexcept {
        std::lock_guard g(m_);
        open_.erase(devices_[handle]);
        devices_.erase(handle);
        rx_.erase(handle);
        gone_.erase(handle);
    }
    std::size_t Write(Handle handle, const void* bytes, std::size_t count) {
        std::unique_lock g(m_);
        Fail(Op::Write);
        Gone(handle);
        if (hangUpDuringWrite_) {
            hangUpDuringWrite_ = false;
            gone_.insert(handle);
            cv_.notify_all();
            Gone(handle);
        }
        std::string frame(static_cast<const char*>(bytes), count);
        frames_.push_back(frame);
        Responder r = responder_;
        g.unlock();
        if (!r) return count;
        const std::string reply = r(frame);
        g.lock();
        if (auto it = rx_.find(handle); it != rx_.end()) it->second += reply;
        cv_.notify_all();
        return count;
    }
    std::size_t Read(Handle handle, void* buffer, std::size_t count) {
        std::lock_guard g(m_);
        ++receiveCalls_;
        Fail(Op::Read);
        Gone(handle);
        std::string& rx = rx_.at(handle);
        const std::size_t n = std::min(count, rx.size());
        rx.copy(static_cast<char*>(buffer), n);
        rx.erase(0, n);
        if (hangUpWhenRead_ && n > 0 && rx.empty()) {
            hangUpWhenRead_ = false;
            gone_.insert(handle);
        }
        return n;
    }
    std::size_t BytesWaiting(Handle handle) {
        std::lock_guard g(m_);
        ++receiveCalls_;
        Fail(Op::Waiting);
        Gone(handle);
        return rx_.at(handle).size();
    }
    // What is waiting, asked for first, then read: every step is a receiving call.
    std::size_t ReadWaiting(Handle handle, void* buffer, std::size_t count) {
        {
            std::lock_guard g(m_);
            ++receiveCalls_;
        }
        const std::size_t waiting = BytesWaiting(handle);
        return waiting == 0 ? 0 : Read(handle, buffer, std::min(waiting, count));
    }
    void ClearReceiveBuffer(Handle handle) {
        std::lock_guard g(m_);
        Fail(Op::Purge);
        Gone(handle);
        rx_.at(handle).clear();
    }
    bool WaitReadable(Handle handle, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock g(m_);
        ++receiveCalls_;
        const bool ready = cv_.wait_until(g, deadline, [&] {
            auto it = rx_.find(handle);
            return it == rx_.end() || !it->second.empty() || gone_.count(handle) != 0;
        });
        Gone(handle);
        return ready;
    }
    void Fail(Op op) {
        if (failing_.erase(op) != 0) throw CSerialException(EIO);
    }
    void Gone(Handle handle) const {
        if (gone_.count(handle) != 0) throw CSerialException(EIO);
    }

    std::mutex m_;
    std::condition_variable cv_;
    Responder responder_;
    std::map<Handle, std::string> rx_;  // per open device
    std::vector<std::string> frames_;
    std::set<Op> failing_;
    std::set<Handle> gone_;
    bool hangUpWhenRead_ = false;
    bool hangUpDuringWrite_ = false;
    int receiveCalls_ = 0;
    bool absent_ = false;
    std::string greeting_;
    int openCalls_ = 0;
    std::set<std::string> open_;
    std::map<Handle, std::string> devices_;
    std::vector<SerialSettings> settings_;
    Handle next_ = 100;
};

// A frame as the drive sends it: optional address, text, optional checksum trailer, CR.
inline std::string DriveReply(std::string text, bool withChecksum = false, char address = 0) {
    std::string frame;
    if (address != 0) frame.push_back(address);
    frame += text;
    if (withChecksum) {
        unsigned sum = 0;
        for (char c : frame) sum += static_cast<unsigned char>(c);
        frame.push_back('{');
        frame.push_back(static_cast<char>(~sum & 0xFF));
    }
    frame.push_back('\r');
    return frame;
}

}  // namespace quorv::testing
