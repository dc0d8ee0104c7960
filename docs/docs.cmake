# The documentation site (target docs, not part of ALL): Sphinx from Debian's python3-sphinx,
# offline and with warnings as errors, HTML into build/docs. The reference pages are generated
# from the signature data (exports.json) by gen_reference.py; the guides include the examples
# from examples/, which the test suite runs (label examples). Included from the top level (an
# include, not a subdirectory, so that build/docs holds the HTML alone).

find_program(QUORV_SPHINX_BUILD NAMES sphinx-build)
find_program(QUORV_DOCS_PYTHON NAMES python3)
set(QUORV_DOCS_SRC ${PROJECT_BINARY_DIR}/docs-src)
set(QUORV_DOCS_HTML ${PROJECT_BINARY_DIR}/docs)

# quorv-edge's pages and metric list, when the build has it.
set(_quorv_docs_edge "")
set(_quorv_docs_edge_target "")
if(TARGET quorv-edge)
  set(_quorv_docs_edge $<TARGET_FILE:quorv-edge>)
  set(_quorv_docs_edge_target quorv-edge)
endif()

if(QUORV_SPHINX_BUILD AND QUORV_DOCS_PYTHON AND TARGET quorv_signatures)
  add_custom_target(docs
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUORV_DOCS_SRC}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/docs ${QUORV_DOCS_SRC}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/examples
              ${QUORV_DOCS_SRC}/_examples
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/python/tests/test_replay.py
              ${QUORV_DOCS_SRC}/_python_tests/test_replay.py
      COMMAND ${QUORV_DOCS_PYTHON} ${PROJECT_SOURCE_DIR}/docs/gen_reference.py
              ${QUORV_EXPORTS_JSON} ${QUORV_DOCS_SRC}/reference/generated
      COMMAND ${QUORV_DOCS_PYTHON} ${PROJECT_SOURCE_DIR}/docs/gen_programs.py
              $<TARGET_FILE:quorvctl> $<TARGET_FILE:quorv-sim> ${QUORV_DOCS_SRC}/reference/generated
              ${_quorv_docs_edge}
      COMMAND ${QUORV_SPHINX_BUILD} -W --keep-going -q -b html -d ${PROJECT_BINARY_DIR}/docs-doctrees
              ${QUORV_DOCS_SRC} ${QUORV_DOCS_HTML}
      DEPENDS quorv_signatures quorvctl quorv-sim ${_quorv_docs_edge_target}
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
      COMMENT "Documentation (Sphinx, warnings as errors) into ${QUORV_DOCS_HTML}"
      VERBATIM)
else()
  add_custom_target(docs
      COMMAND ${CMAKE_COMMAND} -E echo "docs: sphinx-build not found (Debian: python3-sphinx)"
      COMMAND ${CMAKE_COMMAND} -E false)
endif()
