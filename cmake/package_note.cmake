# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The launcher's ELF package metadata note (.note.package: owner FDO, type
# 0xcafe1a7e, one JSON object), read by `readelf -n` and
# `systemd-analyze inspect-elf`: what the file is, what it was built with,
# and that no library is linked into it. Off by default
# (QUORVANE_PACKAGE_NOTE); the release files have it.
#
# The file holds nothing but this project's code, so a security update of a
# library never concerns it; what can still concern it is the compiler that
# made its code and the kernel's UAPI headers that numbered its system calls
# and flags. The note names both by their packages and versions as the
# package manager gives them (dpkg, or rpm): the package that owns the
# compiler's driver, and the one that owns the <asm/...> and <linux/...>
# headers this compiler finds. A distribution's own note (Fedora's and
# Debian's package-notes, through its flags or the compiler's specs) is kept
# in its place.
option(QUORVANE_PACKAGE_NOTE
  "Give the launcher a package metadata note (.note.package) naming it, its compiler and kernel headers, and no library" OFF)
set(QUORVANE_PACKAGE_NOTE_COMPILER "" CACHE STRING
  "For the package note where no dpkg or rpm owns the compiler: its package and version, as \"PACKAGE VERSION\"")
set(QUORVANE_PACKAGE_NOTE_KERNEL_HEADERS "" CACHE STRING
  "For the package note where no dpkg or rpm owns the kernel headers: their package and version, as \"PACKAGE VERSION\"")
set(QUORVANE_PACKAGE_NOTE_ARCH "" CACHE STRING
  "For the package note where the package manager cannot tell: the file's architecture, in its name (arm64, x86_64, ...)")
set(QUORVANE_PACKAGE_NOTE_OPTIONS "")
# The note named a C library once; nothing is linked now, so a value given
# for it would be recorded nowhere. The empty entry a build of 1.0.0 left in
# its cache gave none, and goes quietly.
if(DEFINED CACHE{QUORVANE_PACKAGE_NOTE_LIBC} AND "$CACHE{QUORVANE_PACKAGE_NOTE_LIBC}" STREQUAL "")
  unset(QUORVANE_PACKAGE_NOTE_LIBC CACHE)
endif()
if(NOT "${QUORVANE_PACKAGE_NOTE_LIBC}" STREQUAL "")
  message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE_LIBC is gone since 1.1.0: the launcher links no C library. The note "
    "names the compiler and the kernel headers instead (QUORVANE_PACKAGE_NOTE_COMPILER, "
    "QUORVANE_PACKAGE_NOTE_KERNEL_HEADERS where no package manager owns them). Remove it (cmake -UQUORVANE_PACKAGE_NOTE_LIBC).")
endif()
if(NOT QUORVANE_PACKAGE_NOTE)
  return()
endif()

set(check_dir ${PROJECT_BINARY_DIR}/CMakeFiles/quorvane-package-note)
file(REMOVE_RECURSE ${check_dir})
file(WRITE ${check_dir}/probe.cpp "#include <asm/unistd.h>\n#include <linux/auxvec.h>\n"
  "extern \"C\" void _start() { for (;;) { } }\n")

# The flags the launcher is compiled and linked with, the packager's first.
set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
if(CMAKE_BUILD_TYPE)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  string(APPEND flags " ${CMAKE_CXX_FLAGS_${config}} ${CMAKE_EXE_LINKER_FLAGS_${config}}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")

