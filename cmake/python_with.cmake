# quorv_python_with(<var> <code> <candidate>...): the first of the candidates (names looked up
# on PATH, or paths) whose interpreter runs the Python code <code> without an error, e.g.
# "import pytest"; empty when none does. Included where a test or a build step needs a Python
# with certain modules, which need not be the first python3 on PATH.
function(quorv_python_with var code)
  set(found "")
  foreach(candidate IN LISTS ARGN)
    unset(_quorv_python_candidate)
    find_program(_quorv_python_candidate NAMES ${candidate} NO_CACHE)
    if(_quorv_python_candidate)
      execute_process(COMMAND ${_quorv_python_candidate} -c "${code}"
                      RESULT_VARIABLE runs OUTPUT_QUIET ERROR_QUIET)
      if(runs EQUAL 0)
        set(found ${_quorv_python_candidate})
        break()
      endif()
    endif()
  endforeach()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()
