// GetLibraryVersion: the version of the release the library was built from.
#include "QuorvLib.h"
#include "core/guard.h"
#include "core/host_memory.h"

#ifndef QUORV_VERSION_TEXT
#error "QUORV_VERSION_TEXT (the project's version) is set by the build"
#endif

using namespace quorv;

extern "C" {

QUORV_API int QUORV_CALL GetLibraryVersion(char** version) {
    return QuietGuard([&] {
        if (version == nullptr) return 0;
        *version = AllocateHostText(QUORV_VERSION_TEXT);
        return *version != nullptr ? 1 : 0;
    });
}

}  // extern "C"
