# The documentation site (target docs, not part of ALL): Sphinx from Debian's python3-sphinx,
# offline and with warnings as errors, HTML into build/docs. The reference pages are generated
# from the signature data (exports.json) by gen_reference.py; the guides include the examples
# from examples/, which the test suite runs (label examples). Included from the top level (an
# include, not a subdirectory, so that build/docs holds the HTML alone).

find_program(QUORV_SPHINX_BUILD NAMES sphinx-build)
find_program(QUORV_DOCS_PYTHON NAMES python3)
set(QUORV_DOCS_SRC ${PROJECT_BINARY_DIR}/docs-src)
set(QUORV_DOCS_HTML ${PROJECT_BINARY_DIR}/docs)

# The reference of the .NET assembly is generated from its XML documentation when the build
# makes the assembly (Mono); the Python package's is autodoc's, from the package imported with
# this build's library.
set(_quorv_docs_dotnet_xml ${PROJECT_BINARY_DIR}/dotnet/Quorv.xml)
# The example project of the NuGet package as the package carries it (this version written in).
configure_file(${PROJECT_SOURCE_DIR}/dotnet/example/FirstMove.csproj.in
               ${PROJECT_BINARY_DIR}/docs-dotnet-example/FirstMove.csproj @ONLY)
set(_quorv_docs_depends quorv_signatures quorvctl quorv-sim)
if(TARGET quorv_dotnet)
  list(APPEND _quorv_docs_depends quorv_dotnet)
endif()
# A build of the packages (QUORV_DIST) makes the site with everything else, for the package
# quorv-doc (share/doc/quorv-doc/html).
set(_quorv_docs_all "")
if(QUORV_DIST)
  set(_quorv_docs_all ALL)
  if(NOT (QUORV_SPHINX_BUILD AND QUORV_DOCS_PYTHON AND TARGET quorv_signatures))
    message(FATAL_ERROR "The package quorv-doc needs sphinx-build and python3 (Debian: python3-sphinx)")
  endif()
endif()

# quorv-edge's pages and metric list, when the build has it.
set(_quorv_docs_edge "")
set(_quorv_docs_edge_target "")
if(TARGET quorv-edge)
  set(_quorv_docs_edge $<TARGET_FILE:quorv-edge>)
  set(_quorv_docs_edge_target quorv-edge)
endif()

if(QUORV_SPHINX_BUILD AND QUORV_DOCS_PYTHON AND TARGET quorv_signatures)
  add_custom_target(docs ${_quorv_docs_all}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUORV_DOCS_SRC}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/docs ${QUORV_DOCS_SRC}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/examples
              ${QUORV_DOCS_SRC}/_examples
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_BINARY_DIR}/docs-dotnet-example
              ${QUORV_DOCS_SRC}/_dotnet_example
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/python/tests/test_replay.py
              ${QUORV_DOCS_SRC}/_python_tests/test_replay.py
      COMMAND ${QUORV_DOCS_PYTHON} ${PROJECT_SOURCE_DIR}/docs/gen_reference.py
              ${QUORV_EXPORTS_JSON} ${QUORV_DOCS_SRC}/reference/generated
      COMMAND ${QUORV_DOCS_PYTHON} ${PROJECT_SOURCE_DIR}/docs/gen_programs.py
              $<TARGET_FILE:quorvctl> $<TARGET_FILE:quorv-sim> ${QUORV_DOCS_SRC}/reference/generated
              ${_quorv_docs_edge}
      COMMAND ${QUORV_DOCS_PYTHON} ${PROJECT_SOURCE_DIR}/docs/gen_dotnet.py ${_quorv_docs_dotnet_xml}
              ${QUORV_DOCS_SRC}/reference/generated/dotnet-api.rst
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUORV_DOCS_HTML}
      COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}/python PYTHONDONTWRITEBYTECODE=1
              QUORV_LIBRARY=$<TARGET_FILE:quorv> QUORV_EXPORTS_JSON=${QUORV_EXPORTS_JSON}
              ${QUORV_SPHINX_BUILD} -W --keep-going -q -b html -d ${PROJECT_BINARY_DIR}/docs-doctrees
              ${QUORV_DOCS_SRC} ${QUORV_DOCS_HTML}
      DEPENDS ${_quorv_docs_depends} ${_quorv_docs_edge_target}
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
      COMMENT "Documentation (Sphinx, warnings as errors) into ${QUORV_DOCS_HTML}"
      VERBATIM)
  if(QUORV_DIST)
    # The package quorv-doc (cmake/package.cmake): the site without Sphinx's build record.
    set(QUORV_HTML_DOCS ON)
    install(DIRECTORY ${QUORV_DOCS_HTML}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorv-doc/html
            COMPONENT htmldoc PATTERN ".buildinfo" EXCLUDE)
    if(QUORV_DEBIAN_LAYOUT)
      # In the .deb, Sphinx's scripts (and the jQuery and underscore it ships) are links to
      # Debian's libjs-sphinxdoc where they are the same files (docs/link_system_js.cmake).
      install(CODE "set(QUORV_HTML_STATIC ${CMAKE_INSTALL_DATADIR}/doc/quorv-doc/html/_static)"
              COMPONENT htmldoc)
      install(SCRIPT ${PROJECT_SOURCE_DIR}/docs/link_system_js.cmake COMPONENT htmldoc)
    endif()
  endif()
else()
  add_custom_target(docs
      COMMAND ${CMAKE_COMMAND} -E echo "docs: sphinx-build not found (Debian: python3-sphinx)"
      COMMAND ${CMAKE_COMMAND} -E false)
endif()
