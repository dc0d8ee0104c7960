#include "core/platform.h"

namespace quorv {

void ShowInternalFailure(const char*) noexcept {
    // A shared library has no user interface here; the failure is recorded as 115.
}

}  // namespace quorv
