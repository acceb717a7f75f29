# Builds a database template from SQL files with the sqlite3 shell.
#   cmake -DSQLITE3=<shell> -DOUTPUT=<file> -DINPUTS=<a.sql;b.sql;...> -P build_template.cmake
# The file is built beside the output and moved into place only when every
# statement ran, so a failed build never leaves a half-filled template. The
# final VACUUM lays the pages out the same way on every build.
foreach(var SQLITE3 OUTPUT INPUTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_template.cmake: ${var} is not set")
  endif()
endforeach()

set(work "${OUTPUT}.building")
file(REMOVE "${work}" "${work}-journal")
# The triggers are written for recursive triggers off; some builds of SQLite
# turn them on by default.
set(commands "PRAGMA recursive_triggers=OFF;")
foreach(input IN LISTS INPUTS)
  list(APPEND commands ".read '${input}'")
endforeach()
list(APPEND commands "VACUUM;" "PRAGMA integrity_check;")
execute_process(
  COMMAND "${SQLITE3}" -bail "${work}" ${commands}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
string(STRIP "${out}" out)
if(NOT result EQUAL 0 OR NOT out STREQUAL "ok")
  file(REMOVE "${work}")
  message(FATAL_ERROR "Building ${OUTPUT} failed: ${err}${out}")
endif()
file(RENAME "${work}" "${OUTPUT}")
