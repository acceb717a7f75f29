# Sourced by scripts/test (not a check itself): what a run of the test
# command left behind, judged on the run's own files only, so that other
# work on the machine, the same user's too, never counts. Everything the run
# starts writes its temporary files into a folder of the run's own (its
# TMPDIR), and its caches, settings and data into XDG folders and a Mesa
# shader cache of its own; what is still in that temporary folder at the
# end is the run's. In /tmp itself the check looks only for what a program
# writes there whatever it is told:
# - the Firebird client's and server's lock folder whoever owns it (the
#   run's sudo makes root's, and a server started later trips on it), and
#   in that folder when it was there already (as the machine's Firebird
#   server makes it) an entry of the run's user;
# - an X server's lock and socket of a display the run started: the one the
#   tests run on, noted while its server ran, when its lock still names that
#   server (or no server holds the display), and any display whose server
#   still runs with the run's mark in its environment. The folder of the
#   sockets, /tmp/.X11-unix, may stay, as the README says: its path is
#   fixed and shared by every X server of the machine, and the run's X
#   server makes it where there was none.
# In the home, an entry at its top, or in .config and .local, that was not
# there, but for the caches the run keeps on purpose (the compiler cache,
# npm's) and the folders it was told to build in. The home's .cache is
# shared with every other program of the user (dconf, Mesa's shader cache),
# and is not judged: the run's own programs have a cache folder of the run's.
# The folders are variables, so that a test can name others.
leftovers_tmp=${leftovers_tmp:-/tmp}
leftovers_home=${leftovers_home:-$HOME}
# Every program the run starts carries this in its environment.
leftovers_mark_variable=VONTREL_RUN_MARK

# leftovers_kept <folder>...: names the run may leave in the home (the
# caches, the checkout and its build folders).
leftovers_kept_folders=()
leftovers_kept() { leftovers_kept_folders+=("$@"); }

# The caches the README names, where they are.
leftovers_named_caches() {
  local ccache_dir=
  if command -v ccache >/dev/null; then ccache_dir=$(ccache -k cache_dir 2>/dev/null || true); fi
  echo "${ccache_dir:-$leftovers_home/.cache/ccache}"
  echo "${npm_config_cache:-$leftovers_home/.npm}"
}

leftovers_list_firebird() {
  {
    find "$leftovers_tmp" -mindepth 1 -maxdepth 1 -name firebird -print 2>/dev/null
    # A folder the run's user cannot read (the server's own, 0770) holds
    # nothing that user made.
    if [ -d "$leftovers_tmp/firebird" ] && [ ! -L "$leftovers_tmp/firebird" ] && [ -r "$leftovers_tmp/firebird" ] &&
      [ -x "$leftovers_tmp/firebird" ]; then
      find "$leftovers_tmp/firebird" -mindepth 1 -maxdepth 1 -user "$(id -u)" -print 2>/dev/null
    fi
  } | LC_ALL=C sort
}

leftovers_list_home() {
  local pruned=() held=() folder xdg
  while read -r folder; do pruned+=(-path "$folder" -prune -o); done < <(leftovers_named_caches)
  for folder in "${leftovers_kept_folders[@]}"; do pruned+=(-path "$folder" -prune -o); done
  # An XDG folder that holds a named cache or a kept folder is no leftover
  # itself: what else it holds is listed below.
  while read -r folder; do
    for xdg in .config .local; do
      case "$folder" in "$leftovers_home/$xdg"/*) held+=(-path "$leftovers_home/$xdg" -prune -o) ;; esac
    done
  done < <(leftovers_named_caches; printf '%s\n' "${leftovers_kept_folders[@]}")
  {
    find "$leftovers_home" -mindepth 1 -maxdepth 1 -name .cache -prune -o "${pruned[@]}" "${held[@]}" -print 2>/dev/null
    # A fresh home holds none of them: a missing one is no failure of the
    # listing, which runs under the test command's errexit.
    for folder in .config .local; do
      if [ -d "$leftovers_home/$folder" ] && [ ! -L "$leftovers_home/$folder" ]; then
        find "$leftovers_home/$folder" -xdev -mindepth 1 "${pruned[@]}" -print 2>/dev/null
      fi
    done
  } | LC_ALL=C sort
}

# The server's process number an X lock file holds; nothing without one.
leftovers_lock_pid() {
  local pid
  # Another display's lock may go between its listing and this read; the
  # error output is sent away first, so that its own complaint goes too.
  pid=$(tr -d ' \n' 2>/dev/null <"$1") || return 0
  case $pid in '' | *[!0-9]*) return 0 ;; esac
  echo "$pid"
}

# Whether a process runs with the run's mark in its environment.
leftovers_marked_process() {
  local mark=$1 pid=$2
  [ -r "/proc/$pid/environ" ] || return 1
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "$leftovers_mark_variable=$mark"
}

# leftovers_start <notes folder> <the run's temporary folder>: notes what
# the places hold now. The run exports the mark (the notes folder) and the
# temporary folder for everything it starts.
leftovers_start() {
  leftovers_list_firebird >"$1/firebird-before"
  leftovers_list_home >"$1/home-before"
  printf '%s\n' "$2" >"$1/temporary-folder"
  : >"$1/displays"
}

# leftovers_display_note <notes folder>: run on the display the run's X
# server serves ($DISPLAY), notes that display and its server.
leftovers_display_note() {
  local display=${DISPLAY#*:}
  display=${display%%.*}
  case $display in '' | *[!0-9]*) return 0 ;; esac
  printf '%s %s\n' "$display" "$(leftovers_lock_pid "$leftovers_tmp/.X$display-lock")" >>"$1/displays"
}

# The X locks and sockets of displays the run started.
leftovers_list_displays() {
  local notes=$1 display pid lock held lock_file
  while read -r display pid; do
    lock=$leftovers_tmp/.X$display-lock
    held=$(leftovers_lock_pid "$lock")
    if [ -e "$lock" ] && { [ -z "$held" ] || [ "$held" = "$pid" ]; }; then echo "$lock"; fi
    if [ -e "$leftovers_tmp/.X11-unix/X$display" ] && { [ ! -e "$lock" ] || [ "$held" = "$pid" ]; }; then
      echo "$leftovers_tmp/.X11-unix/X$display"
    fi
  done <"$notes/displays"
  for lock_file in "$leftovers_tmp"/.X*-lock; do
    [ -f "$lock_file" ] || continue
    held=$(leftovers_lock_pid "$lock_file")
    if [ -n "$held" ] && leftovers_marked_process "$notes" "$held"; then echo "$lock_file"; fi
  done
}

# leftovers_found <notes folder>: the run's leftovers, one a line (a new
# folder once, not each entry in it); nothing when the run left the places
# as it found them.
leftovers_found() {
  local temporary
  temporary=$(cat "$1/temporary-folder")
  {
    if [ -d "$temporary" ]; then find "$temporary" -mindepth 1 -maxdepth 1 -print 2>/dev/null; fi
    LC_ALL=C comm -13 "$1/firebird-before" <(leftovers_list_firebird)
    leftovers_list_displays "$1"
    LC_ALL=C comm -13 "$1/home-before" <(leftovers_list_home)
  } | LC_ALL=C sort -u | awk 'top != "" && index($0, top "/") == 1 { next } { top = $0; print }'
}
