# The part of the MinGW-w64 cross builds that both architectures share; the toolchain files
# toolchain-mingw-i686.cmake and toolchain-mingw-x86_64.cmake set CMAKE_SYSTEM_PROCESSOR and
# QUORV_MINGW_TRIPLE and include this file.
#
# The -posix compilers (winpthreads thread model) are used because the library needs std::mutex,
# std::condition_variable and std::thread; the default win32-model compilers have none of them.
# libgcc, libstdc++ and winpthread are linked statically, so QuorvLib.dll and the programs built
# here need no DLL beside the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QUORV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORV_MINGW_TRIPLE}-windres)
find_program(QUORV_DLLTOOL ${QUORV_MINGW_TRIPLE}-dlltool)
set(CMAKE_DLLTOOL ${QUORV_DLLTOOL})

set(CMAKE_FIND_ROOT_PATH /usr/${QUORV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
