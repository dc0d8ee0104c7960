# quorv_zip(<archive> <directory> <entry>...): writes archive anew as a zip of the entries
# (files and folders, named relative to directory); stops the script when that fails. For the
# scripts that lay out a package in a staging directory and zip it (cmake -P).
function(quorv_zip archive directory)
  file(REMOVE ${archive})
  get_filename_component(parent ${archive} DIRECTORY)
  if(parent)
    file(MAKE_DIRECTORY ${parent})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${archive} --format=zip ${ARGN}
                  WORKING_DIRECTORY ${directory} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "packing ${archive} failed: ${result}")
  endif()
endfunction()
