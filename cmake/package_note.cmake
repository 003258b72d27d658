# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The launcher's ELF package metadata note (.note.package: owner FDO, type
# 0xcafe1a7e, one JSON object), read by `readelf -n` and
# `systemd-analyze inspect-elf`: what the file is, and which C library is
# linked into it, since a static file keeps that library until it is built
# again. Off by default (QUORVANE_PACKAGE_NOTE); the release files have it.
#
# The C library is the one the link takes, read from a test link's map, not
# the one that ought to be installed: the package that owns that libc.a,
# and its version as the package manager gives it (dpkg, or rpm). The real
# link writes its map too (launcher.map), so that a release can hold the
# file to it. A distribution's own note (Fedora's and Debian's
# package-notes, through its flags or the compiler's specs) is kept: the
# linker keeps the last note given it, and ours would come last.
option(QUORVANE_PACKAGE_NOTE
  "Give the launcher a package metadata note (.note.package) naming it and the C library linked into it" OFF)
set(QUORVANE_PACKAGE_NOTE_LIBC "" CACHE STRING
  "For the package note where no dpkg or rpm owns the C library: its package, version and architecture, as \"PACKAGE VERSION ARCH\"")
set(QUORVANE_PACKAGE_NOTE_MAP "")
set(QUORVANE_PACKAGE_NOTE_OPTIONS "")
if(NOT QUORVANE_PACKAGE_NOTE)
  return()
endif()

set(check_dir ${PROJECT_BINARY_DIR}/CMakeFiles/quorvane-package-note)
file(REMOVE_RECURSE ${check_dir})
file(WRITE ${check_dir}/probe.cpp "int main() { return 0; }\n")
try_compile(probe_links ${check_dir}/build ${check_dir}/probe.cpp
  COMPILE_DEFINITIONS ${QUORVANE_CODE_MODEL}
  LINK_OPTIONS ${QUORVANE_LINK_MODE} -Wl,-Map=${check_dir}/probe.map
  OUTPUT_VARIABLE probe_output
  COPY_FILE ${check_dir}/probe)
if(NOT probe_links)
  message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE: a static test link fails, so the C library cannot be read "
    "from it. The link said:\n${probe_output}")
endif()

