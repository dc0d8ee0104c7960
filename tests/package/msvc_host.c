/* A host built as MSVC builds one (clang for the *-windows-msvc target, lld-link, no C runtime)
 * against QuorvLib.lib alone; the exit code says which step went wrong, 0 when none did. */
#include <QuorvLib.h>

static int same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

int __stdcall start(void) {
    char* version = 0;
    char address = 0;
    if (GetLibraryVersion(&version) != 1 || version == 0) return 2;
    if (!same(version, QUORV_EXPECTED_VERSION)) return 3;
    FreeBuffer(version);
    /* A port that is not open; GetOneNodeIDMapping has only its decorated name on 32-bit
     * Windows, so this call binds through _GetOneNodeIDMapping@12 (0 and no address: no mapping). */
    if (IsOpen(250) != 0) return 4;
    if (GetOneNodeIDMapping(250, 1, &address) != 0 || address != 0) return 5;
    return 0;
}
