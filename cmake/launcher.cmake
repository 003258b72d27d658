# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The launcher's target: quorvane_launcher (the file `launcher`, alias
# quorvane::launcher), a file with nothing inside but this project's code,
# and the function quorvane_freestanding(), which builds any program of that
# kind (the tests' stand-ins use it too). Their flags and link mode are their
# own, after the packager's and whatever a parent project asks of its
# targets.

# The kernel zeroes the rest of the last page of the file's data where the
# bss begins inside it, at every start: a page fault of its own.
# cmake/data_end.ld pads the data to a page boundary, and leaves nothing to
# zero, where the linker places the padding at the end of the segment (GNU
# ld does; lld accepts the script and leaves the segment unaligned). Whether
# this link does is seen in a probe: a writable segment that holds a bss
# must end its file part on a page boundary. QUORVANE_DATA_PAGE_END says
# whether the launcher gets it.
set(QUORVANE_DATA_PAGE_END OFF)
set(check_dir ${PROJECT_BINARY_DIR}/CMakeFiles/quorvane-data-end)
file(WRITE ${check_dir}/probe.cpp "int counter = 1;\nint zeroed[1024];\n"
  "extern \"C\" void _start() { zeroed[counter] = counter; for (;;) { } }\n")
try_compile(data_end_links ${check_dir}/build ${check_dir}/probe.cpp
  COMPILE_DEFINITIONS ${QUORVANE_CODE_MODEL} -ffreestanding
  LINK_OPTIONS -nostdlib ${QUORVANE_LINK_MODE} -Wl,-z,relro,-z,now -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/data_end.ld
  COPY_FILE ${check_dir}/probe)
if(data_end_links)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${CMAKE_READELF} -lW ${check_dir}/probe
    OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
  string(REGEX MATCHALL "LOAD +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +RW" writable "${headers}")
  # Where the linker aligns segments to more than a page of 4 KiB (64 KiB
  # on arm64, ppc64el and mips64el), the padding would put the data at the
  # next such boundary in the file too: tens of KiB for one fault.
  string(REGEX MATCHALL "LOAD +[^\n]+ 0x[0-9a-f]+\n" loads "${headers}")
  foreach(load IN LISTS loads)
    if(NOT load MATCHES " 0x1000\n$")
      set(writable "")
    endif()
  endforeach()
  set(ends_aligned ${writable})
  foreach(segment IN LISTS writable)
    string(REGEX MATCHALL "0x[0-9a-f]+" fields "${segment}")
    list(GET fields 0 offset)
    list(GET fields 3 file_size)
    list(GET fields 4 memory_size)
    math(EXPR end "(${offset} + ${file_size}) % 4096")
    if(memory_size GREATER file_size AND NOT end EQUAL 0)
      set(ends_aligned "")
    endif()
  endforeach()
  if(NOT failed AND ends_aligned)
    set(QUORVANE_DATA_PAGE_END ON)
  endif()
endif()
if(NOT QUORVANE_DATA_PAGE_END)
  message(STATUS "The file's data does not end on a page boundary here (cmake/data_end.ld: a linker that "
    "does not place the padding, or segments aligned to more than 4 KiB): the launcher makes one page "
    "fault more at each start where the kernel's pages are 4 KiB")
endif()

# The entry and the system calls are written for each architecture
# (src/arch/): a machine without them, or a compiler that cannot compile
# them, stops here, naming it, not half-way through the build.
set(dir ${PROJECT_BINARY_DIR}/CMakeFiles/quorvane-arch)
file(WRITE ${dir}/probe.cpp "#include \"system.h\"\nQUORVANE_ENTRY(probe_start);\n"
  "extern \"C\" [[noreturn]] void probe_start(long*) { sys::exit(0); }\n")
separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
execute_process(COMMAND ${QUORVANE_COMPILER} ${flags} ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} ${QUORVANE_FREESTANDING}
    ${QUORVANE_CODE_MODEL} -I${PROJECT_SOURCE_DIR}/src -c ${dir}/probe.cpp -o ${dir}/probe.o
  RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed)
  message(FATAL_ERROR "The launcher's entry and system calls do not compile for ${CMAKE_SYSTEM_PROCESSOR} with "
    "${CMAKE_CXX_COMPILER} (they are written for amd64, arm64, armel, armhf, i386, mips64el, ppc64el, riscv64 "
    "and s390x, in src/arch/):\n${error}")
endif()

include(${PROJECT_SOURCE_DIR}/cmake/error_texts.cmake)

# The program `name`, from `sources` and the file's own entry
# (src/start.cpp) with its copies and fills (src/memory.cpp), which define
# quorvane::launch(); it links nothing else, not even the compiler's
# run-time library. `sources` get the stack protector; the entry and the
# fills, which run before the guard is set or for code without it, do not,
# and are built to machine code even where the packager links with -flto.
function(quorvane_freestanding name)
  set(own ${PROJECT_SOURCE_DIR}/src/start.cpp ${PROJECT_SOURCE_DIR}/src/memory.cpp)
  add_executable(${name} ${ARGN} ${own})
  target_compile_options(${name} PRIVATE ${QUORVANE_WARNINGS} -Wpedantic ${QUORVANE_FREESTANDING}
    ${QUORVANE_HARDENING} ${QUORVANE_CODE_MODEL})
  set_source_files_properties(${own} TARGET_DIRECTORY ${name} PROPERTIES
    COMPILE_OPTIONS "-fno-stack-protector;-fno-lto")
  if(QUORVANE_THREAD_GUARD)
    target_compile_definitions(${name} PRIVATE QUORVANE_THREAD_GUARD=1)
  endif()
  target_include_directories(${name} PRIVATE ${QUORVANE_ERROR_TEXTS_DIR})
  add_dependencies(${name} quorvane_error_texts)
  # The link mode is the file's own, whatever the parent project asks of its
  # targets: with POSITION_INDEPENDENT_CODE set CMake appends -pie or
  # -no-pie after -static-pie, and the file silently becomes another kind.
  set_property(TARGET ${name} PROPERTY POSITION_INDEPENDENT_CODE)
  target_link_options(${name} PRIVATE -nostdlib ${QUORVANE_LINK_MODE} -Wl,--gc-sections
    -Wl,-z,relro,-z,now,-z,noexecstack -Wl,-Map=$<TARGET_FILE:${name}>.map)
  set_property(TARGET ${name} APPEND PROPERTY ADDITIONAL_CLEAN_FILES $<TARGET_FILE:${name}>.map)
  if(QUORVANE_DATA_PAGE_END)
    target_link_options(${name} PRIVATE -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/data_end.ld)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/data_end.ld)
  endif()
endfunction()

quorvane_freestanding(quorvane_launcher ${PROJECT_SOURCE_DIR}/src/launch.cpp)
set_target_properties(quorvane_launcher PROPERTIES OUTPUT_NAME launcher)
if(QUORVANE_PACKAGE_NOTE_OPTIONS)
  target_link_options(quorvane_launcher PRIVATE ${QUORVANE_PACKAGE_NOTE_OPTIONS})
endif()
add_executable(quorvane::launcher ALIAS quorvane_launcher)
