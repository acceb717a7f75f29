// The WhatsApp send preparation: the request's checks, the endpoint file,
// the lock file and the temporary PDF; the feature gate, the failure reply
// and the search for the WhatsApp tab.
#include <gtest/gtest.h>

#include <thread>

#include "output/whatsapp_flow.hpp"
#include "output/whatsapp_preparation.hpp"
#include "output/whatsapp_sender.hpp"
#include "platform/core/process.hpp"
#include "platform/core/temp_files.hpp"
#include "shared/base64.hpp"
#include "testing/environment.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::output {
namespace {

// Written out again instead of shared with the code under test, so a changed message fails here.
// The phone and PDF texts also serve the tests of the whole preparation.
const std::string phone_text = "Enter a valid phone number with country code.";
const std::string name_text = "Use a valid PDF filename without folders or special path characters.";
const std::string pdf_text = "The attachment must be a PDF smaller than 20 MB.";
// 15 bytes, a multiple of three, so its base64 has no padding; the failure test below adds one
// byte to get some.
const std::string small_pdf = "%PDF-1.4\n%%EOF\n";

// Each case names the text of the first check that fails; an empty error means that all three
// pass.
TEST(WhatsappValidateRequest, PhoneFileNameAndPdfInThatOrder) {
  struct Case {
    std::string phone;
    std::string filename;
    std::string pdf;
    std::string error;  // empty: passes
  };
  // 196 letters and the four of ".pdf" make 200 bytes, the longest name allowed; one more "a" in
  // front is refused.
  const std::string name200 = std::string(196, 'a') + ".pdf";
  // 98 two-byte letters and ".pdf": 200 bytes.
  std::string multibyte200;
  // The limit counts bytes, not characters: this name has only 102 characters but already fills
  // it.
  for (int i = 0; i < 98; ++i) multibyte200 += "\xC3\xA9";
  multibyte200 += ".pdf";
  // The case "0123", "../x" and an empty PDF is wrong in all three parts and must report the
  // phone. At the upper end, the five signature bytes plus the limit less 5 give exactly the limit
  // and pass, while the limit less 4 is one byte over. The bare signature is the smallest PDF
  // accepted, and a byte order mark or a space before it is refused.
  const Case cases[] = {
      {"60123456789", "Invoice 1.pdf", small_pdf, ""},
      {"12345678", "a.pdf", small_pdf, ""},
      {"123456789012345", "a.pdf", small_pdf, ""},
      {"1234567", "a.pdf", small_pdf, phone_text},
      {"1234567890123456", "a.pdf", small_pdf, phone_text},
      {"+60123456789", "a.pdf", small_pdf, phone_text},
      {"60 12345678", "a.pdf", small_pdf, phone_text},
      {"60-12345678", "a.pdf", small_pdf, phone_text},
      {"0123456789", "a.pdf", small_pdf, phone_text},
      {"0123", "../x", "", phone_text},
      {"60123456789", "INVOICE.PDF", small_pdf, ""},
      {"60123456789", "Invoice.Pdf", small_pdf, ""},
      {"60123456789", name200, small_pdf, ""},
      {"60123456789", multibyte200, small_pdf, ""},
      {"60123456789", "a" + name200, small_pdf, name_text},
      {"60123456789", "", small_pdf, name_text},
      {"60123456789", "con.pdf", small_pdf, name_text},
      {"60123456789", "Com1.part.pdf", small_pdf, name_text},
      {"60123456789", "lpt9.pdf", small_pdf, name_text},
      {"60123456789", "com0.pdf", small_pdf, ""},
      {"60123456789", "console.pdf", small_pdf, ""},
      {"60123456789", "a/b.pdf", small_pdf, name_text},
      {"60123456789", "a\\b.pdf", small_pdf, name_text},
      {"60123456789", ".pdf", small_pdf, name_text},
      {"60123456789", "a.pdf ", small_pdf, name_text},
      {"60123456789", "a.txt", small_pdf, name_text},
      {"60123456789", "a\nb.pdf", small_pdf, name_text},
      {"60123456789", "a\xC2\x85.pdf", small_pdf, name_text},
      {"60123456789", "a?.pdf", small_pdf, name_text},
      {"60123456789", "a.pdf", "%PDF", pdf_text},
      {"60123456789", "a.pdf", "%PDF-", ""},
      {"60123456789", "a.pdf", "\xEF\xBB\xBF%PDF-1.4", pdf_text},
      {"60123456789", "a.pdf", " %PDF-1.4", pdf_text},
      {"60123456789", "a.pdf", "%PDF-" + std::string(whatsapp_pdf_limit - 5, 'x'), ""},
      {"60123456789", "a.pdf", "%PDF-" + std::string(whatsapp_pdf_limit - 4, 'x'), pdf_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phone + " " + c.filename.substr(0, 40));
    auto valid = whatsapp_validate_request(c.phone, c.filename, c.pdf);
    if (c.error.empty()) {
      EXPECT_TRUE(valid) << valid.error().message;
    } else {
      // Stops the test when the request passed, since a success has no error to read on the next
      // line.
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error().message, c.error);
    }
  }
}

