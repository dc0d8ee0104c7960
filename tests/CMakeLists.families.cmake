# The parameter, motion, status and action exports, driven like a host drives them: through the
# shared library, against the drive simulator on a real pseudo-terminal. Included from
# tests/CMakeLists.txt. Every test starts its own simulator and port; they run in parallel.

if(NOT TARGET quorvsim)
  message(STATUS "QuorvLib: the drive simulator (quorvsim) is not built; no pty tests")
  return()
endif()

foreach(_quorv_family IN ITEMS parameters motion status)
  add_executable(${_quorv_family}_test ${CMAKE_CURRENT_LIST_DIR}/${_quorv_family}_test.cpp)
  target_include_directories(${_quorv_family}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${_quorv_family}_test PRIVATE quorv quorvsim GTest::gmock GTest::gtest_main)
endforeach()
# The parameter family's cases are those command_text_test runs over the in-memory device; the
# prefix keeps the two programs' test names apart.
target_sources(parameters_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/family_cases.cpp)
gtest_discover_tests(parameters_test TEST_PREFIX "Simulator/" PROPERTIES LABELS pty TIMEOUT 30)
gtest_discover_tests(motion_test PROPERTIES LABELS pty TIMEOUT 30)
gtest_discover_tests(status_test PROPERTIES LABELS pty TIMEOUT 30)

# The command text of every export, written out in the test and not taken from the tables, each
# row against a drive that knows only the row's mnemonics.
add_executable(wire_texts_test ${CMAKE_CURRENT_LIST_DIR}/wire_texts_test.cpp)
target_include_directories(wire_texts_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(wire_texts_test PRIVATE quorv quorvsim GTest::gtest_main)
target_compile_definitions(wire_texts_test PRIVATE
                           QUORV_EXPORT_LIST="${PROJECT_SOURCE_DIR}/exports/exports.txt")
gtest_discover_tests(wire_texts_test PROPERTIES LABELS pty TIMEOUT 30 DISCOVERY_TIMEOUT 30)

unset(_quorv_family)
