// <windows.h> as every Windows source of the library takes it: without the rarely used parts of
// the API (WIN32_LEAN_AND_MEAN, which also leaves out the old winsock.h, so that <winsock2.h>
// goes with it in either order) and without the min and max macros, which would break std::min
// and std::max.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
