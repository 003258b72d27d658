# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The application's AppStream metainfo, by which software centres and
# distributions' metadata generators list it: written at configure time from
# the cache variables below and the releases in CHANGELOG.md, and installed
# as share/metainfo/ID.metainfo.xml in the component quorvane_metainfo. Its
# id is reverse-DNS and only the application's packager can choose it, so
# without QUORVANE_APPSTREAM_ID nothing is written or installed. Its
# launchable is the desktop entry, which keeps the name quorvane.desktop
# (the window's class and application id are quorvane).
set(QUORVANE_APPSTREAM_ID "" CACHE STRING
  "Reverse-DNS id of the AppStream metainfo, such as org.example.Quorvane (none installed when empty)")
set(QUORVANE_APPSTREAM_NAME "Quorvane" CACHE STRING "Name of the application in the metainfo")
set(QUORVANE_APPSTREAM_SUMMARY "" CACHE STRING
  "Summary of the metainfo: what the application is, in a few words, without a full stop (empty: the desktop entry's comment)")
set(QUORVANE_APPSTREAM_DESCRIPTION
  "Quorvane is a desktop application. Its launcher starts it from the desktop's menu, or as the quorvane command, from wherever it is installed."
  CACHE STRING "Description of the metainfo: its paragraphs, separated by ';'")
set(QUORVANE_APPSTREAM_LICENSE "" CACHE STRING
  "The application's licence in the metainfo (project_license), an SPDX expression (left out when empty)")
set(QUORVANE_APPSTREAM_METADATA_LICENSE "MIT" CACHE STRING
  "Licence of the metainfo itself (metadata_license), an SPDX id; this project's texts are MIT")
set(QUORVANE_APPSTREAM_HOMEPAGE "" CACHE STRING "Home page of the application in the metainfo (left out when empty)")

