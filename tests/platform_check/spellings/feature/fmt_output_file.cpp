// reports: fmt::output_file,fmt::ostream,fmt::file
#include <fmt/os.h>
void f(const char* name) {
  // The default flags create or truncate the file; a failed open throws.
  auto out = fmt::output_file(name);
  out.print("{}", 1);
}
