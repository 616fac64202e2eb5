# Removes an installed copy: every file that the install's manifest lists, then the program's own
# folders that this leaves empty, then brings the desktop's caches of entries and icons up to
# date where the prefix keeps them.
#   cmake -DMANIFEST=<build>/install_manifest.txt -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "${MANIFEST} does not exist: nothing was installed from this build")
endif()
file(STRINGS "${MANIFEST}" installed)
set(prefix "")
foreach(file IN LISTS installed)
    if(file MATCHES "^(.*)/bin/sonterra$")
        set(prefix "${CMAKE_MATCH_1}")
    endif()
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
        message(STATUS "Removing: ${file}")
        file(REMOVE "${file}")
    endif()
endforeach()
if(prefix STREQUAL "")
    return()
endif()

# Folders that only this program uses, innermost first; the shared ones stay.
foreach(folder IN ITEMS share/sonterra/models share/sonterra lib/sonterra share/doc/sonterra)
    file(GLOB left "${prefix}/${folder}/*" "${prefix}/${folder}/.*")
    if(IS_DIRECTORY "${prefix}/${folder}" AND left STREQUAL "")
        message(STATUS "Removing: ${prefix}/${folder}")
        file(REMOVE_RECURSE "${prefix}/${folder}")
    endif()
endforeach()

# A cache that exists would go on naming what is gone; none is made where there was none.
set(entries "${prefix}/share/applications")
find_program(update_desktop_database update-desktop-database)
if(EXISTS "${entries}/mimeinfo.cache" AND update_desktop_database)
    execute_process(COMMAND ${update_desktop_database} -q "${entries}")
endif()
set(icons "${prefix}/share/icons/hicolor")
find_program(gtk_update_icon_cache gtk-update-icon-cache)
if(EXISTS "${icons}/icon-theme.cache" AND gtk_update_icon_cache)
    execute_process(COMMAND ${gtk_update_icon_cache} -q -t -f "${icons}")
endif()
