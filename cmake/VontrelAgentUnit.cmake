# Run by `cmake --install` (install(CODE)): writes the center agent's user
# unit into <prefix>/lib/systemd/user with the installed agent's path, from
# the prefix of this install, which may differ from the configured one.
#   VONTREL_AGENT_UNIT_TEMPLATE  the unit's template (@VONTREL_AGENT_EXEC_START@)
#   VONTREL_AGENT_PROGRAM        the agent's file name in <prefix>/bin
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(agent "${prefix}/bin/${VONTREL_AGENT_PROGRAM}")
if(agent MATCHES "[\n\r]")
  message(FATAL_ERROR "The install prefix holds a line break, which a unit's command line cannot: ${prefix}")
endif()
# The unit's own quoting: a specifier's sign is written doubled (the program's
# path takes no variables, so a dollar stays as it is), and a path with
# blanks, quotes or backslashes goes in double quotes.
set(command "${agent}")
string(REPLACE "%" "%%" command "${command}")
if(command MATCHES "[ \t\"'\\\\]")
  string(REPLACE "\\" "\\\\" command "${command}")
  string(REPLACE "\"" "\\\"" command "${command}")
  set(command "\"${command}\"")
endif()
set(VONTREL_AGENT_EXEC_START "${command}")
set(unit_folder "${prefix}/lib/systemd/user")
set(unit "${unit_folder}/VONTREL7RoraruAgent.service")
message(STATUS "Installing: $ENV{DESTDIR}${unit}")
configure_file("${VONTREL_AGENT_UNIT_TEMPLATE}" "$ENV{DESTDIR}${unit}" @ONLY)
file(CHMOD "$ENV{DESTDIR}${unit}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
