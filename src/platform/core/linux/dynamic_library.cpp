#include "platform/core/dynamic_library.hpp"

#include <dlfcn.h>

namespace vontrel::platform {

Result<DynamicLibrary> DynamicLibrary::open(const std::string& file) {
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* detail = ::dlerror();
    return fail(detail != nullptr ? detail : "Cannot load " + file);
  }
  return DynamicLibrary(handle);
}

void* DynamicLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace vontrel::platform
