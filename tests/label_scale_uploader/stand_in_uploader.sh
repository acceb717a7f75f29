#!/bin/sh
# Stands in for the label scales' uploader in tests. Started with the
# upload script's path as its one argument, in the work folder; checks the
# folder byte for byte against the expected files, then ends as the test
# asks. The model is told apart by its configuration file.
#   STAND_IN_LOG            file that gets one line per run: the work folder
#   STAND_IN_EXPECTED_<M>   folder holding exactly the files expected
#   STAND_IN_OUTCOME_<M>    "exit N", "exit N with TEXT" (error.txt holds
#                           TEXT, "" for an empty file), "exit N with N2 x"
#                           (error.txt holds N2 letters x), or "sleep"
# <M> is RLS1000 or JH.
set -u
folder=$(pwd -P)
printf '%s\n' "$folder" >> "$STAND_IN_LOG"
if [ -f SYSTEM.CFG ]; then model=RLS1000; else model=JH; fi
case $model in
  RLS1000) expected=$STAND_IN_EXPECTED_RLS1000 outcome=$STAND_IN_OUTCOME_RLS1000 ;;
  *) expected=$STAND_IN_EXPECTED_JH outcome=$STAND_IN_OUTCOME_JH ;;
esac
# names <folder>: its entries' names, sorted, one a line.
names() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort; }

mismatch() {
  printf 'work folder mismatch: %s' "$1" > error.txt
  exit 97
}
[ "$1" = "$folder/send.ps1" ] || mismatch "argument $1"
[ "$(stat -c %a "$folder")" = 700 ] || mismatch "folder mode $(stat -c %a "$folder")"
[ "$(names "$folder")" = "$(names "$expected")" ] || mismatch "files $(names "$folder" | tr '\n' ' ')"
for path in "$expected"/* "$expected"/.[!.]*; do
  [ -e "$path" ] || continue
  name=${path##*/}
  cmp -s "$path" "$folder/$name" || mismatch "content of $name"
done

case "$outcome" in
  sleep) exec sleep 60 ;;
  "exit "*" with "*" x")
    code=${outcome#exit }; code=${code%% with *}
    size=${outcome#* with }; size=${size% x}
    head -c "$size" /dev/zero | tr '\0' x > error.txt
    exit "$code" ;;
  "exit "*" with "*)
    code=${outcome#exit }; code=${code%% with *}
    printf '%s' "${outcome#* with }" > error.txt
    exit "$code" ;;
  "exit "*) exit "${outcome#exit }" ;;
esac
exit 98
