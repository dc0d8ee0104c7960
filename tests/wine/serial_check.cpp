// The Win32 tty device on its own, under Wine, against quorv-sim on COM<PORT>:
//
//   serial_check.exe PORT          prints "N passed, M failed"
//
// Node 1 of the simulated line answers "BO" with "BO=3", node 2 never answers "XX" (the same
// simulator as host.exe's). Covered here, beyond what the exports reach: the look-ahead byte
// of a wait and how BytesWaiting, Read, ReadWaiting and ClearReceiveBuffer account for it, a wait
// that ends only at its deadline, overlapped mode, the line-settings tables, the device names and
// the system's error texts.
//
// The settings are read back through a second handle of the same COM port, which Wine grants
// (Windows would refuse it); Wine keeps the settings in the tty, so the second handle sees what
// the first one set, as far as Wine can express it in termios.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/transaction.h"
#include "serial/serial_port.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int passed = 0;
int failed = 0;

void Check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

std::string Query(char address, const char* text) {
    return quorv::BuildFrame(address, true, text, true);
}

// Collects bytes until the reply's CR after its checksum, or the deadline.
std::string CollectReply(quorv::CSerialPort& port, Clock::time_point deadline) {
    std::string reply;
    char buffer[256];
    while (port.WaitReadable(deadline)) {
        const std::size_t n = port.ReadWaiting(buffer, sizeof buffer);
        reply.append(buffer, n);
        const std::size_t brace = reply.find('{');
        if (brace != std::string::npos && reply.size() >= brace + 3 && reply.back() == '\r') break;
    }
    return reply;
}

void CheckExchange(int number, bool overlapped) {
    const std::string mode = overlapped ? " (overlapped)" : " (synchronous)";
    quorv::CSerialPort port;
    try {
        port.Open(quorv::PortDevice(number), {.baudRate = 9600, .overlapped = overlapped});
    } catch (const quorv::CSerialException& e) {
        Check(false, "Open" + mode + ": error " + std::to_string(e.m_dwError));
        return;
    }
    Check(port.IsOpen(), "Open" + mode);
    port.ClearReceiveBuffer();
    Check(port.BytesWaiting() == 0, "an idle line has nothing waiting" + mode);

    const std::string expected = Query('1', "BO=3");
    const std::string frame = Query('1', "BO");
    Check(port.Write(frame.data(), frame.size()) == frame.size(), "Write of a frame" + mode);
    Check(CollectReply(port, Clock::now() + 500ms) == expected, "the reply to BO" + mode);

    // The first byte of a reply ends a wait and stays counted until it is read.
    port.Write(frame.data(), frame.size());
    Check(port.WaitReadable(Clock::now() + 500ms), "a wait ends at the first byte" + mode);
    std::this_thread::sleep_for(50ms);  // the rest of the reply arrives meanwhile
    Check(port.BytesWaiting() == expected.size(),
          "BytesWaiting counts the byte a wait took" + mode);
    char buffer[64] = {};
    const std::size_t got = port.Read(buffer, sizeof buffer);
    Check(std::string(buffer, got) == expected, "Read gives that byte first, then the rest" + mode);

    // ClearReceiveBuffer drops the byte a wait took as well as the driver's queue.
    port.Write(frame.data(), frame.size());
    Check(port.WaitReadable(Clock::now() + 500ms), "a wait for the next reply" + mode);
    std::this_thread::sleep_for(50ms);
    port.ClearReceiveBuffer();
    Check(port.BytesWaiting() == 0, "ClearReceiveBuffer empties everything" + mode);
    const Clock::time_point deadline = Clock::now() + 30ms;
    Check(!port.WaitReadable(deadline), "nothing to wait for after ClearReceiveBuffer" + mode);
    Check(Clock::now() >= deadline, "an unanswered wait returns at its deadline" + mode);

    // A silent drive: the wait gives up at the deadline, and not before.
    const std::string silent = Query('2', "XX");
    port.Write(silent.data(), silent.size());
    const Clock::time_point silentDeadline = Clock::now() + 40ms;
    Check(!port.WaitReadable(silentDeadline), "a wait on a silent drive times out" + mode);
    Check(Clock::now() >= silentDeadline, "the silent wait lasted to its deadline" + mode);
    Check(port.ReadWaiting(buffer, sizeof buffer) == 0, "nothing to read after it" + mode);

    // A deadline already passed still looks at what is waiting.
    port.Write(frame.data(), frame.size());
    std::this_thread::sleep_for(50ms);
    Check(port.WaitReadable(Clock::now() - 1ms), "a passed deadline sees waiting bytes" + mode);
    Check(CollectReply(port, Clock::now() + 500ms) == expected, "and they are all read" + mode);

    port.Close();
    Check(!port.IsOpen(), "Close" + mode);
    port.Close();  // a second Close does nothing
}

