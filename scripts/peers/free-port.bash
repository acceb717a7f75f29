# Sourced by the peers' scripts (not a peer itself: it is not executable, so
# the test command does not start it).
# free_port: a loopback port no server holds now, from the kernel, so that
# two test runs on one machine each get servers of their own.
free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}
