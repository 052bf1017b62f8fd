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
foreach(page quadrix pagora lptview)
  qp_gzipped(${PROJECT_SOURCE_DIR}/man/${page}.1 ${page}.1.gz)
  list(APPEND qp_gzipped_files ${qp_doc_dir}/${page}.1.gz)
endforeach()
foreach(package ${qp_packages})
  set(QP_CHANGELOG_PACKAGE ${package})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${qp_doc_dir}/${package}.changelog @ONLY)
  qp_gzipped(${qp_doc_dir}/${package}.changelog ${package}.changelog.gz)
  list(APPEND qp_gzipped_files ${qp_doc_dir}/${package}.changelog.gz)
endforeach()
file(MAKE_DIRECTORY ${qp_doc_dir})
add_custom_target(packaging_files ALL DEPENDS ${qp_gzipped_files})

set(qp_docs ${CMAKE_INSTALL_DATAROOTDIR}/doc)
install(FILES ${qp_doc_dir}/quadrix.1.gz ${qp_doc_dir}/pagora.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES samples/sample.txt README.md DESTINATION ${qp_docs}/quadrix)
install(FILES cmake/copyright DESTINATION ${qp_docs}/quadrix)
install(FILES ${qp_doc_dir}/quadrix.changelog.gz DESTINATION ${qp_docs}/quadrix
        RENAME changelog.gz)
if(TARGET lptview)
  install(FILES ${qp_doc_dir}/lptview.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT lptview)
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
# The first line is the synopsis; the rest is the extended description, lines under 80 columns.
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
    "print text listings four-up on ESC/P dot-matrix printers
QUADRIX prints a plain-text listing four-up on an Epson-compatible (ESC/P)
dot-matrix printer: four logical pages of 60 lines of up to 79 columns on one
sheet, in the printer's compact mode. It reports the lines that will be cut and
the sheets needed before it prints. The printer is a device, a FIFO or a spool
file named by the environment variable LPT1.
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
