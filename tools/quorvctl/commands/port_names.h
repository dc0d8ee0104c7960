// The names by which the system's own tools show the serial ports, beside what the library
// lists: on Windows the friendly name of Device Manager ("USB Serial Port (COM7)"); none on
// Linux, where the library's alias (/dev/serial/by-id/...) is that name. port_names_win32.cpp,
// port_names_posix.cpp.
#pragma once

#include <map>
#include <string>

namespace quorvctl {

// Port name ("COM7") -> friendly name; empty where the system keeps none.
std::map<std::string, std::string> FriendlyPortNames();

}  // namespace quorvctl
