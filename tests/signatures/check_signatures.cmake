# Checks the generated signature data against the export lists and the headers:
#   - the functions of exports.json are exactly the names of exports/exports.txt;
#   - each function's stdcall_bytes is the N of its "_Name@N" in the 32-bit Windows list, and
#     every decorated name there belongs to a function of the data;
#   - the written-out header declares every function, each on one line that grep finds;
#   - the reference header itself declares no function by hand (only through the table).
#
#   cmake -DJSON=... -DLIST=exports.txt -DWINDOWS_LIST=exports-windows-x86.txt
#         -DPLAIN_HEADER=... -DHEADER=include/QuorvLib.h -P check_signatures.cmake
cmake_minimum_required(VERSION 3.25)

set(failures 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

file(READ "${JSON}" json)
string(JSON count LENGTH "${json}" functions)
math(EXPR last "${count} - 1")
set(names "")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" functions ${i} name)
  string(JSON bytes GET "${json}" functions ${i} stdcall_bytes)
  list(APPEND names ${name})
  set(bytes_${name} ${bytes})
endforeach()
list(SORT names)

file(STRINGS "${LIST}" listed REGEX "^[A-Za-z]")
foreach(n IN LISTS listed)
  if(NOT n IN_LIST names)
    fail("exports.txt lists ${n}, the signature data has no such function")
  endif()
endforeach()
foreach(n IN LISTS names)
  if(NOT n IN_LIST listed)
    fail("the signature data has ${n}, exports.txt does not list it")
  endif()
endforeach()

file(STRINGS "${WINDOWS_LIST}" decorated REGEX "^_[A-Za-z0-9]+@[0-9]+")
set(seen "")
foreach(d IN LISTS decorated)
  string(REGEX MATCH "^_([A-Za-z0-9]+)@([0-9]+)" _ "${d}")
  set(n ${CMAKE_MATCH_1})
  list(APPEND seen ${n})
  if(NOT DEFINED bytes_${n})
    fail("${d} in the Windows list has no function in the signature data")
  elseif(NOT bytes_${n} EQUAL CMAKE_MATCH_2)
    fail("${n}: the signature data gives ${bytes_${n}} argument bytes, the Windows list ${d}")
  endif()
endforeach()
foreach(n IN LISTS names)
  if(NOT n IN_LIST seen)
    fail("${n} has no decorated name _${n}@N in the Windows list")
  endif()
endforeach()

file(STRINGS "${PLAIN_HEADER}" declared REGEX "^QUORV_API [a-z ]+ QUORV_CALL [A-Za-z0-9]+\\(.*\\);$")
set(in_header "")
foreach(line IN LISTS declared)
  string(REGEX MATCH "QUORV_CALL ([A-Za-z0-9]+)\\(" _ "${line}")
  list(APPEND in_header ${CMAKE_MATCH_1})
endforeach()
list(SORT in_header)
if(NOT in_header STREQUAL names)
  fail("the written-out header does not declare exactly the functions of the data, one a line")
endif()

file(STRINGS "${HEADER}" by_hand REGEX "QUORV_API[a-z ]+QUORV_CALL[ ]+[A-Za-z0-9]+[ ]*\\(")
foreach(line IN LISTS by_hand)
  fail("declared by hand in ${HEADER} (make it a row of quorv/functions.def): ${line}")
endforeach()

list(LENGTH names n)
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} disagreements")
endif()
message(STATUS "${n} functions agree with the export lists and the headers")
