# Tests of quorv-edge, label edge. The payload codec on its own (unit); the program against real
# peers (tests/edge/test_edge.py under pytest): Debian's mosquitto started on a free loopback
# port, TLS and password files made by the tests, and an independent Sparkplug host in Node.js
# (npm mqtt and sparkplug-payload, pinned in host/package-lock.json, installed by `npm ci` in
# .ci/run). Without those peers the cases are skipped, with the reason; under CI they fail.
# Included from tests/CMakeLists.txt.

if(NOT TARGET quorv-edge)
  return()
endif()

add_executable(edge_payload_test ${CMAKE_CURRENT_LIST_DIR}/payload_test.cpp
               ${PROJECT_SOURCE_DIR}/tools/quorv-edge/sparkplug/payload.cpp)
target_include_directories(edge_payload_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/quorv-edge)
target_link_libraries(edge_payload_test PRIVATE GTest::gtest_main)
gtest_discover_tests(edge_payload_test PROPERTIES LABELS "edge;unit" DISCOVERY_TIMEOUT 30)

include(${PROJECT_SOURCE_DIR}/cmake/python_with.cmake)
find_program(_edge_python_path NAMES python3)
quorv_python_with(_edge_python "import pytest" /usr/bin/python3 ${_edge_python_path})
# One CTest test per case, so that they run side by side (each has its own broker and port).
set(_edge_cases
    births_of_a_four_drive_line
    status_change_and_a_silenced_drive
    a_line_that_drops_kills_its_drives_not_the_node
    a_line_unplugged_and_plugged_back_is_reopened_and_its_drives_born_again
    kill_9_gives_the_births_bdseq_in_ndeath
    broker_restart_new_bdseq_and_rebirth
    brokers_tried_in_order_and_next_server
    state_file_keeps_bdseq_across_restarts
    primary_host_offline_then_historical_data_in_order
    store_bound_keeps_the_latest_and_counts_what_it_dropped
    tls_wrong_ca_refused_right_ca_and_password_accepted
    tls_client_certificate_and_verification_off
    read_only_edge_refuses_every_dcmd
    allowed_commands_applied_and_stop_first
    enable_disable_and_alarm_reset_applied_when_allowed
    stop_during_a_sweep_reaches_the_drive_first
    bad_payloads_refused_and_logged_the_edge_keeps_reporting
    check_config_names_each_mistake_by_line)
foreach(_case IN LISTS _edge_cases)
  if(_edge_python)
    add_test(NAME edge_${_case}
        COMMAND ${_edge_python} -m pytest -q -p no:cacheprovider
            ${CMAKE_CURRENT_LIST_DIR}/test_edge.py::test_${_case})
  else()
    add_test(NAME edge_${_case} COMMAND sh -c "echo 'SKIPPED: the edge tests need python3 with pytest'; exit 77")
  endif()
  set_tests_properties(edge_${_case} PROPERTIES
      LABELS edge
      TIMEOUT 120
      SKIP_REGULAR_EXPRESSION "[0-9]+ skipped"
      ENVIRONMENT "QUORV_EDGE=$<TARGET_FILE:quorv-edge>;QUORV_SIM=$<TARGET_FILE:quorv-sim>")
endforeach()
