// The library through a real pseudo-terminal against the simulated drive line: the serial
// layer, exclusive use, purging, time-outs, multi-drop addressing and closing under load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string>
#include <memory>
#include <thread>

#include "QuorvLib.h"
#include "quorv/sim.h"
#include "serial/serial_port.h"
#include "test_support.h"

using namespace quorv::testing;
using quorv::sim::Simulator;

namespace {

constexpr int kPort = 5;

class Pty : public ::testing::Test {
protected:
    void Start(quorv::sim::Options options = {}) {
        sim = std::make_unique<Simulator>(options);
        SetPortDevicePath(kPort, sim->DevicePath().c_str());
        ASSERT_EQ(Open(kPort, 9600), 1);
        ASSERT_EQ(SetExecuteTimeOut(kPort, 30), 1);
    }
    void TearDown() override {
        Close(kPort);
        Close(kPort + 1);
        SetPortDevicePath(kPort, nullptr);
        SetPortDevicePath(kPort + 1, nullptr);
    }
    std::unique_ptr<Simulator> sim;
};

TEST_F(Pty, FramesArriveByteExactAndRepliesComeBack) {
    quorv::sim::Options options;
    options.drives = 2;
    Start(options);
    sim->ClearReceivedFrames();
    int result = 0;
    EXPECT_EQ(Execute(kPort, 1, "AC25.000", &result), "%");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Execute(kPort, 1, "AC", &result), "AC=25.000");
    EXPECT_EQ(LastSent(kPort), Bytes({0x31, 0x41, 0x43, 0x7B, 0x4A, 0x0D}));
    const auto frames = sim->ReceivedFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1], LastSent(kPort));
    EXPECT_EQ(LastReceived(kPort), quorv::sim::MakeFrame("AC=25.000", '1'));
}

TEST_F(Pty, MultiDropNodesAnswerToTheirOwnAddress) {
    quorv::sim::Options options;
    options.drives = 3;
    Start(options);
    sim->SetValue(2, "DI", "200");
    sim->SetValue(3, "DI", "300");
    EXPECT_EQ(Execute(kPort, 2, "DI"), "DI=200");
    EXPECT_EQ(Execute(kPort, 3, "DI"), "DI=300");
    EXPECT_EQ(Execute(kPort, 259, "DI"), "DI=300") << "259 is node 3";
    int result = -1;
    EXPECT_EQ(Execute(kPort, 0, "DI", &result), "") << "no drive takes unaddressed frames";
    EXPECT_EQ(LastError(), (Recorded{102, "DI", "Drive did not respond."}));
    ASSERT_EQ(SetAllNodeIDMapping(kPort, "32"), 1);  // node 1 now talks to drive 3
    EXPECT_EQ(Execute(kPort, 1, "DI"), "DI=300");
}

TEST_F(Pty, ValueRepliesWithoutChecksumEndAtTheTimeOut) {
    quorv::sim::Options options;
    options.checksum = false;
    Start(options);
    sim->SetValue(1, "VE", "2.500");
    int result = 0;
    EXPECT_EQ(Execute(kPort, 0, "VE", &result), "VE=2.500");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Execute(kPort, 0, "VE3.000", &result), "%") << "an acceptance completes at once";
}

TEST_F(Pty, FaultsOfTheLine) {
    Start();
    struct Row {
        const char* fault;
        int result;
        int code;
        std::string response;
    } rows[] = {
        {"AC:busy#1", 0, 112, "*"},
        {"AC:reject=4#1", 0, 4, "?4"},
        {"AC:badsum#1", 0, 104, ""},
        {"AC:silent#1", 0, 102, ""},
        // The checksum trailer came, the CR never did: the reply cannot be verified.
        {"AC:nocr#1", 0, 104, quorv::sim::MakeFrame("AC=0.000").substr(0, 10)},
        // Bytes after a checksum trailer are cut off with it.
        {"AC:trail=XY#1", 1, 0, "AC=0.000"},
        {"AC:split=4,3#1", 1, 0, "AC=0.000"},
        {"AC:delay=10#1", 1, 0, "AC=0.000"},
    };
    for (const Row& row : rows) {
        sim->AddFault(row.fault);
        const Recorded before = MarkLastError();
        int result = -1;
        EXPECT_EQ(Execute(kPort, 0, "AC", &result), row.response) << row.fault;
        EXPECT_EQ(result, row.result) << row.fault;
        if (row.code != 0) {
            EXPECT_EQ(LastError().code, row.code) << row.fault;
        } else {
            EXPECT_EQ(LastError(), before) << row.fault;
        }
    }
}

