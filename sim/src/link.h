// The symbolic link to a simulator's pty (Options::link, quorv-sim --link).
#pragma once

#include <string>

namespace quorv::sim::detail {

// Makes the link path -> device. A link that already exists and leads to a device that exists
// belongs to a running simulator (or names some other live device): refused. A link that leads
// nowhere was left by a simulator that was killed, or by this one while its line was unplugged:
// replaced. Nothing else at the path is ever touched. Throws std::runtime_error with the reason.
void MakeLink(const std::string& path, const std::string& device);

// Removes the link only while it still leads to device.
void RemoveLink(const std::string& path, const std::string& device);

}  // namespace quorv::sim::detail
