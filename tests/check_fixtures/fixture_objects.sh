# Sourced by the fixture tests of the checks that read a build's objects
# (tests/platform_check, tests/outside_json): the compile commands of a small
# build tree, spellings put together into few objects, and one compile of
# them all. The caller sets `tree` (the source tree), `build` (its build
# tree) and `python` (the Python that runs the compiles).
#
# A check that names each thing it finds in an object (a function, a parser's
# form) is tested as closely by an object that holds several spellings as by
# an object for each, provided no two spellings of one object make the same
# name: each name reported there then comes from one spelling alone, and a
# spelling the check misses leaves its name out. Compiling the large headers
# costs seconds a file, so the spellings share objects.

commands=()
# add_object <source> <object relative to the build> <compiler and flags...>
add_object() {
  local source=$1 object=$2
  shift 2
  mkdir -p "$build/$(dirname "$object")"
  commands+=("{\"directory\": \"$build\", \"command\": \"$* -I$tree/src -c -o $object $source\", \"file\": \"$source\"}")
}

# write_commands <command entries...>: the build's compile_commands.json.
write_commands() {
  local IFS=,
  printf '[%s]\n' "$*" >"$build/compile_commands.json"
}

# compile_objects: runs the commands of the build's compile_commands.json,
# a few at once; fails with the compiler's messages when one fails.
compile_objects() {
  "$python" -c '
import json, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
entries = json.load(open(sys.argv[1]))
run = lambda e: subprocess.run(e["command"], shell=True, cwd=e["directory"], capture_output=True, text=True)
failed = [r.stderr for r in ThreadPoolExecutor(4).map(run, entries) if r.returncode != 0]
print("\n".join(failed), file=sys.stderr)
sys.exit(1 if failed else 0)
' "$build/compile_commands.json"
}

# group_spellings <folder> <spelling>...: each spelling "file|names|flags|code"
# (names: every name the check must report for its code, comma-separated,
# those its code makes on the way included; flags: extra compiler flags). Puts each C++ spelling into the first group that holds
# none of its names and writes each group as <folder>/spellings_<n>.cpp: the
# spellings' preprocessor lines first, then each spelling's code in a
# namespace of its own (spelling_<its file's name>), so that their functions
# stand apart. A C spelling is written as it stands, alone. Sets, for the
# caller: group_files (each group's file), group_flags (its spellings'
# flags) and spelling_file (the file that holds each spelling, in order).
# With VONTREL_SPELLINGS_APART=1 each spelling gets a group of its own: a
# run that way shows whether each spelling's names are all listed (a test
# fails on a name that no spelling of its object lists).
group_spellings() {
  local folder=$1
  shift
  group_files=() group_flags=() spelling_file=()
  local -a taken=() heads=() bodies=()
  local spelling file names flags code g name free line
  local -a list
  for spelling in "$@"; do
    IFS='|' read -r file names flags _ <<<"$spelling"
    code=${spelling#*|*|*|}
    if [[ $file == *.c ]]; then
      printf '%s\n' "$code" >"$folder/$file"
      group_files+=("$folder/$file") group_flags+=("$flags") taken+=("")
      spelling_file+=("$folder/$file")
      continue
    fi
    for ((g = 0; ; g++)); do
      [ "$g" -lt "${#group_files[@]}" ] || {
        group_files+=("$folder/spellings_$((g + 1)).cpp") group_flags+=("") taken+=(",")
      }
      [[ ${group_files[$g]} == *.cpp ]] || continue
      [[ ${VONTREL_SPELLINGS_APART:-0} != 1 || ${taken[$g]} == , ]] || continue
      free=1
      IFS=, read -ra list <<<"$names"
      for name in "${list[@]}"; do [[ ${taken[$g]} != *",$name,"* ]] || free=0; done
      [ "$free" = 0 ] || break
    done
    taken[$g]+="$names,"
    [[ " ${group_flags[$g]} " == *" $flags "* ]] || group_flags[$g]+=" $flags"
    bodies[$g]+="namespace spelling_${file%.*} {"$'\n'
    while IFS= read -r line; do
      if [[ $line == '#'* ]]; then heads[$g]+=$line$'\n'; else bodies[$g]+=$line$'\n'; fi
    done <<<"$code"
    bodies[$g]+="}  // namespace spelling_${file%.*}"$'\n'
    spelling_file+=("${group_files[$g]}")
  done
  for g in "${!group_files[@]}"; do
    if [[ ${group_files[$g]} == *.cpp ]]; then printf '%s%s' "${heads[$g]-}" "${bodies[$g]-}" >"${group_files[$g]}"; fi
  done
}
