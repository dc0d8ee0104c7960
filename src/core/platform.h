// The few platform services that the floors share: the system's error texts and the display of
// an internal failure. (The devices themselves are in serial/, net/ and ports/.)
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quorv {

// Shows the description of an internal failure to the user (a message box with OK only on
// Windows; libraries on other platforms have no user interface to show it in).
void ShowInternalFailure(const char* description) noexcept;

// The system's text of an error number, as the system words it (the system category's message
// on POSIX; FormatMessageA on Windows, whose one message table serves the serial and the socket
// errors). Empty when the system has no text for the number.
std::string SystemErrorText(std::uint32_t error);

#if !defined(_WIN32)
// Waits in ppoll() on one descriptor until one of events (or a hang-up or error) is reported or
// the deadline has passed: the revents, 0 at the deadline (a deadline already past looks once).
// An interrupted wait goes on; a failed one raises CSerialException with errno.
short PollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline);
#endif

}  // namespace quorv