# `value` as XML text: &, < and > written as entities.
function(quorvane_xml_text value out)
  string(REPLACE "&" "&amp;" value "${value}")
  string(REPLACE "<" "&lt;" value "${value}")
  string(REPLACE ">" "&gt;" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The releases of `changelog`, newest first as it lists them: its headings
# "## [VERSION] - YYYY-MM-DD" (an [Unreleased] heading has no date and is no
# release). `versions` and `dates` are lists of the same length.
function(quorvane_changelog_releases changelog versions dates)
  file(STRINGS "${changelog}" headings REGEX "^## \\[")
  set(found_versions "")
  set(found_dates "")
  foreach(heading IN LISTS headings)
    if(heading MATCHES "^## \\[([0-9][0-9A-Za-z.+~-]*)\\] - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
      list(APPEND found_versions "${CMAKE_MATCH_1}")
      list(APPEND found_dates "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${versions} "${found_versions}" PARENT_SCOPE)
  set(${dates} "${found_dates}" PARENT_SCOPE)
endfunction()

# The date of `version`'s release in `changelog`, in `out`; a version without
# a release heading there fails the configure step, since the manual page and
# the metainfo carry that date.
function(quorvane_release_date changelog version out)
  quorvane_changelog_releases("${changelog}" versions dates)
  list(FIND versions "${version}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${changelog} has no entry \"## [${version}] - YYYY-MM-DD\" for this version, "
      "whose date the manual page carries")
  endif()
  list(GET dates ${at} date)
  set(${out} "${date}" PARENT_SCOPE)
endfunction()

# A markdown text of the changelog as XML text: the links' text and the code
# spans' letters, with &, < and > as entities.
function(quorvane_markdown_text value out)
  string(REGEX REPLACE "\\[([^]]*)\\]\\([^)]*\\)" "\\1" value "${value}")
  string(REPLACE "`" "" value "${value}")
  quorvane_xml_text("${value}" value)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The notes of `version` in `changelog` as the XML of a release description,
# in `out`: its paragraphs and its headings ("### Added") as paragraphs, its
# lists ("- " items, continued on lines indented by two) as lists; empty
# where the section has no text. The text is read as one string, line by
# line, never as a CMake list, which would take its ';' and brackets apart.
function(quorvane_changelog_notes changelog version out)
  set(${out} "" PARENT_SCOPE)
  file(READ "${changelog}" text)
  string(FIND "${text}" "\n## [${version}] - " at)
  if(at LESS 0)
    return()
  endif()
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "\n" at)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "\n## " at)
  if(at GREATER_EQUAL 0)
    string(SUBSTRING "${text}" 0 ${at} text)
  endif()
  string(APPEND text "\n\n")
  set(xml "")
  set(block "")
  set(kind "")
  set(in_list FALSE)
  while(NOT text STREQUAL "")
    string(FIND "${text}" "\n" at)
    string(SUBSTRING "${text}" 0 ${at} line)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${text}" ${at} -1 text)
    set(start "")
    set(more "")
    if(line MATCHES "^- (.*)$")
      set(start li)
      set(more "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^#+ (.*)$")
      set(start heading)
      set(more "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*$")
      set(start end)
    elseif(kind STREQUAL "li" AND line MATCHES "^  +(.*)$")
      string(APPEND block " ${CMAKE_MATCH_1}")
    elseif(kind STREQUAL "p")
      string(APPEND block " ${line}")
    else()
      set(start p)
      set(more "${line}")
    endif()
    if(NOT start STREQUAL "")
      # The block that ends here.
      if(NOT block STREQUAL "")
        string(STRIP "${block}" block)
        quorvane_markdown_text("${block}" block)
        if(kind STREQUAL "li")
          if(NOT in_list)
            string(APPEND xml "\n        <ul>")
            set(in_list TRUE)
          endif()
          string(APPEND xml "\n          <li>${block}</li>")
        else()
          if(in_list)
            string(APPEND xml "\n        </ul>")
            set(in_list FALSE)
          endif()
          string(APPEND xml "\n        <p>${block}</p>")
        endif()
      endif()
      set(block "${more}")
      set(kind "${start}")
      if(kind STREQUAL "heading")
        set(kind p)
      elseif(kind STREQUAL "end")
        set(kind "")
      endif()
    endif()
  endwhile()
  if(in_list)
    string(APPEND xml "\n        </ul>")
  endif()
  set(${out} "${xml}" PARENT_SCOPE)
endfunction()

# The metainfo `out` from `template`. `paragraphs` is the description as a
# list; the licence and the home page are left out when empty.
function(quorvane_metainfo template out id name summary paragraphs license metadata_license homepage changelog)
  foreach(field IN ITEMS id name summary license metadata_license homepage)
    if("${${field}}" MATCHES "[\n\r]")
      message(FATAL_ERROR "the AppStream metainfo's ${field} cannot hold a line break: ${${field}}")
    endif()
  endforeach()
  # Three parts at least: metainfo validators warn about fewer, and the id
  # names the installed file.
  if(NOT id MATCHES "^[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)+$")
    message(FATAL_ERROR "QUORVANE_APPSTREAM_ID must be a reverse-DNS id such as org.example.Quorvane "
      "(letters, digits, '_' and '-' in three parts or more), not '${id}'")
  endif()
  set(QUORVANE_METAINFO_ID "${id}")
  quorvane_xml_text("${name}" QUORVANE_METAINFO_NAME)
  quorvane_xml_text("${summary}" QUORVANE_METAINFO_SUMMARY)
  quorvane_xml_text("${metadata_license}" QUORVANE_METAINFO_METADATA_LICENSE)
  set(QUORVANE_METAINFO_LICENSE "")
  if(NOT license STREQUAL "")
    quorvane_xml_text("${license}" license)
    set(QUORVANE_METAINFO_LICENSE "\n  <project_license>${license}</project_license>")
  endif()
  set(QUORVANE_METAINFO_HOMEPAGE "")
  if(homepage STREQUAL "")
    message(WARNING "QUORVANE_APPSTREAM_HOMEPAGE is empty: the metainfo has no home page, which AppStream's "
      "validator warns about from version 1.0 on (url-homepage-missing)")
  else()
    quorvane_xml_text("${homepage}" homepage)
    set(QUORVANE_METAINFO_HOMEPAGE "\n  <url type=\"homepage\">${homepage}</url>")
  endif()
  set(text "")
  foreach(paragraph IN LISTS paragraphs)
    string(STRIP "${paragraph}" paragraph)
    if(NOT paragraph STREQUAL "")
      quorvane_xml_text("${paragraph}" paragraph)
      string(APPEND text "\n    <p>${paragraph}</p>")
    endif()
  endforeach()
  if(text STREQUAL "")
    message(FATAL_ERROR "QUORVANE_APPSTREAM_DESCRIPTION is empty: a desktop application's metainfo needs a description")
  endif()
  set(QUORVANE_METAINFO_DESCRIPTION "${text}")
  quorvane_changelog_releases("${changelog}" versions dates)
  if(NOT PROJECT_VERSION IN_LIST versions)
    message(FATAL_ERROR "${changelog} has no entry \"## [${PROJECT_VERSION}] - YYYY-MM-DD\" for this version, "
      "so the metainfo's releases would leave it out")
  endif()
  set(releases "")
  foreach(version date IN ZIP_LISTS versions dates)
    quorvane_changelog_notes("${changelog}" "${version}" notes)
    if(notes STREQUAL "")
      string(APPEND releases "\n    <release version=\"${version}\" date=\"${date}\"/>")
    else()
      string(APPEND releases "\n    <release version=\"${version}\" date=\"${date}\">"
        "\n      <description>${notes}\n      </description>\n    </release>")
    endif()
  endforeach()
  set(QUORVANE_METAINFO_RELEASES "${releases}")
  configure_file("${template}" "${out}" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

if(QUORVANE_APPSTREAM_ID STREQUAL "")
  message(STATUS "No AppStream metainfo is installed: set QUORVANE_APPSTREAM_ID to its reverse-DNS id (such as org.example.Quorvane)")
else()
  # Written again whenever the changelog changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
  # The summary says what the entry's comment says, unless given apart.
  set(summary "${QUORVANE_APPSTREAM_SUMMARY}")
  if(summary STREQUAL "")
    set(summary "${QUORVANE_DESKTOP_COMMENT}")
  endif()
  set(metainfo "${PROJECT_BINARY_DIR}/${QUORVANE_APPSTREAM_ID}.metainfo.xml")
  quorvane_metainfo("${PROJECT_SOURCE_DIR}/dist/quorvane.metainfo.xml.in" "${metainfo}" "${QUORVANE_APPSTREAM_ID}"
    "${QUORVANE_APPSTREAM_NAME}" "${summary}" "${QUORVANE_APPSTREAM_DESCRIPTION}"
    "${QUORVANE_APPSTREAM_LICENSE}" "${QUORVANE_APPSTREAM_METADATA_LICENSE}" "${QUORVANE_APPSTREAM_HOMEPAGE}"
    "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
  install(CODE "set(QUORVANE_INSTALL_STEP metainfo)\nset(QUORVANE_METAINFO [==[${metainfo}]==])\ninclude(\"${extras}\")"
    COMPONENT quorvane_metainfo)
endif()