struct SettingsRow {
    int baud, parity, dataBits, stopBits, flow;
    BYTE expectStop;
    bool cts, xonXoff;
};

void CheckSettings(int number) {
    // What comes back through termios: speed, one or two stop bits, CTS/RTS flow and XON/XOFF.
    // Parity and data bits are accepted but not kept: a Linux pty forces 8 bits without parity.
    const SettingsRow rows[] = {
        {9600, 0, 8, 0, 0, ONESTOPBIT, false, false},
        {19200, 1, 8, 0, 0, ONESTOPBIT, false, false},
        {38400, 2, 7, 2, 0, TWOSTOPBITS, false, false},
        {57600, 3, 8, 0, 0, ONESTOPBIT, false, false},
        {115200, 4, 8, 0, 0, ONESTOPBIT, false, false},
        {9600, 0, 8, 0, 1, ONESTOPBIT, true, false},
        {9600, 0, 8, 0, 5, ONESTOPBIT, false, true},
        // Outside the tables: parity, stop bits and flow control stay as the row before left
        // them (XON/XOFF on).
        {4800, 9, 8, 9, 9, ONESTOPBIT, false, true},
    };
    const std::string device = "\\\\.\\COM" + std::to_string(number);
    for (const SettingsRow& row : rows) {
        char name[96];
        std::snprintf(name, sizeof name, "settings %d/%d/%d/%d/%d", row.baud, row.parity,
                      row.dataBits, row.stopBits, row.flow);
        quorv::CSerialPort port;
        try {
            port.Open(quorv::PortDevice(number), {.baudRate = row.baud,
                                                  .parity = row.parity,
                                                  .dataBits = row.dataBits,
                                                  .stopBits = row.stopBits,
                                                  .flowControl = row.flow});
        } catch (const quorv::CSerialException& e) {
            Check(false, std::string(name) + ": Open raised " + std::to_string(e.m_dwError));
            continue;
        }
        const HANDLE other = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        const bool read = other != INVALID_HANDLE_VALUE && ::GetCommState(other, &dcb);
        Check(read, std::string(name) + ": read back through a second handle");
        if (read) {
            Check(dcb.BaudRate == static_cast<DWORD>(row.baud), std::string(name) + ": baud rate");
            Check(dcb.StopBits == row.expectStop, std::string(name) + ": stop bits");
            Check((dcb.fOutxCtsFlow != 0) == row.cts, std::string(name) + ": CTS output flow");
            Check((dcb.fOutX != 0 && dcb.fInX != 0) == row.xonXoff,
                  std::string(name) + ": XON/XOFF");
            Check(dcb.fDsrSensitivity == 0, std::string(name) + ": DSR sensitivity off");
        }
        if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
        port.Close();
    }
}

void CheckNamesAndErrors() {
    quorv::LocalDevices& devices = quorv::PlatformLocalDevices();
    Check(devices.DefaultDevice(0).empty(), "port 0 has no device");
    Check(devices.DefaultDevice(7) == "\\\\.\\COM7", "the device of port 7");
    Check(devices.DefaultDevice(255) == "\\\\.\\COM255", "the device of port 255");

    quorv::CSerialPort missing;
    bool raised = false;
    std::uint32_t error = 0;
    try {
        missing.Open(quorv::PortDevice(201), {.baudRate = 9600});
    } catch (const quorv::CSerialException& e) {
        raised = true;
        error = e.m_dwError;
    }
    Check(raised && error == ERROR_FILE_NOT_FOUND,
          "a missing COM port raises ERROR_FILE_NOT_FOUND");
    Check(!missing.IsOpen(), "and holds no device");

    char text[256];
    unsigned help = 99;
    const quorv::CSerialException notFound(ERROR_FILE_NOT_FOUND);
    Check(notFound.GetErrorText(text, sizeof text, &help) && text[0] != '\0' && help == 0,
          "the system's text of ERROR_FILE_NOT_FOUND");
    const std::string full = text;
    Check(notFound.GetErrorText(text, 5) && std::strlen(text) == 4 && full.compare(0, 4, text) == 0,
          "the text cut to the buffer");
    const quorv::CSerialException unknown(0x2000FFFFu);
    std::strcpy(text, "x");
    Check(!unknown.GetErrorText(text, sizeof text) && text[0] == '\0',
          "no text for a number the system does not know");
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: serial_check.exe PORT\n");
        return 2;
    }
    const int number = std::atoi(argv[1]);
    CheckNamesAndErrors();
    CheckExchange(number, false);
    CheckExchange(number, true);
    CheckSettings(number);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed > 0 ? 1 : 0;
}
