// ListSerialPorts: the serial ports present on the system, found without opening any.
#include <string>
#include <vector>

#include "QuorvLib.h"
#include "core/guard.h"
#include "core/host_memory.h"
#include "ports/port_listing.h"

using namespace quorv;

extern "C" {

QUORV_API int QUORV_CALL ListSerialPorts(char** list) {
    return QuietGuard([&] {
        if (list == nullptr) return 0;
        *list = nullptr;
        std::vector<PortInfo> ports;
        const bool read = ListPorts(ports);
        *list = AllocateHostText(read ? FormatPortList(ports) : std::string());
        return read && *list != nullptr ? 1 : 0;
    });
}

}  // extern "C"