// Both ends of the control ranges are tried: 1F, 7F, and U+0080 and U+009F in their two-byte UTF-8
// form.
TEST(WhatsappFileNameChars, ControlsAndReservedCharacters) {
  using namespace std::string_view_literals;
  // The text with a NUL inside is given its length of 3; as a plain literal it would end at the
  // NUL and leave only "a", which is accepted.
  for (std::string_view bad :
       std::initializer_list<std::string_view>{"\x01"sv, "\x1F", "\x7F", "\xC2\x80", "\xC2\x9F", "<", ">", ":", "\"",
                                               "/", "\\", "|", "?", "*", std::string_view("a\0b", 3)})
    EXPECT_TRUE(has_invalid_filename_char(bad)) << bad;
  // U+00A0 is the first character above the control range and passes, as do accented letters,
  // whose second byte is A9.
  for (std::string_view good :
       std::initializer_list<std::string_view>{"Invoice 1.pdf"sv, "\xC2\xA0", "r\xC3\xA9sum\xC3\xA9.pdf", "#&%!.pdf"})
    EXPECT_FALSE(has_invalid_filename_char(good)) << good;
}

// The two failure texts show which part was refused: the first when the port line is not a number
// that fits, the second for port 0 or a bad browser path.
TEST(WhatsappDevtoolsEndpoint, PortAndBrowserPath) {
  struct Case {
    std::string text;
    std::string result;  // the endpoint, or the failure text
  };
  const std::string port_text = "Invalid Chrome debugging port.";
  const std::string path_text = "Invalid Chrome debugging endpoint.";
  // 65535 is the largest port and 65536 no longer fits. 0 is a readable number, so it fails with
  // the endpoint text instead. "9222" alone has no second line, which leaves an empty path. A
  // carriage return ends the line only together with a line feed: followed by one, the text after
  // it is a third line and is ignored; without one, it stays in the path and the path is refused.
  const Case cases[] = {
      {"9222\n/devtools/browser/ab-12\n", "ws://127.0.0.1:9222/devtools/browser/ab-12"},
      {"9222\r\n/devtools/browser/ab-12\r\n", "ws://127.0.0.1:9222/devtools/browser/ab-12"},
      {" +9222 \n /devtools/browser/x \nextra\n", "ws://127.0.0.1:9222/devtools/browser/x"},
      {"65535\n/devtools/browser/x", "ws://127.0.0.1:65535/devtools/browser/x"},
      {"65536\n/devtools/browser/x", port_text},
      {"0\n/devtools/browser/x", path_text},
      {"-1\n/devtools/browser/x", port_text},
      {"+\n/devtools/browser/x", port_text},
      {"++1\n/devtools/browser/x", port_text},
      {"\n/devtools/browser/x", port_text},
      {"92a2\n/devtools/browser/x", port_text},
      {"9222", path_text},
      {"9222\n/devtools/browser/", path_text},
      {"9222\n/devtools/page/ABC", path_text},
      {"9222\n/devtools/browser/a_b", path_text},
      {"9222\r\n/devtools/browser/x\r\ny\n", "ws://127.0.0.1:9222/devtools/browser/x"},
      {"9222\n/devtools/browser/x\r\nHost: evil", "ws://127.0.0.1:9222/devtools/browser/x"},
      {"9222\n/devtools/browser/x\rHost: evil", path_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto endpoint = whatsapp_devtools_endpoint(c.text);
    EXPECT_EQ(endpoint ? *endpoint : endpoint.error().message, c.result);
  }
}

// Development mode lets a name through that is refused without it.
TEST(WhatsappGate, CompanyNamesAndDevelopmentMode) {
  struct Case {
    const char* name;
    bool development;
    bool allowed;
  };
  // Letter case, surrounding white space and square brackets do not matter, and the white space
  // includes the ideographic space U+3000, bytes E3 80 80. Round brackets do matter. The wanted
  // word has to come first, in full: further words may follow it, but none may stand before it.
  const Case cases[] = {
      {"LUMACREST SDN BHD", false, true}, {"  [lumacrest sdn bhd]  ", false, true},
      {"[[ Lumacrest ]]", false, true},   {"\xE3\x80\x80LUMACREST\xE3\x80\x80", false, true},
      {"Lumacrest", false, true},         {"LUMACRES", false, false},
      {"The LUMACREST Co", false, false}, {"", false, false},
      {"Kedai Runcit", false, false},     {"Kedai Runcit", true, true},
      {"(LUMACREST)", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(remote_chrome_allowed(c.name, c.development), c.allowed);
  }
}

// The replies are compared as text, so the order of the keys is checked too. An uncertain failure
// keeps its own message and gets the advice added after it.
TEST(WhatsappFailureReply, UncertainFailuresAskTheUserToLook) {
  EXPECT_EQ(whatsapp_failure_reply("No tab.", false).dump(),
            R"({"success":false,"uncertain":false,"error":"No tab."})");
  EXPECT_EQ(whatsapp_failure_reply("Timed out.", true).dump(),
            R"({"success":false,"uncertain":true,"error":"Timed out. Check WhatsApp before retrying; the PDF may )"
            R"(already have been sent."})");
}

