// Real devices of the system under the library: why an Open fails on a missing path, a
// directory, a file that is no terminal, a device that another program holds and a baud rate
// the device refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "QuorvLib.h"
#include "quorv/sim.h"
#include "test_support.h"

using namespace quorv::testing;

namespace {

constexpr int kPort = 11;

struct OpenRecord {
    int result;
    std::string device;
    std::string reason;
};

OpenRecord LastOpenFailure() {
    char* device = nullptr;
    char* reason = nullptr;
    const int result = GetOpenFailure(&device, &reason);
    OpenRecord r{result, device != nullptr ? device : "<null>", reason != nullptr ? reason : "<null>"};
    FreeBuffer(device);
    FreeBuffer(reason);
    return r;
}

class OpenReasons : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorv-open-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        Close(kPort);
        Close(kPort + 1);
        SetPortDevicePath(kPort, nullptr);
        SetPortDevicePath(kPort + 1, nullptr);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Open of path at baud; expects the failure with code 100 unchanged and gives the reason.
    std::string FailedOpen(const std::string& path, int baud = 9600, int port = kPort) {
        SetPortDevicePath(port, path.c_str());
        EXPECT_EQ(Open(port, baud), 0) << path;
        EXPECT_EQ(LastError(), (Recorded{100, "", "Fail to open serial port."}));
        const OpenRecord r = LastOpenFailure();
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.device, path);
        return r.reason;
    }
    std::string dir;
};

TEST_F(OpenReasons, PathsThatAreNoSerialDevice) {
    const std::string file = dir + "/plain";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    struct Row {
        std::string path;
        std::string reason;
    } rows[] = {
        {dir + "/ttyUSB9", "No such file or directory"},
        {dir, "Is a directory"},
        {file, "not a serial device (Inappropriate ioctl for device)"},
        {"/dev/null", "not a serial device (Inappropriate ioctl for device)"},
    };
    for (const Row& row : rows) EXPECT_EQ(FailedOpen(row.path), row.reason) << row.path;
}

TEST_F(OpenReasons, BusyDeviceAndRefusedBaudRate) {
    quorv::sim::Simulator sim;
    const std::string pty = sim.DevicePath();

    // Another program holding the device keeps it (as exclusive use asks of every opener).
    const int holder = open(pty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(FailedOpen(pty), "Device or resource busy (held by another program)");
    close(holder);

    // Held by this library under another port number.
    SetPortDevicePath(kPort + 1, pty.c_str());
    ASSERT_EQ(Open(kPort + 1, 9600), 1);
    EXPECT_EQ(FailedOpen(pty), "the device is open already as port " + std::to_string(kPort + 1));
    Close(kPort + 1);

    EXPECT_EQ(FailedOpen(pty, 12345), "baud rate 12345 refused by the device (Invalid argument)");
    EXPECT_EQ(FailedOpen(pty, 0), "baud rate 0 refused by the device (Invalid argument)");
    // The refusals left nothing open: the device opens at once at a rate it offers.
    SetPortDevicePath(kPort, pty.c_str());
    EXPECT_EQ(Open(kPort, 115200), 1);
}

}  // namespace
