# The man pages quorvctl(1), quorv-sim(1) and quorv-edge(1), made by help2man from the programs' own --help
# output, so that a page always says what the program it belongs to says; installed into
# share/man/man1 by cmake --install (and with it into the packages). Included from the top level.

find_program(QUORV_HELP2MAN NAMES help2man)
set(QUORV_MAN_DIR ${PROJECT_BINARY_DIR}/man CACHE INTERNAL "")
set(QUORV_MAN_PAGES "" CACHE INTERNAL "")
if(NOT QUORV_HELP2MAN)
  message(STATUS "Man pages not made: no help2man (Debian: help2man)")
  return()
endif()

set(_quorv_man_pages)
foreach(_quorv_prog IN ITEMS quorvctl quorv-sim quorv-edge)
  if(NOT TARGET ${_quorv_prog})
    continue()
  endif()
  if(_quorv_prog STREQUAL "quorvctl")
    set(_quorv_man_name "talk to Quorv stepper and servo drives through QuorvLib")
  elseif(_quorv_prog STREQUAL "quorv-edge")
    set(_quorv_man_name "a Sparkplug B edge node over MQTT for the Quorv drives of a machine")
  else()
    set(_quorv_man_name "a simulated line of Quorv drives on a pseudo-terminal or a TCP port")
  endif()
  set(_quorv_page ${QUORV_MAN_DIR}/${_quorv_prog}.1)
  add_custom_command(OUTPUT ${_quorv_page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORV_MAN_DIR}
      COMMAND ${QUORV_HELP2MAN} --no-info --no-discard-stderr
              --version-string=${PROJECT_VERSION} --section=1 --source=QuorvLib
              --name=${_quorv_man_name} --output=${_quorv_page} $<TARGET_FILE:${_quorv_prog}>
      DEPENDS ${_quorv_prog}
      COMMENT "Man page ${_quorv_prog}(1) from ${_quorv_prog} --help"
      VERBATIM)
  list(APPEND _quorv_man_pages ${_quorv_page})
endforeach()
set(QUORV_MAN_PAGES ${_quorv_man_pages} CACHE INTERNAL "")
add_custom_target(quorv_man_pages ALL DEPENDS ${_quorv_man_pages})
install(FILES ${_quorv_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
