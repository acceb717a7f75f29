#!/usr/bin/env bash
# shellcheck disable=SC2016 # the scripts it writes hold expansions of their own
# The linters against git trees of their own, each holding the checkout's
# linter and its settings: a clean tree passes, and a tree with findings
# fails and names each file that holds one. Then the test command's lint
# gate, the checkout's scripts/test run in such a tree (its machine set-up
# left out and its build a stand-in that only marks it was reached): a finding
# of any one linter ends the run before the build, every linter's finding is
# shown in one run, and a clean tree goes on to the build.
# Usage: check_lint_test.sh <the checkout's scripts folder>
set -uo pipefail
scripts=$1
if [ ! -x "$scripts/lint/node_modules/.bin/eslint" ]; then
  echo "ESLint is not installed in $scripts/lint yet: run scripts/check-javascript first"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# new_tree <folder>: a git tree with the linters, their settings and clean
# files of each language: a script of each kind, Python, the page script's
# parts, a module, a page with inline scripts (a classic one and a module;
# besides them a script it loads, data of another type and a script in a
# comment, none of them the page's JavaScript) and a page that C++ holds as a
# raw string.
new_tree() {
  local root=$1
  mkdir -p "$root/scripts/lint" "$root/scripts/check-support" "$root/tools" "$root/src/platform/linux/bridge_page" \
    "$root/frontend/tenant"
  git -C "$root" init -q
  cp "$scripts/check-shell" "$scripts/check-python" "$scripts/check-javascript" "$scripts/check-format" \
    "$scripts/test" "$root/scripts/"
  printf '#!/usr/bin/env bash\n# The machine is set up already.\nexit 0\n' >"$root/scripts/check-setup"
  chmod +x "$root/scripts/check-setup"
  cp "$scripts/../.clang-format" "$root/"
  printf 'int total(int a, int b) { return a + b; }\n' >"$root/tools/total.cpp"
  cp "$scripts/check-support/html_scripts.py" "$scripts/check-support/source_text.py" \
    "$scripts/check-support/run_leftovers.bash" "$scripts/check-support/namespaces.bash" \
    "$scripts/check-support/peers_start.bash" "$root/scripts/check-support/"
  cp "$scripts/../.flake8" "$root/"
  cp "$scripts/lint/package.json" "$scripts/lint/package-lock.json" "$scripts/lint/eslint.config.mjs" \
    "$scripts/lint/.gitignore" "$root/scripts/lint/"
  ln -s "$scripts/lint/node_modules" "$root/scripts/lint/node_modules"
  printf '#!/usr/bin/env bash\nset -eu\nprintf "%%s\\n" "$1"\n' >"$root/tools/show"
  printf '#!/bin/sh\ngreet() { printf "%%s\\n" "$1"; }\n' >"$root/tools/greet.sh"
  printf '# shellcheck shell=bash\nshown=1\nexport shown\n' >"$root/tools/settings"
  printf 'import sys\n\n\ndef main():\n    return len(sys.argv)\n' >"$root/tools/count.py"
  printf '#!/usr/bin/env python3\nimport os\n\nprint(os.sep)\n' >"$root/tools/separator"
  printf 'set(bridge_page_files first.js second.js)\n' >"$root/src/platform/CMakeLists.txt"
  printf 'var shared = 1;\n' >"$root/src/platform/linux/bridge_page/first.js"
  printf 'window.answer = shared + key.length + base.length;\n' >"$root/src/platform/linux/bridge_page/second.js"
  printf 'export const total = (a, b) => a ?? b;\n' >"$root/frontend/tenant/total.mjs"
  page "$root/frontend/page.html" 'document.title = String(1);' 'window.shown = total(1, 2);'
  source_page "$root/tools/page.cpp" 'document.title = String(2);'
  git -C "$root" add -A
}

# page <file> <line of its classic script> <line of its module>: an HTML page
# whose classic script holds the line at the page's line 6, and whose module
# (importing total) holds the other at line 10.
page() {
  printf '%s\n' '<!doctype html>' '<html><head><title>t</title>' \
    '<script src="/loaded.js"></script>' '<script type="application/json">{"not": script}</script>' \
    '<script>' "$2" '</script><!-- <script>var unused = 1;</script> -->' '</head><body>' \
    '<script type="module">import { total } from "./tenant/total.mjs";' "$3" '</script>' '</body></html>' >"$1"
}

# source_page <file> <line of its script>: C++ whose raw string is a page
# with the script's line at line 4 of the source.
source_page() {
  printf '%s\n' 'const char* page = R"(<!doctype html>' '<html><body>' '<script>' "$2" '</script>' '</body></html>' \
    ')";' >"$1"
}

# expect <name> <linter> <tree> <status> <file the output must name>...
expect() {
  local name=$1 linter=$2 root=$3 want=$4 output status file
  shift 4
  output=$("$root/scripts/$linter" "$root" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ]; then
    printf 'FAIL %s: %s ended %s (wanted %s):\n%s\n' "$name" "$linter" "$status" "$want" "$output"
    failures=$((failures + 1))
  fi
  for file in "$@"; do
    if [[ $output != *"$file"* ]]; then
      printf 'FAIL %s: %s did not name %s:\n%s\n' "$name" "$linter" "$file" "$output"
      failures=$((failures + 1))
    fi
  done
}

clean=$work/clean
new_tree "$clean"
for linter in check-shell check-python check-javascript; do
  expect "a clean tree passes" "$linter" "$clean" 0
done

