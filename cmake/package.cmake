# The licence files of an installation, and the Debian packages made from the install rules'
# components by CPack (cpack -G DEB; the "package" workflow preset). Included after
# cmake/install.cmake.
#
#   libquorvN     runtime  libquorv.so.N and its file (N the SONAME's number)
#   libquorv-dev  dev      header and tables, signature data, libquorv.so and libquorv.a, CMake
#                          package, pkg-config file
#   quorv-tools   tools    quorvctl, quorv-sim, quorv-edge and its systemd unit, their manual
#                          pages when the build has them
#   python3-quorv python   the Python package, on the runtime library
#   quorv-doc     htmldoc  the documentation site as HTML (share/doc/quorv-doc/html)
# The .NET assembly (component dotnet) goes into the NuGet package instead.

option(QUORV_DEBIAN_LAYOUT
       "Install what a Debian package carries in share/doc/<package> (copyright, changelog.gz) instead of LICENSE, NOTICE and CHANGELOG.md"
       OFF)
set(QUORV_PACKAGE_CONTACT "QuorvLib developers <quorvlib@users.noreply.example>"
    CACHE STRING "Maintainer of the Debian packages")

set(_quorv_deb_runtime libquorv${PROJECT_VERSION_MAJOR})
set(_quorv_deb_names runtime ${_quorv_deb_runtime} dev libquorv-dev tools quorv-tools
                     python python3-quorv)
if(QUORV_HTML_DOCS)
  list(APPEND _quorv_deb_names htmldoc quorv-doc)
endif()

if(NOT QUORV_DEBIAN_LAYOUT)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NOTICE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
else()
  # The release date of this version, from CHANGELOG.md: a version without its entry there is
  # not released.
  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md _quorv_release
       REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9]+-[0-9]+-[0-9]+")
  if(NOT _quorv_release MATCHES "([0-9]+-[0-9]+-[0-9]+)")
    message(FATAL_ERROR "CHANGELOG.md has no section \"## [${PROJECT_VERSION}] - YYYY-MM-DD\" for "
                        "the project's version ${PROJECT_VERSION}")
  endif()
  execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_1} 12:00:00"
                  OUTPUT_VARIABLE QUORV_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(QUORV_DEB_SOURCE quorvlib)
  set(_quorv_deb_docs ${PROJECT_BINARY_DIR}/debian)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${_quorv_deb_docs}/changelog @ONLY)
  execute_process(COMMAND gzip -9nc ${_quorv_deb_docs}/changelog
                  OUTPUT_FILE ${_quorv_deb_docs}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  set(_quorv_pairs ${_quorv_deb_names})
  while(_quorv_pairs)
    list(POP_FRONT _quorv_pairs _quorv_component _quorv_package)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${_quorv_deb_docs}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_quorv_package} COMPONENT ${_quorv_component})
  endwhile()
endif()

if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

set(CPACK_PACKAGE_NAME quorvlib)
set(CPACK_PACKAGE_VENDOR "The QuorvLib developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORV_PACKAGE_CONTACT})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Files of rules that name no component (such as manual pages of a documentation build) go with
# the tools.
set(CPACK_COMPONENTS_ALL runtime dev tools python Unspecified)
if(QUORV_HTML_DOCS)
  list(APPEND CPACK_COMPONENTS_ALL htmldoc)
endif()
# The packages go to dist/ (QUORV_DIST_DIR) alone; CPack's work tree (_CPack_Packages) stays in
# the package directory of the preset, inside the build tree.
set(CPACK_OUTPUT_FILE_PREFIX ${QUORV_DIST_DIR})
set(CPACK_COMPONENT_UNSPECIFIED_GROUP tools-group)
set(CPACK_COMPONENT_TOOLS_GROUP tools-group)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE quorvlib)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/compress_man_pages.cmake)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_quorv_deb_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"host library for Quorv stepper and servo drives on serial lines
QuorvLib opens serial ports (local ones, and serial servers over raw TCP
or RFC 2217) and calls one C function per drive operation: read or write
a parameter, start a move, home, query status and alarm bits. Each call
is framed as one ASCII command line for the addressed drive, and the reply
is collected and verified.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquorv-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_DESCRIPTION
"development files of QuorvLib, for Quorv stepper and servo drives
QuorvLib calls one C function per drive operation on a serial line.
.
This package holds the header QuorvLib.h with its tables, the signature
data of every export (for binding generators), the static library, the
CMake package (find_package(QuorvLib)) and the pkg-config file (quorv).")

set(CPACK_DEBIAN_TOOLS-GROUP_PACKAGE_NAME quorv-tools)
set(CPACK_DEBIAN_TOOLS-GROUP_PACKAGE_SECTION electronics)
# A group's package takes no component dependency: the library's is named (quorvctl's others
# come from dpkg-shlibdeps).
set(CPACK_DEBIAN_TOOLS-GROUP_PACKAGE_DEPENDS "${_quorv_deb_runtime} (= ${PROJECT_VERSION})")
# The commissioning page draws its charts with Chart.js from the system (quorvctl web serves it
# when it is installed, and the page works without the charts when it is not).
set(CPACK_DEBIAN_TOOLS-GROUP_PACKAGE_RECOMMENDS libjs-chart.js)
set(CPACK_DEBIAN_TOOLS-GROUP_DESCRIPTION
"command-line tool and drive simulator of QuorvLib
quorvctl talks to Quorv stepper and servo drives from the shell: reads and
writes parameters, starts moves, shows status and alarm bits, scans a line
for nodes, and serves a commissioning page for the browser. quorv-sim is a
simulated line of drives on a pseudo-terminal or a TCP port, for trying
everything without hardware.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quorv)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any (>= 3.8)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS quorv-tools)
set(QUORV_DEB_PYTHON_DIR ${CMAKE_INSTALL_PREFIX}/${QUORV_PYTHON_SITEDIR}/quorv)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/python-prerm.in ${PROJECT_BINARY_DIR}/debian/python/prerm
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
               WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/python/prerm)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"QuorvLib from Python: Quorv stepper and servo drives on serial lines
The package quorv puts QuorvLib into Python over ctypes: every export of the
library, and on top of it a Line, a Drive with an attribute per drive
parameter, the status and alarm bits as flags, and exceptions that carry the
code, message and command text of a failure. With quorv-tools installed,
quorv.sim runs the drive simulator for tests.")

set(CPACK_DEBIAN_HTMLDOC_PACKAGE_NAME quorv-doc)
set(CPACK_DEBIAN_HTMLDOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_HTMLDOC_PACKAGE_ARCHITECTURE all)
# The site's scripts are links into Debian's libjs-sphinxdoc (docs/docs.cmake).
set(CPACK_DEBIAN_HTMLDOC_PACKAGE_DEPENDS libjs-sphinxdoc)
set(CPACK_DEBIAN_HTMLDOC_DESCRIPTION
"documentation of QuorvLib, for Quorv stepper and servo drives
The manual of QuorvLib as HTML: tutorials in C, Python and C#, how-to guides
(several drives on one line, RS-485, serial servers, the commissioning page,
field recordings), the reference of every export, drive parameter and result
code, of the Python package and the .NET assembly, and the explanations.
Open /usr/share/doc/quorv-doc/html/index.html in a browser.")

include(CPack)
