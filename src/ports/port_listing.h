// The serial ports present on the system, for ListSerialPorts: found without opening any.
#pragma once

#include <string>
#include <vector>

namespace quorv {

// One port; the fields of one line of the listing, in this order. Empty where unknown.
struct PortInfo {
    std::string device;        // /dev/ttyUSB0, \\.\COM3
    std::string alias;         // /dev/serial/by-id/usb-FTDI_..., COM3
    std::string description;   // the product
    std::string manufacturer;
    std::string vidPid;        // USB vendor and product id, "0403:6001"
    std::string serialNumber;
    std::string driver;        // ftdi_sio, cp210x, cdc_acm, serial; FTSER2K, usbser
    std::string latencyMs;     // the adapter's latency timer in milliseconds ("16")
};

// The platform's ports, sorted by device. False when the system's list cannot be read.
bool ListPorts(std::vector<PortInfo>& ports);

// Device names in the listing's order: ttyUSB2 before ttyUSB10, COM9 before COM10.
bool NaturalLess(const std::string& a, const std::string& b);

// The listing text: one line per port, the fields separated by tabs, each line ended by "\n"
// (tabs and line ends inside a field become spaces).
std::string FormatPortList(const std::vector<PortInfo>& ports);

}  // namespace quorv
