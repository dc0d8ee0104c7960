# Tests of the commissioning page (quorvctl web), label web. The safety rules are checked with
# plain HTTP from C++; the page itself in Chromium, driven from Python with Selenium (Debian:
# chromium, chromium-driver, python3-selenium, python3-pytest), skipped with the reason when
# those are absent. Included from tests/CMakeLists.txt.

if(NOT (TARGET quorvctl AND TARGET quorvsim AND TARGET quorv-sim))
  return()
endif()
get_target_property(_quorvctl_web_defs quorvctl COMPILE_DEFINITIONS)
if(NOT "QUORVCTL_WITH_WEB=1" IN_LIST _quorvctl_web_defs)
  return()
endif()

# The queue that orders the drive calls of all pages.
add_executable(web_queue_test ${CMAKE_CURRENT_LIST_DIR}/web_queue_test.cpp
               ${PROJECT_SOURCE_DIR}/tools/quorvctl/web/drive_queue.cpp)
target_include_directories(web_queue_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/quorvctl)
target_link_libraries(web_queue_test PRIVATE quorv quorvsim GTest::gtest_main)
gtest_discover_tests(web_queue_test PROPERTIES LABELS pty DISCOVERY_TIMEOUT 30)

# The rule by which the server tells its own address in the Host and the Origin of a request.
add_executable(web_authority_test ${CMAKE_CURRENT_LIST_DIR}/web_authority_test.cpp
               ${PROJECT_SOURCE_DIR}/tools/quorvctl/web/authority.cpp)
target_include_directories(web_authority_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/quorvctl/web)
target_link_libraries(web_authority_test PRIVATE GTest::gtest_main)
gtest_discover_tests(web_authority_test PROPERTIES LABELS "web;unit" DISCOVERY_TIMEOUT 30)

# The page's HTTP server on its own: the framing of requests, the bounds on connections and on
# requests in flight.
find_package(Boost 1.70 CONFIG REQUIRED)
find_package(Threads REQUIRED)
add_executable(web_http_test ${CMAKE_CURRENT_LIST_DIR}/web_http_test.cpp
               ${PROJECT_SOURCE_DIR}/tools/quorvctl/web/http_server.cpp
               ${PROJECT_SOURCE_DIR}/tools/quorvctl/web/socket_session.cpp
               ${PROJECT_SOURCE_DIR}/tools/quorvctl/web/serving_posix.cpp)
target_include_directories(web_http_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/quorvctl
                           ${PROJECT_SOURCE_DIR}/tools/quorvctl/web)
target_link_libraries(web_http_test PRIVATE Boost::headers Threads::Threads GTest::gtest_main)
gtest_discover_tests(web_http_test PROPERTIES LABELS "web;unit" DISCOVERY_TIMEOUT 30)

quorv_add_gtest(web_safety_test LABELS web cli LINK quorvsim
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_safety_test.cpp)
quorv_test_runs(web_safety_test quorvctl)

# Strict addressing on the page's line.
quorv_add_gtest(web_addressing_test LABELS web cli LINK quorvsim
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_addressing_test.cpp)
quorv_test_runs(web_addressing_test quorvctl)

# The line-health panel's counters per node against what the simulated line received.
quorv_add_gtest(web_health_test LABELS web cli LINK quorvsim
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_health_test.cpp)
quorv_test_runs(web_health_test quorvctl)

# The configuration card's routes: download, diff, load with read-back, SA after a match, STOP.
quorv_add_gtest(web_config_test LABELS web cli LINK quorvsim
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_config_test.cpp)
quorv_test_runs(web_config_test quorvctl)

# The traffic the page keeps for its download, within its bounds.
add_executable(web_page_recording_test ${CMAKE_CURRENT_LIST_DIR}/web_page_recording_test.cpp
               ${PROJECT_SOURCE_DIR}/tools/quorvctl/web/page_recording.cpp
               ${PROJECT_SOURCE_DIR}/tools/quorvctl/recording/recording_format.cpp)
target_include_directories(web_page_recording_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/quorvctl)
target_link_libraries(web_page_recording_test PRIVATE GTest::gtest_main)
gtest_discover_tests(web_page_recording_test PROPERTIES LABELS "unit;web" DISCOVERY_TIMEOUT 30)

# The page's WebSocket: the access rules on its upgrade, STOP over it, its bounds.
quorv_add_gtest(web_socket_test LABELS web cli LINK quorvsim
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_socket_test.cpp)
quorv_test_runs(web_socket_test quorvctl)

# The WebSocket sessions of the HTTP server, in process with short limits: pings, bounds.
find_package(Boost 1.70 CONFIG REQUIRED)  # quorvctl has the page: Boost is there
find_package(Threads REQUIRED)
add_executable(web_socket_session_test ${CMAKE_CURRENT_LIST_DIR}/web_socket_session_test.cpp
               ${PROJECT_SOURCE_DIR}/tools/quorvctl/web/http_server.cpp
               ${PROJECT_SOURCE_DIR}/tools/quorvctl/web/socket_session.cpp
               ${PROJECT_SOURCE_DIR}/tools/quorvctl/web/serving_posix.cpp)
target_include_directories(web_socket_session_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/quorvctl
                           ${PROJECT_SOURCE_DIR}/tools/quorvctl/web)
target_link_libraries(web_socket_session_test PRIVATE Boost::headers Threads::Threads GTest::gtest_main)
gtest_discover_tests(web_socket_session_test PROPERTIES LABELS "web;unit" DISCOVERY_TIMEOUT 30)

# The page's recording download: the token, the format, the frames, and a replay of the file.
quorv_add_gtest(web_recording_test LABELS web cli LINK quorvsim
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_recording_test.cpp)
quorv_test_runs(web_recording_test quorvctl quorv-sim)

# The port: one that another program (or another quorvctl web) listens on is refused.
quorv_add_gtest(web_listen_test LABELS web cli LINK quorvsim
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_listen_test.cpp)
quorv_test_runs(web_listen_test quorvctl)

# The end of quorvctl web: what the page left moving is stopped, whatever signal ends it; a
# stalled --record pipe never keeps STOP from the drive.
quorv_add_gtest(web_end_test LABELS web cli LINK quorvsim
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_end_test.cpp)
quorv_test_runs(web_end_test quorvctl)

# The browser tests need an interpreter that has Selenium and pytest: Debian's, which need not
# be the first python3 on PATH.
include(${PROJECT_SOURCE_DIR}/cmake/python_with.cmake)
find_program(_web_python_path NAMES python3)
quorv_python_with(_web_python "import selenium, pytest" /usr/bin/python3 ${_web_python_path})
if(NOT _web_python)
  set(_web_python ${_web_python_path})
endif()
set(_web_artifacts ${CMAKE_CURRENT_BINARY_DIR}/web-artifacts)
if(_web_python)
  add_test(NAME web_page COMMAND ${_web_python} ${CMAKE_CURRENT_LIST_DIR}/run_browser_tests.py)
else()
  add_test(NAME web_page COMMAND sh -c "echo 'SKIPPED: the browser tests of quorvctl web need python3 with selenium'; exit 77")
endif()
set_tests_properties(web_page PROPERTIES
    LABELS web
    SKIP_RETURN_CODE 77
    TIMEOUT 240
    ENVIRONMENT "QUORVCTL=$<TARGET_FILE:quorvctl>;QUORV_SIM=$<TARGET_FILE:quorv-sim>;QUORV_WEB_ARTIFACTS=${_web_artifacts}")
