// The library through a real pseudo-terminal against the simulated drive line: the serial
// layer, exclusive use, purging, time-outs, multi-drop addressing and closing under load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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
        {"AC:nocr#1", 0, 103, quorv::sim::MakeFrame("AC=0.000").substr(0, 10)},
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

TEST(SerialPort, OpenCloseAndCopies) {
    Simulator sim;
    quorv::BindPortDevice(9, sim.DevicePath());
    quorv::CSerialPort a;
    a.Open(9, 9600);
    EXPECT_TRUE(a.IsOpen());
    {
        quorv::CSerialPort copy = a;  // destroying a copy leaves the device open
    }
    EXPECT_EQ(a.BytesWaiting(), 0u);
    quorv::CSerialPort b;
    EXPECT_THROW(b.Open(9, 9600), quorv::CSerialException);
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
        b.Open(9, 9600);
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
