# Unit tests of the number-text conversions (integer, hexadecimal and real readers, the 16-bit
# sign correction, Format) and of their independence from the C and C++ global locales.
# Included from tests/CMakeLists.txt.
#
# locale_test needs a comma-decimal locale; without one its tests are skipped. Generate it with
#   localedef -i de_DE -f UTF-8 DIR/de_DE.UTF-8
# and run ctest with LOCPATH=DIR.

if(NOT TARGET GTest::gtest_main)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

set(_quorv_conversions_src "${CMAKE_CURRENT_LIST_DIR}/../src")

foreach(_quorv_test IN ITEMS conversions_test locale_test)
  add_executable(${_quorv_test}
    "${CMAKE_CURRENT_LIST_DIR}/${_quorv_test}.cpp"
    "${_quorv_conversions_src}/engine/conversions.cpp")
  target_include_directories(${_quorv_test} PRIVATE "${_quorv_conversions_src}")
  target_link_libraries(${_quorv_test} PRIVATE GTest::gtest_main)
  gtest_discover_tests(${_quorv_test} PROPERTIES LABELS unit)
endforeach()

unset(_quorv_test)
unset(_quorv_conversions_src)
