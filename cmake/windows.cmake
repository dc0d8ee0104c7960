# The Windows artefacts of the "package" preset: QuorvLib.dll cross-built with MinGW-w64 for
# 32-bit and 64-bit Windows (build-package/windows-<arch>), with quorvctl.exe and quorv-sim.exe, for the NuGet
# package's runtimes/win-*, the zip dist/QuorvLib-<version>-windows.zip (cmake/windows_zip.cmake says what it
# holds) and the installers dist/QuorvLib-<version>-windows-x86.msi and -x64.msi (cmake/windows_msi.cmake).
# Included from the top-level CMakeLists before the .NET binding, which packs the DLLs.

set(_quorv_win_dlls "")
set(_quorv_win_commands "")
foreach(arch IN ITEMS i686 x86_64)
  set(dir ${PROJECT_BINARY_DIR}/windows-${arch})
  list(APPEND _quorv_win_commands
    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${dir}
            -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-${arch}.cmake
            -DCMAKE_BUILD_TYPE=Release -DQUORV_BUILD_TESTS=OFF -DQUORV_BUILD_TOOLS=ON
            -DQUORV_BUILD_BENCH=OFF -DQUORV_WERROR=${QUORV_WERROR}
    COMMAND ${CMAKE_COMMAND} --build ${dir} --target quorv quorvctl quorv-sim)
  list(APPEND _quorv_win_dlls ${dir}/src/QuorvLib.dll)
endforeach()
list(GET _quorv_win_dlls 0 QUORV_DOTNET_WIN_X86)
list(GET _quorv_win_dlls 1 QUORV_DOTNET_WIN_X64)

find_program(QUORV_LLD_LINK lld-link DOC "lld-link (Debian: lld), which makes the MSVC import libraries")
if(NOT QUORV_LLD_LINK)
  message(FATAL_ERROR "The Windows zip needs lld-link for QuorvLib.lib (Debian: lld)")
endif()
find_program(QUORV_WIXL wixl DOC "wixl (Debian: wixl), which writes the Windows installers")
find_program(QUORV_MSIBUILD msibuild DOC "msibuild (Debian: msitools), which adds the installers' PATH entry")
if(NOT QUORV_WIXL OR NOT QUORV_MSIBUILD)
  message(FATAL_ERROR "The Windows installers need wixl and msibuild (Debian: wixl, msitools)")
endif()
set(QUORV_WINDOWS_ZIP ${QUORV_DIST_DIR}/QuorvLib-${PROJECT_VERSION}-windows.zip)
add_custom_target(quorv_windows ALL
  ${_quorv_win_commands}
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DX86=${PROJECT_BINARY_DIR}/windows-i686 -DX64=${PROJECT_BINARY_DIR}/windows-x86_64
          -DHEADER=${QUORV_PLAIN_HEADER} -DLLD_LINK=${QUORV_LLD_LINK}
          -DSTAGE=${PROJECT_BINARY_DIR}/windows-zip -DZIP=${QUORV_WINDOWS_ZIP}
          -P ${PROJECT_SOURCE_DIR}/cmake/windows_zip.cmake
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DSTAGE=${PROJECT_BINARY_DIR}/windows-zip -DWIXL=${QUORV_WIXL} -DMSIBUILD=${QUORV_MSIBUILD}
          -DOUT=${QUORV_DIST_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/windows_msi.cmake
  COMMENT "Cross-building QuorvLib.dll for 32-bit and 64-bit Windows, packing ${QUORV_WINDOWS_ZIP} and the installers"
  VERBATIM)
add_dependencies(quorv_windows quorv_signatures)
