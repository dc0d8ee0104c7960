# include/written/QuorvLib.h (the header with every declaration written out, kept in the tree
# for readers) must be the header that the build writes from the tables.
#   cmake -DGENERATED=<build header> -DIN_TREE=<include/written/QuorvLib.h> -P this file
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GENERATED} ${IN_TREE}
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${IN_TREE} is not the header written from the tables (${GENERATED}); "
                      "refresh it with: cmake --build build --target quorv_refresh_header")
endif()
message(STATUS "include/written/QuorvLib.h is the header written from the tables")
