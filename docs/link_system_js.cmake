# Run at install time (component htmldoc, the package quorv-doc): the site's scripts that are the
# same files as those of Debian's libjs-sphinxdoc (Sphinx's own, and the jQuery and underscore
# it ships) become relative links to them, as Debian's documentation packages have them.
# QUORV_HTML_STATIC: the _static folder of the installed site, relative to the prefix.
set(_system /usr/share/javascript/sphinxdoc/1.0)
set(_static "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QUORV_HTML_STATIC}")
file(GLOB _scripts "${_static}/*.js")
foreach(_script IN LISTS _scripts)
  get_filename_component(_name "${_script}" NAME)
  if(EXISTS "${_system}/${_name}")
    execute_process(COMMAND cmp -s "${_script}" "${_system}/${_name}" RESULT_VARIABLE _differs)
    if(_differs EQUAL 0)
      file(REMOVE "${_script}")
      file(CREATE_LINK "../../../../javascript/sphinxdoc/1.0/${_name}" "${_script}" SYMBOLIC)
    endif()
  endif()
endforeach()
