# CPack runs this before it packs the staged files: manual pages go into a .deb compressed
# (gzip -9n, no name or time stamp in the header, so that the package is reproducible).
file(GLOB_RECURSE _quorv_pages LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(_quorv_page IN LISTS _quorv_pages)
  if(_quorv_page MATCHES "/share/man/man[1-9]/[^/]+\\.[1-9]$" AND NOT IS_SYMLINK "${_quorv_page}")
    execute_process(COMMAND gzip -9nf "${_quorv_page}" RESULT_VARIABLE _quorv_result)
    if(NOT _quorv_result EQUAL 0)
      message(FATAL_ERROR "gzip ${_quorv_page} failed")
    endif()
  endif()
endforeach()
