#include "platform/core/dynamic_library.hpp"

#include <gtest/gtest.h>

namespace vontrel::platform {
namespace {

TEST(DynamicLibrary, LoadsASystemLibraryAndFindsItsSymbols) {
  auto library = DynamicLibrary::open("libm.so.6");
  ASSERT_TRUE(library) << library.error().message;
  auto* cosine = reinterpret_cast<double (*)(double)>(library->symbol("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(library->symbol("no_such_function_here"), nullptr);
}

TEST(DynamicLibrary, MissingLibraryGivesTheLoadersText) {
  auto library = DynamicLibrary::open("libvontrel-missing.so.9");
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().message,
            "libvontrel-missing.so.9: cannot open shared object file: No such file or directory");
}

}  // namespace
}  // namespace vontrel::platform
