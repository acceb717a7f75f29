// The WhatsApp send command through the dispatcher: against a headless
// chromium (the endpoint file, reuse of the connection, reconnection after a
// restart, the missing WhatsApp tab) and against the scripted DevTools peer
// (one send at a time, the session clean-up, a connection that fails).
// After every outcome the temporary folder is gone and the lock file free.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "commands/test_support.hpp"
#include "output/command_bindings.hpp"
#include "output/devtools_test_support.hpp"
#include "output/messaging_state.hpp"
#include "output/whatsapp_flow.hpp"
#include "output/whatsapp_test_support.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/temp_files.hpp"
#include "shared/base64.hpp"
#include "testing/environment.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::output {
namespace {

using commands::testing::ok;
using commands::testing::Probe;

const std::string no_tab_reply =
    R"({"success":false,"uncertain":false,"error":"Open and sign in to https://web.whatsapp.com/ in Chrome first."})";

Json send_payload(std::string company = "LUMACREST SDN BHD", std::string phone = "60123456789") {
  Json payload = Json::object();
  payload["phone"] = std::move(phone);
  payload["caption"] = "Your invoice";
  payload["filename"] = "Invoice 1.pdf";
  payload["pdfBase64"] = shared::base64_encode("%PDF-1.4\n%%EOF\n");
  payload["companyName"] = std::move(company);
  return payload;
}

class WhatsappCommandTest : public commands::testing::DispatcherFixture {
 protected:
  WhatsappCommandTest() : DispatcherFixture({messaging_command_bindings()}) {
    std::filesystem::create_directory(folder_ / "tmp");
    std::filesystem::create_directory(folder_ / "run");
    std::filesystem::create_directory(folder_ / "profile");
    state.add(messaging);
  }

  // Nothing of a send is left: no temporary folder of a send (the peers
  // and the browser keep their own there), a free lock file.
  void expect_released() {
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "tmp"))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
    auto runtime = platform::runtime_dir();
    ASSERT_TRUE(runtime);
    EXPECT_TRUE(platform::open_exclusive_lock_file(*runtime / std::string(whatsapp_lock_file_name)));
  }

  // The command with an injected flow, past the command layer.
  Json send_direct(WhatsappSendFlow flow, WhatsappSendRequest request, const std::string& pdf) {
    WhatsappCommandContext context;
    context.sender = &messaging.whatsapp();
    context.runtime = &runtime;
    context.places.lock_folder = *platform::runtime_dir();
    context.places.chrome_user_data_dir = profile();
    context.flow = std::move(flow);
    WhatsappCommandInput input;
    input.request = std::move(request);
    input.pdf_base64 = shared::base64_encode(pdf);
    input.company_name = "LUMACREST";
    std::promise<Json> reply;
    auto future = reply.get_future();
    whatsapp_remote_chrome_send(std::move(context), std::move(input),
                                [&reply](Json value) { reply.set_value(std::move(value)); });
    if (future.wait_for(std::chrono::seconds(90)) != std::future_status::ready) throw std::runtime_error("no reply");
    return future.get();
  }

  void point_at(const devtools_testing::DevtoolsPeer& peer) {
    vontrel::testing::write_text(profile() / "DevToolsActivePort",
                                 std::to_string(peer.port()) + "\n/devtools/browser/peer-1\n");
  }

  std::filesystem::path profile() const { return folder_ / "profile"; }

  vontrel::testing::TempFolder folder_{"vontrel-whatsapp-command"};
  vontrel::testing::ScopedEnvironment tmpdir_{"TMPDIR", (folder_ / "tmp").string()};
  vontrel::testing::ScopedEnvironment runtime_dir_{"XDG_RUNTIME_DIR", (folder_ / "run").string()};
  MessagingState messaging{[this] {
    MessagingSettings settings;
    settings.chrome_user_data_dir = profile().string();
    return settings;
  }};
};

TEST_F(WhatsappCommandTest, ConnectsReusesAndReconnectsToChromium) {
  auto& sender = messaging.whatsapp();
  {
    devtools_testing::HeadlessChromium chromium(profile());
    EXPECT_EQ(call("whatsapp_remote_chrome_send", send_payload()), ok(no_tab_reply));
    ASSERT_TRUE(sender.connection);
    EXPECT_EQ(sender.connection->next_id, 2u);  // Target.getTargets only
    expect_released();

    // The second send checks the same connection and goes on counting.
    EXPECT_EQ(call("whatsapp_remote_chrome_send", send_payload()), ok(no_tab_reply));
    ASSERT_TRUE(sender.connection);
    EXPECT_EQ(sender.connection->next_id, 4u);
    expect_released();
  }
  // A restarted browser publishes a new endpoint; the old connection fails
  // its check and the same send opens a new one.
  devtools_testing::HeadlessChromium restarted(profile());
  EXPECT_EQ(call("whatsapp_remote_chrome_send", send_payload()), ok(no_tab_reply));
  ASSERT_TRUE(sender.connection);
  EXPECT_EQ(sender.connection->next_id, 2u);
  expect_released();
}

