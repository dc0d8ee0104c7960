// The friendly names of the Ports class (SPDRP_FRIENDLYNAME), keyed by the PortName of each
// device's parameters, as Device Manager shows them.
// clang-format off
#include <windows.h>
#include <setupapi.h>  // after windows.h, on which it builds
// clang-format on

#include "port_names.h"

namespace quorvctl {
namespace {

constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string RegistryText(HKEY key, const char* name) {
    char buffer[512];
    DWORD type = 0;
    DWORD size = sizeof buffer - 1;
    if (::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    buffer[size < sizeof buffer ? size : sizeof buffer - 1] = '\0';
    return buffer;
}

}  // namespace

std::map<std::string, std::string> FriendlyPortNames() {
    std::map<std::string, std::string> names;
    const HDEVINFO set = ::SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return names;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const HKEY parameters =
            ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (parameters == INVALID_HANDLE_VALUE) continue;
        const std::string portName = RegistryText(parameters, "PortName");
        ::RegCloseKey(parameters);
        char friendly[512] = {};
        DWORD type = 0;
        if (portName.empty() ||
            !::SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, &type,
                                                 reinterpret_cast<BYTE*>(friendly),
                                                 sizeof friendly - 1, nullptr) ||
            type != REG_SZ) {
            continue;
        }
        names.emplace(portName, friendly);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return names;
}

}  // namespace quorvctl
