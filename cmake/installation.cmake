# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Where the files are installed and in which components, the desktop entry's
# cache variables, and the manual page as it would be installed under the
# configured prefix (for the manual page test). The link, the page and the
# entry are written at install time, when the prefix is final, straight to
# their place: the install writes nothing into the build tree.

# Where the files are installed, below the prefix unless absolute.
include(GNUInstallDirs)
set(QUORVANE_APP_DIR "lib/quorvane" CACHE STRING
  "Directory of the launcher and the application's .quorvane, relative to the prefix or absolute")
set(QUORVANE_LINK_DIR "${CMAKE_INSTALL_BINDIR}" CACHE STRING
  "Directory of the quorvane command link, relative to the prefix or absolute")

# Installation, in components a parent project or a package can take one by
# one: quorvane_launcher (the launcher in its own application directory,
# where the packager also puts the application's .quorvane, and the quorvane
# command as a relative link to it; the launcher follows /proc/self/exe, so
# the link works from anywhere), quorvane_manual (the manual page),
# quorvane_desktop (the desktop entry) and, where the packager gives its id,
# quorvane_metainfo (the AppStream metainfo, cmake/appstream.cmake). The
# link, the page, the entry and the metainfo are written at install time,
# when the prefix is final.
set(QUORVANE_DESKTOP_COMMENT "The quorvane desktop application" CACHE STRING
  "Comment of the desktop entry: what the application is, in a few words")
set(QUORVANE_DESKTOP_CATEGORIES "" CACHE STRING
  "Categories of the desktop entry, separated by ';' (left out when empty)")
set(QUORVANE_DESKTOP_KEYWORDS "" CACHE STRING
  "Keywords of the desktop entry, separated by ';' (left out when empty)")
set(QUORVANE_DESKTOP_MIME_TYPES "" CACHE STRING
  "MimeType of the desktop entry: the types the application opens, separated by ';' (left out when empty)")
option(QUORVANE_DESKTOP_STARTUP_NOTIFY
  "StartupNotify=true in the desktop entry: the application ends the desktop's launch feedback itself" ON)
option(QUORVANE_INSTALL_DESKTOP_ENTRY "Install the desktop entry" ON)
# Installed directories are 755 whatever the umask of the checkout or of the
# installing user (the install script makes them, since CMake's own mkdir
# is masked by the umask).
if(NOT DEFINED CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS)
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
# The install script and what it reads are copied into the build tree, so
# that `cmake --install` needs the build tree alone (the source tree may be
# gone by then); each copy is made again when its original changes.
set(QUORVANE_INSTALL_DATA ${PROJECT_BINARY_DIR}/install-data)
foreach(file IN ITEMS cmake/generate.cmake dist/quorvane.1.in dist/quorvane.desktop.in)
  get_filename_component(name ${file} NAME)
  configure_file(${PROJECT_SOURCE_DIR}/${file} ${QUORVANE_INSTALL_DATA}/${name} COPYONLY)
endforeach()
# The install script itself is written below, once the release's date is known.
set(extras "${CMAKE_CURRENT_BINARY_DIR}/install-extras.cmake")
install(CODE "set(QUORVANE_INSTALL_STEP directory)\ninclude(\"${extras}\")" COMPONENT quorvane_launcher)
install(TARGETS quorvane_launcher RUNTIME DESTINATION "${QUORVANE_APP_DIR}" COMPONENT quorvane_launcher)
install(CODE "set(QUORVANE_INSTALL_STEP link)\ninclude(\"${extras}\")" COMPONENT quorvane_launcher)
install(CODE "set(QUORVANE_INSTALL_STEP manual)\ninclude(\"${extras}\")" COMPONENT quorvane_manual)
if(QUORVANE_INSTALL_DESKTOP_ENTRY)
  install(CODE "set(QUORVANE_INSTALL_STEP desktop)\ninclude(\"${extras}\")" COMPONENT quorvane_desktop)
endif()
# The AppStream metainfo, where the packager gives its id.
include(${PROJECT_SOURCE_DIR}/cmake/appstream.cmake)
# The date of this version's release, from the changelog: the manual page
# carries it.
quorvane_release_date(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_VERSION} QUORVANE_RELEASE_DATE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
configure_file(${PROJECT_SOURCE_DIR}/cmake/install.cmake.in install-extras.cmake @ONLY)
# The page as it would be installed under the configured prefix, for the
# manual page test.
include(${PROJECT_SOURCE_DIR}/cmake/generate.cmake)
quorvane_manual_page(${PROJECT_SOURCE_DIR}/dist/quorvane.1.in ${PROJECT_BINARY_DIR}/quorvane.1
  ${CMAKE_INSTALL_PREFIX} "${QUORVANE_APP_DIR}" "${QUORVANE_LINK_DIR}" ${PROJECT_VERSION} ${QUORVANE_RELEASE_DATE})
