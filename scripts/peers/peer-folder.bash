# Sourced by the peers' scripts (not a peer itself: it is not executable, so
# the test command does not start it).
# A peer's folder may be one of the developer's: the peer takes it only when
# it does not exist yet or holds nothing the peer did not make, and marks it
# as taken with a file of its own. When it stops it removes its own entries
# and what was made in the folder while it ran (its tests' files), and the
# folder itself only when it made it. What was made is decided by the birth
# time the filesystem recorded for each entry against its mark's, which no
# later change moves: an entry made before the mark (a file moved in, say)
# is left where it is however it was touched while the peer ran, and so is
# one whose filesystem records no birth.
#
# peer_folder_use <name> <folder> <own entry>...: the peer's name (for its
# messages and its mark, ".vontrel-<name>-peer"), its folder and what the
# peer itself puts into the folder, beside its mark. Call it first.
peer_folder_use() {
  peer_folder_name=$1
  peer_folder=$2
  peer_folder_mark=$2/.vontrel-$1-peer
  shift 2
  peer_folder_own=("$@")
}

peer_folder_marked() { [ -f "$peer_folder_mark" ]; }

# The birth time the filesystem recorded for a path, in nanoseconds since
# the epoch; nothing when it records none.
peer_folder_birth() {
  local birth
  birth=$(stat -c '%.9W' -- "$1" 2>/dev/null) || return 0
  case $birth in
    "" | - | 0 | 0.000000000) return 0 ;;
  esac
  echo "${birth/./}"
}

# Whether an entry was made after the mark, that is while the peer ran.
peer_folder_made_since_mark() {
  local mark_birth birth
  mark_birth=$(peer_folder_birth "$peer_folder_mark")
  birth=$(peer_folder_birth "$1")
  [ -n "$mark_birth" ] && [ -n "$birth" ] && [ "$birth" -gt "$mark_birth" ]
}

# The folder's entries that the peer did not make: all of them when it bears
# no mark; else those that are not the peer's own and were made before the
# mark (whatever was made later was made while the peer ran, for its tests).
peer_folder_foreign_entries() {
  [ -d "$peer_folder" ] || return 0
  if ! peer_folder_marked; then
    find "$peer_folder" -mindepth 1 -maxdepth 1 -print
    return 0
  fi
  local own=(! -name "${peer_folder_mark##*/}") entry
  for entry in "${peer_folder_own[@]}"; do own+=(! -name "$entry"); done
  while IFS= read -r -d '' entry; do
    peer_folder_made_since_mark "$entry" || printf '%s\n' "$entry"
  done < <(find "$peer_folder" -mindepth 1 -maxdepth 1 "${own[@]}" -print0)
}

# Ends the script, listing the first few entries, when the folder holds any
# the peer did not make; <variable> is the setting that names the folder.
peer_folder_refuse_foreign() {
  local variable=$1
  [ -n "$(peer_folder_foreign_entries)" ] || return 0
  echo "$peer_folder_name peer: $peer_folder holds files the peer did not make; name an empty or new folder in $variable" >&2
  peer_folder_foreign_entries | head -n 5 >&2
  exit 1
}

# Makes the folder, or takes an empty one, and marks it, saying which: only
# a folder it made is removed when it stops.
peer_folder_take() {
  local made=taken
  if [ ! -d "$peer_folder" ]; then
    mkdir -p "$peer_folder"
    made=made
  fi
  echo "$made" > "$peer_folder_mark"
}

# Whether stop may give the folder back: false, and says so, for a folder
# without the peer's mark, which stop leaves alone.
peer_folder_ours() {
  [ -d "$peer_folder" ] || return 1
  if ! peer_folder_marked; then
    echo "$peer_folder_name peer: $peer_folder is not a peer's folder; left alone" >&2
    return 1
  fi
}

# Removes what was made in the folder after its mark, its own entries and
# the mark, then the folder when the peer made it.
peer_folder_give_back() {
  local made entry
  made=$(cat "$peer_folder_mark")
  while IFS= read -r -d '' entry; do
    if peer_folder_made_since_mark "$entry"; then rm -rf -- "$entry"; fi
  done < <(find "$peer_folder" -mindepth 1 -maxdepth 1 ! -name "${peer_folder_mark##*/}" -print0)
  for entry in "${peer_folder_own[@]}"; do rm -rf "${peer_folder:?}/$entry"; done
  rm -f "$peer_folder_mark"
  if [ "$made" = made ]; then rmdir "$peer_folder" 2>/dev/null || true; fi
}
