# Writes the module-definition files of QuorvLib.dll from the list of its export names.
#
#   cmake -DEXPORT_LIST=exports/exports-windows-x86.txt -DARCH=x86|x64
#         -DOUT_DEF=QuorvLib.def -DOUT_IMPORT_DEF=QuorvLib-import.def -P make_def.cmake
#
# The list is the export table of the 32-bit DLL, one name a line: every plain name and its
# stdcall form "_Name@N" (N = bytes of arguments), and a few functions that exist only in the
# stdcall form. It is the only place where byte counts are written down.
#
# OUT_DEF is the export table, fed to dlltool (--output-exp) and linked into the DLL:
#   32-bit: "Name = Name@N" and "_Name@N = Name@N" for every function. In a .def for i686 the
#           symbol "Name@N" stands for the C symbol "_Name@N" of the stdcall function, so both
#           export names lead to the same code; a wrong byte count in the list (or a function
#           compiled with another calling convention) is an undefined symbol at link time.
#   64-bit: "Name" for every plain name (there is only one calling convention).
# OUT_IMPORT_DEF describes the import library for hosts that link instead of LoadLibrary:
#   32-bit: "Name@N == Name", so that a host's call of the stdcall symbol "_Name@N" is bound to
#           the plain export name (or to "_Name@N" for the functions that have only that name).
#
# A second name of one function (both names, plain and decorated) is bound to the symbol of the
# function that carries the body, so that the two names are one function with one address.

cmake_minimum_required(VERSION 3.25)

foreach(var EXPORT_LIST ARCH OUT_DEF OUT_IMPORT_DEF)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_def.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT ARCH MATCHES "^(x86|x64)$")
  message(FATAL_ERROR "make_def.cmake: ARCH must be x86 or x64, not '${ARCH}'")
endif()

# "ExportName:FunctionName": ExportName is another name of FunctionName.
set(QUORV_SECOND_NAMES
    "WriteMotionOutputZSeries:WriteMotionOutputOmniIO")

file(STRINGS "${EXPORT_LIST}" lines)
set(plain "")
set(decorated "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(line MATCHES "^_([A-Za-z][A-Za-z0-9_]*)@([0-9]+)$")
    set(name "${CMAKE_MATCH_1}")
    if(DEFINED bytes_${name})
      message(FATAL_ERROR "${EXPORT_LIST}: ${line} appears twice")
    endif()
    set(bytes_${name} "${CMAKE_MATCH_2}")
    list(APPEND decorated "${name}")
  elseif(line MATCHES "^[A-Za-z][A-Za-z0-9_]*$")
    if(DEFINED plain_${line})
      message(FATAL_ERROR "${EXPORT_LIST}: ${line} appears twice")
    endif()
    set(plain_${line} 1)
    list(APPEND plain "${line}")
  else()
    message(FATAL_ERROR "${EXPORT_LIST}: '${line}' is not an export name")
  endif()
endforeach()

foreach(name IN LISTS plain)
  if(NOT DEFINED bytes_${name})
    message(FATAL_ERROR "${EXPORT_LIST}: ${name} has no _${name}@N line (its argument bytes)")
  endif()
endforeach()

# The function whose symbol stands behind an export name.
foreach(name IN LISTS decorated)
  set(function_${name} "${name}")
endforeach()
foreach(pair IN LISTS QUORV_SECOND_NAMES)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 second)
  list(GET pair 1 first)
  if(NOT DEFINED bytes_${second} OR NOT DEFINED bytes_${first})
    message(FATAL_ERROR "${EXPORT_LIST}: ${second} and ${first} must both be listed")
  endif()
  if(NOT bytes_${second} EQUAL bytes_${first})
    message(FATAL_ERROR "${EXPORT_LIST}: ${second} and ${first} differ in argument bytes")
  endif()
  set(function_${second} "${first}")
endforeach()

set(def "LIBRARY QuorvLib.dll\nEXPORTS\n")
set(importDef "LIBRARY QuorvLib.dll\nEXPORTS\n")
list(LENGTH plain plainCount)
list(LENGTH decorated decoratedCount)
if(ARCH STREQUAL "x86")
  foreach(name IN LISTS decorated)
    set(symbol "${function_${name}}@${bytes_${name}}")
    if(DEFINED plain_${name})
      string(APPEND def "    ${name} = ${symbol}\n")
      string(APPEND importDef "    ${name}@${bytes_${name}} == ${name}\n")
    else()
      string(APPEND importDef "    ${name}@${bytes_${name}} == _${name}@${bytes_${name}}\n")
    endif()
    string(APPEND def "    _${name}@${bytes_${name}} = ${symbol}\n")
  endforeach()
  math(EXPR total "${plainCount} + ${decoratedCount}")
else()
  # 64-bit: one name per function, the plain one; the decorated-only functions are published
  # under their plain names, as there is no decoration to carry.
  foreach(name IN LISTS decorated)
    if(function_${name} STREQUAL name)
      string(APPEND def "    ${name}\n")
    else()
      string(APPEND def "    ${name} = ${function_${name}}\n")
    endif()
    string(APPEND importDef "    ${name}\n")
  endforeach()
  set(total "${decoratedCount}")
endif()

file(WRITE "${OUT_DEF}.tmp" "${def}")
file(WRITE "${OUT_IMPORT_DEF}.tmp" "${importDef}")
file(COPY_FILE "${OUT_DEF}.tmp" "${OUT_DEF}" ONLY_IF_DIFFERENT)
file(COPY_FILE "${OUT_IMPORT_DEF}.tmp" "${OUT_IMPORT_DEF}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT_DEF}.tmp" "${OUT_IMPORT_DEF}.tmp")
message(STATUS "QuorvLib.def (${ARCH}): ${total} export names")
