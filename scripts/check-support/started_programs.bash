# Sourced by scripts/check-setup (not a check itself): which programs of the
# packages an install brought it left running. An install may run one of
# them for a moment (sudo mailing root through the new mail server, say),
# which ends by itself; a service it started keeps running. A process is
# known by its id and its start time, so that an id taken again by another
# process does not count. A process of another user is read through sudo
# when the caller is not root.

# process_start <pid>: the process's start time (in clock ticks after boot).
process_start() {
  local reader=()
  if [ "$(id -u)" -ne 0 ]; then reader=(sudo); fi
  "${reader[@]}" cat "/proc/$1/stat" 2>/dev/null | awk '{ sub(/^.*\) /, ""); print $20 }'
}

# processes_running <file>...: "<pid> <start time> <file>" for each process
# that runs one of the files now.
processes_running() {
  local -A wanted=()
  local file pid started
  for file in "$@"; do wanted[$file]=1; done
  local reader=()
  if [ "$(id -u)" -ne 0 ]; then reader=(sudo); fi
  while read -r pid file; do
    [ -n "${wanted[$file]:-}" ] || continue
    started=$(process_start "$pid")
    [ -z "$started" ] || echo "$pid $started $file"
  done < <("${reader[@]}" find /proc -mindepth 2 -maxdepth 2 -name exe -printf '%h ' -exec readlink {} \; 2>/dev/null |
    sed 's|^/proc/||')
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
