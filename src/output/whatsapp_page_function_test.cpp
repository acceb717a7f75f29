// The page function alone, evaluated in chromium's isolated world against
// the fake WhatsApp Web page: the origin check, the stable choice of a
// search result, the interruption of a selection and the input guard on
// the Send button.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "output/whatsapp_test_support.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::output {
namespace {

using devtools_testing::FakeWhatsappPage;
using devtools_testing::HeadlessChromium;

const std::string phone = "60123456789";

class WhatsappPageFunctionTest : public ::testing::Test {
 protected:
  // Opens the page at `url` and a session in the sender's isolated world
  // of its tab.
  void open(const std::string& url) {
    auto arguments = page.browser_arguments();
    arguments[0] += ", MAP other.example.test:443 127.0.0.1:" + arguments[0].substr(arguments[0].rfind(':') + 1);
    chromium.emplace(folder_ / "profile", arguments, url);
    // A browser starting on a busy machine may take a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (page.log().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(page.log().empty()) << "the page did not load";
    tab.emplace(whatsapp_testing::browser_endpoint(folder_ / "profile"));
    tab->enter_sender_world();
  }

  Json call(const std::string& method, Json params = Json::object()) { return tab->call(method, std::move(params)); }

  // The page's answer, or {"failure": text}.
  Json page_call(const std::string& action, Json payload = Json::object()) {
    auto answer = tab->runtime.run(whatsapp_page_call(*tab->connection, action, payload));
    return answer ? *answer : Json{{"failure", answer.error().message}};
  }

  void trusted_press(double x, double y) { tab->trusted_press(x, y); }

