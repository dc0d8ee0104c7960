# The commissioning page of quorvctl (quorvctl web): an HTTP server on Boost.Beast over
# Boost.Asio (Debian's libboost-dev, headers only, in the tool only; the library stays free of
# it), the page files built into the tool, and the plot drawn with Debian's libjs-chart.js,
# served from where that package installs it.
if(WIN32)
  # The page's server (Boost.Beast from Debian's libboost-dev) is there for Linux builds only.
  message(STATUS "quorvctl: a Windows build has no 'quorvctl web'")
  target_compile_definitions(quorvctl PRIVATE QUORVCTL_WITH_WEB=0)
  return()
endif()
find_package(Boost 1.70 CONFIG QUIET)
find_package(Threads REQUIRED)
find_file(QUORVCTL_CHARTJS chart.min.js
          PATHS /usr/share/javascript/chart.js
          DOC "Chart.js (UMD build) that the commissioning page serves")

if(NOT Boost_FOUND)
  message(STATUS "quorvctl: Boost (libboost-dev) not found; 'quorvctl web' is left out")
  target_compile_definitions(quorvctl PRIVATE QUORVCTL_WITH_WEB=0)
  return()
endif()
if(NOT QUORVCTL_CHARTJS)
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
target_link_libraries(quorvctl PRIVATE Boost::headers Threads::Threads)
target_compile_definitions(quorvctl PRIVATE QUORVCTL_WITH_WEB=1 QUORVCTL_CHARTJS="${_quorvctl_chartjs}")
