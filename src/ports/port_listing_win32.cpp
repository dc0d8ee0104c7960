// The serial ports of a Windows system: the names that HARDWARE\DEVICEMAP\SERIALCOMM lists
// (every COM port whose driver is running), described by the device of the Ports class that
// SetupAPI finds with the same PortName: description, manufacturer, USB ids and serial number
// from its hardware and instance ids, its driver service, and the latency timer that FTDI's
// driver keeps in the device's parameters (LatencyTimer). No port is opened; nothing is set
// (changing the latency timer needs administrator rights).
#include "core/windows_api.h"

#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "ports/port_listing.h"

namespace quorv {

namespace {

// The setup class of serial and parallel ports.
constexpr GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

struct Described {
    std::string description, manufacturer, vidPid, serialNumber, driver, latencyMs;
};

std::string RegistryText(HKEY key, const char* name) {
    char buffer[512];
    DWORD type = 0;
    DWORD size = sizeof buffer - 1;
    if (::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    buffer[std::min<DWORD>(size, sizeof buffer - 1)] = '\0';
    return buffer;
}

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    char buffer[1024];
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer),
                                            sizeof buffer - 2, nullptr)) {
        return {};
    }
    buffer[sizeof buffer - 2] = '\0';
    buffer[sizeof buffer - 1] = '\0';
    std::string text = buffer;  // the first string of a multi-string
    // A text as an INF file writes it ("@oem3.inf,%desc%;USB Serial Port"): the text itself.
    if (!text.empty() && text.front() == '@') {
        const auto semicolon = text.rfind(';');
        if (semicolon != std::string::npos) text.erase(0, semicolon + 1);
    }
    return text;
}

// "0403:6001" from an id that contains VID_0403 and PID_6001 (either separator).
std::string VidPid(const std::string& id) {
    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto vid = upper.find("VID_");
    const auto pid = upper.find("PID_");
    if (vid == std::string::npos || pid == std::string::npos || vid + 8 > id.size() || pid + 8 > id.size()) {
        return {};
    }
    std::string text = upper.substr(vid + 4, 4) + ":" + upper.substr(pid + 4, 4);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The serial number in a device instance id: USB\VID_0403&PID_6001\A50285BI, or the part after
// the ids in FTDIBUS\VID_0403+PID_6001+A50285BIA\0000. Ids that Windows made up itself contain
// "&" and are no serial number.
std::string SerialNumber(const std::string& instance) {
    const auto first = instance.find('\\');
    if (first == std::string::npos) return {};
    const auto second = instance.find('\\', first + 1);
    if (second == std::string::npos) return {};
    const std::string ids = instance.substr(first + 1, second - first - 1);
    const std::string last = instance.substr(second + 1);
    const auto plus = ids.rfind('+');
    if (plus != std::string::npos && ids.find('+') != plus) return ids.substr(plus + 1);
    return last.find('&') == std::string::npos ? last : std::string();
}

// PortName -> what the Ports class knows of that device.
std::map<std::string, Described> DescribePorts() {
    std::map<std::string, Described> described;
    const HDEVINFO set = ::SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return described;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const HKEY parameters = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (parameters == INVALID_HANDLE_VALUE) continue;
        const std::string portName = RegistryText(parameters, "PortName");
        Described d;
        DWORD latency = 0;
        DWORD type = 0;
        DWORD size = sizeof latency;
        if (::RegQueryValueExA(parameters, "LatencyTimer", nullptr, &type, reinterpret_cast<BYTE*>(&latency),
                               &size) == ERROR_SUCCESS &&
            type == REG_DWORD) {
            d.latencyMs = std::to_string(latency);
        }
        ::RegCloseKey(parameters);
        if (portName.empty()) continue;
        char instance[512] = {};
        if (::SetupDiGetDeviceInstanceIdA(set, &device, instance, sizeof instance, nullptr)) {
            d.serialNumber = SerialNumber(instance);
            d.vidPid = VidPid(instance);
        }
        if (d.vidPid.empty()) d.vidPid = VidPid(Property(set, device, SPDRP_HARDWAREID));
        d.description = Property(set, device, SPDRP_DEVICEDESC);
        if (d.description.empty()) d.description = Property(set, device, SPDRP_FRIENDLYNAME);
        d.manufacturer = Property(set, device, SPDRP_MFG);
        d.driver = Property(set, device, SPDRP_SERVICE);
        described.emplace(portName, std::move(d));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return described;
}

}  // namespace

bool ListPorts(std::vector<PortInfo>& ports) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return true;  // the key exists only while some COM port is there
    }
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char valueName[256];
        DWORD valueNameSize = sizeof valueName;
        char data[256];
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG result = ::RegEnumValueA(key, index, valueName, &valueNameSize, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        data[std::min<DWORD>(dataSize, sizeof data - 1)] = '\0';
        if (data[0] != '\0' && std::find(names.begin(), names.end(), data) == names.end()) names.emplace_back(data);
    }
    ::RegCloseKey(key);

    const std::map<std::string, Described> described = DescribePorts();
    for (const std::string& name : names) {
        PortInfo port;
        port.device = "\\\\.\\" + name;
        port.alias = name;
        if (const auto d = described.find(name); d != described.end()) {
            port.description = d->second.description;
            port.manufacturer = d->second.manufacturer;
            port.vidPid = d->second.vidPid;
            port.serialNumber = d->second.serialNumber;
            port.driver = d->second.driver;
            port.latencyMs = d->second.latencyMs;
        }
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return NaturalLess(a.alias, b.alias); });
    return true;
}

}  // namespace quorv