broken=$work/broken
new_tree "$broken"
# A script by its suffix, by its first line and by its directive, each with
# an unquoted variable; one not tracked is left alone.
printf '#!/bin/sh\ngreet() { printf "%%s\\n" $1; }\n' >"$broken/tools/greet.sh"
printf '#!/bin/sh\nrm -f $1\n' >"$broken/tools/show"
printf '# shellcheck shell=bash\nls $HOME\n' >"$broken/tools/settings"
# An import left over, and a name used that nothing binds.
printf 'import os\nimport sys\n\n\ndef main():\n    return len(sys.argv)\n' >"$broken/tools/count.py"
printf '#!/usr/bin/env python3\nprint(separator)\n' >"$broken/tools/separator"
# Each part alone is clean; joined, the second declares a name the first did.
printf 'var shared = 2;\nwindow.answer = shared + key.length + base.length;\n' \
  >"$broken/src/platform/linux/bridge_page/second.js"
printf 'export const total = (a, b) => a ?? missing;\n' >"$broken/frontend/tenant/total.mjs"
# In the page, a classic script's name never used and a module's name never bound, each at its line of the page.
page "$broken/frontend/page.html" 'var unused = 1;' 'window.shown = total(1, absent);'
source_page "$broken/tools/page.cpp" 'var idle = 2;'
# And a page with no script at all beside it.
printf '<!doctype html>\n<p>no script</p>\n' >"$broken/frontend/plain.html"
git -C "$broken" add frontend/plain.html
expect "each shell script's finding is named" check-shell "$broken" 1 tools/greet.sh tools/show tools/settings
expect "each Python file's finding is named" check-python "$broken" 1 "tools/count.py:1:1: F401" \
  "tools/separator:2:7: F821"
expect "a clash between the page script's parts and a module's finding are named" check-javascript "$broken" 1 \
  "scripts/lint/joined/bridge_page.js" "'shared' is already defined" "frontend/tenant/total.mjs" "'missing' is not defined"
expect "each inline script's finding is named with its page and line" check-javascript "$broken" 1 \
  "scripts/lint/inline/frontend/page.html.1.js" "6:5  error  'unused' is assigned a value but never used" \
  "scripts/lint/inline/frontend/page.html.2.mjs" "10:25  error  'absent' is not defined" \
  "scripts/lint/inline/tools/page.cpp.1.js" "4:5  error  'idle' is assigned a value but never used"
inline_output=$("$broken/scripts/check-javascript" "$broken" 2>&1)
if [[ $inline_output == *"page.html.3"* || $inline_output == *"plain.html."* ]]; then
  printf 'FAIL only the inline JavaScript of a page is linted:\n%s\n' "$inline_output"
  failures=$((failures + 1))
fi
printf 'rm -f $1\n' >"$broken/tools/stray.sh"
git -C "$broken" checkout -q -- tools src frontend
expect "an untracked script is left alone" check-shell "$broken" 0

# The test command's lint gate. Its build starts with cmake: a stand-in first
# on the path marks that the run got that far and ends it there.
mkdir -p "$work/bin"
printf '#!/bin/sh\ntouch "%s"\nexit 3\n' "$work/build-reached" >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
gate=$work/gate
new_tree "$gate"
# run_test_command <name> <wanted: build or stopped> <file the output must name>...
run_test_command() {
  local name=$1 want=$2 output status file
  shift 2
  rm -f "$work/build-reached"
  output=$(PATH="$work/bin:$PATH" "$gate/scripts/test" 2>&1)
  status=$?
  if [ "$want" = build ] && [ ! -e "$work/build-reached" ]; then
    printf 'FAIL %s: the test command ended %s before the build:\n%s\n' "$name" "$status" "$output"
    failures=$((failures + 1))
  elif [ "$want" = stopped ] && { [ -e "$work/build-reached" ] || [ "$status" -eq 0 ]; }; then
    printf 'FAIL %s: the test command went on to the build (ended %s):\n%s\n' "$name" "$status" "$output"
    failures=$((failures + 1))
  fi
  for file in "$@"; do
    if [[ $output != *"$file"* ]]; then
      printf 'FAIL %s: the test command did not name %s:\n%s\n' "$name" "$file" "$output"
      failures=$((failures + 1))
    fi
  done
}
run_test_command "a clean tree goes on to the build" build
# plant <file> <text>: the file's text, for one run.
plant() { printf '%s\n' "$2" >"$gate/$1"; }
plant tools/total.cpp 'int  total(int a,int b){return a+b;}'
run_test_command "a misformatted file stops the run" stopped tools/total.cpp
git -C "$gate" checkout -q -- tools
plant tools/greet.sh '#!/bin/sh
rm -f $1'
run_test_command "a shell script's finding stops the run" stopped tools/greet.sh
git -C "$gate" checkout -q -- tools
plant tools/count.py 'import os'
run_test_command "a Python file's finding stops the run" stopped tools/count.py
git -C "$gate" checkout -q -- tools
plant frontend/tenant/total.mjs 'export const total = (a) => a ?? missing;'
run_test_command "a JavaScript file's finding stops the run" stopped frontend/tenant/total.mjs
plant tools/total.cpp 'int  total(int a,int b){return a+b;}'
plant tools/greet.sh '#!/bin/sh
rm -f $1'
plant tools/count.py 'import os'
run_test_command "every linter runs, so one run shows each finding" stopped tools/total.cpp tools/greet.sh \
  tools/count.py frontend/tenant/total.mjs

[ "$failures" -eq 0 ] || exit 1
echo "check_lint: every case as expected"
