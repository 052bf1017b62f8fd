# Installation and the Debian packages: quadrix (with pagora) and, where cairo is found, lptview.
include(GNUInstallDirs)

set(QP_MAINTAINER "The QUADRIX and PAGORA developers <developers@quadrix-pagora.org>"
    CACHE STRING "Maintainer of the Debian packages and signer of their changelog")

# Debian ships manual pages and changelogs compressed, without a time stamp in the gzip header
# so that two builds give the same package.
set(qp_doc_dir ${PROJECT_BINARY_DIR}/packaging)
find_program(QP_GZIP gzip REQUIRED)
function(qp_gzipped source output)
  add_custom_command(OUTPUT ${qp_doc_dir}/${output}
                     COMMAND ${QP_GZIP} -9n -c ${source} > ${qp_doc_dir}/${output}
                     DEPENDS ${source})
endfunction()

set(qp_packages quadrix)
if(TARGET lptview)
  list(APPEND qp_packages lptview)
endif()
set(qp_gzipped_files)
foreach(package ${qp_packages})
  set(QP_CHANGELOG_PACKAGE ${package})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${qp_doc_dir}/${package}.changelog @ONLY)
  qp_gzipped(${qp_doc_dir}/${package}.changelog ${package}.changelog.gz)
  list(APPEND qp_gzipped_files ${qp_doc_dir}/${package}.changelog.gz)
endforeach()
file(MAKE_DIRECTORY ${qp_doc_dir})
add_custom_target(packaging_files ALL DEPENDS ${qp_gzipped_files})

# The manual pages name the sample where the installation puts it: their paths are set when
# they are installed, under the prefix cmake --install or the package gives.
function(qp_install_manual page)
  install(CODE "set(QP_PAGE \"${PROJECT_SOURCE_DIR}/man/${page}.1\")
                set(QP_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
                set(QP_DATAROOTDIR \"${CMAKE_INSTALL_DATAROOTDIR}\")
                set(QP_GZIP \"${QP_GZIP}\")
                include(\"${PROJECT_SOURCE_DIR}/cmake/install_manual.cmake\")"
          ${ARGN})
endfunction()

# The README as the package ships it: a link to a file it does not ship becomes the link's text.
set(qp_shipped_docs README.md sample.txt copyright changelog.gz docs/sample-sheet.png)
file(READ ${PROJECT_SOURCE_DIR}/README.md qp_readme)
string(REGEX MATCHALL "\\[[^]]*\\]\\([^)]*\\)" qp_links "${qp_readme}")
foreach(link IN LISTS qp_links)
  string(REGEX REPLACE "^\\[([^]]*)\\]\\(([^)#]*)[^)]*\\)$" "\\1" text "${link}")
  string(REGEX REPLACE "^\\[([^]]*)\\]\\(([^)#]*)[^)]*\\)$" "\\2" file "${link}")
  if(NOT file STREQUAL "" AND NOT file MATCHES "^[a-z]+:" AND NOT file IN_LIST qp_shipped_docs)
    string(REPLACE "${link}" "${text}" qp_readme "${qp_readme}")
  endif()
endforeach()
set(qp_shipped_readme ${qp_doc_dir}/README.md)
if(EXISTS ${qp_shipped_readme})
  file(READ ${qp_shipped_readme} qp_readme_before)
endif()
if(NOT qp_readme STREQUAL "${qp_readme_before}")
  file(WRITE ${qp_shipped_readme} "${qp_readme}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)

set(qp_docs ${CMAKE_INSTALL_DATAROOTDIR}/doc)
qp_install_manual(quadrix)
qp_install_manual(pagora)
install(FILES samples/sample.txt ${qp_shipped_readme} DESTINATION ${qp_docs}/quadrix)
install(FILES docs/sample-sheet.png DESTINATION ${qp_docs}/quadrix/docs)
install(FILES cmake/copyright DESTINATION ${qp_docs}/quadrix)
install(FILES ${qp_doc_dir}/quadrix.changelog.gz DESTINATION ${qp_docs}/quadrix
        RENAME changelog.gz)
if(TARGET lptview)
  qp_install_manual(lptview COMPONENT lptview)
  install(FILES cmake/copyright DESTINATION ${qp_docs}/lptview COMPONENT lptview)
  install(FILES ${qp_doc_dir}/lptview.changelog.gz DESTINATION ${qp_docs}/lptview
          RENAME changelog.gz COMPONENT lptview)
endif()

set(CPACK_PACKAGE_NAME "quadrix")
set(CPACK_PACKAGE_VENDOR "The QUADRIX and PAGORA developers")
set(CPACK_PACKAGE_CONTACT "${QP_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME "quadrix")
set(CPACK_DEBIAN_LPTVIEW_PACKAGE_NAME "lptview")
set(CPACK_DEBIAN_LPTVIEW_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_LPTVIEW_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SECTION "text")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The sheets QUADRIX prints can be seen, and printed on any printer, through lptview.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SUGGESTS "lptview")
# The first line is the synopsis; the rest is the extended description, lines under 80 columns.
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
    "print text listings four-up on ESC/P dot-matrix printers
QUADRIX prints a plain-text listing four-up on an Epson-compatible (ESC/P)
dot-matrix printer: four logical pages of 60 lines of up to 79 columns on one
sheet, in the printer's compact mode. It reports the lines that will be cut and
the sheets needed before it prints. The printer is a device, a FIFO, a spool
file or a command named by --printer or the environment variable LPT1. Both
programs read DOS text files as they are, and Linux text files (LF line ends,
UTF-8) with --unix.
.
PAGORA turns a text laid out in 66-line pages into 60-line pages by leaving out
the blank bottom margins, for QUADRIX's 60-line logical pages.")
set(CPACK_DEBIAN_LPTVIEW_DESCRIPTION
    "preview ESC/P printer output as PDF or PNG
lptview reads the bytes a program such as QUADRIX sent to an Epson-compatible
(ESC/P) dot-matrix printer and draws the sheets as the printer would print
them: a PDF of all sheets, which any printer can print, or one PNG picture per
sheet.")
include(CPack)
