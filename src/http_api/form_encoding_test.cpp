#include "http_api/form_encoding.hpp"

#include <gtest/gtest.h>

namespace vontrel::http_api {
namespace {

// A form keeps "*", writes a blank "+" and encodes "~", unlike a URL path;
// names are written as values are, and pairs joined in the order given.
TEST(FormEncoding, TheFormSetInNamesAndValues) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {{"*", "*"}, {" ", "+"}, {"~", "%7E"}, {"+&=", "%2B%26%3D"}, {"a-b.c_d", "a-b.c_d"}};
  for (const Case& c : cases) {
    const std::string encoded(c.encoded);
    EXPECT_EQ(form_encode({{c.text, c.text}}), encoded + "=" + encoded) << c.text;
  }
  EXPECT_EQ(form_encode({{"grant_type", "client_credentials"}, {"scope", "Invoicing API"}}),
            "grant_type=client_credentials&scope=Invoicing+API");
  EXPECT_EQ(form_encode({}), "");
}

}  // namespace
}  // namespace vontrel::http_api
