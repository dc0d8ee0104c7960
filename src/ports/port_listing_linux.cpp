// The serial ports of a Linux system, from sysfs: every tty of /sys/class/tty that has a device
// behind it. For a USB adapter the USB device is found by going up from the tty's device, at
// whatever depth it sits (usb-serial port, interface, device; hubs above); devices of the
// serial-base bus, which newer kernels put between a tty and its UART, are passed over when the
// driver is named. A legacy 8250 port that the kernel registers whether or not a UART answers
// there is listed only when its type is not 0 (PORT_UNKNOWN). Stable aliases come from the
// /dev/serial/by-id links (by-path where there is none). No port is opened.
//
// The roots are replaceable for tests and for systems that mount sysfs elsewhere: the
// environment variables QUORV_SYSFS_ROOT (default /sys) and QUORV_DEV_ROOT (default /dev).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "ports/port_listing.h"

namespace quorv {

namespace {

namespace fs = std::filesystem;

std::string Root(const char* variable, const char* fallback) {
    // The library never sets the environment; a host that does while ports are listed races
    // with every reader of it in its process, the C library's own among them.
    const char* value = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe)
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The first line of a sysfs attribute, without its line end; "" when it cannot be read.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// The name that a link such as driver or subsystem points at.
std::string LinkName(const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

// tty name -> alias, from the links of one /dev/serial directory.
void AddAliases(const fs::path& dir, std::map<std::string, std::string>& aliases) {
    std::error_code ec;
    std::vector<fs::path> links;
    for (const auto& entry : fs::directory_iterator(dir, ec)) links.push_back(entry.path());
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(link, linkError);
        if (linkError) continue;
        aliases.emplace(target.filename().string(), link.string());  // the first one stays
    }
}

// What the tty's device and the devices above it tell.
void Describe(const fs::path& device, const fs::path& sysRoot, PortInfo& port) {
    std::error_code ec;
    const fs::path devicesRoot = fs::weakly_canonical(sysRoot / "devices", ec);
    port.latencyMs = Attribute(device / "latency_timer");  // FTDI's usb-serial port
    fs::path interfaceDir;
    for (fs::path at = device; !at.empty() && at != devicesRoot && at != at.root_path();
         at = at.parent_path()) {
        if (port.driver.empty() && LinkName(at / "subsystem") != "serial-base") {
            port.driver = LinkName(at / "driver");
        }
        if (interfaceDir.empty() && fs::exists(at / "bInterfaceNumber", ec)) interfaceDir = at;
        if (fs::exists(at / "idVendor", ec) && fs::exists(at / "idProduct", ec)) {
            port.vidPid = Attribute(at / "idVendor") + ":" + Attribute(at / "idProduct");
            port.manufacturer = Attribute(at / "manufacturer");
            port.description = Attribute(at / "product");
            port.serialNumber = Attribute(at / "serial");
            // Without a product name, the interface's own name where it has one.
            if (port.description.empty() && !interfaceDir.empty()) {
                port.description = Attribute(interfaceDir / "interface");
            }
            break;
        }
    }
}

}  // namespace

bool ListPorts(std::vector<PortInfo>& ports) {
    const fs::path sysRoot = Root("QUORV_SYSFS_ROOT", "/sys");
    const fs::path devRoot = Root("QUORV_DEV_ROOT", "/dev");
    std::error_code ec;
    fs::directory_iterator ttys(sysRoot / "class" / "tty", ec);
    if (ec) return false;

    std::map<std::string, std::string> aliases;
    AddAliases(devRoot / "serial" / "by-id", aliases);
    AddAliases(devRoot / "serial" / "by-path", aliases);

    for (const auto& entry : ttys) {
        const std::string name = entry.path().filename().string();
        const fs::path tty = entry.path();
        std::error_code deviceError;
        const fs::path device = fs::canonical(tty / "device", deviceError);
        if (deviceError) continue;  // a virtual terminal, a pty: no device behind it
        const std::string type = Attribute(tty / "type");
        if (!type.empty() && std::strtol(type.c_str(), nullptr, 0) == 0) continue;  // no UART
        PortInfo port;
        port.device = (devRoot / name).string();
        if (const auto alias = aliases.find(name); alias != aliases.end()) port.alias = alias->second;
        Describe(device, sysRoot, port);
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return NaturalLess(a.device, b.device); });
    return true;
}

}  // namespace quorv
