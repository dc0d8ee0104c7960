// The command line of this process on Linux, as the kernel keeps it.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "record.h"

namespace quorvctl {

std::vector<std::string> OwnCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> argv;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = std::min(all.find('\0', at), all.size());
        argv.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return argv;
}

}  // namespace quorvctl
