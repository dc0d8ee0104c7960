#include "core/platform.h"

#include <system_error>

namespace quorv {

void ShowInternalFailure(const char*) noexcept {
    // A shared library has no user interface here; the failure is recorded as 115.
}

std::string SystemErrorText(std::uint32_t error) {
    return std::system_category().message(static_cast<int>(error));
}

}  // namespace quorv