// Node 2 answers too late for its own transaction; its reply arrives while node 1's transaction
// waits for node 1, which answers later still. Strict addressing sets node 2's reply aside and
// node 1 gets its own value; off, node 1's read takes node 2's verified reply.
TEST_F(Pty, StrictAddressingSetsASlowDrivesLateReplyAside) {
    quorv::sim::Options options;
    options.drives = 2;
    Start(options);
    sim->SetValue(1, "VE", "1.000");
    sim->SetValue(2, "VE", "2.000");
    const std::string late = quorv::sim::MakeFrame("VE=2.000", '2');
    const std::string own = quorv::sim::MakeFrame("VE=1.000", '1');
    struct Row {
        int strict;
        double value;
        std::string received;
    } rows[] = {{1, 1.0, late + own}, {0, 2.0, late}};  // off last: node 1's reply comes after
    for (const Row& row : rows) {
        SCOPED_TRACE(row.strict ? "strict" : "off");
        ASSERT_EQ(SetStrictAddressing(kPort, row.strict), 1);
        sim->AddFault("2/VE:delay=150#1");
        sim->AddFault("1/VE:delay=400#1");
        ASSERT_EQ(SetExecuteTimeOut(kPort, 10), 1);
        double value = -1;
        EXPECT_EQ(ReadVelocity(kPort, 2, &value), 0);
        EXPECT_EQ(LastError().code, 102);
        ASSERT_EQ(SetExecuteTimeOut(kPort, 1500), 1);
        EXPECT_EQ(ReadVelocity(kPort, 1, &value), 1);
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(LastReceived(kPort), row.received);
    }
}

// The drive sends a CR after its model byte. On a wire-timed line that CR is still on the wire
// when the byte arrives: the model read takes it, so that it does not arrive in front of the
// next reply, where strict addressing would set that reply aside (or the next model read would
// take it for the model byte). A drive that sends no CR has its byte handed back without the
// execute time-out being waited out.
TEST_F(Pty, ModelReadTakesItsCrOnAWireTimedLine) {
    struct Row {
        int baud;
        bool echo;
    } rows[] = {{9600, false}, {1200, false}, {9600, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.baud) + (row.echo ? " echo" : ""));
        quorv::sim::Options options;
        options.drives = 2;
        options.wire = true;
        options.echo = row.echo;
        Close(kPort);
        sim = std::make_unique<Simulator>(options);
        sim->SetModelNumber(1, 'Q');
        sim->SetModelNumber(2, 'R');
        SetPortDevicePath(kPort, sim->DevicePath().c_str());
        ASSERT_EQ(Open(kPort, row.baud), 1);
        ASSERT_EQ(SetExecuteTimeOut(kPort, 1500), 1);
        ASSERT_EQ(SetStrictAddressing(kPort, 1), 1);
        ASSERT_EQ(SetEchoSuppression(kPort, row.echo ? 1 : 0), 1);

        unsigned char model = 0;
        EXPECT_EQ(ReadModelNumber(kPort, 1, &model), 1);
        EXPECT_EQ(model, 'Q');
        char* revision = nullptr;
        EXPECT_EQ(ReadModelRevision(kPort, 1, &revision), 1) << LastError().message;
        EXPECT_STREQ(revision, "1.07M");
        FreeBuffer(revision);
        for (int read = 0; read < 2; ++read) {  // a model read right after a model read
            model = 0;
            EXPECT_EQ(ReadModelNumber(kPort, 2, &model), 1);
            EXPECT_EQ(model, 'R');
        }
        double velocity = -1;
        EXPECT_EQ(ReadVelocity(kPort, 2, &velocity), 1) << LastError().message;

        sim->AddFault("1/MN:nocr#1");
        model = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReadModelNumber(kPort, 1, &model), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(750))
            << "the model read waited out the execute time-out for a CR that never came";
        EXPECT_EQ(model, 'Q');
        EXPECT_EQ(ReadVelocity(kPort, 1, &velocity), 1) << LastError().message;
    }
}

