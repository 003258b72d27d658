# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Writes the manual page and the desktop entry from their templates with the
# installed paths. Used at configure time (the page for its test) and by the
# install script, so that both say the same.

# `dir` as installed: below `prefix` unless absolute.
function(quorvane_installed_dir prefix dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# A path as roff text: a backslash, a minus sign and a blank each written so
# that the page shows the bytes to type, and the path never breaks.
function(quorvane_roff_path path out)
  if(path MATCHES "[\n\r]")
    message(FATAL_ERROR "a manual page cannot name a path with a line break: ${path}")
  endif()
  string(REPLACE "\\" "\\e" path "${path}")
  string(REPLACE "-" "\\-" path "${path}")
  string(REPLACE " " "\\ " path "${path}")
  string(REPLACE "\"" "\\(dq" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The manual page `out` from `template`, for a launcher in app_dir and its
# command link in link_dir (both below `prefix` unless absolute), of
# `version` released on `date`.
function(quorvane_manual_page template out prefix app_dir link_dir version date)
  quorvane_installed_dir("${prefix}" "${app_dir}" app_dir)
  quorvane_installed_dir("${prefix}" "${link_dir}" link_dir)
  quorvane_roff_path("${app_dir}/launcher" QUORVANE_MAN_LAUNCHER)
  quorvane_roff_path("${app_dir}/.quorvane" QUORVANE_MAN_APPLICATION)
  quorvane_roff_path("${link_dir}/quorvane" QUORVANE_MAN_COMMAND)
  set(QUORVANE_MAN_VERSION "${version}")
  set(QUORVANE_MAN_DATE "${date}")
  configure_file("${template}" "${out}" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# A string value of a desktop entry: one line, a backslash written as \\.
function(quorvane_desktop_value key value out)
  if(value MATCHES "[\n\r]")
    message(FATAL_ERROR "the desktop entry's ${key} cannot hold a line break: ${value}")
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The desktop entry `out` from `template`, starting `command` (the installed
# link's full path). The lists are given with ';' between the items; each is
# written with the ';' the format ends them with, and left out when empty.
function(quorvane_desktop_entry template out command comment categories keywords mime_types startup_notify)
  # The Exec field names the command by its full path, quoted by the rules
  # of desktop entries where the path needs it.
  if(command MATCHES "[\n\r]")
    message(FATAL_ERROR "a desktop entry cannot name a path with a line break: ${command}")
  endif()
  set(exec "${command}")
  if(exec MATCHES "[^A-Za-z0-9/._+,:@=-]")
    foreach(c IN ITEMS "\\" "\"" "`" "$")
      string(REPLACE "${c}" "\\${c}" exec "${exec}")
    endforeach()
    # Quoted for the Exec field, then every backslash doubled for the file.
    string(REPLACE "\\" "\\\\" exec "\"${exec}\"")
  endif()
  string(REPLACE "%" "%%" QUORVANE_EXEC "${exec}")
  quorvane_desktop_value(Comment "${comment}" QUORVANE_DESKTOP_COMMENT)
  if(startup_notify)
    set(keys "StartupNotify=true")
  else()
    set(keys "StartupNotify=false")
  endif()
  foreach(key IN ITEMS Categories Keywords MimeType)
    if(key STREQUAL Categories)
      set(value "${categories}")
    elseif(key STREQUAL Keywords)
      set(value "${keywords}")
    else()
      set(value "${mime_types}")
    endif()
    string(REGEX REPLACE ";+$" "" value "${value}")
    if(NOT value STREQUAL "")
      quorvane_desktop_value(${key} "${value}" value)
      string(APPEND keys "\n${key}=${value};")
    endif()
  endforeach()
  set(QUORVANE_DESKTOP_KEYS "${keys}")
  configure_file("${template}" "${out}" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()
