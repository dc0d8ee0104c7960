#include "port_names.h"

namespace quorvctl {

// Linux has no friendly names: the library's alias names the adapter.
std::map<std::string, std::string> FriendlyPortNames() {
    return {};
}

}  // namespace quorvctl
