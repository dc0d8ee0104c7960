// Real devices of the system under the library: why an Open fails on a missing path, a
// directory, a file that is no terminal, a device that another program holds and a baud rate
// the device refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
#include <string>

#include "QuorvLib.h"
#include "quorv/sim.h"
#include "serial/low_latency.h"
#include "test_support.h"

using namespace quorv::testing;

namespace {

constexpr int kPort = 11;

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

// ---- low latency ------------------------------------------------------------------------------

// What the driver of the fake adapter holds and answers, and what Open asked of it.
struct FakeDriver {
    int flags = 0;
    int getError = 0;  // errno for TIOCGSERIAL, 0 to answer
    int setError = 0;  // errno for TIOCSSERIAL, 0 to take it
    int gets = 0;
    int sets = 0;
    int setFlags = -1;  // the flags of the last TIOCSSERIAL
} driver;

int FakeGet(int, serial_struct* info) {
    ++driver.gets;
    if (driver.getError != 0) {
        errno = driver.getError;
        return -1;
    }
    info->flags = driver.flags;
    return 0;
}

int FakeSet(int, const serial_struct* info) {
    ++driver.sets;
    driver.setFlags = info->flags;
    if (driver.setError != 0) {
        errno = driver.setError;
        return -1;
    }
    driver.flags = info->flags;
    return 0;
}

constexpr quorv::TtyDriverCalls kFakeCalls{FakeGet, FakeSet};

class LowLatency : public ::testing::Test {
protected:
    void SetUp() override { SetPortDevicePath(kPort, sim.DevicePath().c_str()); }
    void TearDown() override {
        quorv::InstallTtyDriverCalls(nullptr);
        Close(kPort);
        SetPortDevicePath(kPort, nullptr);
    }
    quorv::sim::Simulator sim;
};

TEST_F(LowLatency, OpenAsksForItOnceAndARefusalIsNoFailure) {
    constexpr int kOther = ASYNC_SPD_HI | ASYNC_SKIP_TEST;  // flags the device already has
    struct Row {
        const char* what;
        FakeDriver before;
        int sets;
        int setFlags;
    } rows[] = {
        {"flag not set", {kOther, 0, 0}, 1, kOther | static_cast<int>(ASYNC_LOW_LATENCY)},
        {"flag set already", {kOther | static_cast<int>(ASYNC_LOW_LATENCY), 0, 0}, 0, -1},
        {"no serial driver (a pty)", {0, ENOTTY, 0}, 0, -1},
        {"driver without the request", {0, EINVAL, 0}, 0, -1},
        {"read refused", {0, EPERM, 0}, 0, -1},
        {"change refused", {kOther, 0, EPERM}, 1, kOther | static_cast<int>(ASYNC_LOW_LATENCY)},
        {"change not offered", {kOther, 0, EINVAL}, 1, kOther | static_cast<int>(ASYNC_LOW_LATENCY)},
    };
    quorv::InstallTtyDriverCalls(&kFakeCalls);
    for (const Row& row : rows) {
        driver = row.before;
        EXPECT_EQ(Open(kPort, 9600), 1) << row.what;
        EXPECT_EQ(driver.gets, 1) << row.what;
        EXPECT_EQ(driver.sets, row.sets) << row.what;
        EXPECT_EQ(driver.setFlags, row.setFlags) << row.what;
        EXPECT_EQ(Execute(kPort, 0, "VE5"), "%") << row.what << ": the port works";
        Close(kPort);
    }
}

TEST_F(LowLatency, ARealPtyRefusesAndOpensAsBefore) {
    // A pty answers TIOCGSERIAL with ENOTTY, and Open goes on.
    const int fd = open(sim.DevicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    serial_struct info{};
    errno = 0;
    EXPECT_EQ(ioctl(fd, TIOCGSERIAL, &info), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);
    EXPECT_EQ(Open(kPort, 9600), 1);
    EXPECT_EQ(Execute(kPort, 0, "VE5"), "%");
}

// ---- echo suppression -------------------------------------------------------------------------

constexpr int kEchoPort = 12;
constexpr int kPlainPort = 13;

struct Outcome {
    int result;
    std::string reply;
    int code;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{" << o.result << ", " << ::testing::PrintToString(o.reply) << ", code " << o.code << "}";
}

// Two lines alike but for the echo: replies on the echoing line with suppression must be
// judged exactly as on the plain one.
class Echo : public ::testing::Test {
protected:
    static quorv::sim::Options Line(bool echo, bool checksum = true) {
        quorv::sim::Options options;
        options.drives = 2;
        options.echo = echo;
        options.checksum = checksum;
        return options;
    }
    void Start(bool checksum) {
        echoing = std::make_unique<quorv::sim::Simulator>(Line(true, checksum));
        plain = std::make_unique<quorv::sim::Simulator>(Line(false, checksum));
        for (auto [port, sim] : {std::pair{kEchoPort, echoing.get()}, std::pair{kPlainPort, plain.get()}}) {
            SetPortDevicePath(port, sim->DevicePath().c_str());
            ASSERT_EQ(Open(port, 9600), 1);
            ASSERT_EQ(SetExecuteTimeOut(port, 30), 1);
            for (const char* rule : {"2/AC:busy", "2/DE:reject=4", "2/XX:silent"}) sim->AddFault(rule);
        }
        ASSERT_EQ(SetEchoSuppression(kEchoPort, 1), 1);
    }
    void TearDown() override {
        for (int port : {kEchoPort, kPlainPort}) {
            Close(port);
            SetPortDevicePath(port, nullptr);
        }
    }
    static Outcome Run(int port, int node, const char* command) {
        MarkLastError();
        int result = -1;
        const std::string reply = Execute(port, node, command, &result);
        return {result, reply, LastError().code};
    }
    std::unique_ptr<quorv::sim::Simulator> echoing;
    std::unique_ptr<quorv::sim::Simulator> plain;
};

TEST_F(Echo, RepliesAreJudgedAsOnALineWithoutEcho) {
    Start(true);
    struct Row {
        int node;
        const char* command;
    } rows[] = {{1, "VE12.5"}, {1, "VE"}, {2, "AC"}, {2, "DE"}, {2, "XX"}, {1, "IP"}, {0, "VE"}, {1, "ME"}};
    for (const Row& row : rows) {
        const Outcome expected = Run(kPlainPort, row.node, row.command);
        EXPECT_EQ(Run(kEchoPort, row.node, row.command), expected) << row.node << " " << row.command;
        // The port's received bytes keep the echo in front of the reply.
        EXPECT_EQ(LastReceived(kEchoPort), LastSent(kEchoPort) + LastReceived(kPlainPort)) << row.command;
    }
    unsigned char model = 0;
    echoing->SetModelNumber(1, 0x37);
    EXPECT_EQ(ReadModelNumber(kEchoPort, 1, &model), 1);
    EXPECT_EQ(model, 0x37) << "the raw reply starts after the echo";

    // The same line without suppression takes the echo for the reply.
    ASSERT_EQ(SetEchoSuppression(kEchoPort, 0), 1);
    EXPECT_NE(Run(kEchoPort, 1, "VE"), Run(kPlainPort, 1, "VE"));
    EXPECT_EQ(Run(kEchoPort, 2, "XX"), (Outcome{1, "XX", 101}))
        << "the echo of a frame to a silent drive passes for a value reply";
    EXPECT_EQ(SetEchoSuppression(kPlainPort + 10, 1), 0) << "a port that is not open";
}

TEST_F(Echo, APartialOrCorruptedEchoLosesNoReplyByte) {
    Start(false);  // replies without checksum: a reply that is not judged a success comes back
    ASSERT_EQ(Execute(kPlainPort, 1, "VE12.5"), "%");
    ASSERT_EQ(Execute(kEchoPort, 1, "VE12.5"), "%");
    const std::string reply = Execute(kPlainPort, 1, "VE");
    ASSERT_EQ(reply, "VE=12.500");  // the drive reads a real back in three decimals
    // The echo of "1VE{d\r" cut short, missing, or with its "{" garbled: the bytes held as a
    // possible echo go to the reply, and the drive's reply follows them whole.
    for (const char* rule : {"1/VE$:echocut=3", "1/VE$:echocut=0", "1/VE$:echobad=3"}) {
        echoing->AddFault(std::string(rule) + "#1");
        int result = -1;
        const std::string got = Execute(kEchoPort, 1, "VE", &result);
        EXPECT_EQ(result, 1) << rule;
        ASSERT_GE(got.size(), reply.size()) << rule;
        EXPECT_EQ(got.substr(got.size() - reply.size()), reply) << rule << ": " << got;
    }
    // An echo garbled in its first byte but with its own trailer intact is judged as the reply
    // it then seems to be: its checksum does not fit.
    echoing->AddFault("1/VE$:echobad=0#1");
    EXPECT_EQ(Run(kEchoPort, 1, "VE"), (Outcome{0, "", 104}));
    EXPECT_EQ(Execute(kEchoPort, 1, "VE"), reply) << "a whole echo again";
}

}  // namespace
