# Installation and the Debian package.
include(GNUInstallDirs)

install(FILES man/quadrix.1 man/pagora.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES samples/sample.txt README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quadrix)

set(CPACK_PACKAGE_NAME "quadrix")
set(CPACK_PACKAGE_VENDOR "The QUADRIX and PAGORA developers")
set(CPACK_PACKAGE_CONTACT "QUADRIX and PAGORA developers <quadrix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "four-up listings for ESC/P printers (quadrix) and a 66-to-60-line repaginator (pagora)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# One package per component: quadrix (with pagora) and, where cairo is found, lptview.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME "quadrix")
set(CPACK_DEBIAN_LPTVIEW_PACKAGE_NAME "lptview")
set(CPACK_DEBIAN_LPTVIEW_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_LPTVIEW_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_COMPONENT_LPTVIEW_DESCRIPTION
    "draws an ESC/P printer stream as the printer would print it, to PDF or PNG")
set(CPACK_DEBIAN_PACKAGE_SECTION "text")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "QUADRIX prints a plain-text listing four-up on an Epson-compatible dot-matrix printer:\n\
four logical pages of 60 lines on one sheet, in the printer's compact mode.\n\
PAGORA turns 66-line pages into 60-line pages by dropping blank bottom margins.")
include(CPack)
