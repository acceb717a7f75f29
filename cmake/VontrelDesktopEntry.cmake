# Run by `cmake --install` (install(CODE)): writes the program's desktop
# entry into <prefix>/share/applications, named by the program's application
# id, with the installed program's path, from the prefix of this install,
# which may differ from the configured one.
#   VONTREL_DESKTOP_TEMPLATE  the entry's template (@VONTREL_DESKTOP_EXEC@,
#                             @VONTREL_DESKTOP_ICON_PATH@)
#   VONTREL_DESKTOP_PROGRAM   the program's file name in <prefix>/bin
#   VONTREL_DESKTOP_ICON      the program's icon, relative to <prefix>
#   VONTREL_DESKTOP_FILE      the entry's file name
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(program "${prefix}/bin/${VONTREL_DESKTOP_PROGRAM}")
if(program MATCHES "[\n\r]")
  message(FATAL_ERROR "The install prefix holds a line break, which a desktop entry's command cannot: ${prefix}")
endif()
# The entry's quoting: the program in double quotes with ", `, $ and \
# escaped and % doubled (no field code), then every \ of the value doubled
# as an entry's string wants it.
set(command "${program}")
string(REPLACE "\\" "\\\\" command "${command}")
string(REPLACE "\"" "\\\"" command "${command}")
string(REPLACE "`" "\\`" command "${command}")
string(REPLACE "$" "\\$" command "${command}")
string(REPLACE "%" "%%" command "${command}")
string(REPLACE "\\" "\\\\" command "${command}")
set(VONTREL_DESKTOP_EXEC "\"${command}\"")
# The icon's path, a plain string of the entry: only its \ doubled.
string(REPLACE "\\" "\\\\" VONTREL_DESKTOP_ICON_PATH "${prefix}/${VONTREL_DESKTOP_ICON}")
set(entry "${prefix}/share/applications/${VONTREL_DESKTOP_FILE}")
message(STATUS "Installing: $ENV{DESTDIR}${entry}")
configure_file("${VONTREL_DESKTOP_TEMPLATE}" "$ENV{DESTDIR}${entry}" @ONLY)
file(CHMOD "$ENV{DESTDIR}${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