TEST_F(WhatsappCommandTest, GateAndArgumentsComeFirst) {
  EXPECT_EQ(call("whatsapp_remote_chrome_send", send_payload("Kedai Runcit", "+60")),
            ok(R"({"success":false,"uncertain":false,"error":"Remote Chrome requires development mode or an )"
               R"(LUMACREST company."})"));
  auto missing = send_payload();
  missing.erase("caption");
  EXPECT_FALSE(call("whatsapp_remote_chrome_send", missing).ok);
  EXPECT_EQ(call("whatsapp_remote_chrome_send", send_payload("LUMACREST", "+60123456789")),
            ok(R"({"success":false,"uncertain":false,"error":"Enter a valid phone number with country code."})"));
  // No endpoint file: the user is told how to allow remote debugging.
  auto reply = call("whatsapp_remote_chrome_send", send_payload());
  EXPECT_NE(reply.text.find("chrome://inspect/#remote-debugging"), std::string::npos) << reply.text;
  expect_released();
}

TEST_F(WhatsappCommandTest, AnEndpointThatRefusesTheConnection) {
  vontrel::testing::write_text(profile() / "DevToolsActivePort", "1\n/devtools/browser/gone\n");
  EXPECT_EQ(call("whatsapp_remote_chrome_send", send_payload()),
            ok(R"({"success":false,"uncertain":false,"error":"Could not connect to Chrome. Enable remote debugging )"
               R"(and click Allow in Chrome's connection prompt."})"));
  EXPECT_FALSE(messaging.whatsapp().connection);
  expect_released();
}

TEST_F(WhatsappCommandTest, ASecondSendAtOnceIsRefused) {
  devtools_testing::DevtoolsPeer peer;  // answers the target list after a second
  point_at(peer);
  Probe first("whatsapp_remote_chrome_send", send_payload());
  ASSERT_TRUE(dispatcher.dispatch(first.request));
  // Wait until the first send is at the browser, past its preparation.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (peer.received().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(call("whatsapp_remote_chrome_send", send_payload()),
            ok(R"({"success":false,"uncertain":false,"error":"Another Remote Chrome send is in progress."})"));
  EXPECT_FALSE(first.ready());
  EXPECT_EQ(first.answer(), ok(no_tab_reply));
  expect_released();
}

// The command with an injected flow, on the scripted peer.
class WhatsappCleanUpTest : public WhatsappCommandTest {
 protected:
  Json send_with(WhatsappSendFlow flow) {
    return send_direct(std::move(flow), {"60123456789", "caption", "a.pdf"}, "%PDF-1.4");
  }

  devtools_testing::DevtoolsPeer peer;
};

// Built outside the coroutines: braced lists of string literals inside a
// coroutine trip the compiler.
Json attach_params() { return Json{{"targetId", "T"}, {"flatten", true}}; }

// Attaches, sees the PDF in place, then fails after the point of sending.
Task<Result<Json>> attach_then_fail(DevtoolsConnection& connection, const WhatsappSendRequest&,
                                    const std::string& pdf_path, bool& send_attempted) {
  auto attached = co_await devtools_call(connection, "Target.attachToTarget", attach_params());
  if (!attached) co_return std::unexpected(attached.error());
  connection.session_id = (*attached)["sessionId"].get<std::string>();
  connection.context_id = 7;
  if (vontrel::testing::read_text(pdf_path) != "%PDF-1.4") co_return fail("the PDF is not in place");
  send_attempted = true;
  co_return fail("WhatsApp document send could not be confirmed.");
}

Task<Result<Json>> attach_then_lose_chrome(DevtoolsConnection& connection, const WhatsappSendRequest&,
                                           const std::string&, bool&) {
  auto attached = co_await devtools_call(connection, "Target.attachToTarget", attach_params());
  if (!attached) co_return std::unexpected(attached.error());
  connection.session_id = (*attached)["sessionId"].get<std::string>();
  co_return co_await devtools_call(connection, "Test.close", Json::object());
}

