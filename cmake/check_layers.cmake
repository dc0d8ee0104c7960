# Checks the include graph of the library's sources, of quorvctl's and of quorv-edge's against
# the floors of ARCHITECTURE.md.
#
#   cmake -DPROJECT_DIR=<root of the tree> -P check_layers.cmake
#
# Every #include "folder/file" of a file in <tree>/<folder>/ must name a folder on the same
# floor or on a floor below. Within a floor, the folders listed in its order may include only
# those before them (so no circle can form on one floor either). An include that climbs out of
# its folder ("../file") is refused, since it names no floor. Prints every include that breaks
# the rule and fails if there is one; also fails when a source folder is not on any floor, so
# that a new folder has to be placed first.

cmake_policy(VERSION 3.25)
if(NOT PROJECT_DIR)
  message(FATAL_ERROR "usage: cmake -DPROJECT_DIR=<root of the tree> -P check_layers.cmake")
endif()
get_filename_component(PROJECT_DIR ${PROJECT_DIR} ABSOLUTE)

# Appends to violations what breaks the floors in SOURCE_DIR. The floors are read from the
# variables floors (from the ground up), floor_<floor> (its folders, in the order in which they
# may include each other: a later one may include an earlier one, never the reverse) and
# outside (folders on no floor, left unchecked); files at the top of SOURCE_DIR stand above
# every floor.
function(check_floors SOURCE_DIR)
  set(rank 0)
  foreach(floor IN LISTS floors)
    foreach(folder IN LISTS floor_${floor})
      set(rank_${folder} ${rank})
      math(EXPR rank "${rank} + 1")
      set(floor_of_${folder} ${floor})
    endforeach()
  endforeach()

  file(GLOB folders RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
  foreach(folder IN LISTS folders)
    if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder} OR folder IN_LIST outside)
      continue()
    endif()
    if(NOT DEFINED rank_${folder})
      file(RELATIVE_PATH shown ${PROJECT_DIR} ${SOURCE_DIR}/${folder})
      string(APPEND violations "  ${shown}/ is on no floor of the layout\n")
      continue()
    endif()
    file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
    foreach(file IN LISTS files)
      file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
      file(RELATIVE_PATH shown ${PROJECT_DIR} ${file})
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" target "${line}")
        if(target STREQUAL "..")
          string(APPEND violations "  ${shown}: ${line} (names no floor: say the folder)\n")
          continue()
        endif()
        if(target STREQUAL "quorv")
          continue()  # the public tables, include/quorv/*.def
        endif()
        if(NOT DEFINED rank_${target})
          string(APPEND violations "  ${shown}: ${line} (no such floor)\n")
        elseif(floor_of_${target} STREQUAL floor_of_${folder})
          if(rank_${target} GREATER rank_${folder})
            string(APPEND violations "  ${shown}: ${line} (${target}/ comes after ${folder}/)\n")
          endif()
        else()
          list(FIND floors ${floor_of_${target}} target_floor)
          list(FIND floors ${floor_of_${folder}} own_floor)
          if(target_floor GREATER own_floor)
            string(APPEND violations "  ${shown}: ${line} (${target}/ is a floor above)\n")
          endif()
        endif()
      endforeach()
    endforeach()
  endforeach()

  set(violations "${violations}" PARENT_SCOPE)
endfunction()

set(violations "")

# The library (src/): the floors, from the ground up.
set(floor_core core)
set(floor_devices net ports serial)
set(floor_engine engine)
set(floor_families families)
set(floor_api api)
set(floors core devices engine families api)
# Not part of the library: the build-time generator of the signature data includes only the
# public tables.
set(outside signatures)
check_floors(${PROJECT_DIR}/src)

# quorvctl (tools/quorvctl/): the tool's plumbing below its line, the line below the commands
# and the page; main.cpp at the top.
set(floor_base base)
set(floor_line trace recording session config)
set(floor_commands web modbus commands)
set(floors base line commands)
set(outside "")
check_floors(${PROJECT_DIR}/tools/quorvctl)

# quorv-edge (tools/quorv-edge/): the payload and the MQTT link know nothing of drives, the edge
# node above them; quorvctl's base floor ("base/...", built into the edge from quorvctl's
# folder) is the ground. main.cpp at the top.
set(floor_base base)
set(floor_transport sparkplug mqtt)
set(floor_node edge)
set(floors base transport node)
set(outside "")
check_floors(${PROJECT_DIR}/tools/quorv-edge)

if(violations)
  message(FATAL_ERROR "Includes against the layout of ARCHITECTURE.md:\n${violations}")
endif()
message(STATUS "The includes of src/, tools/quorvctl/ and tools/quorv-edge/ follow the layout")
