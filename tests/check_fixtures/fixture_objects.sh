# shellcheck shell=bash disable=SC2154,SC2034 # tree, build and python are the caller's; what it sets is the caller's to use
# Sourced by the fixture tests of the checks that read a build's objects
# (tests/platform_check, tests/outside_json): the compile commands of a small
# build tree, spellings put together into few objects, and one compile of
# them all. The caller sets `tree` (the source tree), `build` (its build
# tree) and `python` (the Python that writes the build's files).
#
# A check that names each thing it finds in an object (a function, a parser's
# form) is tested as closely by an object that holds several spellings as by
# an object for each, provided no two spellings of one object make the same
# name: each name reported there then comes from one spelling alone, and a
# spelling the check misses leaves its name out. Compiling the large headers
# costs seconds a file, so the spellings share objects.

# write_rooms <row>...: the tree's ARCHITECTURE.md with its table of rooms,
# each row "floor | folder/ | may link | may use (outside)".
write_rooms() {
  local row floor folder may_link outside
  {
    printf '%s\n' '# Architecture' '' '## Libraries, floor by floor' '' \
      '| floor | folder | what it is | may link | may use (outside) |' '|---|---|---|---|---|'
    for row in "$@"; do
      IFS='|' read -r floor folder may_link outside <<<"$row"
      # shellcheck disable=SC2016 # the backquotes are the table's
      printf '| %s | `%s` | a room | %s | %s |\n' "${floor// /}" "${folder// /}" "$may_link" "$outside"
    done
    printf '%s\n' '' '## Where things go'
  } >"$tree/ARCHITECTURE.md"
}

# The language level of the fixtures' compiles, in the spelling both compilers
# the build may use take (GCC 12 and clang 16; clang 16 has no -std=c++23).
cxx_standard=-std=c++2b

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

links=()
# add_link <kind> <output> <inputs...>: a link of the build, as CMake writes
# it for Ninja (kind: EXECUTABLE, STATIC_LIBRARY or MODULE_LIBRARY; CUSTOM
# for a command of the build that runs a program; the inputs may hold "|"
# before the libraries it takes and "||" before what it waits for). The
# checks read the links to tell test and build tools from products; nothing
# is linked or run.
add_link() {
  local kind=$1 output=$2
  shift 2
  links+=("$kind $output $*")
}

# compile_objects: compiles the objects of the build's compile_commands.json
# with Ninja, a few at once, so that the build records the headers each read
# (`ninja -t deps`) beside the links (`ninja -t query`); fails with the
# compiler's messages when one fails.
compile_objects() {
  "$python" - "$build" "${links[@]}" <<'NINJA'
import json, os, sys
build, links = sys.argv[1], sys.argv[2:]
entries = json.load(open(os.path.join(build, "compile_commands.json")))
lines = ["rule compile", "  command = $compile -MD -MF $out.d", "  deps = gcc", "  depfile = $out.d"]
for entry in entries:
    object = entry["command"].split(" -o ", 1)[1].split()[0]
    lines += [f"build {object}: compile {entry['file']}", f"  compile = {entry['command'].replace('$', '$$')}"]
    lines.append(f"default {object}")
for link in links:
    kind, output, *inputs = link.split()
    rule = "CUSTOM_COMMAND" if kind == "CUSTOM" else f"CXX_{kind}_LINKER__{os.path.basename(output)}_Debug"
    if f"rule {rule}" not in lines:
        lines += [f"rule {rule}", "  command = false"]
    lines.append(f"build {output}: {rule} {' '.join(inputs)}")
open(os.path.join(build, "build.ninja"), "w").write("\n".join(lines) + "\n")
NINJA
  local output
  output=$(ninja -C "$build" -j 4 2>&1) || { echo "$output" >&2; return 1; }
}

# expect_line <text> <what it reports>: a failure counted (in `failures`)
# when no line of the check's `output` holds the text.
expect_line() {
  if ! grep -qF -- "$1" <<<"$output"; then
    echo "not reported: $2 ($1)"
    failures=$((failures + 1))
  fi
}

# read_spellings <folder>: sets `spellings` to the spellings of the folder's
# files, in the form group_spellings takes ("file|names|flags|code"). Each
# file opens with "// reports: <names>" (comma-separated), then any
# "// packages: <pkg-config package>" (its compiler flags) and
# "// flags: <compiler flag>" lines; the rest is its code.
read_spellings() {
  local file line names flags code
  spellings=()
  for file in "$1"/*; do
    names='' flags='' code=''
    while IFS= read -r line || [ -n "$line" ]; do
      case $line in
        "// reports: "*) names=${line#// reports: } ;;
        "// packages: "*) flags+=" $(pkg-config --cflags "${line#// packages: }")" ;;
        "// flags: "*) flags+=" ${line#// flags: }" ;;
        *) code+=$line$'\n' ;;
      esac
    done <"$file"
    spellings+=("${file##*/}|$names|${flags# }|${code%$'\n'}")
  done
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
      [[ ${group_files[g]} == *.cpp ]] || continue
      [[ ${VONTREL_SPELLINGS_APART:-0} != 1 || ${taken[g]} == , ]] || continue
      free=1
      IFS=, read -ra list <<<"$names"
      for name in "${list[@]}"; do [[ ${taken[g]} != *",$name,"* ]] || free=0; done
      [ "$free" = 0 ] || break
    done
    taken[g]+="$names,"
    [[ " ${group_flags[g]} " == *" $flags "* ]] || group_flags[g]+=" $flags"
    bodies[g]+="namespace spelling_${file%.*} {"$'\n'
    while IFS= read -r line; do
      if [[ $line == '#'* ]]; then heads[g]+=$line$'\n'; else bodies[g]+=$line$'\n'; fi
    done <<<"$code"
    bodies[g]+="}  // namespace spelling_${file%.*}"$'\n'
    spelling_file+=("${group_files[g]}")
  done
  for g in "${!group_files[@]}"; do
    if [[ ${group_files[g]} == *.cpp ]]; then printf '%s%s' "${heads[g]-}" "${bodies[g]-}" >"${group_files[g]}"; fi
  done
}
