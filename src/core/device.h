// The device of an open port: one interface for whatever carries the line's bytes, a local tty
// (serial/), a serial server on the network (net/) or, in tests, a line in memory. The slot of an
// open port owns its device (core/library_object.h); the transaction purges, writes, waits and
// reads through it and never knows which kind it is. What every kind shares stands here too: the
// line settings a device is opened with, and what its operations raise.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

namespace quorv {

// A failure of the operating system, with its error number (errno on POSIX, GetLastError() or
// WSAGetLastError() on Windows). Every device operation but Close raises it.
class CSerialException : public std::exception {
public:
    explicit CSerialException(std::uint32_t error) noexcept : m_dwError(error) {}
    ~CSerialException() override = default;
    // Writes the system's message for the error number, cut to capacity and terminated.
    // Returns false (and an empty text) when the system has no message for it.
    virtual bool GetErrorText(char* buffer, unsigned capacity, unsigned* helpContext = nullptr) const;

    std::uint32_t m_dwError;
};

// What opening a device was doing when the system refused: lets the library say why a port did
// not open.
enum class OpenStep {
    Device,        // opening the device itself
    Lock,          // taking exclusive use (another opener holds it)
    ReadSettings,  // reading the line settings (fails on what is no serial device)
    BaudRate,      // the device does not offer the baud rate
    Settings,      // writing the line settings back
};

// A failure of the operating system while opening a device, with the step that failed.
class CSerialOpenException : public CSerialException {
public:
    CSerialOpenException(std::uint32_t error, OpenStep step) noexcept
        : CSerialException(error), m_step(step) {}
    OpenStep m_step;
};

// A failure of opening that the device can say more about than the system's error text: a
// serial server's refusal in the server's own words, a malformed server path, a server's name
// that does not resolve. The description is kept in the exception itself (cut to fit), so
// copying it never fails. It is followed by the system's text of the error unless it is whole
// (a refused path, which the system's "Invalid argument" would add nothing to; a name lookup's
// failure, whose error number the system's text would misname).
class CSerialOpenDescribed : public CSerialOpenException {
public:
    CSerialOpenDescribed(std::uint32_t error, std::string_view description,
                         bool whole = false) noexcept
        : CSerialOpenException(error, OpenStep::Device), m_whole(whole) {
        const std::size_t n = description.size() < sizeof m_description - 1
                                  ? description.size()
                                  : sizeof m_description - 1;
        for (std::size_t i = 0; i < n; ++i) m_description[i] = description[i];
        m_description[n] = '\0';
    }
    const char* Description() const noexcept { return m_description; }
    bool Whole() const noexcept { return m_whole; }

private:
    bool m_whole;
    char m_description[256] = {};
};

// The system's error numbers that the devices raise without a system call having failed.
#if defined(_WIN32)
inline constexpr std::uint32_t kErrorNoSuchDevice = 2;  // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t kErrorClosedDevice = 6;  // ERROR_INVALID_HANDLE
inline constexpr std::uint32_t kErrorTimedOut = 1460;   // ERROR_TIMEOUT
#else
inline constexpr std::uint32_t kErrorNoSuchDevice = ENOENT;
inline constexpr std::uint32_t kErrorClosedDevice = EBADF;
inline constexpr std::uint32_t kErrorTimedOut = ETIMEDOUT;
#endif

// The line settings a device is opened with; the defaults are the line the library speaks on,
// 8 data bits, no parity, one stop bit, no flow control. A value outside a setting's table
// leaves that setting of the device as it was, where the device can (see each device).
struct SerialSettings {
    int baudRate = 9600;
    int parity = 0;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int dataBits = 8;    // 5 to 8
    int stopBits = 0;    // 0 one, 1 one and a half, 2 two
    int flowControl = 0; // 0 none, 1 CTS/RTS, 2 CTS/DTR, 3 DSR/RTS, 4 DSR/DTR, 5 XON/XOFF
    bool overlapped = false;  // Windows: the handle is opened for overlapped I/O
};

// One open device. Every operation but Close raises CSerialException.
//
// A device that has gone (an unplugged USB adapter, a pty whose master was closed, a closed
// network connection) is a failure, never an idle line: once the device is gone, WaitReadable,
// Read, ReadWaiting, BytesWaiting, ClearReceiveBuffer and Write raise CSerialException, and
// WaitReadable raises as soon as the loss is seen instead of returning true for a device from
// which no byte can be read. "Nothing has arrived yet" is WaitReadable returning false at the
// deadline, or Read/ReadWaiting returning 0 on a device that is still there. The engine relies
// on this: a transaction that sees a raise fails at once with 10 "Comm port error." instead of
// waiting out its time-out, and no loop of the engine polls a device that keeps reporting
// "readable" without bytes. A Write that raises while the device is still there (for example a
// write time-out the device was set up with) is told apart by WaitReadable with a deadline that
// has already passed: it raises only when the device is gone.
//
// Close closes the device at once; after it every other operation raises as the system does
// for a closed handle (kErrorClosedDevice), so a transaction whose port a host callback closed
// ends there. Destroying a device does not close it: only Close does (the slot of a port is
// closed by the Close export, under the locks that keep every other user of the device out).
//
// The public operations check that the device is not closed and call the kind's own operation
// (the Do... functions below) once, directly: no further layer, nothing allocated.
class Device {
public:
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    virtual ~Device() = default;