# The linker must take the note (binutils 2.39, lld 15, mold 1.3 and later):
# one that does not would stop the build at the link, far from the reason.
execute_process(COMMAND ${QUORVANE_COMPILER} ${flags} ${QUORVANE_CODE_MODEL} -ffreestanding -nostdlib
    ${QUORVANE_LINK_MODE} -Xlinker --package-metadata={} ${check_dir}/probe.cpp -o ${check_dir}/probe
  ERROR_VARIABLE said RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE: this linker takes no --package-metadata (binutils 2.39, lld 15 "
    "and mold 1.3 do); link with one of them, or leave the note out. It said:\n${said}")
endif()

# A note the packager gives, through the flags or the compiler's specs,
# reaches the linker's command line: it is theirs to keep. The compiler
# driver shows that line (-###).
execute_process(COMMAND ${QUORVANE_COMPILER} ${flags} ${QUORVANE_CODE_MODEL} -ffreestanding -nostdlib
    ${QUORVANE_LINK_MODE} "-###" ${check_dir}/probe.cpp -o ${check_dir}/probe
  ERROR_VARIABLE driver RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE: the compiler does not show its link command (-###):\n${driver}")
endif()
if(driver MATCHES "package-metadata")
  message(STATUS "The packager's flags give the launcher a package note of their own: it is kept, the project's left out")
  return()
endif()

find_program(QUORVANE_DPKG_QUERY dpkg-query)
find_program(QUORVANE_RPM rpm)
# The package that owns PATH: "MANAGER PACKAGE VERSION ARCH" in OUT, empty
# where no package manager owns it. dpkg knows a file by the path it shipped
# it at, which a symbolic link on the way may hide: the path as given is
# asked first, then the real one.
function(quorvane_owner path out)
  file(REAL_PATH "${path}" real)
  foreach(each IN ITEMS "${path}" "${real}")
    if(QUORVANE_DPKG_QUERY)
      execute_process(COMMAND ${QUORVANE_DPKG_QUERY} -S "${each}"
        OUTPUT_VARIABLE found RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      # "g++-14-aarch64-linux-gnu: /usr/bin/aarch64-linux-gnu-g++-14", or
      # "linux-libc-dev:arm64: ..." where dpkg has several architectures.
      if(status EQUAL 0 AND found MATCHES "^([^ :,]+)(:[^ :,]+)?: ")
        set(package ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
        execute_process(COMMAND ${QUORVANE_DPKG_QUERY} -W "-f=\${Package} \${Version} \${Architecture}" ${package}
          OUTPUT_VARIABLE found RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(status EQUAL 0 AND found MATCHES "^[^ ]+ [^ ]+ [^ ]+$")
          set(${out} "dpkg ${found}" PARENT_SCOPE)
          return()
        endif()
      endif()
    endif()
    if(QUORVANE_RPM)
      execute_process(COMMAND ${QUORVANE_RPM} -qf --qf "%{NAME} %{VERSION}-%{RELEASE} %{ARCH}\\n" "${each}"
        OUTPUT_VARIABLE found RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(status EQUAL 0 AND found MATCHES "^[^ \n]+ [^ \n]+ [^ \n]+$")
        set(${out} "rpm ${found}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The compiler: the package of the driver CMake runs, through its links
# (/usr/bin/g++ is a link to the versioned driver of a versioned package).
# Each owner is a list: MANAGER PACKAGE VERSION ARCH.
set(compiler_owner "")
if(QUORVANE_PACKAGE_NOTE_COMPILER)
  set(compiler "${QUORVANE_PACKAGE_NOTE_COMPILER}")
else()
  file(REAL_PATH "${CMAKE_CXX_COMPILER}" driver)
  quorvane_owner("${driver}" owner)
  if(NOT owner)
    message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE: no package manager (dpkg, rpm) owns the compiler, ${driver}; "
      "give its package with -DQUORVANE_PACKAGE_NOTE_COMPILER=\"PACKAGE VERSION\"")
  endif()
  string(REPLACE " " ";" compiler_owner "${owner}")
  list(SUBLIST compiler_owner 1 2 compiler)
  list(JOIN compiler " " compiler)
endif()

# The kernel headers: the files of <asm/...> and <linux/...> that the
# compiler finds with these flags, all of one package.
execute_process(COMMAND ${QUORVANE_COMPILER} ${flags} ${QUORVANE_CODE_MODEL} -ffreestanding -M ${check_dir}/probe.cpp
  OUTPUT_VARIABLE deps ERROR_VARIABLE said RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE: the compiler finds no kernel headers (<asm/unistd.h>, <linux/auxvec.h>):\n${said}")
endif()
string(REGEX MATCHALL "[^ \t\n\\\\]+/(asm|asm-generic|linux)/[^ \t\n\\\\/]+\\.h" headers "${deps}")
list(REMOVE_DUPLICATES headers)
set(headers_owner "")
if(NOT headers)
  message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE: the compiler names no kernel header it read:\n${deps}")
elseif(QUORVANE_PACKAGE_NOTE_KERNEL_HEADERS)
  set(kernel_headers "${QUORVANE_PACKAGE_NOTE_KERNEL_HEADERS}")
else()
  set(owners "")
  foreach(header IN LISTS headers)
    quorvane_owner("${header}" owner)
    if(NOT owner)
      message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE: no package manager (dpkg, rpm) owns the kernel header ${header}; "
        "give their package with -DQUORVANE_PACKAGE_NOTE_KERNEL_HEADERS=\"PACKAGE VERSION\"")
    endif()
    list(APPEND owners "${owner}")
  endforeach()
  list(REMOVE_DUPLICATES owners)
  list(LENGTH owners count)
  if(NOT count EQUAL 1)
    list(JOIN owners ", " owners)
    message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE: the kernel headers the compiler finds come from ${count} packages "
      "(${owners}), not one: which one numbered the launcher's calls cannot be said")
  endif()
  string(REPLACE " " ";" headers_owner "${owners}")
  list(SUBLIST headers_owner 1 2 kernel_headers)
  list(JOIN kernel_headers " " kernel_headers)
endif()
foreach(what IN ITEMS compiler kernel_headers)
  if(NOT ${what} MATCHES "^[^ \"\\\\']+ [^ \"\\\\']+$")
    message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE: \"${${what}}\" is no \"PACKAGE VERSION\" (${what})")
  endif()
endforeach()

# The file's architecture, as its package manager names it: that of the
# kernel headers' package, where it is of one. Debian's -cross headers are
# "all" and name it; since Debian 13 linux-libc-dev is "all" too (it holds
# every architecture's headers): there the multiarch tuple the compiler
# builds for, with these flags (-m32 among them), tells it. rpm builds for
# its own machine: the compiler's package is of it.
set(arch "${QUORVANE_PACKAGE_NOTE_ARCH}")
set(manager "")
set(headers_arch "")
set(headers_name "")
if(headers_owner)
  list(GET headers_owner 0 manager)
  list(GET headers_owner 1 headers_name)
  list(GET headers_owner 3 headers_arch)
endif()
if(NOT arch AND headers_arch AND NOT headers_arch MATCHES "^(all|noarch)$")
  set(arch ${headers_arch})
endif()
if(NOT arch AND headers_name MATCHES "^linux-libc-dev-([a-z0-9]+)-cross$")
  set(arch ${CMAKE_MATCH_1})
endif()
if(NOT arch AND manager STREQUAL "dpkg")
  execute_process(COMMAND ${QUORVANE_COMPILER} ${flags} -print-multiarch
    OUTPUT_VARIABLE tuple RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # Clang may print none; its target then says it, with a vendor field
  # (x86_64-pc-linux-gnu, x86_64-unknown-linux-gnu) that the tuple has not.
  if(NOT status EQUAL 0 OR tuple STREQUAL "")
    execute_process(COMMAND ${QUORVANE_COMPILER} ${flags} -dumpmachine
      OUTPUT_VARIABLE tuple RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE "^([^-]+)-(pc|unknown)-linux-" "\\1-linux-" tuple "${tuple}")
    # Clang's name of 32-bit x86 is its processor's.
    string(REGEX REPLACE "^i[3-6]86-linux-" "i386-linux-" tuple "${tuple}")
  endif()
  # dpkg's names of the tuples (dpkg-architecture -qDEB_HOST_MULTIARCH).
  foreach(pair IN ITEMS x86_64-linux-gnu=amd64 i386-linux-gnu=i386 aarch64-linux-gnu=arm64
      arm-linux-gnueabi=armel arm-linux-gnueabihf=armhf mips64el-linux-gnuabi64=mips64el
      powerpc64le-linux-gnu=ppc64el riscv64-linux-gnu=riscv64 s390x-linux-gnu=s390x)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 known)
    if(status EQUAL 0 AND tuple STREQUAL known)
      list(GET pair 1 arch)
    endif()
  endforeach()
endif()
if(NOT arch AND manager STREQUAL "rpm" AND NOT CMAKE_CROSSCOMPILING AND compiler_owner)
  list(GET compiler_owner 3 arch)
endif()
if(NOT arch MATCHES "^[A-Za-z0-9_.+-]+$")
  message(FATAL_ERROR "QUORVANE_PACKAGE_NOTE: the launcher's architecture cannot be told from its kernel headers' "
    "package (${kernel_headers}) or its compiler; give it with -DQUORVANE_PACKAGE_NOTE_ARCH=NAME")
endif()

string(REPLACE " " ";" compiler "${compiler}")
string(REPLACE " " ";" kernel_headers "${kernel_headers}")
list(GET compiler 0 compiler_package)
list(GET compiler 1 compiler_version)
list(GET kernel_headers 0 headers_package)
list(GET kernel_headers 1 headers_version)
set(QUORVANE_PACKAGE_NOTE_JSON "{\"name\":\"${PROJECT_NAME}\",\"version\":\"${PROJECT_VERSION}\",\"architecture\":\"${arch}\"")
string(APPEND QUORVANE_PACKAGE_NOTE_JSON ",\"compilerPackage\":\"${compiler_package}\",\"compilerVersion\":\"${compiler_version}\"")
string(APPEND QUORVANE_PACKAGE_NOTE_JSON ",\"kernelHeadersPackage\":\"${headers_package}\",\"kernelHeadersVersion\":\"${headers_version}\"")
string(APPEND QUORVANE_PACKAGE_NOTE_JSON ",\"linkedLibraries\":[]}")
message(STATUS "The launcher's package note: ${QUORVANE_PACKAGE_NOTE_JSON}")
# -Xlinker, not -Wl: the linker takes the JSON whole, commas and all.
set(QUORVANE_PACKAGE_NOTE_OPTIONS "SHELL:-Xlinker '--package-metadata=${QUORVANE_PACKAGE_NOTE_JSON}'")
