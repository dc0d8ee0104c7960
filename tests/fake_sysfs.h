// A sysfs and /dev tree as Linux kernels lay them out for serial ports, built in a temporary
// directory: USB adapters behind hubs at several depths, a UART behind the serial-base devices
// of newer kernels, a legacy 8250 port with no UART, virtual terminals. For the port listing,
// whose roots QUORV_SYSFS_ROOT and QUORV_DEV_ROOT replace.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

namespace quorv::testing {

class FakeSysfs {
public:
    FakeSysfs() {
        char pattern[] = "/tmp/quorv-sysfs-XXXXXX";
        root_ = mkdtemp(pattern) != nullptr ? pattern : "";
        namespace fs = std::filesystem;
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1";
        Hub(usb + "/1-1", "05e3", "0608");
        Hub(usb + "/1-3", "05e3", "0610");
        Hub(usb + "/1-3/1-3.1", "05e3", "0608");

        // FT232R behind one hub; the usb-serial port device holds the latency timer.
        UsbDevice(usb + "/1-1/1-1.4", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
        Interface(usb + "/1-1/1-1.4/1-1.4:1.0", "ftdi_sio", "");
        UsbSerialTty(usb + "/1-1/1-1.4/1-1.4:1.0", "ttyUSB0", "ftdi_sio", "1");
        // FT4232H, third port; no product name of its own, the interface has one.
        UsbDevice(usb + "/1-1/1-1.5", "0403", "6011", "FTDI", "", "FT4QUAD");
        Interface(usb + "/1-1/1-1.5/1-1.5:1.2", "ftdi_sio", "Quad RS232-HS C");
        UsbSerialTty(usb + "/1-1/1-1.5/1-1.5:1.2", "ttyUSB10", "ftdi_sio", "16");
        // CP2102 behind two hubs, no latency timer, only a by-path link.
        UsbDevice(usb + "/1-3/1-3.1/1-3.1.2", "10c4", "ea60", "Silicon Labs",
                  "CP2102 USB to UART Bridge Controller", "0001");
        Interface(usb + "/1-3/1-3.1/1-3.1.2/1-3.1.2:1.0", "cp210x", "");
        UsbSerialTty(usb + "/1-3/1-3.1/1-3.1.2/1-3.1.2:1.0", "ttyUSB2", "cp210x", "");
        // CDC ACM: the tty hangs on the interface directly.
        UsbDevice(usb + "/1-2", "2e8a", "000a", "Raspberry Pi", "Pico", "E6605838");
        Interface(usb + "/1-2/1-2:1.0", "cdc_acm", "Board CDC");
        Tty("ttyACM0", usb + "/1-2/1-2:1.0/tty/ttyACM0", usb + "/1-2/1-2:1.0", "");

        // A 16550A behind the serial-base port and controller devices of newer kernels.
        Device("devices/pnp0/00:00", "pnp", "serial");
        Device("devices/pnp0/00:00/00:00:0", "serial-base", "ctrl");
        Device("devices/pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port");
        Tty("ttyS0", "devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0",
            "devices/pnp0/00:00/00:00:0/00:00:0.0", "4");
        // A legacy 8250 port that the kernel registers without a UART there: type 0.
        Device("devices/platform/serial8250", "platform", "serial8250");
        Device("devices/platform/serial8250/serial8250:0", "serial-base", "ctrl");
        Device("devices/platform/serial8250/serial8250:0/serial8250:0.1", "serial-base", "port");
        Tty("ttyS1", "devices/platform/serial8250/serial8250:0/serial8250:0.1/tty/ttyS1",
            "devices/platform/serial8250/serial8250:0/serial8250:0.1", "0");
        // Terminals without a device.
        Tty("tty0", "devices/virtual/tty/tty0", "", "");
        Tty("ptmx", "devices/virtual/tty/ptmx", "", "");

        fs::create_directories(Dev("serial/by-id"));
        fs::create_directories(Dev("serial/by-path"));
        fs::create_symlink("../../ttyUSB0", Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
        fs::create_symlink("../../ttyUSB0", Dev("serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0"));
        fs::create_symlink("../../ttyACM0", Dev("serial/by-id/usb-Raspberry_Pi_Pico_E6605838-if00"));
        fs::create_symlink("../../ttyUSB2", Dev("serial/by-path/pci-0000:00:14.0-usb-0:3.1.2:1.0-port0"));
    }
    ~FakeSysfs() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    std::string SysRoot() const { return root_ + "/sys"; }
    std::string DevRoot() const { return root_ + "/dev"; }
    std::string Dev(const std::string& name) const { return DevRoot() + "/" + name; }

    // The listing that the tree must give, line by line.
    std::string Expected() const {
        const std::string d = DevRoot();
        return d + "/ttyACM0\t" + d + "/serial/by-id/usb-Raspberry_Pi_Pico_E6605838-if00\tPico\tRaspberry Pi\t2e8a:000a\tE6605838\tcdc_acm\t\n" +
               d + "/ttyS0\t\t\t\t\t\tserial\t\n" +
               d + "/ttyUSB0\t" + d + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\tFT232R USB UART\tFTDI\t0403:6001\tA50285BI\tftdi_sio\t1\n" +
               d + "/ttyUSB2\t" + d + "/serial/by-path/pci-0000:00:14.0-usb-0:3.1.2:1.0-port0\tCP2102 USB to UART Bridge Controller\tSilicon Labs\t10c4:ea60\t0001\tcp210x\t\n" +
               d + "/ttyUSB10\t\tQuad RS232-HS C\tFTDI\t0403:6011\tFT4QUAD\tftdi_sio\t16\n";
    }

private:
    std::string Sys(const std::string& path) const { return SysRoot() + "/" + path; }
    void Write(const std::string& path, const std::string& text) const { std::ofstream(Sys(path)) << text << "\n"; }
    // A link in the sys tree from path to target (both relative to the sys root).
    void Link(const std::string& path, const std::string& target) const {
        namespace fs = std::filesystem;
        fs::create_directories(fs::path(Sys(path)).parent_path());
        fs::create_symlink(fs::relative(Sys(target), fs::path(Sys(path)).parent_path()), Sys(path));
    }
    void Device(const std::string& path, const std::string& subsystem, const std::string& driver) const {
        std::filesystem::create_directories(Sys(path));
        std::filesystem::create_directories(Sys("bus/" + subsystem + "/drivers/" + driver));
        Link(path + "/subsystem", "bus/" + subsystem);
        Link(path + "/driver", "bus/" + subsystem + "/drivers/" + driver);
    }
    void UsbDevice(const std::string& path, const char* vid, const char* pid, const char* manufacturer,
                   const char* product, const char* serial) const {
        Device(path, "usb", "usb");
        Write(path + "/idVendor", vid);
        Write(path + "/idProduct", pid);
        Write(path + "/manufacturer", manufacturer);
        if (*product != '\0') Write(path + "/product", product);
        Write(path + "/serial", serial);
    }
    void Hub(const std::string& path, const char* vid, const char* pid) const {
        UsbDevice(path, vid, pid, "Generic", "USB2.0 Hub", "");
    }
    void Interface(const std::string& path, const std::string& driver, const std::string& name) const {
        Device(path, "usb", driver);
        Write(path + "/bInterfaceNumber", "00");
        if (!name.empty()) Write(path + "/interface", name);
    }
    void UsbSerialTty(const std::string& interface, const std::string& name, const std::string& driver,
                      const std::string& latency) const {
        const std::string port = interface + "/" + name;
        Device(port, "usb-serial", driver);
        if (!latency.empty()) Write(port + "/latency_timer", latency);
        Tty(name, port + "/tty/" + name, port, "");
    }
    void Tty(const std::string& name, const std::string& path, const std::string& device,
             const std::string& type) const {
        std::filesystem::create_directories(Sys(path));
        Write(path + "/dev", "188:0");
        if (!type.empty()) Write(path + "/type", type);
        if (!device.empty()) Link(path + "/device", device);
        Link("class/tty/" + name, path);
    }

    std::string root_;
};

// Points the listing at a tree for the life of the object.
class ListingRoots {
public:
    explicit ListingRoots(const FakeSysfs& tree) {
        setenv("QUORV_SYSFS_ROOT", tree.SysRoot().c_str(), 1);
        setenv("QUORV_DEV_ROOT", tree.DevRoot().c_str(), 1);
    }
    ~ListingRoots() {
        unsetenv("QUORV_SYSFS_ROOT");
        unsetenv("QUORV_DEV_ROOT");
    }
};

}  // namespace quorv::testing
