#!/usr/bin/env bash
# The test peers' start: the Firebird peer takes Firebird's default port
# when nothing serves it, a free one when something does, and a free one
# when another run took the default port between the look and the start;
# any other failure to start ends the start. Played on a port of the test's
# own, with peers that only say how they were started.
# Usage: peers_start_test.sh <scripts/check-support/peers_start.bash>
set -uo pipefail
work=$(mktemp -d)
listener=
trap '[ -z "$listener" ] || kill "$listener" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$1]: $2" >&2; failures=$((failures + 1)); }

# A peer that notes the port it was started with and fails while its file
# "refuse" names that port ("any" for every start).
for name in firebird cups; do
  cat >"$work/$name" <<PEER
#!/usr/bin/env bash
port=\${VONTREL_FB_TEST_PORT:-free}
echo "$name \$port" >>"$work/started"
refused=\$(cat "$work/refuse-$name" 2>/dev/null)
[ "\$refused" != "\$port" ] && [ "\$refused" != any ]
PEER
  chmod +x "$work/$name"
done

# A port of the test's own that something serves, and one nothing serves.
served_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1); print(s.getsockname()[1], flush=True); time.sleep(600)' \
  >"$work/served-port" &
listener=$!
for _ in $(seq 100); do [ -s "$work/served-port" ] && break; sleep 0.05; done
served_port=$(cat "$work/served-port")
free_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# name | the default port | the caller's port | refused by firebird | by cups | status | starts, in order
cases=(
  "nothing serves the default port|$free_port||||0|firebird $free_port,cups $free_port"
  "something serves it|$served_port||||0|firebird free,cups free"
  "another run took it meanwhile|$free_port||$free_port||0|firebird $free_port,firebird free,cups free"
  "the free port refused too|$free_port||any||1|firebird $free_port,firebird free"
  "another peer refused|$free_port|||any|1|firebird $free_port,cups $free_port"
  "the caller's port refused|$free_port|4711|4711||1|firebird 4711"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name default given refuse_firebird refuse_cups status expected <<<"$case"
  rm -f "$work/started" "$work/refuse-"*
  [ -z "$refuse_firebird" ] || echo "$refuse_firebird" >"$work/refuse-firebird"
  [ -z "$refuse_cups" ] || echo "$refuse_cups" >"$work/refuse-cups"
  got_status=0
  (
    set -e
    unset VONTREL_FB_TEST_PORT
    [ -z "$given" ] || export VONTREL_FB_TEST_PORT=$given
    peers_default_port=$default
    # shellcheck source=scripts/check-support/peers_start.bash
    . "$1"
    peers_start "$work/firebird" "$work/cups"
  ) >/dev/null || got_status=$?
  started=$(paste -sd, "$work/started" 2>/dev/null)
  [ "$got_status" -eq "$status" ] || fail "$name" "status $got_status, not $status"
  [ "$started" = "$expected" ] || fail "$name" "started [$started], not [$expected]"
done

[ "$failures" -eq 0 ] || exit 1
echo "peers start: the Firebird peer takes the default port only while it is free, and a free one when it was taken meanwhile"
