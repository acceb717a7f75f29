#!/usr/bin/env bash
# check_platform_calls_test.sh <check script>: builds a tree with one file for
# each family of operating-system call the check must report (one call in
# each), files it must let through, and runs the check on it. Fails naming
# every family the check missed and every file it reported wrongly.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# family file | the line with the call
hits=(
  "fork.cpp|  pid_t child = fork();"
  "exec.cpp|  ::execvp(argv[0], argv);"
  "spawn.cpp|  posix_spawn(&pid, path, nullptr, nullptr, argv, envp);"
  "fopen.cpp|  std::FILE* f = std::fopen(name, \"rb\");"
  "getenv.cpp|  const char* home = std::getenv(\"HOME\");"
  "secure_getenv.cpp|  const char* home = secure_getenv(\"HOME\");"
  "setenv.cpp|  ::setenv(\"TZ\", \"UTC0\", 1);"
  "unsetenv.cpp|  unsetenv(\"TZ\");"
  "putenv.cpp|  putenv(entry);"
  "system.cpp|  int code = std::system(command.c_str());"
  "bare_system.cpp|  int code = system(command.c_str());"
  "popen.cpp|  FILE* pipe = ::popen(command.c_str(), \"r\");"
  "kill.cpp|  ::kill(pid, SIGTERM);"
  "bare_kill.cpp|  if (kill(pid, 0) == 0) return true;"
  "unlink.cpp|  ::unlink(path.c_str());"
  "bare_unlink.cpp|  if (unlink(path.c_str()) != 0) return false;"
  "rename.cpp|  std::rename(from.c_str(), to.c_str());"
  "global_rename.cpp|  ::rename(from.c_str(), to.c_str());"
  "open.cpp|  const int fd = ::open(path.c_str(), O_RDONLY);"
  "dlopen.cpp|  void* library = dlopen(name, RTLD_NOW);"
  "dlsym.cpp|  void* symbol = ::dlsym(library, \"entry\");"
  "statfs.cpp|  statfs(path, &info);"
  "statvfs.cpp|  ::statvfs(path, &info);"
  "getpwnam.cpp|  passwd* entry = getpwnam(name);"
  "getpwuid.cpp|  passwd* entry = ::getpwuid(::getuid());"
  "lstat.cpp|  if (::lstat(path.c_str(), &info) != 0) return false;"
  "stat.cpp|  if (::stat(path.c_str(), &info) != 0) return false;"
  "bare_stat.cpp|  if (stat(path.c_str(), &info) != 0) return false;"
  "proc.cpp|  std::ifstream status(\"/proc/self/status\");"
  "in_a_c_file.c|  char* home = getenv(\"HOME\");"
  "in_a_cc_file.cc|  ::unlink(path);"
  "in_a_header.h|  inline void end(int pid) { ::kill(pid, SIGKILL); }"
  "in_a_cxx_file.cxx|  auto f = fopen(name, \"wb\");"
)

mkdir -p "$tree/src/feature" "$tree/src/platform/core/linux" "$tree/src/other"
for hit in "${hits[@]}"; do
  file=${hit%%|*}
  printf '// One call.\nvoid f() {\n%s\n}\n' "${hit#*|}" >"$tree/src/feature/$file"
done

# Code the check must let through: our own types' members, std::filesystem,
# the names in comments and strings, structs named like the calls.
cat >"$tree/src/other/clean.cpp" <<'CLEAN'
// Not calls of the C library: getenv("HOME"), ::unlink(path), fopen(name)
/* nor these: ::kill(pid, 9);
   std::system("ls"); */
struct stat info {};
class Child { public: void kill(); bool open(int); };
void f(Child& child, Child* other, Connection& db, const fs::path& a, const fs::path& b) {
  child.kill();
  other->kill();
  db.open(1);
  auto c = Connection::open(path.native(), flags);
  auto w = WorkbookPackage::open(bytes);
  fs::rename(a, b);
  std::filesystem::rename(a, b);
  auto file = platform::open_for_reading(a);
  auto home = platform::environment_variable("HOME");
  const char* text = "call getenv(\"PATH\") and ::unlink(x) and /tmp/proc/";
  const char* raw = R"(std::system("ls"); kill(1, 9);)";
  char quote = '"'; int my_stat(int); int n = my_stat(1); int file_system(int); n = file_system(n);
  platform_kill(1);
}
CLEAN
# The platform layer itself and tests may make the calls.
printf 'void f() { ::unlink(path); std::getenv("HOME"); }\n' >"$tree/src/platform/core/linux/files.cpp"
printf 'TEST(A, B) { ::kill(pid, SIGKILL); ::setenv("A", "1", 1); }\n' >"$tree/src/other/child_test.cpp"
# A text file that is no source.
printf 'getenv("HOME")\n' >"$tree/src/other/notes.txt"

failures=0
if output=$(bash "$check" "$tree" 2>&1); then
  echo "the check passed a tree with operating-system calls"
  failures=$((failures + 1))
fi
for hit in "${hits[@]}"; do
  file=${hit%%|*}
  if ! grep -qF "src/feature/$file:3:" <<<"$output"; then
    echo "not reported: src/feature/$file (${hit#*|})"
    failures=$((failures + 1))
  fi
done
for file in src/other/clean.cpp src/platform/core/linux/files.cpp src/other/child_test.cpp src/other/notes.txt; do
  if grep -qF "$file:" <<<"$output"; then
    echo "reported wrongly: $(grep -F "$file:" <<<"$output")"
    failures=$((failures + 1))
  fi
done

# A tree without such calls passes.
rm -r "$tree/src/feature"
if ! clean_output=$(bash "$check" "$tree" 2>&1); then
  echo "the check failed a clean tree: $clean_output"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "--- the check's output on the tree:"
  echo "$output"
  exit 1
fi
echo "every family reported, nothing else"