// Whatever is wrong with the list, the user gets the same request to open the page.
TEST(WhatsappFindTab, FirstWhatsappPageOverHttps) {
  const std::string missing = "Open and sign in to https://web.whatsapp.com/ in Chrome first.";
  auto page = [](const char* url, const char* id = "T") {
    return Json{{"type", "page"}, {"url", url}, {"targetId", id}};
  };
  struct Case {
    const char* name;
    Json reply;
    std::string result;
  };
  // Port 8443 is accepted here, although whatsapp_frame_lookup refuses it later on. The host must
  // match as a whole, so a longer name that merely begins with it is not taken. A page without a
  // target id cannot be attached to and counts as missing.
  const Case cases[] = {
      {"one tab", Json{{"targetInfos", Json::array({page("https://web.whatsapp.com/")})}}, "T"},
      {"port and query do not matter",
       Json{{"targetInfos", Json::array({page("https://web.whatsapp.com:8443/x?y=1", "P")})}}, "P"},
      {"first of two",
       Json{{"targetInfos",
             Json::array({page("https://web.whatsapp.com/", "A"), page("https://web.whatsapp.com/", "B")})}},
       "A"},
      {"plain HTTP, another host, a worker",
       Json{
           {"targetInfos",
            Json::array({page("http://web.whatsapp.com/"), page("https://whatsapp.com/"),
                         Json{{"type", "service_worker"}, {"url", "https://web.whatsapp.com/sw.js"}, {"targetId", "W"}},
                         page("https://web.whatsapp.com.example.test/")})}},
       missing},
      {"no target id",
       Json{{"targetInfos", Json::array({Json{{"type", "page"}, {"url", "https://web.whatsapp.com/"}}})}}, missing},
      {"not an array", Json{{"targetInfos", Json::object()}}, missing},
      {"no list", Json::object(), missing},
      {"about:blank", Json{{"targetInfos", Json::array({page("about:blank")})}}, missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tab = whatsapp_find_tab(c.reply);
    EXPECT_EQ(tab ? *tab : tab.error().message, c.result);
  }
}

// The preparation against real files: a temporary folder of the test's
// own, a lock folder and a profile folder.
class WhatsappPreparation : public ::testing::Test {
 protected:
  // Sets up a state in which the preparation succeeds; each test then spoils one thing. TMPDIR
  // already names the "tmp" folder by now, but the folder itself is created only here.
  WhatsappPreparation() {
    std::filesystem::create_directory(folder_ / "tmp");
    std::filesystem::create_directory(folder_ / "run");
    std::filesystem::create_directory(folder_ / "profile");
    places.lock_folder = folder_ / "run";
    places.chrome_user_data_dir = folder_ / "profile";
    vontrel::testing::write_text(folder_ / "profile" / "DevToolsActivePort", "9222\n/devtools/browser/abc-1\n");
  }

  // Lists whatever lies in the temporary folder, so a leftover of any name is noticed.
  std::vector<std::filesystem::path> temporary_folders() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "tmp")) found.push_back(entry.path());
    return found;
  }

  // Tries to take the lock and drops it again at the end of the statement, so asking does not keep
  // it. This relies on a second open being refused even within one process.
  bool lock_free() const {
    return platform::open_exclusive_lock_file(folder_ / "run" / std::string(whatsapp_lock_file_name)).has_value();
  }

  // On success the prepared send is dropped on return, so its folder and lock are already gone
  // when the caller looks.
  std::string prepare_error(std::string_view base64, const WhatsappSendRequest& request) {
    auto prepared = whatsapp_chrome_session(request, base64, places);
    return prepared ? std::string("<prepared>") : prepared.error().message;
  }

  // Declared before the environment variable, whose value is built from it. Destruction runs the
  // other way round, so TMPDIR is restored before the folder disappears.
  vontrel::testing::TempFolder folder_{"vontrel-whatsapp"};
  vontrel::testing::ScopedEnvironment tmpdir_{"TMPDIR", (folder_ / "tmp").string()};
  WhatsappPlaces places;
  WhatsappSendRequest request{"60123456789", "Your invoice", "Invoice 1.pdf"};
};

