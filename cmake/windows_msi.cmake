# Writes the Windows Installer packages of QuorvLib from the laid-out zip (windows_zip.cmake)
# with wixl (Debian: wixl, of msitools), one per architecture:
#
#   QuorvLib-VERSION-windows-x86.msi   into [ProgramFilesFolder]\QuorvLib
#   QuorvLib-VERSION-windows-x64.msi   into [ProgramFiles64Folder]\QuorvLib
#
#     bin\      QuorvLib.dll, quorvctl.exe, quorv-sim.exe; put on the system's PATH
#     lib\      QuorvLib.lib, libQuorvLib.dll.a, QuorvLib.def
#     include\  QuorvLib.h
#     LICENSE.txt NOTICE.txt README.txt
#
# Per machine, silent-installable (msiexec /i FILE /qn); a newer version replaces an older one
# (MajorUpgrade, one UpgradeCode per architecture); uninstalling removes every file and the
# PATH entry. Component GUIDs are derived from the architecture and the file's name, so they
# stay the same from one build and one version to the next.
#
#   cmake -DROOT=<source> -DVERSION=1.0.0 -DSTAGE=<zip staging dir> -DWIXL=wixl
#         -DMSIBUILD=msibuild -DOUT=<dist> -P windows_msi.cmake
cmake_minimum_required(VERSION 3.25)

# wixl takes the files' sources relative to the .wxs, which is written into STAGE.
set(top QuorvLib-${VERSION}-windows)
if(NOT EXISTS ${STAGE}/${top}/include/QuorvLib.h)
  message(FATAL_ERROR "${STAGE}/${top} is not a laid-out Windows package (windows_zip.cmake first)")
endif()
# A namespace of this project's own for the derived GUIDs.
set(ns 6f0f2b8e-3c1d-5a7e-9b4f-2d6c8e1a0b57)

