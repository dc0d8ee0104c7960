// --trace: the library's traffic of the line printed on stderr, one line per frame written and
// per reply collected, with a time stamp and the port.
#pragma once

#include <string>
#include <string_view>

namespace quorvctl {

// Installs the library's trace callback that prints every event (PrintTraceEvent).
void InstallTracePrinter();
void PrintTraceEvent(int port, int direction, std::string_view bytes);  // one line of --trace
// The bytes as escaped text: printable ASCII as it is, CR as \r, every other byte as \xNN.
std::string EscapedBytes(std::string_view bytes);

}  // namespace quorvctl
