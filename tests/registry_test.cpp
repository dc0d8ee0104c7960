// Ports, node-ID mappings and the diagnostics exports, over an in-memory device.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "QuorvLib.h"
#include "core/library_object.h"
#include "engine/transaction.h"
#include "fake_line.h"
#include "serial/serial_port.h"
#include "test_support.h"

using namespace quorv::testing;

namespace {

// Both suites here run on this fixture, Nodes by deriving from it. GoogleTest builds a new object
// for each test, so each one starts with its own line, and TearDown runs before that line is
// destroyed, so the ports close while their device still exists.
class Ports : public ::testing::Test {
protected:
    void TearDown() override {
        // Ports and bindings belong to the library rather than to the fixture, so what one test
        // left open would show up in the next. Closing a number that is not open returns 1 and
        // records nothing, so the loop can run over the whole range.
        for (int p = 0; p < 256; ++p) Close(p);
        for (int p = 0; p < 256; ++p) SetPortDevicePath(p, nullptr);
    }
    FakeLine line;
};

TEST_F(Ports, OpenUsesEightNoneOneWithoutFlowControl) {
    ASSERT_EQ(Open(3, 19200), 1);
    const quorv::SerialSettings s = line.OpenedWith().back();
    EXPECT_EQ(s.baudRate, 19200);
    EXPECT_EQ(s.dataBits, 8);
    EXPECT_EQ(s.parity, 0);
    // A code, not a count: 0 is the "one" in the test's name.
    EXPECT_EQ(s.stopBits, 0);
    EXPECT_EQ(s.flowControl, 0);
    EXPECT_FALSE(s.overlapped);
}

TEST_F(Ports, SecondOpenFailsAndKeepsTheFirst) {
    ASSERT_EQ(Open(3, 9600), 1);
    ASSERT_EQ(SetExecuteTimeOut(3, 77), 1);
    EXPECT_EQ(Open(3, 9600), 0);
    EXPECT_EQ(LastError(), (Recorded{100, "", "Fail to open serial port."}));
    // 259 - 256 = 3, so this is a third attempt at the same port.
    EXPECT_EQ(Open(259, 9600), 0) << "259 names port 3";
    EXPECT_EQ(IsOpen(3), 1);
    // 77 differs from the 50 a fresh port starts with, so a refused open that reset the slot would
    // be noticed.
    EXPECT_EQ(GetExecuteTimeOut(3), 77) << "the existing slot stays unchanged";
    EXPECT_EQ(line.OpenedWith().size(), 1u) << "no device touched for a registered number";
}

TEST_F(Ports, PortNumbersCountWithTheirLowEightBits) {
    ASSERT_EQ(Open(259, 9600), 1);
    EXPECT_EQ(IsOpen(3), 1);
    // -253 + 256 = 3, so negative numbers wrap to the same port as 259 does.
    EXPECT_EQ(IsOpen(-253), 1);
    EXPECT_EQ(IsOpen(4), 0);
    EXPECT_EQ(Close(-253), 1);
    EXPECT_EQ(IsOpen(3), 0);
}

TEST_F(Ports, OpenFailuresRecord100AndRegisterNothing) {
    SetPortDevicePath(5, "missing-device");
    EXPECT_EQ(Open(5, 9600), 0);
    EXPECT_EQ(LastError(), (Recorded{100, "", "Fail to open serial port."}));
    EXPECT_EQ(IsOpen(5), 0);
    EXPECT_EQ(Open(0, 9600), 0) << "port 0 has no default device";
    // With a device bound to it, port 0 opens like other numbers; only the default was lacking.
    SetPortDevicePath(0, "fake-zero");
    EXPECT_EQ(Open(0, 9600), 1);
    // The purge comes after the device has been opened, so this failure strikes a half-finished
    // Open. The device must be given back then, or the retry below would find it in use.
    line.FailNext(FakeLine::Op::Purge);
    EXPECT_EQ(Open(6, 9600), 0);
    EXPECT_EQ(IsOpen(6), 0);
    EXPECT_EQ(Open(6, 9600), 1) << "the device was closed again after the failure";
}

// A device closed while another holder keeps it (the slot of a port that a host callback
// closed in the middle of a transaction) raises on every operation as the system does for a
// closed handle, without reaching the device's own operations; a port object that holds no
// device raises the same.
TEST_F(Ports, AClosedDeviceRaisesOnEveryOperation) {
    quorv::CSerialPort port;
    port.Open("fake-closed", {});
    // This second reference keeps the device object alive after the port lets go of it, as a
    // transaction still running on the slot would.
    const std::shared_ptr<quorv::Device> kept = port.SharedDevice();
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    // The baseline for the check after the loop: a receiving call passed on to the closed device
    // would raise the count.
    const int receiveCalls = line.ReceiveCalls();
    char buffer[8];
    struct Row {
        const char* operation;
        std::function<void(quorv::Device&)> call;
    } rows[] = {
        {"Write", [](quorv::Device& d) { d.Write("AC\r", 3); }},
        {"Read", [&](quorv::Device& d) { d.Read(buffer, sizeof buffer); }},
        {"BytesWaiting", [](quorv::Device& d) { d.BytesWaiting(); }},
        {"ReadWaiting", [&](quorv::Device& d) { d.ReadWaiting(buffer, sizeof buffer); }},
        {"ClearReceiveBuffer", [](quorv::Device& d) { d.ClearReceiveBuffer(); }},
        {"WaitReadable",
         [](quorv::Device& d) { d.WaitReadable(std::chrono::steady_clock::now()); }},
    };
    for (const Row& row : rows) {
        try {
            // A call that returns normally reaches ADD_FAILURE, which does not end the test, so
            // the remaining operations are still tried.
            row.call(*kept);
            ADD_FAILURE() << row.operation << " on a closed device";
        } catch (const quorv::CSerialException& e) {
            EXPECT_EQ(e.m_dwError, quorv::kErrorClosedDevice) << row.operation;
        }
    }
    EXPECT_EQ(line.ReceiveCalls(), receiveCalls) << "nothing reached the closed device";
    EXPECT_TRUE(line.Frames().empty());
    try {
        port.BytesWaiting();
        ADD_FAILURE() << "BytesWaiting on a port object without a device";
    } catch (const quorv::CSerialException& e) {
        EXPECT_EQ(e.m_dwError, quorv::kErrorClosedDevice);
    }
    // The variable kept still refers to the old device object here, so the name must have been
    // freed by Close itself and not by the last reference going away.
    port.Open("fake-closed", {});
    EXPECT_TRUE(port.IsOpen()) << "Close released the device";
    port.Close();
}

TEST_F(Ports, DevicePathBindingsApplyToLaterOpens) {
    // Port 7 now names the device that port 3 opens by default, so the two numbers compete for one
    // device.
    SetPortDevicePath(7, "fake3");
    ASSERT_EQ(Open(3, 9600), 1);
    EXPECT_EQ(Open(7, 9600), 0) << "the device behind port 3 is in use";
    // Taking the binding off gives port 7 its own default device again, and it opens although port
    // 3 still holds the other one.
    SetPortDevicePath(7, "");
    EXPECT_EQ(Open(7, 9600), 1);
    SetPortDevicePath(263, "fake-other");  // port 7; takes no effect while it is open
    EXPECT_EQ(IsOpen(7), 1);
}

// There are 256 port numbers but room for 255 ports. Numbers 1 to 255 fill the registry, and port
// 0 has a device bound beforehand, so its refusal can only come from the limit. Closing any one
// port makes room again.
TEST_F(Ports, AtMost255PortsAreRegistered) {
    SetPortDevicePath(0, "fake-zero");
    for (int p = 1; p <= 255; ++p) ASSERT_EQ(Open(p, 9600), 1) << p;
    EXPECT_EQ(Open(0, 9600), 0);
    EXPECT_EQ(LastError(), (Recorded{100, "", "Fail to open serial port."}));
    EXPECT_EQ(quorv::App().PortCount(), 255);
    ASSERT_EQ(Close(200), 1);
    EXPECT_EQ(Open(0, 9600), 1);
}

TEST_F(Ports, CloseOfAnUnknownPortSucceedsAndRecordsNothing) {
    const Recorded before = MarkLastError();
    EXPECT_EQ(Close(9), 1);
    EXPECT_EQ(IsOpen(9), 0);
    EXPECT_EQ(LastError(), before);
}

TEST_F(Ports, SlotsBehindARemovedOneKeepTheirState) {
    line.RespondAlways("%\r");
    for (int p : {3, 5, 7}) ASSERT_EQ(Open(p, 9600), 1);
    ASSERT_EQ(SetExecuteTimeOut(7, 33), 1);
    // Position n of the text is the address of node n, so "21" sends node 1 to '2' and node 2 to
    // '1'.
    ASSERT_EQ(SetAllNodeIDMapping(7, "21"), 1);
    Execute(7, 1, "AC");
    ASSERT_EQ(Close(5), 1);
    // FindPort gives the position among the open ports: 7 was at 2 behind 3 and 5, and moves up to
    // 1 when 5 goes. Its time-out, mapping and last bytes must move with it.
    EXPECT_EQ(quorv::App().FindPort(7), 1);
    EXPECT_EQ(GetExecuteTimeOut(7), 33);
    char c = 0;
    EXPECT_EQ(GetOneNodeIDMapping(7, 1, &c), 1);
    EXPECT_EQ(c, '2');
    EXPECT_EQ(LastSent(7), quorv::BuildFrame('2', true, "AC", true));
    EXPECT_EQ(LastReceived(7), "%\r");
}

TEST_F(Ports, ReopenedPortStartsFresh) {
    line.RespondAlways("%\r");
    ASSERT_EQ(Open(3, 9600), 1);
    SetExecuteTimeOut(3, 99);
    SetAllNodeIDMapping(3, "9");
    Execute(3, 1, "AC");
    ASSERT_EQ(Close(3), 1);
    EXPECT_EQ(LastSent(3), "<not open>");
    int result = -1;
    // A transaction on the closed port fails with 101 and must leave nothing behind for the port
    // opened next.
    Execute(3, 0, "AC", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LastError().code, 101);
    ASSERT_EQ(Open(3, 9600), 1);
    EXPECT_EQ(GetExecuteTimeOut(3), 50);
    EXPECT_EQ(LastSent(3), "");
    EXPECT_EQ(LastReceived(3), "");
    char* mapping = nullptr;
    GetAllNodeIDMapping(3, &mapping);
    // The default mapping has 32 characters, one per node: node 1 is '1', node 10 is ':', node 17
    // is '!' and node 32 is '0'.
    EXPECT_STREQ(mapping, "123456789:;<=>?@!\"#$%&'()*+,-./0");
    FreeBuffer(mapping);
}

TEST_F(Ports, CloseWaitsForTheRunningTransaction) {
    // The drive answers late; Close from another thread must wait for the transaction.
    ASSERT_EQ(Open(3, 9600), 1);
    ASSERT_EQ(SetExecuteTimeOut(3, 150), 1);
    line.RespondAlways("");
    int result = -1;
    std::string reply;
    std::thread transaction([&] { reply = Execute(3, 0, "AC", &result); });
    // Once the frame is written the transaction holds the lock and has purged the line.
    while (line.Frames().empty()) std::this_thread::yield();
    line.Inject("AC=5\r");  // no checksum: complete only when the time-out has passed
    // If Close did not wait, the transaction would lose its port before the time-out and could not
    // end with result 1.
    EXPECT_EQ(Close(3), 1);
    // The other thread writes result and reply without a lock, so they may be read only after the
    // join.
    transaction.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(reply, "AC=5");
    EXPECT_EQ(IsOpen(3), 0);
}

// --- node-ID mappings ------------------------------------------------------------------

class Nodes : public Ports {
protected:
    void SetUp() override { ASSERT_EQ(Open(3, 9600), 1); }
    // Copies the text before freeing the library's buffer, which the caller owns. The call is
    // expected to return 1 even for a port that is not open.
    std::string Mapping(int port) {
        char* m = nullptr;
        EXPECT_EQ(GetAllNodeIDMapping(port, &m), 1);
        std::string s = m != nullptr ? m : "<null>";
        FreeBuffer(m);
        return s;
    }
};

// Length is judged first: the 33-character row also repeats '1', yet the length is what gets
// reported. In "a11" the bad character is reported, not the duplicate. The accepted row must stay
// last, since the checks after the loop expect "21", and its null message is never read.
TEST_F(Nodes, WholeMappingsAreCheckedInOrder) {
    struct Row {
        const char* mapping;
        int result;
        const char* message;
    } rows[] = {
        {"a11", 0, "Invalid Node ID Mapping: [a]."},
        {"1231", 0, "Duplicate Node ID: [1]."},
        {"12A", 0, "Invalid Node ID Mapping: [A]."},
        {"", 0, "Node ID length must be between 1 to 32."},
        {nullptr, 0, "Node ID length must be between 1 to 32."},
        {"123456789:;<=>?@!\"#$%&'()*+,-./01", 0, "Node ID length must be between 1 to 32."},
        {"21", 1, nullptr},
    };
    for (const Row& row : rows) {
        // A refused mapping must leave the old one whole, with no part of the new text applied.
        const std::string before = Mapping(3);
        EXPECT_EQ(SetAllNodeIDMapping(3, row.mapping), row.result);
        if (row.result == 0) {
            EXPECT_EQ(LastError(), (Recorded{114, "", row.message}));
            EXPECT_EQ(Mapping(3), before);
        }
    }
    EXPECT_EQ(Mapping(3), "21");
    char c = 'x';
    // "21" covers nodes 1 and 2 only. Asking for node 3 fails and also overwrites the caller's
    // character with 0.
    EXPECT_EQ(GetOneNodeIDMapping(3, 3, &c), 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(LastError(), (Recorded{113, "", "Invalid Node ID: [3]."}));
    EXPECT_EQ(ResetNodeIDMapping(3), 1);
    EXPECT_EQ(Mapping(3).size(), 32u);
}

TEST_F(Nodes, SingleEntries) {
    // Node 1 has '1' already. A single entry may repeat a character, whereas a whole mapping with
    // a duplicate is refused.
    EXPECT_EQ(SetOneNodeIDMapping(3, 5, '1'), 1);
    char c = 0;
    GetOneNodeIDMapping(3, 5, &c);
    EXPECT_EQ(c, '1');
    GetOneNodeIDMapping(3, 1, &c);
    EXPECT_EQ(c, '1') << "two nodes may share a character";

    // Node 40 is beyond the 32 entries too, but the record names the character, so that is checked
    // before the node number.
    EXPECT_EQ(SetOneNodeIDMapping(3, 40, 'a'), 0);
    EXPECT_EQ(LastError(), (Recorded{114, "", "Invalid Node ID Mapping: [a]."}));
    EXPECT_EQ(SetOneNodeIDMapping(3, 0, '1'), 0);
    // Setting and reading node 0 share code 113 but differ in their text.
    EXPECT_EQ(LastError(), (Recorded{113, "", "Invalid Node ID Mapping: [0]."}));
    EXPECT_EQ(GetOneNodeIDMapping(3, 0, &c), 0);
    EXPECT_EQ(LastError(), (Recorded{113, "", "Invalid Node ID: [0]."}));
    EXPECT_EQ(GetOneNodeIDMapping(3, 261, &c), 1) << "261 is node 5";
    EXPECT_EQ(c, '1');
}

TEST_F(Nodes, PortsDoNotShareMappings) {
    ASSERT_EQ(Open(4, 9600), 1);
    SetAllNodeIDMapping(3, "9");
    EXPECT_EQ(Mapping(4).size(), 32u);
    Close(3);
    Open(3, 9600);
    EXPECT_EQ(Mapping(3).size(), 32u);
}

TEST_F(Nodes, ClosedPortsRecord101) {
    EXPECT_EQ(Mapping(44), "") << "still 1, with an empty text";
    EXPECT_EQ(LastError(), (Recorded{101, "", "Port is not open."}));
    char c = 'x';
    EXPECT_EQ(GetOneNodeIDMapping(44, 1, &c), 0);
    EXPECT_EQ(c, 0);
    for (int r : {SetAllNodeIDMapping(44, "1"), ResetNodeIDMapping(44),
                  SetOneNodeIDMapping(44, 1, '1')}) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(LastError(), (Recorded{101, "", "Port is not open."}));
    }
}

TEST_F(Nodes, ShortMappingLeavesLaterNodesWithoutAddress) {
    line.RespondAlways("%\r");
    SetAllNodeIDMapping(3, "12");
    Execute(3, 2, "AC");
    EXPECT_EQ(LastSent(3)[0], '2');
    // Node 5 lies past the end of "12". The frame is still sent, built with a null address
    // character.
    Execute(3, 5, "AC");
    EXPECT_EQ(LastSent(3), quorv::BuildFrame('\0', true, "AC", true));
}

// --- diagnostics -------------------------------------------------------------------------

TEST_F(Ports, ErrorInfoBlocksAre255BytesAndCutLongTexts) {
    ASSERT_EQ(Open(3, 9600), 1);
    SetExecuteTimeOut(3, 1);
    const std::string longCommand(300, 'Q');
    Execute(3, 0, longCommand.c_str());
    ErrorInfo info{};
    GetLastErrorInfo(&info);
    EXPECT_EQ(info.code, 102);
    // A block of 255 bytes holds 254 characters and the terminating zero, so the 300-character
    // command loses its last 46.
    EXPECT_EQ(std::string(info.command), longCommand.substr(0, 254));
    EXPECT_STREQ(info.message, "Drive did not respond.");
    ErrorInfo again{};
    GetLastErrorInfo(&again);
    // This compares the pointers, not the texts. The first blocks are not freed yet, so equal
    // addresses would mean a shared buffer.
    EXPECT_NE(again.command, info.command) << "new blocks every time";
    for (char* p : {info.command, info.message, again.command, again.message}) FreeBuffer(p);
    GetLastErrorInfo(nullptr);
    FreeBuffer(nullptr);
}

TEST_F(Ports, DiagnosticsOfAPortThatIsNotOpen) {
    const Recorded before = MarkLastError();
    CommandData data{};
    // A marker value: the failing calls below must leave the caller's block untouched.
    data.length = 1234;
    EXPECT_EQ(GetLastCommandSent(8, &data), 0);
    EXPECT_EQ(GetLastCommandReceived(8, &data), 0);
    EXPECT_EQ(data.length, 1234);
    EXPECT_EQ(SetExecuteTimeOut(8, 10), 0);
    EXPECT_EQ(GetExecuteTimeOut(8), 0);
    EXPECT_EQ(GetSocketErrorCode(), 0);
    // Unlike the mapping calls, which record 101 for a port that is not open, these leave the last
    // error alone.
    EXPECT_EQ(LastError(), before);
    ASSERT_EQ(Open(8, 9600), 1);
    EXPECT_EQ(GetLastCommandReceived(8, &data), 1);
    EXPECT_EQ(data.length, 0);
}

TEST_F(Ports, SetCommParamWritesItsFramesInOrder) {
    ASSERT_EQ(Open(3, 9600), 1);
    // Any save value other than 0 asks for the closing SA frame, hence the negative one.
    for (int save : {0, 1, -5}) {
        line.ClearFrames();
        EXPECT_EQ(SetCommParam(3, 1, save), 1);
        std::vector<std::string> expected = {
            quorv::BuildFrame('1', true, "IFH", false), quorv::BuildFrame('1', true, "IFH", true),
            quorv::BuildFrame('1', true, "PR77", false), quorv::BuildFrame('1', true, "PR77", true)};
        if (save != 0) expected.push_back(quorv::BuildFrame('1', true, "SA", true));
        EXPECT_EQ(line.Frames(), expected) << "save " << save;
    }
    line.ClearFrames();
    EXPECT_EQ(SetCommParam(3, 0, 0), 1);
    // Node 0 means no address, so the first frame is the bare command and a CR.
    EXPECT_EQ(line.Frames().front(), "IFH\r");
    EXPECT_EQ(SetCommParam(9, 0, 1), 0);
    EXPECT_EQ(LastError(), (Recorded{101, "", "Port is not open."}));
    line.FailNext(FakeLine::Op::Write);
    line.ClearFrames();
    EXPECT_EQ(SetCommParam(3, 0, 1), 0);
    EXPECT_TRUE(line.Frames().empty()) << "nothing after the frame that failed";
}

TEST_F(Ports, SetCommParamRepliesAreDiscardedByTheNextTransaction) {
    ASSERT_EQ(Open(3, 9600), 1);
    SetExecuteTimeOut(3, 20);
    line.Respond([](const std::string& frame) {
        return frame.find("AC") != std::string::npos ? std::string("AC=1\r") : std::string("%\r");
    });
    ASSERT_EQ(SetCommParam(3, 0, 0), 1);
    // SetCommParam only writes, so the answers to its frames are still waiting on the line.
    EXPECT_GT(line.Pending(), 0u);
    // Without the purge at the start of a transaction, the first waiting "%" would be taken as the
    // answer to AC.
    EXPECT_EQ(Execute(3, 0, "AC"), "AC=1");
}

}  // namespace