  vontrel::testing::TempFolder folder_{"vontrel-whatsapp-page-function"};
  FakeWhatsappPage page;
  std::optional<HeadlessChromium> chromium;
  std::optional<whatsapp_testing::WhatsappTabSession> tab;
};

TEST_F(WhatsappPageFunctionTest, EveryActionRefusesAnotherOrigin) {
  open("https://other.example.test/?open=A");
  for (const char* action :
       {"beginRecipientSelection", "ready", "appReady", "contactInfo", "closeContact", "newChat",
        "insertRecipientSearch", "chooseContact", "recipientOpened", "openContact", "verifyContact", "attach",
        "document", "preview", "focusCaption", "send", "result", "noSuchAction"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(page_call(action, Json{{"phone", phone}}).dump(),
              R"({"failure":"The Chrome tab is no longer WhatsApp Web."})");
  }
}

// The first sight of the one matching row only records it; it is clicked
// once it has stayed the same, and no earlier answer clicked anything: the
// new chat panel, which a click on a row closes, stays open until the one
// answer that selected.
TEST_F(WhatsappPageFunctionTest, ChooseContactClicksOneStableCandidateOnly) {
  open("https://web.whatsapp.com/?s=");
  EXPECT_EQ(page_call("unknownThing").dump(), R"({"failure":"Unknown WhatsApp page operation."})");
  EXPECT_EQ(page_call("beginRecipientSelection").dump(), R"({"started":true})");
  EXPECT_EQ(page_call("newChat").dump(), R"({"opened":true})");
  EXPECT_EQ(page_call("insertRecipientSearch", Json{{"phone", phone}}).dump(), R"({"ready":true})");
  auto new_chat_open = [&] {
    return call("Runtime.evaluate", Json{{"expression", "document.getElementById('newchat') !== null"},
                                         {"returnByValue", true}})["result"]["value"] == true;
  };
  const std::string waiting = R"({"selected":false})";
  const std::string selected = R"({"selected":true})";
  std::vector<std::string> answers;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((answers.empty() || answers.back() != selected) && std::chrono::steady_clock::now() < deadline) {
    answers.push_back(page_call("chooseContact", Json{{"phone", phone}}).dump());
    if (answers.back() == waiting) {
      ASSERT_TRUE(new_chat_open()) << "a row was clicked while choosing answered " << answers.back();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_GE(answers.size(), 2u);
  EXPECT_EQ(answers.front(), waiting);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), waiting), static_cast<long>(answers.size()) - 1);
  ASSERT_EQ(answers.back(), selected);
  EXPECT_FALSE(new_chat_open());
  EXPECT_EQ(page_call("recipientOpened").dump(), R"({"ready":true})");
}

TEST_F(WhatsappPageFunctionTest, ARowShowingAnotherNumberIsNeverChosen) {
  open("https://web.whatsapp.com/?s=wrongrow");
  page_call("beginRecipientSelection");
  page_call("newChat");
  EXPECT_EQ(page_call("insertRecipientSearch", Json{{"phone", phone}}).dump(), R"({"ready":true})");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(page_call("chooseContact", Json{{"phone", phone}}).dump(), R"({"selected":false})");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

TEST_F(WhatsappPageFunctionTest, ATrustedPressInterruptsTheSelectionButNotAppReady) {
  open("https://web.whatsapp.com/?s=");
  page_call("beginRecipientSelection");
  trusted_press(700, 500);
  const std::string interrupted =
      R"({"failure":"WhatsApp was changed during recipient selection. Try again when the page is idle."})";
  EXPECT_EQ(page_call("ready").dump(), interrupted);
  EXPECT_EQ(page_call("newChat").dump(), interrupted);
  EXPECT_EQ(page_call("appReady").dump(), R"({"ready":true})");
  // A new selection starts afresh.
  page_call("beginRecipientSelection");
  EXPECT_EQ(page_call("ready").dump(), R"({"ready":false})");
}

TEST_F(WhatsappPageFunctionTest, TheInputGuardLetsExactlyOnePressThroughOnSend) {
  open("https://web.whatsapp.com/?open=A");
  page_call("beginRecipientSelection");
  EXPECT_EQ(page_call("openContact").dump(), R"({"opened":true})");
  EXPECT_EQ(page_call("verifyContact", Json{{"phone", phone}}).dump(),
            R"({"ready":true,"phone":"60123456789","header":"Ah Kow"})");
  const Json header = Json{{"header", "Ah Kow"}};
  EXPECT_EQ(page_call("attach", header).dump(), R"({"opened":true})");
  call("Page.setInterceptFileChooserDialog", Json{{"enabled", true}});
  EXPECT_EQ(page_call("document").dump(), R"({"opened":true})");
  auto chooser = tab->runtime.run(
      devtools_wait_event(*tab->connection, "Page.fileChooserOpened", DevtoolsClock::now() + std::chrono::seconds(10)));
  ASSERT_TRUE(chooser && *chooser);
  vontrel::testing::write_text(folder_ / "a.pdf", "%PDF-1.4");
  call("DOM.setFileInputFiles",
       Json{{"backendNodeId", (**chooser)["backendNodeId"]}, {"files", Json::array({(folder_ / "a.pdf").string()})}});
  const Json named = Json{{"header", "Ah Kow"}, {"filename", "a.pdf"}};
  Json preview;
  for (int i = 0; i < 40 && !(preview.is_object() && preview.value("ready", false)); ++i) {
    preview = page_call("preview", named);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(preview["ready"], true) << preview.dump();
  Json send_payload = named;
  send_payload["caption"] = "";
  const Json send = page_call("send", send_payload);
  ASSERT_EQ(send["ready"], true) << send.dump();

  // The press on Send passes and sends; the conversation still counts as
  // the verified one.
  trusted_press(send["point"]["x"].get<double>(), send["point"]["y"].get<double>());
  // The press reaches the page in its own time on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (page.log().back()["event"] != "sent" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(page.log().back()["event"], "sent");
  EXPECT_EQ(page_call("attach", header).dump(), R"({"opened":true})");
  // Any further press is the user's.
  trusted_press(700, 500);
  EXPECT_EQ(page_call("attach", header).dump(), R"({"failure":"WhatsApp conversation changed."})");
}

// The browser's helpers carry its profile and write into it for a moment
// after the browser has ended: its stop ends them too, so that the test's
// folder goes whole, and its configuration stays in the test's folder.
TEST(HeadlessChromiumStop, EndsEveryProcessOfItsProfileAndKeepsItsConfigurationThere) {
  vontrel::testing::TempFolder folder{"vontrel-chromium-stop"};
  HeadlessChromium chromium(folder / "profile");
  ASSERT_GT(chromium.processes_of_profile().size(), 1u) << "its helpers carry the profile";
  chromium.stop();
  EXPECT_EQ(chromium.processes_of_profile(), std::vector<pid_t>{});
  EXPECT_TRUE(std::filesystem::exists(folder / "profile" / "config" / "chromium"))
      << "chromium kept its configuration elsewhere";
}

}  // namespace
}  // namespace vontrel::output
