# shellcheck shell=bash
# A check that must run tests as root runs them on a build folder that may
# be a developer's: ctest's records of that run go to a folder of the
# check's own, laid over the build's Testing folder in the check's mount
# namespace, so that none of root's is left where the developer's own ctest
# writes next.
#   ctest_records_aside BUILD RECORDS LOG [ctest arguments...]
# Returns ctest's status; sets not_owners to a path of the build folder the
# run left that is not the folder's owner's (empty when none).
ctest_records_aside() {
  local build=$1 records=$2 log=$3 owner status=0
  shift 3
  owner=$(stat -c %u:%g "$build")
  [ -d "$build/Testing" ] || setpriv --reuid="${owner%:*}" --regid="${owner#*:}" --clear-groups mkdir "$build/Testing"
  mkdir -p "$records"
  touch "$records/started"
  mount --bind "$records" "$build/Testing"
  ctest --test-dir "$build" "$@" >"$log" 2>&1 || status=$?
  umount "$build/Testing"
  # shellcheck disable=SC2034 # the caller reads it
  not_owners=$(find "$build" -newer "$records/started" \( ! -uid "${owner%:*}" -o ! -gid "${owner#*:}" \) -print -quit)
  return "$status"
}