    // Writes all bytes; the count written.
    std::size_t Write(const void* bytes, std::size_t count) {
        RequireOpen();
        return DoWrite(bytes, count);
    }
    // Writes all bytes by the deadline: a device that has not taken them all by then raises
    // kErrorTimedOut (a network connection then ends: a frame cut short must not be followed
    // by the next one). The count written.
    std::size_t Write(const void* bytes, std::size_t count,
                      std::chrono::steady_clock::time_point deadline) {
        RequireOpen();
        return DoWriteUntil(bytes, count, deadline);
    }
    // Reads at most count bytes; may wait as the device's own time-outs say.
    std::size_t Read(void* buffer, std::size_t count) {
        RequireOpen();
        return DoRead(buffer, count);
    }
    // The received bytes waiting to be read.
    std::size_t BytesWaiting() {
        RequireOpen();
        return DoBytesWaiting();
    }
    // Reads the bytes that are already waiting, at most count, without waiting for more.
    std::size_t ReadWaiting(void* buffer, std::size_t count) {
        RequireOpen();
        return DoReadWaiting(buffer, count);
    }
    // Drops every byte received and not yet read; the send side is left alone.
    void ClearReceiveBuffer() {
        RequireOpen();
        DoClearReceiveBuffer();
    }
    // Blocks in the OS until received bytes are waiting or the deadline has passed; true when
    // bytes are waiting. Never spins. Raises when the device has gone, also when the deadline
    // has already passed (a cheap check that the device is still there).
    bool WaitReadable(std::chrono::steady_clock::time_point deadline) {
        RequireOpen();
        return DoWaitReadable(deadline);
    }
    // Closes the device; a second Close does nothing. Never raises.
    void Close() noexcept {
        if (closed_) return;
        closed_ = true;
        DoClose();
    }

protected:
    virtual std::size_t DoWrite(const void* bytes, std::size_t count) = 0;
    // A device whose writes cannot wait keeps the plain write.
    virtual std::size_t DoWriteUntil(const void* bytes, std::size_t count,
                                     std::chrono::steady_clock::time_point) {
        return DoWrite(bytes, count);
    }
    virtual std::size_t DoRead(void* buffer, std::size_t count) = 0;
    virtual std::size_t DoBytesWaiting() = 0;
    virtual std::size_t DoReadWaiting(void* buffer, std::size_t count) {
        const std::size_t waiting = DoBytesWaiting();
        return waiting == 0 ? 0 : DoRead(buffer, waiting < count ? waiting : count);
    }
    virtual void DoClearReceiveBuffer() = 0;
    virtual bool DoWaitReadable(std::chrono::steady_clock::time_point deadline) = 0;
    virtual void DoClose() noexcept = 0;

private:
    void RequireOpen() const {
        if (closed_) throw CSerialException(kErrorClosedDevice);
    }

    // The device of a port is closed under both the library lock and the slot's mutex, and
    // used under one of the two (core/library_object.h): the flag needs no lock of its own.
    bool closed_ = false;
};

// Runs a step of opening device (applying the line settings, a server's handshake); when the
// step raises, the device is closed before the raise goes on, since destroying a device does not
// close it and a device half opened must not keep its line.
template <class Step>
void CloseOnFailure(Device& device, Step&& step) {
    try {
        step();
    } catch (...) {
        device.Close();
        throw;
    }
}

}  // namespace quorv
