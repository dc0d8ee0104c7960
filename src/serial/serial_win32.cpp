// The Win32 tty device: CreateFileA on "\\.\COMn" (or a bound path), the device control block,
// PurgeComm, ClearCommError, ReadFile and WriteFile.
//
// Waiting for a reply without spinning
// ------------------------------------
// A polling pass of the transaction first waits (WaitReadable) until at least one received byte
// is waiting or the reply deadline has passed, then takes everything that is waiting
// (ReadWaiting). The wait blocks inside ReadFile, with the communication time-outs
//
//     ReadIntervalTimeout = MAXDWORD, ReadTotalTimeoutMultiplier = MAXDWORD,
//     ReadTotalTimeoutConstant = the milliseconds left until the deadline,
//
// which make a ReadFile of one byte return at once when a byte is waiting, block until the next
// byte arrives otherwise, and give up empty-handed when the constant has passed. The byte that
// such a wait has taken is kept in a one-byte look-ahead of the device, which BytesWaiting,
// Read and ReadWaiting hand out before the bytes still queued in the driver; ClearReceiveBuffer
// drops it together with the driver's queue. So the first byte of a reply ends the wait, and
// the rest of a reply that has already arrived is taken in the same pass.
//
// The other way, SetCommMask(EV_RXCHAR) and an overlapped WaitCommEvent with a time-out, was
// tried and not taken: under Wine (8.0) an overlapped WaitCommEvent on a COM port backed by a
// pseudo-terminal ends after about 2.5 ms with ERROR_OPERATION_ABORTED and no event although no
// byte has arrived, so the wait would degenerate into a poll loop; it would also force
// overlapped I/O on every other call of the port. The time-out form is documented behaviour of
// Windows' serial drivers and works the same under Wine, where the waiting read is held by
// wineserver: a transaction that waits out a 50 ms time-out on a silent drive measured 0.4 ms
// of CPU time or less in the host process and at most 0.5 ms in wineserver (tests/wine/run.sh
// --bench).
//
// The time-outs are the only communication time-outs the library sets: reads of the count that
// ClearCommError reports never wait whatever they are, and the write time-outs stay as the device
// had them. On a handle opened with FILE_FLAG_OVERLAPPED (on request only) a wait additionally
// limits its wait for the read's completion to the time left and then cancels the read, since
// Wine does not apply the time-outs to overlapped reads.
//
// On a handle opened without FILE_FLAG_OVERLAPPED, Windows serialises the I/O calls on that
// handle: a frame sent from another thread outside a transaction (SendQuorvCommand) waits until
// a blocked wait on the same port has ended, at most the port's execute time-out.
#include "core/windows_api.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "serial/serial_port.h"

namespace quorv {

namespace {

[[noreturn]] void RaiseLastError() {
    throw CSerialException(::GetLastError());
}

[[noreturn]] void RaiseOpen(OpenStep step) {
    throw CSerialOpenException(::GetLastError(), step);
}

// The open device and the state of the waiting mechanism.
struct Line {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool overlapped = false;
    HANDLE readEvent = nullptr;   // overlapped mode: completion of reads (under the library lock)
    HANDLE writeEvent = nullptr;  // overlapped mode: completion of writes (under the slot's mutex)
    COMMTIMEOUTS timeouts{};      // as last set on the device
    bool haveAhead = false;       // a byte taken by WaitReadable and not yet handed out
    char ahead = 0;
};

DWORD ClampToDword(std::size_t count) {
    return static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
}

// One ReadFile or WriteFile. On an overlapped handle it waits for the completion, a read at most
// waitMs milliseconds: Wine does not apply the communication time-outs to overlapped reads, so
// the wait on the event is what ends a read that gets no byte; the read is then cancelled, and a
// byte that arrived meanwhile still counts.
DWORD Transfer(Line& d, bool write, void* buffer, DWORD count, DWORD waitMs = INFINITE) {
    DWORD done = 0;
    if (!d.overlapped) {
        const BOOL ok = write ? ::WriteFile(d.handle, buffer, count, &done, nullptr)
                              : ::ReadFile(d.handle, buffer, count, &done, nullptr);
        if (!ok) RaiseLastError();
        return done;
    }
    OVERLAPPED ov{};
    ov.hEvent = write ? d.writeEvent : d.readEvent;
    const BOOL ok = write ? ::WriteFile(d.handle, buffer, count, nullptr, &ov)
                          : ::ReadFile(d.handle, buffer, count, nullptr, &ov);
    if (!ok && ::GetLastError() != ERROR_IO_PENDING) RaiseLastError();
    bool cancelled = false;
    if (!ok && !write && ::WaitForSingleObject(ov.hEvent, waitMs) == WAIT_TIMEOUT) {
        // Cancels the I/O that this thread started on the handle: only this read.
        cancelled = ::CancelIo(d.handle) != FALSE;
    }
    if (!::GetOverlappedResult(d.handle, &ov, &done, TRUE)) {
        if (cancelled && ::GetLastError() == ERROR_OPERATION_ABORTED) return 0;
        RaiseLastError();
    }
    return done;
}

// Received bytes queued in the driver; also clears a pending line-error indication.
std::size_t QueuedBytes(Line& d) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(d.handle, &errors, &status)) RaiseLastError();
    return status.cbInQue;
}

