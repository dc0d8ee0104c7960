// The few platform services outside the serial layer.
#pragma once

namespace quorv {

// Shows the description of an internal failure to the user (a message box with OK only on
// Windows; libraries on other platforms have no user interface to show it in).
void ShowInternalFailure(const char* description) noexcept;

}  // namespace quorv
