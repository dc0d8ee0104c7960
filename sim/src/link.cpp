/*
 * Creates and removes a symbolic link while leaving other entries at the path alone. MakeLink
 * tries to create first and examines the path only when it is taken; after clearing a leftover it
 * tries again, three attempts in all.
 */
#include "link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quorv::sim::detail {

void MakeLink(const std::string& path, const std::string& device) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::symlink(device.c_str(), path.c_str()) == 0) return;
        if (errno != EEXIST) {
            throw std::runtime_error("--link " + path + ": " + std::strerror(errno));
        }
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0) continue;  // gone meanwhile: try again
        if (!S_ISLNK(entry.st_mode)) {
            throw std::runtime_error("--link " + path +
                                     ": the path exists and is no symbolic link; "
                                     "quorv-sim only replaces a link left behind by a simulator");
        }
        char target[4096];
        // readlink writes no terminating zero, so the string is built from the returned length.
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        const std::string old =
            length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
        struct stat node {};
        // Unlike lstat above, stat follows the link: success means the target exists, and failure
        // is treated as a dangling link.
        if (::stat(path.c_str(), &node) == 0) {
            throw std::runtime_error(
                "--link " + path + ": already links to " + old +
                ", which exists (another quorv-sim serving it?); stop that one or "
                "choose another path");
        }
        (void)::unlink(path.c_str());  // a leftover
    }
    throw std::runtime_error("--link " + path + ": the path keeps changing; choose another path");
}

// readlink fails on anything but a symbolic link, so a plain file stays, as does a link that has
// since been given another target.
void RemoveLink(const std::string& path, const std::string& device) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == device) {
        (void)::unlink(path.c_str());
    }
}

}  // namespace quorv::sim::detail
