# Tests of quorvctl modbus (labels cli and modbus): the tool as a process on a simulated line,
# reached by independent Modbus clients: libmodbus (Debian's libmodbus-dev, linked into the
# test), mbpoll and python3-pymodbus (run as processes). Included from tests/CMakeLists.txt.

if(NOT (TARGET quorvctl AND TARGET quorvsim))
  return()
endif()
get_target_property(_quorvctl_modbus_defs quorvctl COMPILE_DEFINITIONS)
if(NOT "QUORVCTL_WITH_MODBUS=1" IN_LIST _quorvctl_modbus_defs)
  return()
endif()
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(QUORV_LIBMODBUS IMPORTED_TARGET libmodbus)
endif()
if(NOT QUORV_LIBMODBUS_FOUND)
  message(STATUS "tests: libmodbus (libmodbus-dev) not found; the quorvctl modbus tests are left out")
  return()
endif()
quorv_add_gtest(modbus_test LABELS cli modbus LINK quorvsim PkgConfig::QUORV_LIBMODBUS
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/modbus_test.cpp)
target_include_directories(modbus_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/cli)
target_compile_definitions(modbus_test PRIVATE QUORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
quorv_test_runs(modbus_test quorvctl)
