// The flow's page operations without a browser: the evaluation parameters,
// the reading of an evaluation's reply, the frame check and the Send point.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "output/whatsapp_page.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::output {
namespace {

// The expression is compared as a whole: the page function's source in parentheses, called with
// the action and the payload written as JSON.
TEST(WhatsappPageCall, ParametersOfAnEvaluation) {
  const std::string source(whatsapp_chrome_page_source());
  // The wrapped call needs the source to begin with the function itself; anything placed ahead of
  // it would end up inside the parentheses.
  ASSERT_TRUE(source.starts_with("function whatsappChromePage(action, payload = {})"));

  // The quotes in the header must arrive escaped, or they would end the string early inside the
  // expression.
  const Json payload = Json{{"phone", "60123456789"}, {"header", "Ah \"Kow\""}};
  auto params = whatsapp_page_call_params("chooseContact", payload, 42);
  EXPECT_EQ(params["expression"],
            "(" + source + ")(\"chooseContact\"," + R"({"phone":"60123456789","header":"Ah \"Kow\""}))");
  // Keys are compared in insertion order, so Json must keep that order; a sorted object would put
  // contextId first.
  std::vector<std::string> keys;
  for (const auto& [key, value] : params.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"expression", "returnByValue", "userGesture", "contextId"}));
  EXPECT_EQ(params["contextId"], 42);

  // These eight actions click or type. For the other nine in the loop below the userGesture key
  // must be missing altogether, not merely false.
  const std::set<std::string> gestures = {"send",        "attach",       "newChat",       "document",
                                          "openContact", "closeContact", "chooseContact", "insertRecipientSearch"};
  for (const char* action : {"beginRecipientSelection", "ready", "appReady", "contactInfo", "closeContact", "newChat",
                             "insertRecipientSearch", "chooseContact", "recipientOpened", "openContact",
                             "verifyContact", "attach", "document", "preview", "focusCaption", "send", "result"}) {
    SCOPED_TRACE(action);
    auto p = whatsapp_page_call_params(action, Json::object(), std::nullopt);
    EXPECT_EQ(p.contains("userGesture"), gestures.contains(action));
    EXPECT_FALSE(p.contains("contextId"));
    EXPECT_EQ(p["returnByValue"], true);
  }
}