# A note the packager gives, through the flags or the compiler's specs
# (Fedora's and Debian's package-notes), reaches the linker's command line:
# it is theirs to keep. The compiler driver shows that line (-###).
set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
if(CMAKE_BUILD_TYPE)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  string(APPEND flags " ${CMAKE_CXX_FLAGS_${config}} ${CMAKE_EXE_LINKER_FLAGS_${config}}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${QUORVANE_COMPILER} ${flags} ${QUORVANE_CODE_MODEL} ${QUORVANE_LINK_MODE} "-###"
    ${check_dir}/probe.cpp -o ${check_dir}/probe-driver
  ERROR_VARIABLE driver RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE: the compiler does not show its link command (-###):\n${driver}")
endif()
if(driver MATCHES "package-metadata")
  message(STATUS "The packager's flags give the launcher a package note of their own: it is kept, the project's left out")
  return()
endif()
# One that comes with an object linked in (Debian's -cross C libraries'
# start files carry the cross toolchain's) stays beside ours, which follows it.
file(STRINGS ${check_dir}/probe theirs REGEX "^\\.note\\.package$")
if(theirs)
  message(STATUS "An object linked into the launcher has a package note of its own; the project's follows it")
endif()

# The libc.a the link took, as the map names its members.
file(STRINGS ${check_dir}/probe.map members REGEX "libc\\.a\\(")
set(archives "")
foreach(line IN LISTS members)
  if(line MATCHES "([^ \t(]*/libc\\.a)\\(")
    cmake_path(NORMAL_PATH CMAKE_MATCH_1 OUTPUT_VARIABLE archive)
    list(APPEND archives ${archive})
  endif()
endforeach()
list(REMOVE_DUPLICATES archives)
list(LENGTH archives count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE: the test link's map (${check_dir}/probe.map) names "
    "${count} C libraries (libc.a: ${archives}), not one")
endif()

if(QUORVANE_PACKAGE_NOTE_LIBC)
  set(owner "${QUORVANE_PACKAGE_NOTE_LIBC}")
else()
  find_program(QUORVANE_DPKG_QUERY dpkg-query)
  find_program(QUORVANE_RPM rpm)
  set(owner "")
  # dpkg knows the file by the path it shipped it at; /lib and /usr/lib may be one.
  file(REAL_PATH ${archives} real_archive)
  foreach(path IN ITEMS ${archives} ${real_archive})
    if(owner)
      break()
    endif()
    if(QUORVANE_DPKG_QUERY)
      execute_process(COMMAND ${QUORVANE_DPKG_QUERY} -S ${path}
        OUTPUT_VARIABLE found RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      # "libc6-dev:arm64: /usr/lib/aarch64-linux-gnu/libc.a"; the native
      # package without ":ARCH" where dpkg has no other architecture.
      if(status EQUAL 0 AND found MATCHES "^([^ :,]+)(:([^ :,]+))?: ")
        set(package ${CMAKE_MATCH_1})
        set(arch ${CMAKE_MATCH_3})
        if(NOT arch)
          execute_process(COMMAND ${QUORVANE_DPKG_QUERY} -W -f=\${Architecture} ${package}
            OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        endif()
        execute_process(COMMAND ${QUORVANE_DPKG_QUERY} -W -f=\${Version} ${package}:${arch}
          OUTPUT_VARIABLE version RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(status EQUAL 0 AND version)
          set(owner "${package} ${version} ${arch}")
        endif()
      endif()
    endif()
    if(NOT owner AND QUORVANE_RPM)
      execute_process(COMMAND ${QUORVANE_RPM} -qf --qf "%{NAME} %{VERSION}-%{RELEASE} %{ARCH}" ${path}
        OUTPUT_VARIABLE found RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(status EQUAL 0 AND found MATCHES "^[^ ]+ [^ ]+ [^ ]+$")
        set(owner "${found}")
      endif()
    endif()
  endforeach()
  if(NOT owner)
    message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE: no package manager (dpkg, rpm) owns the C library the "
      "link takes, ${archives}; give its package with -DQUORVANE_PACKAGE_NOTE_LIBC=\"PACKAGE VERSION ARCH\"")
  endif()
endif()
if(NOT owner MATCHES "^([^ \"\\\\]+) ([^ \"\\\\]+) ([^ \"\\\\]+)$")
  message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE: \"${owner}\" is no \"PACKAGE VERSION ARCH\"")
endif()
set(libc_package ${CMAKE_MATCH_1})
set(libc_version ${CMAKE_MATCH_2})
set(libc_arch ${CMAKE_MATCH_3})
# Debian's -cross packages are "all": the file is for the one they name.
if(libc_arch STREQUAL "all" AND libc_package MATCHES "-([a-z0-9]+)-cross$")
  set(libc_arch ${CMAKE_MATCH_1})
endif()
set(QUORVANE_PACKAGE_NOTE_JSON
  "{\"name\":\"${PROJECT_NAME}\",\"version\":\"${PROJECT_VERSION}\",\"architecture\":\"${libc_arch}\",\"libcPackage\":\"${libc_package}\",\"libcVersion\":\"${libc_version}\"}")
message(STATUS "The launcher's package note: ${QUORVANE_PACKAGE_NOTE_JSON} (C library ${archives})")
# -Xlinker, not -Wl: the linker takes the JSON whole, commas and all.
set(QUORVANE_PACKAGE_NOTE_MAP ${PROJECT_BINARY_DIR}/launcher.map)
set(QUORVANE_PACKAGE_NOTE_OPTIONS "SHELL:-Xlinker '--package-metadata=${QUORVANE_PACKAGE_NOTE_JSON}'"
  -Wl,-Map=${QUORVANE_PACKAGE_NOTE_MAP})