TEST_F(WhatsappCleanUpTest, TheSessionIsCleanedAfterAnUncertainFailureAndTheConnectionKept) {
  point_at(peer);
  EXPECT_EQ(send_with(attach_then_fail).dump(),
            R"({"success":false,"uncertain":true,"error":"WhatsApp document send could not be confirmed. Check )"
            R"(WhatsApp before retrying; the PDF may already have been sent."})");
  expect_released();
  auto& connection = messaging.whatsapp().connection;
  ASSERT_TRUE(connection);
  EXPECT_FALSE(connection->session_id);
  EXPECT_FALSE(connection->context_id);
  EXPECT_TRUE(connection->events.empty());

  const auto received = peer.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[1].dump(),
            R"({"id":2,"method":"Page.setInterceptFileChooserDialog","params":{"enabled":false},"sessionId":"S1"})");
  EXPECT_EQ(received[2].dump(), R"({"id":3,"method":"Target.detachFromTarget","params":{"sessionId":"S1"}})");

  // The next send checks the kept connection and goes on counting.
  EXPECT_EQ(send_with(attach_then_fail)["uncertain"], true);
  const auto again = peer.received();
  ASSERT_EQ(again.size(), 7u);
  EXPECT_EQ(again[3].dump(), R"({"id":4,"method":"Browser.getVersion","params":{}})");
}

TEST_F(WhatsappCleanUpTest, AConnectionThatFailsItsCleanUpIsDropped) {
  point_at(peer);
  EXPECT_EQ(send_with(attach_then_lose_chrome).dump(),
            R"({"success":false,"uncertain":false,"error":"Chrome disconnected."})");
  EXPECT_FALSE(messaging.whatsapp().connection);
  expect_released();
}

// Whole sends against chromium showing the fake WhatsApp Web page under the
// real host name.
// A failing send, case by case: its text, and whether the PDF may have gone.
// Each case loads its own page, so the cases come in three tests by the
// step that fails, each within the test run's limit on a loaded machine.
struct SendFailureCase {
  const char* query;
  std::string error;
  bool uncertain;
};

const std::string may_have_gone = " Check WhatsApp before retrying; the PDF may already have been sent.";

class WhatsappPageSendTest : public WhatsappCommandTest {
 protected:
  // The first page starts the browser; each later one is loaded into the
  // same tab, as the user reloads WhatsApp Web between two sends. Nothing
  // of a send outlives its page in the browser (expect_clean_connection
  // checks that after each), and a browser start costs seconds of
  // processor time.
  void open_page(const std::string& query) {
    const std::string url = page.visit(query);
    if (!chromium) {
      chromium.emplace(profile(), page.browser_arguments(), url);
      browser_endpoint = whatsapp_testing::browser_endpoint(profile());
      browser_port_file = vontrel::testing::read_text(profile() / "DevToolsActivePort");
    } else {
      // The sender finds the browser itself again, not a proxy of before.
      vontrel::testing::write_text(profile() / "DevToolsActivePort", browser_port_file);
      Json navigate = Json::object();
      navigate["url"] = url;
      const Json navigated = whatsapp_testing::WhatsappTabSession(browser_endpoint).call("Page.navigate", navigate);
      ASSERT_FALSE(navigated.contains("errorText")) << navigated.dump();
    }
    // A tab the user works in has loaded its page.
    // A browser starting on a busy machine may take a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (page.log().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(page.log().empty()) << "the page did not load";
  }

  // The command with the flow's waits on a clock ten times faster, so the
  // time-outs come sooner.
  Json send_fast(std::string caption = "Your invoice") {
    return send_direct(
        [](DevtoolsConnection& connection, const WhatsappSendRequest& request, const std::string& path,
           bool& send_attempted) {
          return whatsapp_send_flow(connection, request, path, send_attempted, WhatsappWaitClock{10});
        },
        {"60123456789", std::move(caption), "Invoice 1.pdf"}, "%PDF-1.4\n%%EOF\n");
  }

  std::vector<std::string> page_events() const {
    std::vector<std::string> events;
    for (const auto& entry : page.log())
      if (entry["event"] != "loaded" && entry["event"] != "chooserCancelled")
        events.push_back(entry["event"].get<std::string>());
    return events;
  }

