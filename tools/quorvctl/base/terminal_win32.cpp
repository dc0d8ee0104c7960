// The terminal and the interrupts on Windows: the console's virtual terminal mode for colours
// and in-place drawing (plain lines when stdout is redirected or the console has no such mode),
// and the console's control events for as long as an InterruptScope lives. Ctrl-C and
// Ctrl-Break interrupt; closing the console window (and a logoff or shutdown) interrupts as
// well and holds the closing back until the scope has ended, that is until the command has
// stopped the drive: the system ends the process as soon as the handler returns.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "terminal.h"

namespace quorvctl {
namespace {

volatile LONG gInterrupted = 0;
// Which event interrupted: CTRL_C_EVENT and the others (-1: none, or a failed write to stdout).
volatile LONG gEvent = -1;
// Set by the control events and a failed write, so that a pause ends at once (manual reset).
HANDLE gInterruptEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
// Set when no InterruptScope is open: what a closing console waits for (manual reset).
HANDLE gScopeEnded = CreateEventA(nullptr, TRUE, TRUE, nullptr);
// A write to stdout that failed otherwise than with EPIPE (0: none).
int gOutputError = 0;
// The system ends a process this long after the close event arrived; the handler gives the
// command a little less to stop the drive.
constexpr DWORD kCloseGraceMs = 4500;

BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    InterlockedCompareExchange(&gEvent, static_cast<LONG>(event), -1);
    InterlockedExchange(&gInterrupted, 1);
    if (gInterruptEvent != nullptr) SetEvent(gInterruptEvent);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // The process ends when this returns: first the command stops the drive and closes the
    // line (its scope ends), within the time the system allows.
    if (gScopeEnded != nullptr) WaitForSingleObject(gScopeEnded, kCloseGraceMs);
    return TRUE;
}

// Whether the console reads escape sequences rather than showing them. Some consoles take
// the virtual terminal mode and still print each escape as a character (Wine's does): an SGR
// reset written to a screen buffer of its own that is never shown moves the cursor there.
bool ConsoleReadsEscapes() {
    const HANDLE probe = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                   CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    bool reads = false;
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO before{};
    CONSOLE_SCREEN_BUFFER_INFO after{};
    DWORD written = 0;
    if (GetConsoleMode(probe, &mode) != 0 &&
        SetConsoleMode(probe, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 &&
        GetConsoleScreenBufferInfo(probe, &before) != 0 &&
        WriteConsoleA(probe, "\033[0m", 4, &written, nullptr) != 0 &&
        GetConsoleScreenBufferInfo(probe, &after) != 0) {
        reads = after.dwCursorPosition.X == before.dwCursorPosition.X &&
                after.dwCursorPosition.Y == before.dwCursorPosition.Y;
    }
    CloseHandle(probe);
    return reads;
}

}  // namespace

Terminal::Terminal() {
    interactive_ = _isatty(_fileno(stdout)) != 0;
    // Colours and in-place drawing need a console that reads escape sequences (Windows 10 on);
    // a console without them, or one that shows them as text, gets plain lines.
    DWORD mode = 0;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool escapes = interactive_ && GetConsoleMode(out, &mode) != 0 && ConsoleReadsEscapes() &&
                         SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    interactive_ = interactive_ && escapes;
    // Nothing in quorvctl sets the environment, so reading it races with no writer.
    const char* term = std::getenv("TERM");          // NOLINT(concurrency-mt-unsafe)
    const char* noColour = std::getenv("NO_COLOR");  // NOLINT(concurrency-mt-unsafe)
    colours_ = interactive_ && (term == nullptr || std::strcmp(term, "dumb") != 0) &&
               (noColour == nullptr || noColour[0] == '\0');
}

int Terminal::Width() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (interactive_ && GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 20) return width;
    }
    return 80;
}

InterruptScope::InterruptScope() {
    InterlockedExchange(&gInterrupted, 0);
    InterlockedExchange(&gEvent, -1);
    gOutputError = 0;
    if (gInterruptEvent != nullptr) ResetEvent(gInterruptEvent);
    if (gScopeEnded != nullptr) ResetEvent(gScopeEnded);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptScope::~InterruptScope() {
    // A closing console whose handler waits keeps it: the process ends when that returns.
    if (gScopeEnded != nullptr) SetEvent(gScopeEnded);
    if (gEvent == CTRL_C_EVENT || gEvent == CTRL_BREAK_EVENT || gEvent == -1) {
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    }
}

void detail::SleepUnlessInterrupted(std::chrono::milliseconds duration) {
    if (gInterruptEvent != nullptr) {
        WaitForSingleObject(gInterruptEvent,
                            static_cast<DWORD>(duration.count()));  // Ctrl-C ends it
    } else {
        Sleep(static_cast<DWORD>(duration.count()));
    }
}

bool InterruptScope::Interrupted() {
    return gInterrupted != 0;
}

int InterruptScope::ExitStatus() {
    return gOutputError != 0 ? 1 : 130;
}

std::string InterruptScope::Cause() {
    if (gOutputError != 0)
        return std::string("a failed write to stdout (") +
               std::generic_category().message(gOutputError) + ")";
    switch (gEvent) {
        case CTRL_BREAK_EVENT:
            return "Ctrl-Break";
        case CTRL_CLOSE_EVENT:
            return "the console's closing";
        case CTRL_LOGOFF_EVENT:
            return "the logoff";
        case CTRL_SHUTDOWN_EVENT:
            return "the shutdown";
        default:
            break;
    }
    return "Ctrl-C";
}

void InterruptScope::OutputFailed(int error) {
    if (gInterrupted != 0) return;
    if (error != EPIPE) gOutputError = error;
    InterlockedExchange(&gInterrupted, 1);
    if (gInterruptEvent != nullptr) SetEvent(gInterruptEvent);
}

// A pipe whose reader has gone shows only in the next write on Windows.
bool InterruptScope::OutputGone() {
    return false;
}

}  // namespace quorvctl