// The inner block sets the lifetime: the folder and the lock are there up to its closing brace,
// and both are gone after it.
TEST_F(WhatsappPreparation, WritesThePdfAndReleasesEverythingWhenDropped) {
  {
    auto prepared = whatsapp_chrome_session(request, shared::base64_encode(small_pdf), places);
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(prepared->endpoint(), "ws://127.0.0.1:9222/devtools/browser/abc-1");
    EXPECT_EQ(prepared->pdf_path().filename(), "Invoice 1.pdf");
    EXPECT_EQ(vontrel::testing::read_text(prepared->pdf_path()), small_pdf);
    const auto folders = temporary_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0], prepared->temporary_folder());
    EXPECT_TRUE(folders[0].filename().string().starts_with(".tmp"));
    // ".tmp" and six more characters.
    EXPECT_EQ(folders[0].filename().string().size(), 10u);
    // Owner-only access, mode 0700: other users can neither list the folder nor open the PDF in
    // it.
    EXPECT_EQ(std::filesystem::status(folders[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // A second sender is kept out while this one holds the lock file.
    EXPECT_FALSE(lock_free());
    // The second attempt passes the request checks and is stopped at the lock, before it makes a
    // folder of its own.
    EXPECT_EQ(prepare_error(shared::base64_encode(small_pdf), request),
              "Another app is sending through Remote Chrome. Wait for it to finish.");
  }
  EXPECT_TRUE(temporary_folders().empty());
  EXPECT_TRUE(lock_free());
}

// The inputs are spoiled in the order of the checks, and some are wrong in two ways to show which
// check comes first.
TEST_F(WhatsappPreparation, FailuresInTheirOrderLeaveNothingBehind) {
  const std::string pdf64 = shared::base64_encode(small_pdf);
  // This length is not a multiple of four either, so getting the size text proves that the size is
  // checked before decoding.
  EXPECT_EQ(prepare_error(std::string(whatsapp_base64_limit + 1, 'A'), request), "The PDF is larger than 20 MB.");
  // One more byte makes 16, which leaves a single byte over and so two padding signs. Cutting them
  // off shows that padding is required.
  const std::string padded = shared::base64_encode(small_pdf + "\n");
  ASSERT_TRUE(padded.ends_with("=="));
  EXPECT_EQ(prepare_error(padded.substr(0, padded.size() - 2), request), "Could not decode the PDF.");
  EXPECT_EQ(prepare_error("JVBE\r\nRi0=", request), "Could not decode the PDF.");
  EXPECT_EQ(prepare_error("data:application/pdf;base64," + pdf64, request), "Could not decode the PDF.");
  auto bad_phone = request;
  bad_phone.phone = "+60123456789";
  // Both the base64 and the phone are wrong here; the decoding failure is reported first.
  EXPECT_EQ(prepare_error("!!!!", bad_phone), "Could not decode the PDF.");
  EXPECT_EQ(prepare_error(pdf64, bad_phone), phone_text);
  // Five bytes are long enough, so only the signature can fail.
  EXPECT_EQ(prepare_error(shared::base64_encode("hello"), request), pdf_text);

  // A copy, so that the later steps still have a profile folder.
  auto no_profile = places;
  no_profile.chrome_user_data_dir.reset();
  EXPECT_EQ(whatsapp_chrome_session(request, pdf64, no_profile).error().message,
            "Chrome's local profile folder is unavailable.");

  std::filesystem::remove(folder_ / "profile" / "DevToolsActivePort");
  EXPECT_EQ(prepare_error(pdf64, request),
            "Enable Allow remote debugging for this browser instance at chrome://inspect/#remote-debugging, and keep "
            "Chrome open.");
  // The byte FF never occurs in UTF-8, so the file is treated like a missing one.
  vontrel::testing::write_text(folder_ / "profile" / "DevToolsActivePort", "9222\n/devtools/browser/\xFF\n");
  EXPECT_NE(prepare_error(pdf64, request).find("Enable Allow remote debugging"), std::string::npos);
  // 70000 does not fit into 16 bits.
  vontrel::testing::write_text(folder_ / "profile" / "DevToolsActivePort", "70000\n/devtools/browser/x\n");
  EXPECT_EQ(prepare_error(pdf64, request), "Invalid Chrome debugging port.");
  vontrel::testing::write_text(folder_ / "profile" / "DevToolsActivePort", "9222\n/devtools/page/x\n");
  EXPECT_EQ(prepare_error(pdf64, request), "Invalid Chrome debugging endpoint.");

  // The failures after the lock was taken must have released it on their way out.
  EXPECT_TRUE(temporary_folders().empty());
  EXPECT_TRUE(lock_free());
}

// The browser's port file is read up to 4096 bytes: a larger one is none of
// the browser's and is not taken into memory.
TEST_F(WhatsappPreparation, PortFileUpToItsLimit) {
  const std::string pdf64 = shared::base64_encode(small_pdf);
  const std::string lines = "9222\n/devtools/browser/abc-1\n";
  const auto port_file = folder_ / "profile" / "DevToolsActivePort";
  // The filling is line feeds only, which come after the two lines that are read. The content
  // stays valid, and only the size separates 4096 bytes from the 4097 below.
  vontrel::testing::write_text(port_file, lines + std::string(4096 - lines.size(), '\n'));
  EXPECT_EQ(prepare_error(pdf64, request), "<prepared>");
  vontrel::testing::write_text(port_file, lines + std::string(4097 - lines.size(), '\n'));
  EXPECT_EQ(prepare_error(pdf64, request),
            "Enable Allow remote debugging for this browser instance at chrome://inspect/#remote-debugging, and keep "
            "Chrome open.");
  EXPECT_TRUE(temporary_folders().empty());
  EXPECT_TRUE(lock_free());
}

TEST_F(WhatsappPreparation, AnotherProcessHoldingTheLockFile) {
  const auto lock_file = folder_ / "run" / std::string(whatsapp_lock_file_name);
  // The shell opens the lock file as descriptor 9, locks it, creates "held" as its signal and then
  // becomes sleep, which inherits the descriptor and with it the lock. Because exec replaces the
  // shell, the kill below hits the holder itself and not a parent of it.
  platform::ProcessSpec holder;
  holder.program = "/bin/sh";
  // touch gets no copy of the locked descriptor: a copy that outlives the
  // killed holder for a moment would keep the lock after finish().
  holder.arguments = {"-c", "exec 9>>\"$0\"; flock -n 9 && touch \"$1\" 9>&- && exec sleep 30", lock_file.string(),
                      (folder_ / "held").string()};
  auto started = platform::start_process(holder);
  ASSERT_TRUE(started) << started.error().message;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Without this wait the preparation could run before the other process has the lock, and would
  // then succeed.
  while (!std::filesystem::exists(folder_ / "held") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(prepare_error(shared::base64_encode(small_pdf), request),
            "Another app is sending through Remote Chrome. Wait for it to finish.");
  EXPECT_TRUE(temporary_folders().empty());
  started->kill();
  (void)started->finish();
  // The lock file itself is still there; what counts is whether a process holds a lock on it.
  EXPECT_TRUE(lock_free());
}

// The link points to a file that does not exist, so an open that followed it could create that
// file.
TEST_F(WhatsappPreparation, ALinkInPlaceOfTheLockFileIsRefused) {
  std::filesystem::create_symlink(folder_ / "elsewhere", folder_ / "run" / std::string(whatsapp_lock_file_name));
  EXPECT_EQ(prepare_error(shared::base64_encode(small_pdf), request),
            "Another app is sending through Remote Chrome. Wait for it to finish.");
  // Shows that the refusal came without touching the link's target.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "elsewhere"));
}

}  // namespace
}  // namespace vontrel::output
