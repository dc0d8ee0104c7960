# The signature data of every export, generated from the tables by a small host program:
#   share/quorv/exports.json   what bindings read (functions, parameters, readings, status bits)
#   include/QuorvLib.h         the header with every declaration written out (the one installed)
# Both go into the build tree under QUORV_SIGNATURES_DIR. Included by src/CMakeLists.txt.

# Cache entries, so that the tests and the installation (other directories) see them.
set(QUORV_SIGNATURES_DIR ${PROJECT_BINARY_DIR}/signatures CACHE INTERNAL "")
set(QUORV_EXPORTS_JSON ${PROJECT_BINARY_DIR}/share/quorv/exports.json CACHE INTERNAL "")
set(QUORV_PLAIN_HEADER ${QUORV_SIGNATURES_DIR}/include/QuorvLib.h CACHE INTERNAL "")

if(CMAKE_CROSSCOMPILING)
  # The generator must run on the build machine; a cross build of the DLL takes the data from
  # a native build of the same sources.
  message(STATUS "Cross build: signature data and the written-out header come from a native build")
  return()
endif()

# The program is quorv_signatures_gen; the target quorv_signatures stands for the data it writes,
# so that whatever depends on that target finds the data up to date.
add_executable(quorv_signatures_gen ${CMAKE_CURRENT_LIST_DIR}/generate.cpp)
target_include_directories(quorv_signatures_gen PRIVATE ${PROJECT_SOURCE_DIR}/include)
file(GLOB _quorv_tables CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/quorv/*.def)
add_custom_command(
  OUTPUT ${QUORV_EXPORTS_JSON} ${QUORV_PLAIN_HEADER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/share/quorv
          ${QUORV_SIGNATURES_DIR}/include
  COMMAND quorv_signatures_gen ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR}/include/QuorvLib.h
          ${QUORV_EXPORTS_JSON} ${QUORV_PLAIN_HEADER}
  DEPENDS quorv_signatures_gen ${PROJECT_SOURCE_DIR}/include/QuorvLib.h ${_quorv_tables}
  COMMENT "Signature data of the exports and the written-out header"
  VERBATIM)
add_custom_target(quorv_signatures ALL DEPENDS ${QUORV_EXPORTS_JSON} ${QUORV_PLAIN_HEADER})

# The same written-out header is kept in the tree as include/written/QuorvLib.h, for a reader
# who opens the repository rather than an installation. The test signatures_header_in_tree
# fails when the tables changed and that copy was not refreshed; this target refreshes it.
add_custom_target(quorv_refresh_header
    COMMAND ${CMAKE_COMMAND} -E copy ${QUORV_PLAIN_HEADER}
            ${PROJECT_SOURCE_DIR}/include/written/QuorvLib.h
    DEPENDS quorv_signatures
    COMMENT "Refreshing include/written/QuorvLib.h from the tables"
    VERBATIM)