void SetReadTimeouts(Line& d, DWORD multiplier, DWORD constant) {
    if (d.timeouts.ReadIntervalTimeout == MAXDWORD &&
        d.timeouts.ReadTotalTimeoutMultiplier == multiplier &&
        d.timeouts.ReadTotalTimeoutConstant == constant) {
        return;
    }
    COMMTIMEOUTS next = d.timeouts;
    next.ReadIntervalTimeout = MAXDWORD;
    next.ReadTotalTimeoutMultiplier = multiplier;
    next.ReadTotalTimeoutConstant = constant;
    if (!::SetCommTimeouts(d.handle, &next)) RaiseLastError();
    d.timeouts = next;
}

// The total write time-out of the device, in milliseconds (0: none); set only when it changes.
void SetWriteTimeout(Line& d, DWORD constant) {
    if (d.timeouts.WriteTotalTimeoutMultiplier == 0 &&
        d.timeouts.WriteTotalTimeoutConstant == constant) {
        return;
    }
    COMMTIMEOUTS next = d.timeouts;
    next.WriteTotalTimeoutMultiplier = 0;
    next.WriteTotalTimeoutConstant = constant;
    if (!::SetCommTimeouts(d.handle, &next)) RaiseLastError();
    d.timeouts = next;
}

// The milliseconds until the deadline, rounded up to tens so that the write time-out of one
// transaction after the other is mostly the one already set; at least 1.
DWORD WriteTimeoutUntil(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return 1;
    const auto rounded = (left + 9) / 10 * 10;
    return static_cast<DWORD>(std::min<long long>(rounded, MAXDWORD - 1));
}

std::size_t TakeAhead(Line& d, char* out, std::size_t count) {
    if (!d.haveAhead || count == 0) return 0;
    out[0] = d.ahead;
    d.haveAhead = false;
    return 1;
}

void ApplySettings(DCB& dcb, const SerialSettings& s) {
    dcb.BaudRate = static_cast<DWORD>(s.baudRate);
    switch (s.parity) {
        case 0:
            dcb.Parity = NOPARITY;
            break;
        case 1:
            dcb.Parity = ODDPARITY;
            break;
        case 2:
            dcb.Parity = EVENPARITY;
            break;
        case 3:
            dcb.Parity = MARKPARITY;
            break;
        case 4:
            dcb.Parity = SPACEPARITY;
            break;
        default:
            break;  // outside the table: parity unchanged
    }
    dcb.ByteSize = static_cast<BYTE>(s.dataBits & 0xFF);
    switch (s.stopBits) {
        case 0:
            dcb.StopBits = ONESTOPBIT;
            break;
        case 1:
            dcb.StopBits = ONE5STOPBITS;
            break;
        case 2:
            dcb.StopBits = TWOSTOPBITS;
            break;
        default:
            break;  // outside the table: unchanged
    }
    dcb.fDsrSensitivity = FALSE;
    // Output flow by CTS, by DSR, the DTR and RTS line controls, XON/XOFF; a line that the mode
    // does not name keeps the control that the device already had.
    struct FlowMode {
        bool ctsFlow, dsrFlow, dtrHandshake, rtsHandshake, xonXoff;
    };
    static constexpr FlowMode kFlowModes[] = {
        //  CTS    DSR    DTR hs RTS hs XON/XOFF
        {false, false, false, false, false},  // 0 none
        {true, false, false, true, false},    // 1 CTS/RTS
        {true, false, true, false, false},    // 2 CTS/DTR
        {false, true, false, true, false},    // 3 DSR/RTS
        {false, true, true, false, false},    // 4 DSR/DTR
        {false, false, false, false, true},   // 5 XON/XOFF
    };
    if (s.flowControl < 0 || s.flowControl >= static_cast<int>(std::size(kFlowModes))) {
        return;  // outside the table: nothing more changes
    }
    const FlowMode& mode = kFlowModes[s.flowControl];
    dcb.fOutxCtsFlow = mode.ctsFlow;
    dcb.fOutxDsrFlow = mode.dsrFlow;
    if (mode.dtrHandshake) dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    if (mode.rtsHandshake) dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fOutX = mode.xonXoff;
    dcb.fInX = mode.xonXoff;
    if (mode.xonXoff) {
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.XonLim = 100;
        dcb.XoffLim = 100;
    }
}

