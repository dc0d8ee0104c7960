# The signature data against the export lists, the installed header against the reference
# header, and both headers against the result and record tables. Included by
# tests/CMakeLists.txt.
if(TARGET quorv_signatures)
  add_test(NAME signatures_data
           COMMAND ${CMAKE_COMMAND} -DJSON=${QUORV_EXPORTS_JSON}
                   -DLIST=${PROJECT_SOURCE_DIR}/exports/exports.txt
                   -DWINDOWS_LIST=${PROJECT_SOURCE_DIR}/exports/exports-windows-x86.txt
                   -DPLAIN_HEADER=${QUORV_PLAIN_HEADER}
                   -DHEADER=${PROJECT_SOURCE_DIR}/include/QuorvLib.h
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_signatures.cmake)
  add_test(NAME signatures_headers_agree
           COMMAND ${CMAKE_C_COMPILER} -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
                   -iquote ${PROJECT_SOURCE_DIR}/include -I ${QUORV_SIGNATURES_DIR}/include
                   ${CMAKE_CURRENT_LIST_DIR}/headers_agree.c)
  # The constants and typedefs of each header against the result and record tables.
  add_test(NAME signatures_tables_agree_reference
           COMMAND ${CMAKE_C_COMPILER} -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
                   -I ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR}/tables_agree.c)
  add_test(NAME signatures_tables_agree_installed
           COMMAND ${CMAKE_C_COMPILER} -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
                   -iquote ${PROJECT_SOURCE_DIR}/include -I ${QUORV_SIGNATURES_DIR}/include
                   ${CMAKE_CURRENT_LIST_DIR}/tables_agree.c)
  # The written-out header kept in the tree is the one the build writes from the tables.
  add_test(NAME signatures_header_in_tree
           COMMAND ${CMAKE_COMMAND} -DGENERATED=${QUORV_PLAIN_HEADER}
                   -DIN_TREE=${PROJECT_SOURCE_DIR}/include/written/QuorvLib.h
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_header_in_tree.cmake)
  set_tests_properties(signatures_data signatures_headers_agree signatures_tables_agree_reference
                       signatures_tables_agree_installed signatures_header_in_tree
                       PROPERTIES LABELS unit)
endif()
