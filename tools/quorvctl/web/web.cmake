# The commissioning page of quorvctl (quorvctl web): an HTTP server on Boost.Beast over
# Boost.Asio (Debian's libboost-dev, headers only, in the tool only; the library stays free of
# it), the page files built into the tool, and the plot drawn with Debian's libjs-chart.js,
# served from where that package installs it (on Windows: from beside quorvctl.exe).
find_package(Threads REQUIRED)
if(WIN32 AND CMAKE_CROSSCOMPILING)
  # The MinGW-w64 cross build takes Boost's headers from the build machine (Debian's
  # libboost-dev): Asio and Beast are headers only and carry their Windows code. The find root
  # of the cross build hides /usr/include, so a directory of the build tree links to them alone.
  find_path(QUORVCTL_HOST_BOOST boost/version.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH
            DOC "The build machine's Boost headers, for the Windows quorvctl.exe's page")
  if(QUORVCTL_HOST_BOOST)
    set(_boost_dir ${CMAKE_CURRENT_BINARY_DIR}/quorvctl_boost)
    file(MAKE_DIRECTORY ${_boost_dir})
    file(CREATE_LINK ${QUORVCTL_HOST_BOOST}/boost ${_boost_dir}/boost SYMBOLIC)
    add_library(quorvctl_boost_headers INTERFACE)
    target_include_directories(quorvctl_boost_headers SYSTEM INTERFACE ${_boost_dir})
    add_library(Boost::headers ALIAS quorvctl_boost_headers)
    set(Boost_FOUND TRUE)
  endif()
else()
  find_package(Boost 1.70 CONFIG QUIET)
endif()
# quorvctl.exe reads Chart.js from beside itself (serving_win32.cpp); it never looks where
# Debian installs it, which Wine would resolve on the build machine.
if(NOT WIN32)
  find_file(QUORVCTL_CHARTJS chart.min.js
            PATHS /usr/share/javascript/chart.js
            DOC "Chart.js (UMD build) that the commissioning page serves")
endif()

if(NOT Boost_FOUND)
  message(STATUS "quorvctl: Boost (libboost-dev) not found; 'quorvctl web' is left out")
  target_compile_definitions(quorvctl PRIVATE QUORVCTL_WITH_WEB=0)
  return()
endif()
if(NOT WIN32 AND NOT QUORVCTL_CHARTJS)
  message(STATUS "quorvctl: Chart.js not found (libjs-chart.js); the page shows no plot")
  set(_quorvctl_chartjs /usr/share/javascript/chart.js/chart.min.js)
else()
  set(_quorvctl_chartjs ${QUORVCTL_CHARTJS})
endif()

set(_web ${CMAKE_CURRENT_LIST_DIR})
set(_web_files ${_web}/page/index.html ${_web}/page/app.js ${_web}/page/style.css)
set(_web_assets ${CMAKE_CURRENT_BINARY_DIR}/quorvctl_web_assets.cpp)
add_custom_command(
    OUTPUT ${_web_assets}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${_web_assets} "-DFILES=${_web_files}" -P ${_web}/embed_assets.cmake
    DEPENDS ${_web_files} ${_web}/embed_assets.cmake
    COMMENT "Building the commissioning page into quorvctl"
    VERBATIM)
target_sources(quorvctl PRIVATE ${_web}/server.cpp ${_web}/access.cpp ${_web}/routes_page.cpp ${_web}/routes_drive.cpp ${_web}/routes_health.cpp ${_web}/authority.cpp ${_web}/http_server.cpp ${_web}/socket_session.cpp
               ${_web}/drive_queue.cpp
               ${_web}/routes_config.cpp
               ${_web}/routes_line.cpp
               ${_web}/page_recording.cpp ${_web_assets})
# The system's part of the serving (serving.h).
if(WIN32)
  target_sources(quorvctl PRIVATE ${_web}/serving_win32.cpp)
else()
  target_sources(quorvctl PRIVATE ${_web}/serving_posix.cpp)
endif()
target_link_libraries(quorvctl PRIVATE Boost::headers Threads::Threads)
if(WIN32)
  # Asio on Windows: Winsock, and the API of Windows 10 (the console's escape sequences need it too).
  target_link_libraries(quorvctl PRIVATE ws2_32 mswsock bcrypt)
  target_compile_definitions(quorvctl PRIVATE _WIN32_WINNT=0x0A00)
  # GCC 12 for 32-bit Windows takes an index of Beast's inflate tables (which the page never
  # uses: it has no compression) for one before the array once inlined into the session code.
  set_source_files_properties(${_web}/socket_session.cpp ${_web}/http_server.cpp PROPERTIES
                              COMPILE_OPTIONS -Wno-array-bounds)
endif()
target_compile_definitions(quorvctl PRIVATE QUORVCTL_WITH_WEB=1)
if(NOT WIN32)
  target_compile_definitions(quorvctl PRIVATE QUORVCTL_CHARTJS="${_quorvctl_chartjs}")
endif()
