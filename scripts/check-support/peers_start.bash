# Sourced by scripts/test (not a check itself): starts the test peers. The
# program attaches a database named only by its file (an old file to
# import, the local server's mode) on Firebird's default port, so the tests
# of those paths need the Firebird peer there. It takes that port only when
# nothing on the machine serves it (the package's server listens on [::1]
# alone where "localhost" is that address first); else those tests are
# skipped and say why. Another run on the machine may take the port between
# that look and the peer's start: the peer then takes a free one, as it
# would have had the port been taken already. The port is a variable, so
# that a test can name another.
peers_default_port=${peers_default_port:-3050}

peers_port_served() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null || (exec 3<>"/dev/tcp/::1/$1") 2>/dev/null
}

# peers_start <peer>...: starts each peer in turn; the first that cannot
# start ends the call with a failure (the Firebird peer once it could not
# start on a free port either).
peers_start() {
  local default_port_chosen=false peer
  if [ -z "${VONTREL_FB_TEST_PORT:-}" ] && ! peers_port_served "$peers_default_port"; then
    export VONTREL_FB_TEST_PORT=$peers_default_port
    default_port_chosen=true
  fi
  for peer in "$@"; do
    "$peer" start && continue
    if [ "${peer##*/}" = firebird ] && $default_port_chosen; then
      echo "firebird peer: port $peers_default_port was taken meanwhile; it takes a free one, and the tests of that port are skipped"
      unset VONTREL_FB_TEST_PORT
      default_port_chosen=false
      "$peer" start && continue
    fi
    return 1
  done
}
