# Sourced by scripts/test (not a check itself): what a run of the test
# command left behind in /tmp and in the user's home. The run notes what
# both hold when it starts; what is new at its end is the run's own:
# - in /tmp, an entry of the run's user at its top that was not there (the
#   X servers' socket folder, which every X server shares, excepted), and
#   the Firebird client's and server's lock folder whoever owns it (the
#   run's sudo makes root's, and a server started later trips on it), and
#   in that folder when it was there already (as the machine's Firebird
#   server makes it) an entry of the run's user;
# - in the home, an entry at its top, or in its XDG folders (.cache,
#   .config, .local), that was not there, but for the caches the run keeps
#   on purpose (the compiler cache, npm's) and the folders it was told to
#   build in.
# Other work of the same user in those places at the same time counts as
# the run's: the test command runs alone on a CI machine. The folders are
# variables, so that a test can name others.
leftovers_tmp=${leftovers_tmp:-/tmp}
leftovers_home=${leftovers_home:-$HOME}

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

leftovers_list_tmp() {
  {
    find "$leftovers_tmp" -mindepth 1 -maxdepth 1 \( -user "$(id -u)" -o -name firebird \) ! -name .X11-unix -print \
      2>/dev/null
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
  # An XDG folder that holds a named cache (a fresh home's .cache, made for
  # the compiler cache) is no leftover itself: what else it holds is listed
  # below.
  while read -r folder; do
    for xdg in .cache .config .local; do
      case "$folder" in "$leftovers_home/$xdg"/*) held+=(-path "$leftovers_home/$xdg" -prune -o) ;; esac
    done
  done < <(leftovers_named_caches; printf '%s\n' "${leftovers_kept_folders[@]}")
  {
    find "$leftovers_home" -mindepth 1 -maxdepth 1 "${pruned[@]}" "${held[@]}" -print 2>/dev/null
    # A fresh home holds none of them: a missing one is no failure of the
    # listing, which runs under the test command's errexit.
    for folder in .cache .config .local; do
      if [ -d "$leftovers_home/$folder" ] && [ ! -L "$leftovers_home/$folder" ]; then
        find "$leftovers_home/$folder" -xdev -mindepth 1 "${pruned[@]}" -print 2>/dev/null
      fi
    done
  } | LC_ALL=C sort
}

# leftovers_start <notes folder>: notes what the places hold now.
leftovers_start() {
  leftovers_list_tmp >"$1/tmp-before"
  leftovers_list_home >"$1/home-before"
}

# leftovers_found <notes folder>: the entries new since leftovers_start,
# one a line (a new folder once, not each entry in it); nothing when the
# run left the places as it found them.
leftovers_found() {
  {
    LC_ALL=C comm -13 "$1/tmp-before" <(leftovers_list_tmp)
    LC_ALL=C comm -13 "$1/home-before" <(leftovers_list_home)
  } | awk 'top != "" && index($0, top "/") == 1 { next } { top = $0; print }'
}
