# Run by `cmake --install` (install(CODE)) after every other file of the
# install: writes the list of the files this install put in place, itself
# last, one full path a line, into <prefix>/share/vontrel/install_manifest.txt,
# so that the removal needs nothing of the checkout or its build folder. The
# paths are where the files end up, as the build folder's list names them,
# without a DESTDIR staging folder.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(listed_file "${prefix}/share/vontrel/install_manifest.txt")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${listed_file}")
list(JOIN CMAKE_INSTALL_MANIFEST_FILES "\n" lines)
message(STATUS "Installing: $ENV{DESTDIR}${listed_file}")
file(WRITE "$ENV{DESTDIR}${listed_file}" "${lines}\n")
file(CHMOD "$ENV{DESTDIR}${listed_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
