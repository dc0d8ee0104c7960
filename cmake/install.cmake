# Installation: the header and its tables, the signature data, the shared library with its versioned links, the
# tools, a CMake package (find_package(QuorvLib) -> QuorvLib::quorv) and a pkg-config file.
# Included from the top-level CMakeLists after every target is defined.
#
# Every rule names its component, the package it goes into (cmake/package.cmake):
#   runtime  the shared library (libquorv.so.1 and its file)
#   dev      header, tables, signature data, libquorv.so, the static library, CMake and pkg-config
#   tools    quorvctl, quorv-sim, quorv-edge (with its systemd unit) and their manual pages
#            (share/man/man1)
#   python   the Python package (python/CMakeLists.txt)
#   dotnet   the .NET assembly and its NuGet package (dotnet/CMakeLists.txt; in no .deb)
#   doc      LICENSE, NOTICE and CHANGELOG.md (a .deb has its own copyright and changelog)
#   htmldoc  the documentation site as HTML (docs/docs.cmake; a build with QUORV_DIST makes it)

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUORV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuorvLib
    CACHE STRING "Where the CMake package of QuorvLib is installed (relative to the prefix)")

# The header installed is the one with every declaration written out (generated from the tables
# in a native build); a cross build installs the reference header, which expands the tables.
if(TARGET quorv_signatures)
  install(FILES ${QUORV_PLAIN_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
  # The signature data of every export, for binding generators.
  install(FILES ${QUORV_EXPORTS_JSON} DESTINATION ${CMAKE_INSTALL_DATADIR}/quorv COMPONENT dev)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/include/QuorvLib.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT dev)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quorv/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorv
        COMPONENT dev FILES_MATCHING PATTERN "*.def")

# libquorv.so.1.0.0 with libquorv.so.1 and libquorv.so (on Windows the DLL and its import library).
install(TARGETS quorv EXPORT QuorvLibTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# libquorv.a (POSIX): the same objects for hosts that link the library in (QuorvLib::quorv_static;
# pkg-config --static). A C host also links the C++ runtime: see quorv.pc's Libs.private.
if(NOT WIN32)
  install(TARGETS quorv_static EXPORT QuorvLibTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

foreach(_quorv_tool IN ITEMS quorvctl quorv-sim)
  if(TARGET ${_quorv_tool})
    install(TARGETS ${_quorv_tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()
if(TARGET quorvctl)
  # An example of udev rules for the serial adapters (group dialout, fixed names).
  install(FILES ${PROJECT_SOURCE_DIR}/examples/udev/60-quorv-serial.rules
          DESTINATION ${CMAKE_INSTALL_DATADIR}/quorv/udev COMPONENT tools)
  # The JSON schema of quorvctl check's report (share/quorv/check-report.schema.json).
  install(FILES ${PROJECT_SOURCE_DIR}/docs/check-report.schema.json
          DESTINATION ${CMAKE_INSTALL_DATADIR}/quorv COMPONENT tools)
endif()

if(TARGET quorv-edge)
  # The edge node, its service (systemd) and an example of its configuration.
  install(TARGETS quorv-edge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # lib/systemd/system under the prefix (not GNUInstallDirs' libdir: systemd looks there
  # whatever the architecture), relative, so that cmake --install --prefix DIR puts it in DIR.
  install(FILES ${PROJECT_BINARY_DIR}/tools/quorv-edge.service
          DESTINATION lib/systemd/system COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/quorv-edge/edge.conf.example
          DESTINATION ${CMAKE_INSTALL_DATADIR}/quorv/edge COMPONENT tools)
endif()

# The CMake package.
install(EXPORT QuorvLibTargets NAMESPACE QuorvLib:: FILE QuorvLibTargets.cmake
        DESTINATION ${QUORV_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorvLibConfig.cmake.in
    ${PROJECT_BINARY_DIR}/QuorvLibConfig.cmake
    INSTALL_DESTINATION ${QUORV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvLibConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvLibConfig.cmake ${PROJECT_BINARY_DIR}/QuorvLibConfigVersion.cmake
        DESTINATION ${QUORV_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: the prefix is written in when the package is installed (cmake --install --prefix
# DIR names it then; under DESTDIR it is the prefix the files will have), normalised, so that
# --cflags prints -I/usr/local/include and not a path through lib/pkgconfig/../..
set(QUORV_PC_PREFIX "@QUORV_PC_INSTALL_PREFIX@")
foreach(_quorv_dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_quorv_dir}}")
    set(QUORV_PC_${_quorv_dir} "${CMAKE_INSTALL_${_quorv_dir}}")
  else()
    set(QUORV_PC_${_quorv_dir} "\${prefix}/${CMAKE_INSTALL_${_quorv_dir}}")
  endif()
endforeach()
# Two forms of the file: a library installed outside the directories that the linker and the
# dynamic loader search by themselves (a --prefix of one's own, /usr/local, /opt/...) gets a
# run path in Libs, as CMake records one for the package's users, so that a program built with
# `pkg-config --libs quorv` also runs without LD_LIBRARY_PATH. Which form is installed is decided
# at install time, when the prefix is known (cmake --install --prefix).
set(QUORV_PC_RUN_PATH "")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorv.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/system/quorv.pc @ONLY)
if(NOT WIN32)
  set(QUORV_PC_RUN_PATH " -Wl,-rpath,\${libdir}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorv.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/run-path/quorv.pc @ONLY)
set(_quorv_system_libdirs ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES}
    ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES})
list(REMOVE_DUPLICATES _quorv_system_libdirs)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_quorv_installed_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  set(_quorv_installed_libdir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
endif()
install(CODE "
  set(_quorv_libdir \"${_quorv_installed_libdir}\")
  cmake_path(NORMAL_PATH _quorv_libdir)
  set(_quorv_pc \"${PROJECT_BINARY_DIR}/pkgconfig/run-path/quorv.pc\")
  foreach(_quorv_dir IN ITEMS ${_quorv_system_libdirs})
    cmake_path(NORMAL_PATH _quorv_dir)
    if(_quorv_dir STREQUAL _quorv_libdir OR _quorv_dir STREQUAL \"\${_quorv_libdir}/\")
      set(_quorv_pc \"${PROJECT_BINARY_DIR}/pkgconfig/system/quorv.pc\")
    endif()
  endforeach()
  set(_quorv_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  cmake_path(NORMAL_PATH _quorv_prefix)
  string(REGEX REPLACE \"(.)/$\" \"\\\\1\" _quorv_prefix \"\${_quorv_prefix}\")
  file(READ \"\${_quorv_pc}\" _quorv_pc_text)
  string(REPLACE \"@QUORV_PC_INSTALL_PREFIX@\" \"\${_quorv_prefix}\" _quorv_pc_text \"\${_quorv_pc_text}\")
  file(WRITE \"${PROJECT_BINARY_DIR}/pkgconfig/installed/quorv.pc\" \"\${_quorv_pc_text}\")
  file(INSTALL DESTINATION \"\${_quorv_libdir}/pkgconfig\" TYPE FILE
       FILES \"${PROJECT_BINARY_DIR}/pkgconfig/installed/quorv.pc\")
" COMPONENT dev)
