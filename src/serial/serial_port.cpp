// The portable half of the serial layer: CSerialPort over the active backend, and the
// port-number-to-device bindings.
#include "serial/serial_port.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "net/transport_network.h"

namespace quorv {

namespace {

std::atomic<SerialBackend*> installedBackend{nullptr};

struct DeviceBindings {
    std::mutex mutex;
    std::array<std::string, 256> paths;
};

DeviceBindings& Bindings() {
    static DeviceBindings bindings;
    return bindings;
}

// The system's error number for an operation on a wrapper that holds no device.
#if defined(_WIN32)
constexpr std::uint32_t kNoDeviceError = 6;  // ERROR_INVALID_HANDLE
#else
constexpr std::uint32_t kNoDeviceError = EBADF;
#endif

}  // namespace

bool CSerialException::GetErrorText(char* buffer, unsigned capacity, unsigned* helpContext) const {
    if (helpContext != nullptr) *helpContext = 0;
    if (buffer == nullptr || capacity == 0) return false;
    buffer[0] = '\0';
    std::string text;
    try {
        text = ActiveSerialBackend().ErrorText(m_dwError);
    } catch (...) {
        return false;
    }
    if (text.empty()) return false;
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return true;
}

SerialBackend& ActiveSerialBackend() noexcept {
    SerialBackend* backend = installedBackend.load(std::memory_order_acquire);
    return backend != nullptr ? *backend : PlatformSerialBackend();
}

void InstallSerialBackend(SerialBackend* backend) noexcept {
    installedBackend.store(backend, std::memory_order_release);
}

void BindPortDevice(int port, const std::string& path) {
    DeviceBindings& b = Bindings();
    std::lock_guard lock(b.mutex);
    b.paths[static_cast<std::size_t>(port & 0xFF)] = path;
}

std::string PortDevice(int port) {
    const int number = port & 0xFF;
    {
        DeviceBindings& b = Bindings();
        std::lock_guard lock(b.mutex);
        const std::string& bound = b.paths[static_cast<std::size_t>(number)];
        if (!bound.empty()) return bound;
    }
    return ActiveSerialBackend().DefaultDevice(number);
}

void CSerialPort::Open(int port, int baudRate, int parity, int dataBits, int stopBits,
                       int flowControl, bool overlapped) {
    Close();
    const std::string device = PortDevice(port);
    // 2 is "no such file" both as errno and as a Windows error number.
    if (device.empty()) throw CSerialException(2);
    const SerialSettings settings{baudRate, parity, dataBits & 0xFF, stopBits, flowControl,
                                  overlapped};
    SerialBackend& backend = SerialBackendFor(device);
    m_backend = &backend;
    backend.Open(device, settings, m_hComm);
}

void CSerialPort::RequireDevice() const {
    if (m_hComm == kInvalidSerialHandle) throw CSerialException(kNoDeviceError);
}

void CSerialPort::Close() noexcept {
    if (m_hComm == kInvalidSerialHandle) return;
    m_backend->Close(m_hComm);
    m_hComm = kInvalidSerialHandle;
}

// Every operation on a wrapper without a device fails as the system would for a closed one
// (a host callback may close the port in the middle of a transaction).
std::size_t CSerialPort::Write(const void* bytes, std::size_t count) {
    RequireDevice();
    return m_backend->Write(m_hComm, bytes, count);
}

std::size_t CSerialPort::Read(void* buffer, std::size_t count) {
    RequireDevice();
    return m_backend->Read(m_hComm, buffer, count);
}

std::size_t CSerialPort::BytesWaiting() {
    RequireDevice();
    return m_backend->BytesWaiting(m_hComm);
}

std::size_t CSerialPort::ReadWaiting(void* buffer, std::size_t count) {
    RequireDevice();
    return m_backend->ReadWaiting(m_hComm, buffer, count);
}

void CSerialPort::ClearReceiveBuffer() {
    RequireDevice();
    m_backend->ClearReceiveBuffer(m_hComm);
}

bool CSerialPort::WaitReadable(std::chrono::steady_clock::time_point deadline) {
    RequireDevice();
    return m_backend->WaitReadable(m_hComm, deadline);
}

}  // namespace quorv