// Failure texts and answers share one outcome column, so a reply that changes from answer to
// failure shows up as a different text.
TEST(WhatsappPageCall, ReadingTheReply) {
  const std::string unreadable = "WhatsApp page could not be read. Reload WhatsApp Web and retry.";
  struct Case {
    const char* name;
    Json reply;
    std::string outcome;  // the answer's JSON, or the failure text
  };
  // The exceptionDetails key counts by its presence: it fails the call even beside a usable value,
  // and even when it is null. An error fails only when it is a text, so the number 3 comes through
  // as an ordinary answer. A reply without a value gives a null answer, not a failure.
  const Case cases[] = {
      {"answer", Json{{"result", Json{{"type", "object"}, {"value", Json{{"ready", true}}}}}}, R"({"ready":true})"},
      {"exception", Json{{"result", Json{{"value", Json{{"ready", true}}}}}, {"exceptionDetails", Json::object()}},
       unreadable},
      {"exception of null", Json{{"exceptionDetails", nullptr}}, unreadable},
      {"page error", Json{{"result", Json{{"value", Json{{"error", "Cannot find WhatsApp attachment button."}}}}}},
       "Cannot find WhatsApp attachment button."},
      {"error that is not a text", Json{{"result", Json{{"value", Json{{"error", 3}}}}}}, R"({"error":3})"},
      {"no value", Json{{"result", Json{{"type", "undefined"}}}}, "null"},
      {"no result", Json::object(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = whatsapp_page_answer(c.reply);
    EXPECT_EQ(answer ? answer->dump() : answer.error().message, c.outcome);
  }
}

// Three failure texts are told apart: no usable URL, a URL or id that is not the expected one, and
// an id that is not a text.
TEST(WhatsappFrameLookup, TopLevelWhatsappFrame) {
  const std::string elsewhere = "The Chrome page or file picker is no longer the WhatsApp top-level document.";
  // A null argument leaves its key out of the frame, which is how the cases for a missing URL and
  // a missing id are built.
  auto tree = [](Json url, Json id) {
    Json frame = Json::object();
    if (!url.is_null()) frame["url"] = url;
    if (!id.is_null()) frame["id"] = id;
    return Json{{"frameTree", Json{{"frame", frame}}}};
  };
  struct Case {
    const char* name;
    Json reply;
    std::optional<std::string> expected;
    std::string outcome;
  };
  // Port 443 is the HTTPS default, so writing it out changes nothing, while 8443 is refused. The
  // case for F2 has a good URL and fails on the id alone.
  const Case cases[] = {
      {"WhatsApp", tree("https://web.whatsapp.com/", "F1"), std::nullopt, "F1"},
      {"port 443 written", tree("https://web.whatsapp.com:443/x?y", "F1"), "F1", "F1"},
      {"another host", tree("https://whatsapp.com/", "F1"), std::nullopt, elsewhere},
      {"port 8443", tree("https://web.whatsapp.com:8443/", "F1"), std::nullopt, elsewhere},
      {"http", tree("http://web.whatsapp.com/", "F1"), std::nullopt, elsewhere},
      {"another frame id", tree("https://web.whatsapp.com/", "F1"), "F2", elsewhere},
      {"missing id", tree("https://web.whatsapp.com/", nullptr), std::nullopt, "Chrome frame ID is unavailable."},
      {"id not a text", tree("https://web.whatsapp.com/", 7), std::nullopt, "Chrome frame ID is unavailable."},
      {"missing URL", tree(nullptr, "F1"), std::nullopt, "Chrome frame URL is unavailable."},
      {"relative URL", tree("/index.html", "F1"), std::nullopt, "Chrome frame URL is unavailable."},
      {"no tree", Json::object(), std::nullopt, "Chrome frame URL is unavailable."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The view points into the case's own string, which outlives the call.
    std::optional<std::string_view> expected;
    if (c.expected) expected = *c.expected;
    auto frame = whatsapp_frame_lookup(c.reply, expected);
    EXPECT_EQ(frame ? *frame : frame.error().message, c.outcome);
  }
}

TEST(WhatsappSendPoint, FiniteCoordinatesNotBelowZero) {
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Json answer;
    bool accepted;
  };
  // Zero is the lowest accepted coordinate and -0.5 is already refused. Infinity and NaN are held
  // in the Json as doubles, so the finite check sees them directly. The text "1" is not converted
  // to a number.
  const Case cases[] = {
      {"fractions", Json{{"point", Json{{"x", 10.5}, {"y", 20.25}}}}, true},
      {"integers", Json{{"point", Json{{"x", 10}, {"y", 0}}}}, true},
      {"negative", Json{{"point", Json{{"x", -0.5}, {"y", 3}}}}, false},
      {"infinite", Json{{"point", Json{{"x", 1}, {"y", infinity}}}}, false},
      {"not a number", Json{{"point", Json{{"x", 1}, {"y", std::nan("")}}}}, false},
      {"missing y", Json{{"point", Json{{"x", 1}}}}, false},
      {"text", Json{{"point", Json{{"x", "1"}, {"y", 2}}}}, false},
      {"no point", Json{{"ready", true}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(whatsapp_send_point(c.answer).has_value(), c.accepted);
  }
  // An integer coordinate is accepted and read as a double: 10 becomes 10.0.
  auto point = whatsapp_send_point(Json{{"point", Json{{"x", 10}, {"y", 20.5}}}});
  ASSERT_TRUE(point);
  EXPECT_EQ(point->x, 10.0);
  EXPECT_EQ(point->y, 20.5);
}

}  // namespace
}  // namespace vontrel::output