foreach(arch IN ITEMS x86 x64)
  if(arch STREQUAL x64)
    set(program_files ProgramFiles64Folder)
    set(win64 "yes")
    set(platform x64)
    set(title "QuorvLib ${VERSION} (64-bit)")
  else()
    set(program_files ProgramFilesFolder)
    set(win64 "no")
    set(platform x86)
    set(title "QuorvLib ${VERSION} (32-bit)")
  endif()
  string(UUID upgrade NAMESPACE ${ns} NAME "upgrade-${arch}" TYPE SHA1 UPPER)

  # <Component> with one file, its GUID derived from the architecture and the file's name.
  set(components "")
  set(refs "")
  macro(add_file dir_id source name)
    string(MAKE_C_IDENTIFIER "${dir_id}_${name}" _id)
    string(UUID _guid NAMESPACE ${ns} NAME "${arch}/${dir_id}/${name}" TYPE SHA1 UPPER)
    string(APPEND components_${dir_id}
           "            <Component Id=\"${_id}\" Guid=\"${_guid}\" Win64=\"${win64}\">\n"
           "              <File Id=\"${_id}\" Name=\"${name}\" Source=\"${source}\" KeyPath=\"yes\"/>\n"
           "            </Component>\n")
    string(APPEND refs "      <ComponentRef Id=\"${_id}\"/>\n")
  endmacro()
  set(components_BINDIR "")
  set(components_LIBDIR "")
  set(components_INCLUDEDIR "")
  set(components_INSTALLDIR "")
  foreach(f IN ITEMS QuorvLib.dll quorvctl.exe quorv-sim.exe)
    add_file(BINDIR ${top}/${arch}/${f} ${f})
  endforeach()
  foreach(f IN ITEMS QuorvLib.lib libQuorvLib.dll.a QuorvLib.def)
    add_file(LIBDIR ${top}/${arch}/${f} ${f})
  endforeach()
  add_file(INCLUDEDIR ${top}/include/QuorvLib.h QuorvLib.h)
  add_file(INSTALLDIR ${top}/LICENSE LICENSE.txt)
  add_file(INSTALLDIR ${top}/NOTICE NOTICE.txt)
  add_file(INSTALLDIR ${top}/README.txt README.txt)

  set(wxs ${STAGE}/QuorvLib-${arch}.wxs)
  file(WRITE ${wxs}
"<?xml version=\"1.0\" encoding=\"utf-8\"?>
<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">
  <Product Id=\"*\" Name=\"${title}\" Language=\"1033\" Version=\"${VERSION}\"
           Manufacturer=\"QuorvLib\" UpgradeCode=\"${upgrade}\">
    <Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"perMachine\"
             Description=\"${title}: the library for Quorv drives, quorvctl and quorv-sim\"
             Comments=\"Installs into Program Files and puts the tools on PATH\"/>
    <Media Id=\"1\" Cabinet=\"quorv.cab\" EmbedCab=\"yes\"/>
    <MajorUpgrade DowngradeErrorMessage=\"A newer QuorvLib is installed already.\"/>
    <Property Id=\"ARPCOMMENTS\" Value=\"The library for Quorv drives, quorvctl and quorv-sim\"/>
    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">
      <Directory Id=\"${program_files}\">
        <Directory Id=\"INSTALLDIR\" Name=\"QuorvLib\">
${components_INSTALLDIR}          <Directory Id=\"BINDIR\" Name=\"bin\">
${components_BINDIR}          </Directory>
          <Directory Id=\"LIBDIR\" Name=\"lib\">
${components_LIBDIR}          </Directory>
          <Directory Id=\"INCLUDEDIR\" Name=\"include\">
${components_INCLUDEDIR}          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id=\"Complete\" Title=\"QuorvLib\" Level=\"1\">
${refs}    </Feature>
  </Product>
</Wix>
")
  set(msi ${OUT}/QuorvLib-${VERSION}-windows-${arch}.msi)
  file(MAKE_DIRECTORY ${OUT})
  file(REMOVE ${msi})
  execute_process(COMMAND ${WIXL} -a ${platform} -o ${msi} ${wxs} WORKING_DIRECTORY ${STAGE}
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT EXISTS ${msi})
    message(FATAL_ERROR "wixl could not make ${msi} (${result}): ${errors}")
  endif()
  # The tools' folder at the end of the system's PATH while the package is installed: wixl
  # writes no Environment table, so msibuild adds it and the two actions that carry it out
  # ("=" sets it on install, "-" takes it out on uninstall, "*" the system's variable; "[~];"
  # keeps what PATH holds and appends), bound to quorvctl.exe's component.
  set(q "`")
  execute_process(
    COMMAND ${MSIBUILD} ${msi}
      -q "CREATE TABLE ${q}Environment${q} (${q}Environment${q} CHAR(72) NOT NULL, ${q}Name${q} CHAR(255) NOT NULL LOCALIZABLE, ${q}Value${q} CHAR(255) LOCALIZABLE, ${q}Component_${q} CHAR(72) NOT NULL PRIMARY KEY ${q}Environment${q})"
      -q "INSERT INTO ${q}Environment${q} (${q}Environment${q}, ${q}Name${q}, ${q}Value${q}, ${q}Component_${q}) VALUES ('PathEntry', '=-*PATH', '[~];[BINDIR]', 'BINDIR_quorvctl_exe')"
      -q "INSERT INTO ${q}InstallExecuteSequence${q} (${q}Action${q}, ${q}Sequence${q}) VALUES ('RemoveEnvironmentStrings', 3300)"
      -q "INSERT INTO ${q}InstallExecuteSequence${q} (${q}Action${q}, ${q}Sequence${q}) VALUES ('WriteEnvironmentStrings', 5200)"
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "msibuild could not add the PATH entry to ${msi} (${result}): ${errors}")
  endif()
  message(STATUS "Windows installer: ${msi}")
endforeach()
