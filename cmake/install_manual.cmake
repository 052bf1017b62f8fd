# Run at install time for one manual page: the sample's path in it becomes the one this
# installation puts it at (the prefix given to cmake --install, or the package's /usr), and the
# page is written gzipped, as Debian ships it. Set by the caller: QP_PAGE (the source page),
# QP_MANDIR and QP_DATAROOTDIR (relative to the prefix, or absolute), QP_GZIP.
foreach(dir QP_MANDIR QP_DATAROOTDIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(${dir}_FULL "${${dir}}")
  else()
    set(${dir}_FULL "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
file(READ "${QP_PAGE}" text)
string(REPLACE "/usr/share/doc/quadrix/" "${QP_DATAROOTDIR_FULL}/doc/quadrix/" text "${text}")
get_filename_component(name "${QP_PAGE}" NAME)
set(target "$ENV{DESTDIR}${QP_MANDIR_FULL}/man1")
file(MAKE_DIRECTORY "${target}")
file(WRITE "${target}/${name}" "${text}")
execute_process(COMMAND "${QP_GZIP}" -9nf "${target}/${name}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${target}/${name}")
endif()
message(STATUS "Installing: ${target}/${name}.gz")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${QP_MANDIR_FULL}/man1/${name}.gz")