// One open COM port (or another device that CreateFileA opens and the comm calls accept).
class Win32Tty final : public Device {
public:
    // Opens the device exclusively and applies the settings; a step that fails raises, after
    // closing what was opened: CSerialOpenException naming the step for the device and its line
    // settings, CSerialException for the events of overlapped mode and the time-outs.
    void Open(const std::string& path, const SerialSettings& settings) {
        const HANDLE h =
            ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          settings.overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) RaiseOpen(OpenStep::Device);
        line_.handle = h;
        line_.overlapped = settings.overlapped;
        CloseOnFailure(*this, [&] { Configure(settings); });
    }

protected:
    std::size_t DoWrite(const void* bytes, std::size_t count) override {
        SetWriteTimeout(line_, 0);
        // WriteFile takes a non-const buffer only because of its overlapped form.
        return Transfer(line_, true, const_cast<void*>(bytes), ClampToDword(count));
    }

    // With the device's total write time-out set to the time left: a write that the line does
    // not take in time (flow control) ends short, and that is the time-out.
    std::size_t DoWriteUntil(const void* bytes, std::size_t count,
                             std::chrono::steady_clock::time_point deadline) override {
        SetWriteTimeout(line_, WriteTimeoutUntil(deadline));
        const DWORD wanted = ClampToDword(count);
        const DWORD done = Transfer(line_, true, const_cast<void*>(bytes), wanted);
        if (done < wanted) throw CSerialException(kErrorTimedOut);
        return done;
    }

    // One read of at most count bytes: the look-ahead byte first, then what the driver holds.
    // Without a look-ahead byte the read follows the device's time-outs and may wait.
    std::size_t DoRead(void* buffer, std::size_t count) override {
        auto* out = static_cast<char*>(buffer);
        const std::size_t taken = TakeAhead(line_, out, count);
        if (taken == 0) {
            return Transfer(line_, false, out, ClampToDword(count),
                            line_.timeouts.ReadTotalTimeoutConstant);
        }
        return taken + ReadQueued(line_, out + taken, count - taken);
    }

    std::size_t DoBytesWaiting() override {
        return (line_.haveAhead ? 1 : 0) + QueuedBytes(line_);
    }

    std::size_t DoReadWaiting(void* buffer, std::size_t count) override {
        auto* out = static_cast<char*>(buffer);
        const std::size_t taken = TakeAhead(line_, out, count);
        return taken + ReadQueued(line_, out + taken, count - taken);
    }

    void DoClearReceiveBuffer() override {
        line_.haveAhead = false;
        if (!::PurgeComm(line_.handle, PURGE_RXCLEAR)) RaiseLastError();
    }

    // A removed USB adapter shows itself in several ways, depending on its driver: ReadFile,
    // WriteFile, ClearCommError, PurgeComm or SetCommTimeouts fail with ERROR_ACCESS_DENIED,
    // ERROR_BAD_COMMAND, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_REMOVED, ERROR_GEN_FAILURE,
    // ERROR_INVALID_HANDLE or ERROR_NO_SUCH_DEVICE, which every call raises as it comes; or reads
    // keep ending at once, aborted or empty. Neither of the latter may turn the wait into a loop:
    // - an aborted read is retried only after ClearCommError has cleared a line error that
    //   explains it (a device set to abort on errors stops reads until then), at most
    //   kMaxAbortedReads times in one wait;
    // - a read that gets no byte long before its time-out is followed by ClearCommError (which
    //   fails on a removed device); kMaxEarlyEmptyReads of those in a row with nothing queued
    //   are taken for a removed device and raised as ERROR_DEVICE_NOT_CONNECTED.
    bool DoWaitReadable(std::chrono::steady_clock::time_point deadline) override {
        using namespace std::chrono;
        Line& d = line_;
        if (d.haveAhead) return true;
        int aborted = 0;
        int earlyEmpty = 0;
        for (;;) {
            const auto now = steady_clock::now();
            const auto left = deadline - now;
            if (left <= steady_clock::duration::zero()) return QueuedBytes(d) > 0;
            // Round up, so that a read that ends on time finds the deadline passed.
            auto ms = duration_cast<milliseconds>(left);
            if (ms < left) ++ms;
            const auto constant = static_cast<DWORD>(std::min<milliseconds::rep>(
                ms.count(), static_cast<milliseconds::rep>(MAXDWORD - 1)));
            SetReadTimeouts(d, MAXDWORD, constant);
            DWORD got = 0;
            try {
                got = Transfer(d, false, &d.ahead, 1, constant);
            } catch (const CSerialException& failure) {
                if (failure.m_dwError != ERROR_OPERATION_ABORTED) throw;
                if (!ClearedLineError(d) || ++aborted > kMaxAbortedReads) throw;
                continue;
            }
            if (got == 1) {
                d.haveAhead = true;
                return true;
            }
            const auto waited = duration_cast<milliseconds>(steady_clock::now() - now);
            if (waited.count() + kEarlyMarginMs >= static_cast<milliseconds::rep>(constant)) {
                earlyEmpty = 0;
                continue;
            }
            if (QueuedBytes(d) > 0) return true;
            if (++earlyEmpty >= kMaxEarlyEmptyReads) {
                throw CSerialException(ERROR_DEVICE_NOT_CONNECTED);
            }
        }
    }

    void DoClose() noexcept override {
        if (line_.handle != INVALID_HANDLE_VALUE) (void)::CloseHandle(line_.handle);
        if (line_.readEvent != nullptr) (void)::CloseHandle(line_.readEvent);
        if (line_.writeEvent != nullptr) (void)::CloseHandle(line_.writeEvent);
    }

