// The portable half of the port object: opening a device path, the local devices in use, and
// the port-number-to-device bindings.
#include "serial/serial_port.h"

#include <array>
#include <atomic>
#include <mutex>

#include "net/transport_network.h"

namespace quorv {

namespace {

// Null stands for the platform's devices. The pointer is not owned: an installed object must
// outlive its use.
std::atomic<LocalDevices*> installedDevices{nullptr};

struct DeviceBindings {
    std::mutex mutex;
    // Indexed by the port number's low 8 bits; an empty string means no binding.
    std::array<std::string, 256> paths;
};

DeviceBindings& Bindings() {
    static DeviceBindings bindings;
    return bindings;
}

}  // namespace

LocalDevices& ActiveLocalDevices() noexcept {
    // Pairs with the release store in InstallLocalDevices, so a thread that sees the pointer also
    // sees the object fully built.
    LocalDevices* devices = installedDevices.load(std::memory_order_acquire);
    return devices != nullptr ? *devices : PlatformLocalDevices();
}

void InstallLocalDevices(LocalDevices* devices) noexcept {
    installedDevices.store(devices, std::memory_order_release);
}

void BindPortDevice(int port, const std::string& path) {
    DeviceBindings& b = Bindings();
    std::lock_guard lock(b.mutex);
    // The mask keeps the index within the array: 257 becomes 1, -1 becomes 255.
    b.paths[static_cast<std::size_t>(port & 0xFF)] = path;
}

std::string PortDevice(int port) {
    const int number = port & 0xFF;
    {
        DeviceBindings& b = Bindings();
        std::lock_guard lock(b.mutex);
        const std::string& bound = b.paths[static_cast<std::size_t>(number)];
        // The copy is made while the lock is held, so a concurrent BindPortDevice cannot change
        // the string midway.
        if (!bound.empty()) return bound;
    }
    // Called after the lock is released, so the virtual call never runs under the bindings' mutex.
    return ActiveLocalDevices().DefaultDevice(number);
}

void CSerialPort::Open(const std::string& path, const SerialSettings& settings,
                       std::chrono::steady_clock::time_point openBy) {
    // Comes first because local devices open exclusively: reopening the same path would otherwise
    // meet this port's own hold. device_ then stays null if anything below throws.
    Close();
    if (path.empty()) throw CSerialException(kErrorNoSuchDevice);
    SerialSettings line = settings;
    line.dataBits &= 0xFF;
    const ServerAddress server = ServerOfPath(path);
    device_ = server.transport == nullptr ? ActiveLocalDevices().Open(path, line)
                                          : OpenServer(server, line, openBy);
}

void CSerialPort::Close() noexcept {
    if (device_ == nullptr) return;
    // Closes the device for every copy that shares it; reset drops only this object's reference.
    device_->Close();
    device_.reset();
}

}  // namespace quorv
