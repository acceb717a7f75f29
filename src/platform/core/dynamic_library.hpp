#pragma once
// Libraries loaded at run time by file name and never linked (the Firebird
// client, device drivers).
#include <string>

#include "shared/error.hpp"

namespace vontrel::platform {

class DynamicLibrary {
 public:
  // Loads the library by file name: a bare name goes through the loader's
  // search rules, a name with a slash is taken as a path. The error is the
  // loader's own text. A loaded library stays for the rest of the process,
  // since a client library may keep threads of its own alive; the loader
  // hands out one copy per process however often it is opened.
  static Result<DynamicLibrary> open(const std::string& file);

  // The address of the named symbol, or null when the library lacks it.
  void* symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace vontrel::platform