private:
    static constexpr int kMaxAbortedReads = 16;
    static constexpr int kMaxEarlyEmptyReads = 3;
    // A timed read that ends this much before its time-out, or more, ended early (the timers of
    // Windows run in steps of up to about 16 ms).
    static constexpr std::chrono::milliseconds::rep kEarlyMarginMs = 20;

    // The events of overlapped mode, the settings of Open, and read time-outs under which
    // reads return at once with what is waiting until a wait asks for more.
    void Configure(const SerialSettings& settings) {
        if (line_.overlapped) {
            line_.readEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
            line_.writeEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
            if (line_.readEvent == nullptr || line_.writeEvent == nullptr) RaiseLastError();
        }

        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(line_.handle, &dcb)) RaiseOpen(OpenStep::ReadSettings);
        ApplySettings(dcb, settings);
        // Windows does not say which setting it refused; with 8N1 and no flow control it is
        // the baud rate in practice (ERROR_INVALID_PARAMETER).
        if (!::SetCommState(line_.handle, &dcb)) RaiseOpen(OpenStep::Settings);

        if (!::GetCommTimeouts(line_.handle, &line_.timeouts)) RaiseLastError();
        SetReadTimeouts(line_, 0, 0);
    }

    // ClearCommError after an aborted read: true when it found (and cleared) a line error.
    static bool ClearedLineError(Line& d) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(d.handle, &errors, &status)) RaiseLastError();
        return errors != 0;
    }

    // Reads what the driver holds, at most count bytes; never waits.
    static std::size_t ReadQueued(Line& d, char* out, std::size_t count) {
        if (count == 0) return 0;
        const std::size_t queued = QueuedBytes(d);
        const std::size_t wanted = std::min(queued, count);
        return wanted == 0 ? 0 : Transfer(d, false, out, ClampToDword(wanted));
    }

    Line line_;
};

class Win32LocalDevices final : public LocalDevices {
public:
    std::unique_ptr<Device> Open(const std::string& path, const SerialSettings& settings) override {
        std::unique_ptr<Win32Tty> tty(new (std::nothrow) Win32Tty);
        if (tty == nullptr) throw CSerialException(ERROR_NOT_ENOUGH_MEMORY);
        tty->Open(path, settings);
        return tty;
    }

    std::string DefaultDevice(int port) const override {
        if (port <= 0) return {};
        return "\\\\.\\COM" + std::to_string(port);
    }
};

}  // namespace

LocalDevices& PlatformLocalDevices() noexcept {
    static Win32LocalDevices devices;
    return devices;
}

}  // namespace quorv
