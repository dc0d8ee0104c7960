# Sources of the table-expanded exports: parameters, immediate readings, identity reads, motion
# builders, composites, program/register/I-O/wait commands, status and alarm bits, actions.
# The tables themselves are include/quorv/*.def; the shared mechanisms are declared in
# parameters/mechanisms.h. Included by src/CMakeLists.txt.
set(QUORV_EXPORT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/parameters/parameter_mechanisms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parameters/parameters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parameters/indexed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parameters/immediate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parameters/identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/motion/motion_mechanisms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/motion/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/motion/composites.cpp
  ${CMAKE_CURRENT_LIST_DIR}/motion/status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/motion/actions.cpp
)
