// Windows services outside the serial layer.
//
// Loading: the library object is a function-local static that a namespace-scope initialiser in
// library_object.cpp creates. In QuorvLib.dll the C runtime's DLL entry point runs that
// initialiser when the DLL is attached to the host process (DLL_PROCESS_ATTACH), before
// LoadLibrary returns and so before any export can be called, and destroys the object when the
// DLL is detached. No DllMain of our own and no application framework is needed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "core/platform.h"

namespace quorv {

void ShowInternalFailure(const char* description) noexcept {
    (void)::MessageBoxA(nullptr, description != nullptr ? description : "", "QuorvLib", MB_OK);
}

}  // namespace quorv
