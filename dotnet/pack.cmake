# Lays out the NuGet package in STAGE and zips it into PACKAGE (a .nupkg is an OPC zip: the
# nuspec at the top, [Content_Types].xml and _rels/.rels beside the content).
#   TARGETS: build/Quorv.targets; LICENSE_FILES: put at the top (LICENSE, NOTICE)
#   EXAMPLE: the files of example/ (a project on the package)
#   NATIVES: a list of triples RID FILE NAME, each FILE going to runtimes/RID/native/NAME.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/zip_archive.cmake)

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/lib/netstandard2.0 ${STAGE}/_rels)
file(COPY ${NUSPEC} DESTINATION ${STAGE})
file(COPY ${ASSEMBLY} ${DOCS} DESTINATION ${STAGE}/lib/netstandard2.0)
# build/Quorv.targets (what a project imports to get the native library into its output), and
# the licence files.
file(MAKE_DIRECTORY ${STAGE}/build)
file(COPY ${TARGETS} DESTINATION ${STAGE}/build)
file(COPY ${LICENSE_FILES} DESTINATION ${STAGE})
set(entries Quorv.nuspec lib build)
# example/: a whole project on the package (EXAMPLE: its .csproj and program).
if(EXAMPLE)
  file(MAKE_DIRECTORY ${STAGE}/example)
  file(COPY ${EXAMPLE} DESTINATION ${STAGE}/example)
  list(APPEND entries example)
endif()
foreach(file IN LISTS LICENSE_FILES)
  get_filename_component(name ${file} NAME)
  list(APPEND entries ${name})
endforeach()
list(LENGTH NATIVES n)
if(n GREATER 0)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR f "${i} + 1")
    math(EXPR m "${i} + 2")
    list(GET NATIVES ${i} rid)
    list(GET NATIVES ${f} file)
    list(GET NATIVES ${m} name)
    file(MAKE_DIRECTORY ${STAGE}/runtimes/${rid}/native)
    file(COPY_FILE ${file} ${STAGE}/runtimes/${rid}/native/${name})
  endforeach()
  list(APPEND entries runtimes)
endif()
file(WRITE "${STAGE}/[Content_Types].xml"
  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
  "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
  "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\" />\n"
  "  <Default Extension=\"nuspec\" ContentType=\"application/octet\" />\n"
  "  <Default Extension=\"dll\" ContentType=\"application/octet\" />\n"
  "  <Default Extension=\"xml\" ContentType=\"application/octet\" />\n"
  "  <Default Extension=\"so\" ContentType=\"application/octet\" />\n"
  "  <Default Extension=\"targets\" ContentType=\"application/octet\" />\n"
  "  <Default Extension=\"md\" ContentType=\"application/octet\" />\n"
  "  <Default Extension=\"csproj\" ContentType=\"application/octet\" />\n"
  "  <Default Extension=\"cs\" ContentType=\"application/octet\" />\n"
  "</Types>\n")
file(WRITE ${STAGE}/_rels/.rels
  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
  "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
  "  <Relationship Type=\"http://schemas.microsoft.com/packaging/2010/07/manifest\" Target=\"/Quorv.nuspec\" Id=\"R0\" />\n"
  "</Relationships>\n")
list(APPEND entries "[Content_Types].xml" _rels)
quorv_zip(${PACKAGE} ${STAGE} ${entries})
