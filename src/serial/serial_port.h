// The port object: CSerialPort opens a device path and holds the device object it gives
// (core/device.h), chosen by the path: a serial server on the network for a path of one of the
// schemes of net/transports.def, "socket://HOST:PORT" or "rfc2217://HOST:PORT"
// (net/transport_network.h), otherwise a local device of the platform
// (the POSIX or Win32 tty; in tests a line in memory installed in its place). A host can so mix
// local and network ports. Beside it: the device bindings of port numbers (SetPortDevicePath).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/device.h"
#include "core/platform.h"

namespace quorv {

// The platform's local devices: every device path that names no serial server. Tests install
// devices in memory in their place.
class LocalDevices {
public:
    virtual ~LocalDevices() = default;
    // Opens the device exclusively and applies the settings; raises CSerialOpenException naming
    // the step that failed (a device that opened but whose settings failed is closed again).
    virtual std::unique_ptr<Device> Open(const std::string& path, const SerialSettings& settings) = 0;
    // The default device of a port number ("" when the port has none).
    virtual std::string DefaultDevice(int port) const = 0;
    // The text of a system error number, for the reasons of failed Opens.
    virtual std::string ErrorText(std::uint32_t error) const { return SystemErrorText(error); }
};

// The local devices in use: the platform's, unless tests have installed others (nullptr
// restores the platform's).
LocalDevices& ActiveLocalDevices() noexcept;
void InstallLocalDevices(LocalDevices* devices) noexcept;
LocalDevices& PlatformLocalDevices() noexcept;

// Device bindings of port numbers (SetPortDevicePath): an empty path restores the default.
void BindPortDevice(int port, const std::string& path);
// The device path of a port number (low 8 bits): its binding, else the local default.
std::string PortDevice(int port);

// Holds the device of one port, or none. Copies share the device; destroying a copy never
// closes it, only Close does.
class CSerialPort {
public:
    CSerialPort() noexcept = default;
    CSerialPort(const CSerialPort&) noexcept = default;
    CSerialPort& operator=(const CSerialPort&) noexcept = default;
    virtual ~CSerialPort() = default;

    // Closes the device held before, then opens the device path with the settings (only the low
    // 8 bits of the data bits count). An empty path raises kErrorNoSuchDevice; a failure leaves
    // the port holding no device. A serial server's connect and handshake end by openBy as well
    // as by their own bounds (net/transport_network.h); a local device opens without waiting.
    void Open(const std::string& path, const SerialSettings& settings,
              std::chrono::steady_clock::time_point openBy =
                  std::chrono::steady_clock::time_point::max());
    void Close() noexcept;
    bool IsOpen() const noexcept { return device_ != nullptr; }

    // Every operation on a port without a device fails as the system would for a closed one.
    std::size_t Write(const void* bytes, std::size_t count) { return Held().Write(bytes, count); }
    std::size_t Read(void* buffer, std::size_t count) { return Held().Read(buffer, count); }
    std::size_t BytesWaiting() { return Held().BytesWaiting(); }
    std::size_t ReadWaiting(void* buffer, std::size_t count) {
        return Held().ReadWaiting(buffer, count);
    }
    void ClearReceiveBuffer() { Held().ClearReceiveBuffer(); }
    bool WaitReadable(std::chrono::steady_clock::time_point deadline) {
        return Held().WaitReadable(deadline);
    }

    // The device held, shared with whoever keeps it on (the slot of the port registry).
    const std::shared_ptr<Device>& SharedDevice() const noexcept { return device_; }

private:
    Device& Held() const {
        if (device_ == nullptr) throw CSerialException(kErrorClosedDevice);
        return *device_;
    }

    std::shared_ptr<Device> device_;
};

}  // namespace quorv
