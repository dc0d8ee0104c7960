// CSerialPort: a thin wrapper around one serial device of the operating system.
//
// The device calls themselves live behind SerialBackend. Each CSerialPort keeps the backend it
// was opened with, chosen by the device path: the platform's local devices (or, in tests, a
// simulated device installed in their place), or a serial server on the network
// ("socket://HOST:PORT", "rfc2217://HOST:PORT"; see transport_network.h). A host can so mix
// local and network ports.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace quorv {

// A failure of the operating system, with its error number (errno on POSIX, GetLastError()
// on Windows).
class CSerialException : public std::exception {
public:
    explicit CSerialException(std::uint32_t error) noexcept : m_dwError(error) {}
    ~CSerialException() override = default;
    // Writes the system's message for the error number, cut to capacity and terminated.
    // Returns false (and an empty text) when the system has no message for it.
    virtual bool GetErrorText(char* buffer, unsigned capacity, unsigned* helpContext = nullptr) const;

    std::uint32_t m_dwError;
};

// What Open was doing when the system refused: lets the library say why a port did not open.
enum class OpenStep {
    Device,        // opening the device itself
    Lock,          // taking exclusive use (another opener holds it)
    ReadSettings,  // reading the line settings (fails on what is no serial device)
    BaudRate,      // the device does not offer the baud rate
    Settings,      // writing the line settings back
};

// A failure of the operating system during Open, with the step that failed.
class CSerialOpenException : public CSerialException {
public:
    CSerialOpenException(std::uint32_t error, OpenStep step) noexcept
        : CSerialException(error), m_step(step) {}
    OpenStep m_step;
};

// A failure of Open that the serial layer can say more about than the system's error text: a
// serial server's refusal in the server's own words, a malformed server path. The description
// is kept in the exception itself (cut to fit), so copying it never fails.
class CSerialOpenDescribed : public CSerialOpenException {
public:
    CSerialOpenDescribed(std::uint32_t error, std::string_view description) noexcept
        : CSerialOpenException(error, OpenStep::Device) {
        const std::size_t n = description.size() < sizeof m_description - 1
                                  ? description.size()
                                  : sizeof m_description - 1;
        for (std::size_t i = 0; i < n; ++i) m_description[i] = description[i];
        m_description[n] = '\0';
    }
    const char* Description() const noexcept { return m_description; }

private:
    char m_description[160] = {};
};

using SerialHandle = std::intptr_t;
inline constexpr SerialHandle kInvalidSerialHandle = -1;

struct SerialSettings {
    int baudRate = 9600;
    int parity = 0;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int dataBits = 8;    // low 8 bits count
    int stopBits = 0;    // 0 one, 1 one and a half, 2 two
    int flowControl = 0; // 0 none, 1 CTS/RTS, 2 CTS/DTR, 3 DSR/RTS, 4 DSR/DTR, 5 XON/XOFF
    bool overlapped = false;
};

// The platform's device calls. Every operation but Close raises CSerialException.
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
class SerialBackend {
public:
    virtual ~SerialBackend() = default;
    // Opens exclusively and applies the settings; raises CSerialOpenException naming the step
    // that failed. When the device opened but the settings failed, handle receives the open
    // handle before the exception is raised.
    virtual void Open(const std::string& device, const SerialSettings& settings,
                      SerialHandle& handle) = 0;
    virtual void Close(SerialHandle handle) noexcept = 0;
    virtual std::size_t Write(SerialHandle handle, const void* bytes, std::size_t count) = 0;
    virtual std::size_t Read(SerialHandle handle, void* buffer, std::size_t count) = 0;
    virtual std::size_t BytesWaiting(SerialHandle handle) = 0;
    // Reads the bytes that are already waiting, at most count, without waiting for more.
    virtual std::size_t ReadWaiting(SerialHandle handle, void* buffer, std::size_t count) {
        const std::size_t waiting = BytesWaiting(handle);
        return waiting == 0 ? 0 : Read(handle, buffer, waiting < count ? waiting : count);
    }
    virtual void ClearReceiveBuffer(SerialHandle handle) = 0;
    // Blocks in the OS until received bytes are waiting or the deadline has passed; true when
    // bytes are waiting. Never spins. Raises when the device has gone, also when the deadline
    // has already passed (a cheap check that the device is still there).
    virtual bool WaitReadable(SerialHandle handle, std::chrono::steady_clock::time_point deadline) = 0;
    // The default device of a port number ("" when the port has none).
    virtual std::string DefaultDevice(int port) const = 0;
    virtual std::string ErrorText(std::uint32_t error) const = 0;
};

// The backend of local devices: the platform's; tests may install another one (nullptr restores
// the platform's).
SerialBackend& ActiveSerialBackend() noexcept;
void InstallSerialBackend(SerialBackend* backend) noexcept;
SerialBackend& PlatformSerialBackend() noexcept;

// Device bindings of port numbers (SetPortDevicePath): an empty path restores the default.
void BindPortDevice(int port, const std::string& path);
std::string PortDevice(int port);

class CSerialPort {
public:
    CSerialPort() noexcept = default;
    // Copies share the device; destroying a copy never closes it.
    CSerialPort(const CSerialPort&) noexcept = default;
    CSerialPort& operator=(const CSerialPort&) noexcept = default;
    virtual ~CSerialPort() = default;

    void Open(int port, int baudRate, int parity = 0, int dataBits = 8, int stopBits = 0,
              int flowControl = 0, bool overlapped = false);
    void Close() noexcept;
    bool IsOpen() const noexcept { return m_hComm != kInvalidSerialHandle; }

    std::size_t Write(const void* bytes, std::size_t count);
    std::size_t Read(void* buffer, std::size_t count);
    std::size_t BytesWaiting();
    std::size_t ReadWaiting(void* buffer, std::size_t count);
    void ClearReceiveBuffer();
    bool WaitReadable(std::chrono::steady_clock::time_point deadline);

private:
    void RequireDevice() const;

    SerialHandle m_hComm = kInvalidSerialHandle;
    SerialBackend* m_backend = nullptr;  // the backend that opened m_hComm
};

}  // namespace quorv
