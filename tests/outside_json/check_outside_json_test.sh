#!/usr/bin/env bash
# check_outside_json_test.sh <check script> <C++ compiler>: lays out a source
# tree and a build tree beside it, compiles into the build tree, unoptimised
# as the test build is, one object for each spelling of a JSON parse the
# check must report, and objects it must let through, writes the build's
# compile_commands.json and runs the check on them. Fails naming every parse
# the check missed and everything it reported wrongly.
set -euo pipefail
check=$1
cxx=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
build=$tree/build
mkdir -p "$tree/src/feature" "$tree/src/codes" "$tree/src/records"

# file | the file's code
hits=(
  "parse_on_its_own_line.cpp|#include <nlohmann/json.hpp>
using Json = nlohmann::ordered_json;
Json f(const std::string& text) {
  return Json::parse
      (text, nullptr, false);
}"
  "stream_in.cpp|#include <istream>
#include <nlohmann/json.hpp>
nlohmann::json f(std::istream& in) { nlohmann::json value; in >> value; return value; }"
  "literal.cpp|#include <nlohmann/json.hpp>
using namespace nlohmann::literals;
nlohmann::json f() { return \"{\\\"a\\\": 1}\"_json; }"
)

commands=()
# add_object <source> <object relative to the build>
add_object() {
  local source=$1 object=$2
  mkdir -p "$build/$(dirname "$object")"
  commands+=("{\"directory\": \"$build\", \"command\": \"$cxx -std=c++23 -O0 -w -I$tree/src -c -o $object $source\", \"file\": \"$source\"}")
}

feature=src/feature/CMakeFiles/vontrel_feature.dir
for hit in "${hits[@]}"; do
  file=${hit%%|*}
  printf '%s\n' "${hit#*|}" >"$tree/src/feature/$file"
  add_object "$tree/src/feature/$file" "$feature/$file.o"
done

# A plain parse, compiled once: its object stands, copied, for the allowed
# file in an object of its own (let through), the same file in a unity batch
# (reported, since the batch's other files would be let through with it),
# and tests, which may parse what they check.
printf '#include <nlohmann/json.hpp>\nnlohmann::json table() { return nlohmann::json::parse("{}"); }\n' \
  >"$tree/src/codes/country_codes.cpp"
parsed=src/codes/CMakeFiles/vontrel_codes.dir/country_codes.cpp.o
add_object "$tree/src/codes/country_codes.cpp" "$parsed"
printf 'int other() { return 1; }\n' >"$tree/src/codes/other_codes.cpp"
batch=$build/src/codes/CMakeFiles/vontrel_codes_batched.dir/Unity/unity_0_cxx.cxx
mkdir -p "$(dirname "$batch")"
printf '#include "%s"\n#include "%s"\n' "$tree/src/codes/other_codes.cpp" "$tree/src/codes/country_codes.cpp" >"$batch"
cp "$tree/src/codes/country_codes.cpp" "$tree/src/records/reader_test.cpp"
copies=("$batch|src/codes/CMakeFiles/vontrel_codes_batched.dir/Unity/unity_0_cxx.cxx.o")
for target in records_tests records_fuzz records_seeds records_driver; do
  copies+=("$tree/src/records/reader_test.cpp|src/records/CMakeFiles/$target.dir/reader_test.cpp.o")
done

# Code the check must let through: values built, written and compared, the
# word "parse" in our own functions, comments and strings.
cat >"$tree/src/records/clean.cpp" <<'CLEAN'
// Not a parse: nlohmann::json::parse(text), in >> value, "{}"_json
#include <nlohmann/json.hpp>
#include <string>
namespace mine { int parse(const std::string& text) { return static_cast<int>(text.size()); } }
std::string f(const std::string& text) {
  nlohmann::json value = {{"a", 1}, {"b", {1, 2, 3}}};
  value["text"] = text;
  const std::string note = "nlohmann::json::parse(text) and in >> value";
  return value.dump() + std::to_string(mine::parse(note)) + (value == nlohmann::json::object() ? "" : "x");
}
CLEAN
add_object "$tree/src/records/clean.cpp" src/records/CMakeFiles/vontrel_records.dir/clean.cpp.o

write_commands() {
  local IFS=,
  printf '[%s]\n' "$*" >"$build/compile_commands.json"
}
write_commands "${commands[@]}"
python3 -c '
import json, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
entries = json.load(open(sys.argv[1]))
run = lambda e: subprocess.run(e["command"], shell=True, cwd=e["directory"], capture_output=True, text=True)
failed = [r.stderr for r in ThreadPoolExecutor(4).map(run, entries) if r.returncode != 0]
print("\n".join(failed), file=sys.stderr)
sys.exit(1 if failed else 0)
' "$build/compile_commands.json"
for copy in "${copies[@]}"; do
  add_object "${copy%%|*}" "${copy#*|}"
  cp "$build/$parsed" "$build/${copy#*|}"
done
write_commands "${commands[@]}"

failures=0
if output=$("$check" "$tree" "$build" 2>&1); then
  echo "the check passed a tree with JSON parses"
  failures=$((failures + 1))
fi
for hit in "${hits[@]}"; do
  file=${hit%%|*}
  if ! grep -qF "$feature/$file.o (vontrel_feature), from src/feature/$file" <<<"$output"; then
    echo "not reported: the parse in src/feature/$file"
    failures=$((failures + 1))
  fi
done
if ! grep -qF "unity_0_cxx.cxx.o (vontrel_codes_batched), from src/codes/other_codes.cpp, src/codes/country_codes.cpp (compile src/codes/country_codes.cpp outside unity batches)" <<<"$output"; then
  echo "not reported: the allowed file in a unity batch"
  failures=$((failures + 1))
fi
findings=$(grep '^  ' <<<"$output" || true)
for wrong in src/records/ vontrel_codes.dir; do
  if grep -qF "$wrong" <<<"$findings"; then
    echo "reported wrongly: $(grep -F "$wrong" <<<"$findings")"
    failures=$((failures + 1))
  fi
done

# A tree without such parses passes.
clean=()
for command in "${commands[@]}"; do
  [[ $command == *vontrel_feature.dir* || $command == *vontrel_codes_batched.dir* ]] || clean+=("$command")
done
write_commands "${clean[@]}"
if ! clean_output=$("$check" "$tree" "$build" 2>&1); then
  echo "the check failed a clean tree: $clean_output"
  failures=$((failures + 1))
fi
# A build that is not there, or not finished, is a failure, never a pass.
rm "$build/src/records/CMakeFiles/vontrel_records.dir/clean.cpp.o"
if unbuilt_output=$("$check" "$tree" "$build" 2>&1) || ! grep -qF "build the tree first" <<<"$unbuilt_output"; then
  echo "the check passed, or failed for another reason, with an object not built: $unbuilt_output"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "--- the check's output on the tree:"
  echo "$output"
  exit 1
fi
echo "every parse reported, nothing else"