TEST_F(Pty, FloodIsKeptWholeAndJudgedAsIncorrect) {
    Start();
    sim->AddFault("AC:flood=1500#1");
    ASSERT_EQ(SetExecuteTimeOut(kPort, 60), 1);
    int result = -1;
    const std::string response = Execute(kPort, 0, "AC", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LastError().code, 103);
    int length = 0;
    LastReceived(kPort, &length);
    EXPECT_EQ(static_cast<std::size_t>(length), response.size());
    EXPECT_GT(length, 1024) << "the flood outgrows one polling pass";
}

TEST_F(Pty, AnswerToAFrameSentWithoutTransactionIsPurged) {
    Start();
    sim->SetValue(1, "DI", "7");
    sim->ClearReceivedFrames();
    ASSERT_EQ(SendQuorvCommand(kPort, 0, "AC"), 1);
    ASSERT_TRUE(sim->WaitForFrames(1, std::chrono::milliseconds(1000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the reply arrive
    EXPECT_EQ(Execute(kPort, 0, "DI"), "DI=7");
    EXPECT_EQ(LastReceived(kPort), quorv::sim::MakeFrame("DI=7"));
}

TEST_F(Pty, DeviceIsUsedExclusively) {
    Start();
    // Another program that asks for the device exclusively is refused.
    const int other = ::open(sim->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    // So is a second open through the library under another port number...
    SetPortDevicePath(kPort + 1, sim->DevicePath().c_str());
    EXPECT_EQ(Open(kPort + 1, 9600), 0);
    EXPECT_EQ(LastError(), (Recorded{100, "", "Fail to open serial port."}));
    // ...and a second open of the same number.
    EXPECT_EQ(Open(kPort, 9600), 0);
    EXPECT_EQ(IsOpen(kPort), 1);
    EXPECT_EQ(Close(kPort), 1);
    EXPECT_EQ(Open(kPort + 1, 9600), 1) << "free again after Close";
}

TEST_F(Pty, BaudRates) {
    sim = std::make_unique<Simulator>();
    SetPortDevicePath(kPort, sim->DevicePath().c_str());
    for (int rate : {9600, 19200, 38400, 57600, 115200, 230400, 921600}) {
        EXPECT_EQ(Open(kPort, rate), 1) << rate;
        Close(kPort);
    }
    EXPECT_EQ(Open(kPort, 12345), 0) << "a rate the OS refuses";
    EXPECT_EQ(IsOpen(kPort), 0);
    EXPECT_EQ(Open(kPort, 9600), 1) << "the refused open closed the device again";
}

TEST_F(Pty, CloseWaitsWhileAnotherThreadWaitsForItsReply) {
    Start();
    ASSERT_EQ(SetExecuteTimeOut(kPort, 500), 1);
    sim->AddFault("AC:delay=80#1");
    std::atomic<int> result{-1};
    std::thread waiting([&] {
        int r = -1;
        Execute(kPort, 0, "AC", &r);
        result = r;
    });
    ASSERT_TRUE(sim->WaitForFrames(1, std::chrono::milliseconds(1000)));
    EXPECT_EQ(Close(kPort), 1);
    waiting.join();
    EXPECT_EQ(result, 1) << "the transaction finished before the port went";
    EXPECT_EQ(IsOpen(kPort), 0);
}

TEST_F(Pty, VanishedDeviceFailsTheTransactionWithoutHanging) {
    Start();
    sim.reset();  // the far end of the line is gone
    int result = -1;
    EXPECT_EQ(Execute(kPort, 0, "AC", &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_NE(LastError().code, 0);
    EXPECT_EQ(Close(kPort), 1);
}

// The far end of a pseudo-terminal that the test drives by hand: it reads the library's frame,
// may answer part of a reply, and then goes away (closes the master) as an unplugged adapter
// does.
class FarEnd {
public:
    FarEnd() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
            path_ = ::ptsname(master_);
        }
    }
    ~FarEnd() { Vanish(); }
    const std::string& path() const { return path_; }
    // Reads until `count` bytes or a CR have arrived (whichever first), blocking.
    std::string Read(std::size_t count) {
        std::string got;
        char buffer[4096];
        while (got.size() < count && (got.empty() || got.back() != '\r')) {
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    void Write(const std::string& bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }
    void Vanish() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string path_;
};

// The platform's local devices, their receiving calls counted: the test seam through which the
// reads of a real pty are seen.
class CountingDevices final : public quorv::LocalDevices {
public:
    CountingDevices() { quorv::InstallLocalDevices(this); }
    ~CountingDevices() override { quorv::InstallLocalDevices(nullptr); }
    int receiveCalls() const { return calls_.load(); }

    std::unique_ptr<quorv::Device> Open(const std::string& device,
                                        const quorv::SerialSettings& settings) override {
        return std::make_unique<Counted>(os_.Open(device, settings), calls_);
    }
    std::string DefaultDevice(int port) const override { return os_.DefaultDevice(port); }
    std::string ErrorText(std::uint32_t error) const override { return os_.ErrorText(error); }

private:
    // A device of the platform whose receiving calls are counted.
    class Counted final : public quorv::Device {
    public:
        Counted(std::unique_ptr<quorv::Device> os, std::atomic<int>& calls)
            : os_(std::move(os)), calls_(calls) {}

    protected:
        std::size_t DoWrite(const void* bytes, std::size_t count) override {
            return os_->Write(bytes, count);
        }
        std::size_t DoRead(void* buffer, std::size_t count) override {
            ++calls_;
            return os_->Read(buffer, count);
        }
        std::size_t DoBytesWaiting() override {
            ++calls_;
            return os_->BytesWaiting();
        }
        std::size_t DoReadWaiting(void* buffer, std::size_t count) override {
            ++calls_;
            return os_->ReadWaiting(buffer, count);
        }
        void DoClearReceiveBuffer() override { os_->ClearReceiveBuffer(); }
        bool DoWaitReadable(std::chrono::steady_clock::time_point deadline) override {
            ++calls_;
            return os_->WaitReadable(deadline);
        }
        void DoClose() noexcept override { os_->Close(); }

    private:
        const std::unique_ptr<quorv::Device> os_;
        std::atomic<int>& calls_;
    };

    quorv::LocalDevices& os_ = quorv::PlatformLocalDevices();
    std::atomic<int> calls_{0};
};

// The far end goes away after the frame, in the middle of a reply, or while a long frame is
// still being written: each ends the transaction at once with 10, after a handful of reads
// (with a 5 s time-out, waiting it out would take thousands of wake-ups and end with 102).
TEST(VanishedPty, EndsTheTransactionAtOnceWith10) {
    struct Row {
        const char* where;
        std::size_t frameBytes;   // how much of the frame the far end reads before it goes
        std::string partial;      // what it answers first
        std::size_t commandSize;  // of the command text sent
    } rows[] = {
        {"after the frame", 1 << 20, "", 2},
        {"in the middle of a reply", 1 << 20, "VE=5", 2},
        {"during a long write", 4096, "", 1 << 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        FarEnd far;
        ASSERT_FALSE(far.path().empty());
        CountingDevices counting;
        SetPortDevicePath(kPort, far.path().c_str());
        ASSERT_EQ(Open(kPort, 9600), 1);
        ASSERT_EQ(SetExecuteTimeOut(kPort, 5000), 1);
        std::thread drive([&] {
            far.Read(row.frameBytes);
            if (!row.partial.empty()) far.Write(row.partial);
            far.Vanish();
        });
        const std::string command = row.commandSize == 2 ? "VE" : std::string(row.commandSize, 'A');
        int result = -1;
        Execute(kPort, 0, command.c_str(), &result);
        drive.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(LastError().code, 10);
        EXPECT_LE(counting.receiveCalls(), 8);
        EXPECT_EQ(Close(kPort), 1);
        SetPortDevicePath(kPort, nullptr);
    }
}

TEST(VanishedPty, RawReplyAndPlainSendFailWith10) {
    FarEnd far;
    ASSERT_FALSE(far.path().empty());
    CountingDevices counting;
    SetPortDevicePath(kPort, far.path().c_str());
    ASSERT_EQ(Open(kPort, 9600), 1);
    ASSERT_EQ(SetExecuteTimeOut(kPort, 5000), 1);
    std::thread drive([&] {
        far.Read(1 << 20);
        far.Vanish();
    });
    unsigned char model = 0xAA;
    EXPECT_EQ(ReadModelNumber(kPort, 0, &model), 0);
    drive.join();
    EXPECT_EQ(LastError(), (Recorded{10, "MN", "Comm port error."}));
    EXPECT_LE(counting.receiveCalls(), 8);
    EXPECT_EQ(SendQuorvCommand(kPort, 0, "ST"), 0);
    EXPECT_EQ(LastError(), (Recorded{10, "ST", "Comm port error."}));
    EXPECT_EQ(Close(kPort), 1);
    SetPortDevicePath(kPort, nullptr);
}

TEST(SerialPort, OpenCloseAndCopies) {
    Simulator sim;
    quorv::BindPortDevice(9, sim.DevicePath());
    const quorv::SerialSettings line{.baudRate = 9600};
    quorv::CSerialPort a;
    a.Open(quorv::PortDevice(9), line);
    EXPECT_TRUE(a.IsOpen());
    {
        quorv::CSerialPort copy = a;  // destroying a copy leaves the device open
    }
    EXPECT_EQ(a.BytesWaiting(), 0u);
    quorv::CSerialPort b;
    EXPECT_THROW(b.Open(quorv::PortDevice(9), line), quorv::CSerialException);
    const std::string frame = quorv::sim::MakeFrame("AC");
    a.Write(frame.data(), frame.size());
    ASSERT_TRUE(a.WaitReadable(std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(a.BytesWaiting(), 0u);
    a.ClearReceiveBuffer();
    EXPECT_EQ(a.BytesWaiting(), 0u);
    a.Close();
    a.Close();  // twice: nothing happens
    EXPECT_FALSE(a.IsOpen());

    quorv::BindPortDevice(9, "/dev/quorv-no-such-device");
    try {
        b.Open(quorv::PortDevice(9), line);
        ADD_FAILURE() << "opened a missing device";
    } catch (const quorv::CSerialException& e) {
        EXPECT_EQ(e.m_dwError, static_cast<std::uint32_t>(ENOENT));
        char text[64];
        EXPECT_TRUE(e.GetErrorText(text, sizeof text));
        EXPECT_GT(std::strlen(text), 0u);
    }
    EXPECT_FALSE(b.IsOpen());
    quorv::BindPortDevice(9, "");
    EXPECT_EQ(quorv::PortDevice(9), "/dev/ttyS8");
    EXPECT_EQ(quorv::PortDevice(265), "/dev/ttyS8");
    EXPECT_EQ(quorv::PortDevice(0), "");
}

}  // namespace
