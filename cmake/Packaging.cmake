# Install rules and CPack settings for pairsift.
#
# A native build installs the Unix layout and packs a .deb; a build for
# Windows (a MinGW toolchain file) installs pairsift.exe with the README
# and the licence side by side and packs a .zip. The zip users get is the
# 64-bit build's: its pairsift.exe is the x64 program, and it carries the
# 32-bit build's program as pairsift32.exe (PAIRSIFT_WIN32_PROGRAM; `make
# package-zip` sets it). Include this file after the pairsift target is
# defined.

# The version is project()'s alone; the packages and the man page take it.
set(PAIRSIFT_PACKAGE_VERSION ${PROJECT_VERSION})
set(PAIRSIFT_SUMMARY "compare two text files as sets of lines")

if(WIN32)
    # Windows users open these with Notepad, which wants CR LF and a .txt name.
    set(pairsift_dos_dir ${CMAKE_CURRENT_BINARY_DIR}/dos-text)
    foreach(pair "README.md;README.txt" "LICENSE;LICENSE.txt")
        list(GET pair 0 from)
        list(GET pair 1 to)
        file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${from} text)
        string(REPLACE "\r\n" "\n" text "${text}")
        string(REPLACE "\n" "\r\n" text "${text}")
        set(old_text "")
        if(EXISTS ${pairsift_dos_dir}/${to})
            file(READ ${pairsift_dos_dir}/${to} old_text)
        endif()
        if(NOT old_text STREQUAL text)
            file(WRITE ${pairsift_dos_dir}/${to} "${text}")
        endif()
    endforeach()

    install(TARGETS pairsift RUNTIME DESTINATION .)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(PAIRSIFT_WIN32_PROGRAM "" CACHE FILEPATH
            "The 32-bit build's pairsift.exe, installed beside the 64-bit one as pairsift32.exe")
        if(PAIRSIFT_WIN32_PROGRAM)
            install(PROGRAMS ${PAIRSIFT_WIN32_PROGRAM} DESTINATION . RENAME pairsift32.exe)
        endif()
    endif()
    install(FILES ${pairsift_dos_dir}/README.txt ${pairsift_dos_dir}/LICENSE.txt
            DESTINATION .)

    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME pairsift-${PAIRSIFT_PACKAGE_VERSION}-win32)
    # The zip unpacks into one folder named like the zip.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    include(GNUInstallDirs)
    install(TARGETS pairsift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # The page's footer names the program; the installed copy adds the
    # version, so that the source page needs no edit on a release.
    set(pairsift_man_source ${CMAKE_CURRENT_SOURCE_DIR}/man/pairsift.1)
    set(pairsift_man_page ${CMAKE_CURRENT_BINARY_DIR}/man/pairsift.1)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pairsift_man_source})
    file(READ ${pairsift_man_source} man_text)
    string(REGEX REPLACE "(\n\\.TH [^\n]*)\"pairsift\"" "\\1\"pairsift ${PAIRSIFT_PACKAGE_VERSION}\""
           man_text "${man_text}")
    set(old_man_text "")
    if(EXISTS ${pairsift_man_page})
        file(READ ${pairsift_man_page} old_man_text)
    endif()
    if(NOT old_man_text STREQUAL man_text)
        file(WRITE ${pairsift_man_page} "${man_text}")
    endif()
    install(FILES ${pairsift_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

    # Debian looks for the licence in doc/<package>/copyright; other systems
    # expect LICENSE, so both are installed.
    set(pairsift_copyright ${CMAKE_CURRENT_BINARY_DIR}/copyright)
    file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE license_text)
    string(REGEX REPLACE "\n$" "" license_text "${license_text}")
    string(REPLACE "\n\n" "\n.\n" license_body "${license_text}")
    string(REPLACE "\n" "\n " license_body "${license_body}")
    file(CONFIGURE OUTPUT ${pairsift_copyright} CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: pairsift

Files: *
Copyright: the pairsift authors
License: Expat
 ${license_body}
" @ONLY)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md
                  ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
                  ${pairsift_copyright}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/pairsift)

    set(CPACK_GENERATOR DEB)
    # dpkg names the build machine's architecture; a cross build's package
    # is for its target's (the toolchain file names it).
    if(PAIRSIFT_DEB_ARCHITECTURE)
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PAIRSIFT_DEB_ARCHITECTURE})
    endif()
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_NAME pairsift)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the pairsift authors")
    # dpkg-shlibdeps reads the binary's dynamic imports; a static build gets
    # an empty Depends.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # CPack puts the summary first, as the synopsis line.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"pairsift reads two text files and writes three reports into the current
directory: the lines found only in the first file, the lines found only
in the second, and each line of the first file with all of its matches
in the second. Lines are compared whole, ignoring the case of the ASCII
letters; blank lines are left out. Reports are DOS text files with CR LF
line ends.")
endif()

set(CPACK_PACKAGE_NAME pairsift)
set(CPACK_PACKAGE_VENDOR "the pairsift authors")
set(CPACK_PACKAGE_CONTACT "the pairsift authors")
set(CPACK_PACKAGE_VERSION ${PAIRSIFT_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PAIRSIFT_SUMMARY})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
