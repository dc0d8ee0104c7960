# Checks the include graph of the library's sources against the floors of ARCHITECTURE.md.
#
#   cmake -DSOURCE_DIR=<src> -P check_layers.cmake
#
# Every #include "folder/file" of a file in SOURCE_DIR/<folder>/ must name a folder on the same
# floor or on a floor below. Within a floor, the folders listed in QUORV_SAME_FLOOR_ORDER may
# include only those before them (so no circle can form on one floor either). Prints every
# include that breaks the rule and fails if there is one; also fails when a source folder is
# not on any floor, so that a new folder has to be placed first.

cmake_policy(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<src> -P check_layers.cmake")
endif()
get_filename_component(SOURCE_DIR ${SOURCE_DIR} ABSOLUTE)

# The floors, from the ground up; folders on one floor in the order in which they may include
# each other (a later one may include an earlier one, never the reverse).
set(floor_core core)
set(floor_devices net ports serial)
set(floor_engine engine)
set(floor_families families)
set(floor_api api)
set(floors core devices engine families api)
# Not part of the library: the build-time generator of the signature data includes only the
# public tables.
set(outside signatures)

set(rank 0)
foreach(floor IN LISTS floors)
  foreach(folder IN LISTS floor_${floor})
    set(rank_${folder} ${rank})
    math(EXPR rank "${rank} + 1")
    set(floor_of_${folder} ${floor})
  endforeach()
endforeach()

file(GLOB folders RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(violations "")
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder} OR folder IN_LIST outside)
    continue()
  endif()
  if(NOT DEFINED rank_${folder})
    string(APPEND violations "  ${folder}/ is on no floor of the layout\n")
    continue()
  endif()
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" target "${line}")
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

if(violations)
  message(FATAL_ERROR "Includes against the layout of ARCHITECTURE.md:\n${violations}")
endif()
message(STATUS "The includes of ${SOURCE_DIR} follow the layout")
