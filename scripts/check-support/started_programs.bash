# Sourced by scripts/check-setup (not a check itself): which programs of the
# packages an install brought it left running. An install may run one of
# them for a moment (sudo mailing root through the new mail server, say),
# which ends by itself; a service it started keeps running. A process is
# known by its id and its start time, so that an id taken again by another
# process does not count. A process of another user is read through sudo
# when the caller is not root.

# Where the processes are read, and the command that reads a process's
# executable link; a test names others.
process_root=${process_root:-/proc}
exe_link_reader=${exe_link_reader:-readlink}

# process_start <pid>: the process's start time (in clock ticks after boot).
process_start() {
  local reader=()
  if [ "$(id -u)" -ne 0 ]; then reader=(sudo); fi
  "${reader[@]}" cat "$process_root/$1/stat" 2>/dev/null | awk '{ sub(/^.*\) /, ""); print $20 }'
}

# processes_running <file>...: "<pid> <start time> <file>" for each process
# that runs one of the files now. A process is judged by the file it runs,
# not by its link's text: one in another root (the machine's, seen from a
# chroot, or another container's) may run a file of the same path that is
# not this root's file, and what other work runs is not this install's.
processes_running() {
  local -A wanted=()
  local file pid started folder identity
  local reader=()
  if [ "$(id -u)" -ne 0 ]; then reader=(sudo); fi
  for file in "$@"; do
    identity=$(stat -L -c '%d:%i' "$file" 2>/dev/null) && wanted[$file]=$identity
  done
  # A process's line is written whole once its link has been read: one that
  # ended meanwhile (its link no longer reads) is left out, and the next
  # process's line stays its own.
  # shellcheck disable=SC2016 # the inner shell expands them
  while read -r folder file; do
    pid=${folder##*/}
    [ -n "${wanted[$file]:-}" ] || continue
    identity=$("${reader[@]}" stat -L -c '%d:%i' "$folder/exe" 2>/dev/null) || continue
    [ "$identity" = "${wanted[$file]}" ] || continue
    started=$(process_start "$pid")
    [ -z "$started" ] || echo "$pid $started $file"
  done < <("${reader[@]}" find "$process_root" -mindepth 2 -maxdepth 2 -name exe -exec sh -c \
    'for link; do target=$("$0" "$link") && [ -n "$target" ] && printf "%s %s\n" "${link%/exe}" "$target"; done' \
    "$exe_link_reader" {} + 2>/dev/null)
}

# still_running_after <seconds>: of the processes on the input (as
# processes_running gives them), the files of those still running once the
# others have ended, or after <seconds>, one a line.
still_running_after() {
  local -A file_of=() start_of=()
  local pid started file round
  while read -r pid started file; do
    [ -n "$file" ] || continue
    file_of[$pid]=$file
    start_of[$pid]=$started
  done
  for round in $(seq 1 $(($1 * 5))); do
    for pid in "${!file_of[@]}"; do
      [ "$(process_start "$pid")" = "${start_of[$pid]}" ] || unset "file_of[$pid]"
    done
    if [ "${#file_of[@]}" -eq 0 ] || [ "$round" -ge $(($1 * 5)) ]; then break; fi
    sleep 0.2
  done
  for pid in "${!file_of[@]}"; do echo "${file_of[$pid]}"; done | sort -u
}
