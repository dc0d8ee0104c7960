# Lays out and zips the Windows package of QuorvLib:
#
#   QuorvLib-VERSION-windows/
#     include/QuorvLib.h          every declaration written out (no tables needed)
#     x86/QuorvLib.dll            32-bit, stdcall, plain and decorated export names
#     x86/libQuorvLib.dll.a       import library for MinGW (binds _Name@N calls to the exports)
#     x86/QuorvLib.lib            import library for MSVC, made from x86/QuorvLib.def
#     x86/QuorvLib.def            the decorated names (_RelMove@24), which MSVC's stdcall calls use
#     x86/quorvctl.exe            the command-line tool (COM ports, socket:// and rfc2217://,
#                                 --sim on a loopback TCP port, the page)
#     x86/quorv-sim.exe           the simulator, serving a line on a TCP port (socket://)
#     x64/...                     the same for 64-bit Windows (plain names)
#     LICENSE NOTICE CHANGELOG.md README.txt
#
#   cmake -DROOT=<source> -DVERSION=1.0.0 -DX86=<i686 build> -DX64=<x86_64 build> -DHEADER=<QuorvLib.h>
#         -DLLD_LINK=lld-link -DSTAGE=<dir> -DZIP=<file.zip> -P windows_zip.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/zip_archive.cmake)

set(top QuorvLib-${VERSION}-windows)
set(out ${STAGE}/${top})
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${out}/include ${out}/x86 ${out}/x64)
file(COPY ${HEADER} DESTINATION ${out}/include)
file(COPY ${ROOT}/LICENSE ${ROOT}/NOTICE ${ROOT}/CHANGELOG.md DESTINATION ${out})
# The short README of the Windows packages, with Windows line ends.
configure_file(${ROOT}/cmake/windows/README.txt.in ${out}/README.txt @ONLY NEWLINE_STYLE CRLF)

# The export names: the 32-bit DLL's list holds every plain name and every decorated one
# (_Name@N); the 64-bit DLL exports the plain names, the decorated-only functions included.
file(STRINGS ${ROOT}/exports/exports-windows-x86.txt names REGEX "^_[A-Za-z0-9_]+@[0-9]+$")
set(def86 "LIBRARY QuorvLib.dll\nEXPORTS\n")
set(def64 "LIBRARY QuorvLib.dll\nEXPORTS\n")
foreach(name IN LISTS names)
  # In an MSVC module-definition file for x86 a name with a leading underscore and @N is the
  # stdcall symbol itself: the import library binds __imp__Name@N to the export _Name@N.
  string(APPEND def86 "    ${name}\n")
  string(REGEX REPLACE "^_([A-Za-z0-9_]+)@[0-9]+$" "\\1" plain "${name}")
  string(APPEND def64 "    ${plain}\n")
endforeach()
file(WRITE ${out}/x86/QuorvLib.def "${def86}")
file(WRITE ${out}/x64/QuorvLib.def "${def64}")

foreach(pair IN ITEMS "x86;${X86};x86" "x64;${X64};x64")
  list(GET pair 0 sub)
  list(GET pair 1 tree)
  list(GET pair 2 machine)
  foreach(file IN ITEMS src/QuorvLib.dll src/libQuorvLib.dll.a tools/quorvctl.exe sim/quorv-sim.exe)
    if(NOT EXISTS ${tree}/${file})
      message(FATAL_ERROR "${tree}/${file} was not built")
    endif()
    file(COPY ${tree}/${file} DESTINATION ${out}/${sub})
  endforeach()
  execute_process(COMMAND ${LLD_LINK} /machine:${machine} /def:${out}/${sub}/QuorvLib.def
                          /out:${out}/${sub}/QuorvLib.lib
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT EXISTS ${out}/${sub}/QuorvLib.lib)
    message(FATAL_ERROR "lld-link could not make ${sub}/QuorvLib.lib (${result})")
  endif()
endforeach()

quorv_zip(${ZIP} ${STAGE} ${top})
message(STATUS "Windows package: ${ZIP}")
