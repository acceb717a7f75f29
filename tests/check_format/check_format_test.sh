#!/usr/bin/env bash
# The format check against git trees of its own, formatted with the
# checkout's .clang-format: a formatted tree passes, and each case breaks it
# in one way and names what the check must print.
# Usage: check_format_test.sh <scripts/check-format> <.clang-format>
set -uo pipefail
check=$1
style=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# new_tree <folder>: a formatted tree of many files, so that the check runs
# them in several batches at once.
new_tree() {
  local root=$1 i
  mkdir -p "$root/src/shop"
  git -C "$root" init -q
  cp "$style" "$root/.clang-format"
  for i in $(seq 1 60); do
    printf '#pragma once\n\nnamespace shop {\n\nint price_%d(int cents);\n\n}  // namespace shop\n' "$i" \
      >"$root/src/shop/price_$i.hpp"
    printf '#include "shop/price_%d.hpp"\n\nnamespace shop {\n\nint price_%d(int cents) { return cents + %d; }\n\n}  // namespace shop\n' \
      "$i" "$i" "$i" >"$root/src/shop/price_$i.cpp"
  done
  # One formatted file of each kind in every folder the check must read.
  for folder in tests/shop bench/shop tools/label_maker; do
    mkdir -p "$root/$folder"
    printf 'int price_in_%s(int cents) { return cents; }\n' "${folder%%/*}" >"$root/$folder/price.cpp"
  done
  for suffix in c cc cxx h hh hxx ipp inl; do
    printf 'int price_%s(int cents);\n' "$suffix" >"$root/src/shop/price.$suffix"
  done
  git -C "$root" add -A
}

# expect <name> <status> <expected output> <folder>: runs the check on the
# folder and compares its status and its whole output.
expect() {
  local name=$1 want_status=$2 want=$3 root=$4 got status
  got=$("$check" "$root" 2>&1)
  status=$?
  if [ "$status" -ne "$want_status" ] || [ "$got" != "$want" ]; then
    printf 'FAIL %s: status %s (wanted %s), output:\n%s\nwanted:\n%s\n' "$name" "$status" "$want_status" "$got" "$want"
    failures=$((failures + 1))
  fi
}

clean=$work/clean
new_tree "$clean"
expect "a formatted tree passes" 0 "" "$clean"

# Misformatted in three ways, in files far apart in the list so that they
# fall into different batches.
broken=$work/broken
new_tree "$broken"
printf 'namespace shop {\n\n\nint price_3(int cents);\n\n}  // namespace shop\n' >"$broken/src/shop/price_3.hpp"
printf '#include "shop/price_30.hpp"\nnamespace shop {\nint price_30(int  cents) { return cents + 30; }\n}  // namespace shop\n' \
  >"$broken/src/shop/price_30.cpp"
printf 'namespace shop {\n  int price_59(int cents);\n}  // namespace shop\n' >"$broken/src/shop/price_59.hpp"
expect "misformatted files are listed, and only they" 1 "check-format: 3 of 131 C and C++ files are not formatted:
src/shop/price_3.hpp
src/shop/price_30.cpp
src/shop/price_59.hpp
check-format: format them with: clang-format-14 -i <file>..." "$broken"

# Every folder is read, and every kind of C and C++ file: one misformatted
# file in each is listed.
everywhere=$work/everywhere
new_tree "$everywhere"
listed=()
for file in tests/shop/price.cpp bench/shop/price.cpp tools/label_maker/price.cpp src/shop/price.c src/shop/price.cc \
  src/shop/price.cxx src/shop/price.h src/shop/price.hh src/shop/price.hxx src/shop/price.ipp src/shop/price.inl; do
  printf 'int  misplaced ( int cents ) ;\n' >"$everywhere/$file"
  listed+=("$file")
done
expect "a misformatted file in each folder and of each kind is listed" 1 "check-format: ${#listed[@]} of 131 C and C++ files are not formatted:
$(printf '%s\n' "${listed[@]}" | LC_ALL=C sort)
check-format: format them with: clang-format-14 -i <file>..." "$everywhere"

# A line one column past the limit is misformatted; one at the limit is not.
limit=$work/limit
new_tree "$limit"
at_limit="int limit_name(int $(printf 'a%.0s' $(seq 1 99)));"
printf '%s\n' "$at_limit" >"$limit/src/shop/limit.hpp"
git -C "$limit" add -A
expect "a line of 120 columns passes" 0 "" "$limit"
printf '%s\n' "${at_limit/limit_name/limit_names}" >"$limit/src/shop/limit.hpp"
expect "a line of 121 columns is listed" 1 "check-format: 1 of 132 C and C++ files are not formatted:
src/shop/limit.hpp
check-format: format them with: clang-format-14 -i <file>..." "$limit"

# Only what git tracks is checked, and a tracked file deleted from the
# working tree is left out.
untracked=$work/untracked
new_tree "$untracked"
printf 'int  stray ( );\n' >"$untracked/src/shop/stray.cpp"
rm "$untracked/src/shop/price_7.cpp"
expect "an untracked file and a deleted one are left out" 0 "" "$untracked"

# Without the style, or with one the formatter cannot read, the check fails
# and says so instead of passing or listing every file.
no_style=$work/no_style
new_tree "$no_style"
rm "$no_style/.clang-format"
expect "a tree without .clang-format fails" 1 "check-format: $no_style has no .clang-format" "$no_style"
bad_style=$work/bad_style
new_tree "$bad_style"
echo 'NoSuchSetting: true' >>"$bad_style/.clang-format"
got=$("$check" "$bad_style" 2>&1)
status=$?
if [ "$status" -ne 1 ] || [ "${got##*$'\n'}" != "check-format: not every file could be checked (above)" ]; then
  printf 'FAIL an unreadable .clang-format fails: status %s, output:\n%s\n' "$status" "$got"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "check-format: every case as expected"
