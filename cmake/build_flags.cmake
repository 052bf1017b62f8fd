# The compiler's warnings, the sanitizers and the hardening, set on each target of this source
# tree (qp_apply_build_flags at the end of the top CMakeLists.txt), never on GoogleTest built
# from its own sources.
add_library(qp_build_flags INTERFACE)
# A change of sign alone is no warning (HACKING.md, Style).
target_compile_options(qp_build_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                -Wno-sign-conversion $<$<BOOL:${QP_WERROR}>:-Werror>)

if(QP_FUZZ)
  target_compile_options(qp_build_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                  -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(qp_build_flags INTERFACE -fsanitize=address,undefined)
endif()
if(QP_SANITIZE)
  target_compile_options(qp_build_flags INTERFACE -fsanitize=address,undefined
                                                  -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(qp_build_flags INTERFACE -fsanitize=address,undefined)
endif()
if(QP_THREAD_SANITIZE)
  target_compile_options(qp_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(qp_build_flags INTERFACE -fsanitize=thread)
endif()

# Debian's hardening (dpkg-buildflags, hardening=+all), as its packages are built: QUADRIX runs
# the user's LPT1 command through /bin/sh and reads files it did not write. Its cost on a 40 MB
# listing (bench/instructions.py, against the same build without it): 0.6% more instructions
# for QUADRIX's job to a spool file, 1.5% through LPT1='|cat > F', 1.1% for PAGORA; wall times
# run interleaved stayed within their noise (medians of 41: QUADRIX 122.0 ms against 122.5 ms,
# PAGORA 37.9 ms against 39.5 ms).
set(qp_harden OFF)
if(QP_HARDEN AND NOT QP_SANITIZE AND NOT QP_FUZZ AND NOT QP_THREAD_SANITIZE)
  set(qp_harden ON)
  include(CheckPIESupported)
  check_pie_supported()
  # The fortified calls need the optimiser; -U first, where a compiler defines its own level.
  target_compile_options(qp_build_flags INTERFACE
      -Wformat -Werror=format-security -fstack-protector-strong
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  target_link_options(qp_build_flags INTERFACE -Wl,-z,relro,-z,now)
endif()

# Every library and program made in a folder of this tree gets the flags.
function(qp_apply_build_flags directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_link_libraries(${target} PRIVATE qp_build_flags)
      # A program is position-independent (-fPIE, -pie). Its static libraries are compiled as
      # the program is, with -fPIE: as PIC (-fPIC) their calls could be interposed, not
      # inlined, and QUADRIX and PAGORA ran 3 to 4% more instructions.
      if(qp_harden AND type STREQUAL "EXECUTABLE")
        set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
      elseif(qp_harden AND type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
        target_compile_options(${target} PRIVATE -fPIE)
      endif()
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${subdirectory} NORMALIZE ours)
    if(ours)
      qp_apply_build_flags(${subdirectory})
    endif()
  endforeach()
endfunction()