  bool page_logged(const std::string& event, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (const auto& entry : page.log())
        if (entry["event"] == event) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Nothing of the send is left in the browser: a file chooser that the
  // page opens now is no longer intercepted, so the browser itself
  // dismisses it.
  void expect_chooser_free() {
    whatsapp_testing::WhatsappTabSession tab(browser_endpoint);
    // A page that a busy machine is still loading may miss a probe, so it is
    // opened again until the browser dismisses one; an intercepted chooser is
    // never dismissed, however often it opens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool dismissed = false;
    while (!dismissed && std::chrono::steady_clock::now() < deadline) {
      tab.open_probe_chooser();
      dismissed = page_logged("chooserCancelled", std::chrono::seconds(5));
    }
    EXPECT_TRUE(dismissed) << "the file chooser is still intercepted";
  }

  // The session was cleaned after the send and the connection kept.
  void expect_clean_connection() {
    expect_released();
    ASSERT_TRUE(messaging.whatsapp().connection);
    EXPECT_FALSE(messaging.whatsapp().connection->session_id);
    EXPECT_FALSE(messaging.whatsapp().connection->context_id);
    expect_chooser_free();
  }

  void run_failure_cases(const std::vector<SendFailureCase>& cases) {
    for (const SendFailureCase& c : cases) {
      SCOPED_TRACE(c.query);
      open_page(c.query);
      const Json reply = send_fast();
      EXPECT_EQ(reply["success"], false);
      EXPECT_EQ(reply["error"], c.error);
      EXPECT_EQ(reply["uncertain"], c.uncertain);
      expect_clean_connection();
      // The page reports a click of Send on its own, and the report may
      // land after the sender's answer: an uncertain failure waits for it;
      // for the others, the page has answered the probe of the clean-up
      // check since.
      if (c.uncertain) {
        EXPECT_TRUE(page_logged("sent", std::chrono::seconds(30)));
      } else {
        const auto events = page_events();
        EXPECT_EQ(std::find(events.begin(), events.end(), "sent"), events.end());
      }
    }
  }

  // The sender reaches the browser through `proxy` from now on.
  void route_through(const whatsapp_testing::DevtoolsProxy& proxy) {
    const auto path = browser_endpoint.substr(browser_endpoint.find('/', std::string_view("ws://").size()));
    vontrel::testing::write_text(profile() / "DevToolsActivePort", std::to_string(proxy.port()) + "\n" + path + "\n");
  }

  devtools_testing::FakeWhatsappPage page;
  std::optional<devtools_testing::HeadlessChromium> chromium;
  std::string browser_endpoint;
  std::string browser_port_file;  // as the browser wrote it
};

TEST_F(WhatsappPageSendTest, AFullSendThroughNewChatTypesTheCaptionAndAttachesThePdf) {
  open_page("?s=");
  EXPECT_EQ(call("whatsapp_remote_chrome_send", send_payload()), ok(R"({"success":true,"status":"sent"})"));
  expect_clean_connection();
  const auto log = page.log();
  ASSERT_EQ(page_events(), (std::vector<std::string>{"newChat", "file", "sent"}));
  EXPECT_EQ(log[2]["name"], "Invoice 1.pdf");
  EXPECT_EQ(log[2]["head"], "%PDF-");
  EXPECT_EQ(log[3]["caption"], "Your invoice");
  EXPECT_EQ(log[3]["trusted"], true);
}

TEST_F(WhatsappPageSendTest, TheOpenConversationIsUsedWithoutNewChatAndDoubleMarksAreDelivered) {
  open_page("?open=A&s=delivered");
  EXPECT_EQ(call("whatsapp_remote_chrome_send", send_payload()), ok(R"({"success":true,"status":"delivered"})"));
  EXPECT_EQ(page_events(), (std::vector<std::string>{"file", "sent"}));
  expect_clean_connection();
  // The next send works on the same connection and the same tab, with the
  // first document of that name already in the conversation.
  const DevtoolsConnection* connection = messaging.whatsapp().connection.get();
  const auto next_id = connection->next_id;
  EXPECT_EQ(send_fast("").dump(), R"({"success":true,"status":"delivered"})");
  EXPECT_EQ(messaging.whatsapp().connection.get(), connection);
  EXPECT_GT(connection->next_id, next_id);
  EXPECT_EQ(page.log().back()["caption"], "");
  expect_clean_connection();
}

// Also when the open conversation's drawer cannot be read: that wait's
// failure only sends the flow to New chat.
TEST_F(WhatsappPageSendTest, AnotherChatOrAGroupTakesTheNewChatPath) {
  for (const std::string query : {"?open=B", "?open=G", "?s=slowsearch", "?open=A&s=slowdrawer"}) {
    SCOPED_TRACE(query);
    open_page(query);
    EXPECT_EQ(send_fast().dump(), R"({"success":true,"status":"sent"})");
    EXPECT_EQ(page_events(), (std::vector<std::string>{"newChat", "file", "sent"}));
    expect_clean_connection();
  }
}

TEST_F(WhatsappPageSendTest, FailuresBeforeTheAttachment) {
  run_failure_cases({
      {"?s=signedout", "Sign in to WhatsApp Web in Chrome first.", false},
      {"?open=A&s=draft", "WhatsApp has an unsent draft. Send or clear it before trying again.", false},
      {"?open=A&s=preview", "WhatsApp has an unsent draft. Send or clear it before trying again.", false},
      {"?s=notonwa", "This phone number is not available on WhatsApp.", false},
      {"?open=A&s=badphone", "Cannot verify the WhatsApp contact phone field.", false},
      {"?s=othernumber", "The WhatsApp contact number does not match the requested recipient.", false},
  });
}

TEST_F(WhatsappPageSendTest, FailuresWhileAttaching) {
  run_failure_cases({
      {"?open=A&s=noattach", "Cannot find WhatsApp attachment button.", false},
      {"?open=A&s=nodocument", "Cannot find WhatsApp Document attachment.", false},
      {"?open=A&s=nochooser", "Chrome Page.fileChooserOpened timed out.", false},
      // The chosen input left the page, or is no file input any more.
      {"?open=A&s=detachinput", "The PDF file input is no longer part of WhatsApp.", false},
      {"?open=A&s=retype", "The PDF file input is no longer part of WhatsApp.", false},
  });
}

TEST_F(WhatsappPageSendTest, FailuresAroundSendAndWhetherThePdfMayHaveGone) {
  run_failure_cases({
      {"?open=A&s=altercaption", "The attachment caption could not be verified.", false},
      {"?open=A&s=zerosend", "The WhatsApp Send button is not visible.", false},
      {"?open=A&s=nosend", "WhatsApp preview could not be confirmed. Check the Chrome tab.", false},
      {"?open=A&s=noconfirm", "WhatsApp result could not be confirmed. Check the Chrome tab." + may_have_gone, true},
      // An earlier document of the same name does not confirm this one.
      {"?open=A&s=earlier", "WhatsApp result could not be confirmed. Check the Chrome tab." + may_have_gone, true},
      {"?open=A&s=switch", "WhatsApp conversation changed after Send." + may_have_gone, true},
  });
}

TEST_F(WhatsappPageSendTest, AReloadAfterTheFrameWasTakenFailsBeforeAnyClick) {
  open_page("?open=A&s=reload");
  const Json reply = send_fast();
  // The reload drops the sender's isolated world; the next page call is
  // the first check to fail.
  EXPECT_EQ(reply["success"], false) << reply.dump();
  EXPECT_EQ(reply["uncertain"], false);
  EXPECT_EQ(reply["error"], R"(Chrome Runtime.evaluate: "Cannot find context with specified id")");
  EXPECT_TRUE(page_events().empty());
  expect_clean_connection();
}

// Chrome's report of the chosen file input, changed on its way to the
// sender: the send stops before the PDF is handed over.
TEST_F(WhatsappPageSendTest, AFileInputThatChromeDoesNotExposeStopsTheSend) {
  struct Case {
    const char* mode;
    const char* error;
  };
  for (const Case& c : {Case{"nodeid", "Chrome did not expose the document file input."},
                        Case{"objectid", "Chrome file input is unavailable."}}) {
    SCOPED_TRACE(c.mode);
    open_page("?open=A");
    whatsapp_testing::DevtoolsProxy proxy(browser_endpoint, c.mode);
    route_through(proxy);
    const Json reply = send_fast();
    EXPECT_EQ(reply["error"], c.error) << reply.dump();
    EXPECT_EQ(reply["uncertain"], false);
    EXPECT_TRUE(page_events().empty());
    expect_clean_connection();
  }
}

// A click of the user's while the sender picks the recipient stops the
// send; nothing has been attached.
TEST_F(WhatsappPageSendTest, AUserClickDuringTheRecipientSearchStopsTheSend) {
  open_page("?s=searching");
  Probe send("whatsapp_remote_chrome_send", send_payload());
  ASSERT_TRUE(dispatcher.dispatch(send.request));
  ASSERT_TRUE(page_logged("newChat", std::chrono::seconds(120)));
  whatsapp_testing::WhatsappTabSession(browser_endpoint).trusted_press(700, 500);
  EXPECT_EQ(send.answer(),
            ok(R"({"success":false,"uncertain":false,"error":"WhatsApp was changed during recipient selection. )"
               R"(Try again when the page is idle."})"));
  EXPECT_EQ(page_events(), (std::vector<std::string>{"newChat"}));
  expect_clean_connection();
}

}  // namespace
}  // namespace vontrel::output
