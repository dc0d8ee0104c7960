// Windows services that the floors share.
//
// Loading: the library object is a function-local static that a namespace-scope initialiser in
// library_object.cpp creates. In QuorvLib.dll the C runtime's DLL entry point runs that
// initialiser when the DLL is attached to the host process (DLL_PROCESS_ATTACH), before
// LoadLibrary returns and so before any export can be called, and destroys the object when the
// DLL is detached. No DllMain of our own and no application framework is needed.
#include "core/windows_api.h"

#include "core/platform.h"

namespace quorv {

void ShowInternalFailure(const char* description) noexcept {
    (void)::MessageBoxA(nullptr, description != nullptr ? description : "", "QuorvLib", MB_OK);
}

std::string SystemErrorText(std::uint32_t error) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text),
        0, nullptr);
    std::string result;
    if (length != 0 && text != nullptr) {
        try {
            result.assign(text, length);
        } catch (...) {
            ::LocalFree(text);
            throw;
        }
    }
    if (text != nullptr) ::LocalFree(text);
    return result;
}

}  // namespace quorv
