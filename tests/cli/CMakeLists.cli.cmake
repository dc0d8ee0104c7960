# Tests of quorvctl run as a process against the simulator (label cli), and of the installed
# package: install into a temporary prefix, build the example host program against it, run it
# on quorv-sim (labels cli and install). Included from tests/CMakeLists.txt.

if(TARGET quorvctl AND TARGET quorvsim AND TARGET quorv-sim)
  quorv_add_gtest(cli_test LABELS cli LINK quorvsim SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp)
  target_compile_definitions(cli_test PRIVATE QUORV_VERSION="${PROJECT_VERSION}")
  quorv_test_runs(cli_test quorvctl quorv-sim)

  # quorvctl on lines of the field: --trace, why an Open failed, the port listing.
  quorv_add_gtest(field_cli_test LABELS cli LINK quorvsim
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/field_cli_test.cpp)
  quorv_test_runs(field_cli_test quorvctl quorv-sim)
  # The library's table of transports, whose rows quorvctl's help lists.
  target_include_directories(field_cli_test PRIVATE ${PROJECT_SOURCE_DIR}/src)

  # The field kit: recording, replay, and the qualification of a line (check).
  quorv_add_gtest(field_kit_test LABELS cli LINK quorvsim
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/field_kit_test.cpp)
  quorv_test_runs(field_kit_test quorvctl quorv-sim)

  # quorvctl on a line of several drives (lists of nodes, tables by node, moves on several), and
  # the round trip of every parameter of the tables through get and set.
  quorv_add_gtest(cli_nodes_test LABELS cli LINK quorvsim SOURCES ${CMAKE_CURRENT_LIST_DIR}/nodes_test.cpp)
  quorv_test_runs(cli_nodes_test quorvctl)

  # Every way quorvctl is ended during a move stops the drive: signals, a closed stdout, a
  # recording whose target takes nothing more.
  quorv_add_gtest(move_end_test LABELS cli LINK quorvsim
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/move_end_test.cpp)
  quorv_test_runs(move_end_test quorvctl)

  # Drive configurations as files: save, diff, load with read-back, clone, a load that stops
  # halfway, models and broken files.
  quorv_add_gtest(config_test LABELS cli LINK quorvsim SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp)
  quorv_test_runs(config_test quorvctl)

  # The JSON report of check against its schema, with Debian's python3-jsonschema (skipped, 77,
  # without it).
  find_program(QUORV_SCHEMA_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT QUORV_SCHEMA_PYTHON)
    find_program(QUORV_SCHEMA_PYTHON NAMES python3)
  endif()
  if(QUORV_SCHEMA_PYTHON)
    add_test(NAME check_report_schema
        COMMAND ${QUORV_SCHEMA_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_report_test.py
            $<TARGET_FILE:quorvctl> $<TARGET_FILE:quorv-sim> ${PROJECT_SOURCE_DIR}/docs/check-report.schema.json)
    set_tests_properties(check_report_schema PROPERTIES LABELS cli TIMEOUT 120 SKIP_RETURN_CODE 77)
    # Every file of quorvctl config save against docs/config.schema.json, read by tomllib.
    add_test(NAME config_schema
        COMMAND ${QUORV_SCHEMA_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/config_schema_test.py
            $<TARGET_FILE:quorvctl> $<TARGET_FILE:quorv-sim> ${PROJECT_SOURCE_DIR}/docs/config.schema.json)
    set_tests_properties(config_schema PROPERTIES LABELS cli TIMEOUT 120 SKIP_RETURN_CODE 77)
  endif()

  add_test(NAME install_package
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh
          ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/examples/relmove
          ${CMAKE_CURRENT_BINARY_DIR}/install_package ${CMAKE_INSTALL_LIBDIR}
          ${CMAKE_C_COMPILER} "${QUORV_SANITIZE}")
  set_tests_properties(install_package PROPERTIES LABELS "cli;install" TIMEOUT 240)

  # The shell examples of the documentation site, run as written: the quorvctl --sim and ports
  # lines and the sessions with quorv-sim (docs_examples), and the packaging session that
  # installs and builds against the package (docs_packaging).
  foreach(_quorv_docs_mode IN ITEMS sim packaging)
    set(_quorv_docs_test docs_examples)
    if(_quorv_docs_mode STREQUAL "packaging")
      set(_quorv_docs_test docs_packaging)
    endif()
    add_test(NAME ${_quorv_docs_test}
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/docs_examples_test.sh ${_quorv_docs_mode}
            ${PROJECT_SOURCE_DIR}/docs ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
            $<TARGET_FILE_DIR:quorvctl> $<TARGET_FILE_DIR:quorv-sim> -- "${QUORV_SANITIZE}")
    set_tests_properties(${_quorv_docs_test} PROPERTIES LABELS "cli;docs" TIMEOUT 240 SKIP_RETURN_CODE 77)
  endforeach()
  set_tests_properties(docs_packaging PROPERTIES LABELS "cli;docs;install")
endif()
