# Sourced by scripts/test (not a check itself): whether this machine lets
# the run make the namespaces its tests make, said in words when it does
# not, before any peer starts.

# namespaces_refused: nothing when the run may make them; else what it
# needs, and status 1.
namespaces_refused() {
  local runner=() refused
  if [ "$(id -u)" -ne 0 ]; then runner=(sudo); fi
  # The peers' checks and the network lab's tests, as root.
  if ! refused=$("${runner[@]}" unshare --mount --net true 2>&1); then
    echo "the test command makes mount and network namespaces (as root, through sudo for a user) for its peers' checks and the network lab, and this machine refuses them: $refused"
    echo "It needs a kernel that lets root make namespaces and a root folder that is a mount point whose propagation can be made private: a machine or a container has one; a plain chroot's root folder is no mount point unless it is made one"
    return 1
  fi
  [ "$(id -u)" -ne 0 ] || return 0
  # The tests of a full disk, of files that cannot be written and of a
  # private network, as the user: root needs none.
  if ! refused=$(unshare --user --map-root-user --mount true 2>&1); then
    echo "the tests of a full disk, of read-only files and of a private network make a user namespace as $(id -un), and this machine refuses it: $refused"
    echo "It needs a kernel that lets a user make one (user.max_user_namespaces above 0), outside a chroot: the kernel refuses it to every process whose root folder is not its mount namespace's own (enter such a root with pivot_root in a mount namespace of its own, or as a container), or run the test command as root"
    return 1
  fi
}
