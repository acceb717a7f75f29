// The subject checks, its texts and the key file names of the H2H key tools,
// as tables of cases; the pair creation against a real temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "payments/h2h_key_files.hpp"
#include "payments/h2h_key_subject.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::payments {
namespace {

// A request that passes every check, so a case that changes one field fails for that field alone.
// The values are matched to the record's fields by position.
records::H2hGenerateKeyRequest h2h_subject_request() {
  return {"MY", "Selangor", "Shah Alam", "Acme Sdn Bhd", "Retail", "pos01.acme.example", "it@acme.example"};
}

// Each case changes a valid request and names the exact text expected. The changes are lambdas
// without captures, which is what lets them convert to the plain function pointer in the table.
TEST(H2hSubjectFields, FirstFailingFieldGivesItsText) {
  const std::string long_cn(253, 'c');
  const struct {
    const char* name;
    void (*change)(records::H2hGenerateKeyRequest&);
    const char* error;  // empty: accepted
  } cases[] = {
      {"valid", [](auto&) {}, ""},
      {"lower-case country kept", [](auto& r) { r.country = " my "; }, ""},
      {"country with a digit", [](auto& r) { r.country = "M1"; }, "Country must contain a two-letter code such as MY."},
      {"one-letter country", [](auto& r) { r.country = "M"; }, "Country must contain a two-letter code such as MY."},
      {"three-letter country", [](auto& r) { r.country = "MYS"; },
       "Enter a valid Country before generating the H2H key."},
      {"blank state", [](auto& r) { r.state = "  "; }, "Enter State before generating the H2H key."},
      {"state with a tab", [](auto& r) { r.state = "Sel\tangor"; },
       "Enter a valid State before generating the H2H key."},
      {"C1 control in the city", [](auto& r) { r.city = "Shah\u0085Alam"; },
       "Enter a valid City before generating the H2H key."},
      {"empty company", [](auto& r) { r.organization = ""; }, "Enter Company Name before generating the H2H key."},
      {"129-byte unit", [](auto& r) { r.organizationalUnit = std::string(129, 'u'); },
       "Enter a valid Organizational Unit before generating the H2H key."},
      {"253-byte common name", [](auto& r) { r.commonName = std::string(253, 'c'); }, ""},
      {"254-byte common name", [](auto& r) { r.commonName = std::string(254, 'c'); },
       "Enter a valid Common Name before generating the H2H key."},
      {"e-mail without at sign", [](auto& r) { r.emailAddress = "it.acme.example"; },
       "Enter a valid ASCII Email Address before generating the H2H key."},
      {"non-ASCII e-mail", [](auto& r) { r.emailAddress = "j\u00f6rg@acme.example"; },
       "Enter a valid ASCII Email Address before generating the H2H key."},
      {"255-byte e-mail", [](auto& r) { r.emailAddress = std::string(240, 'e') + "@acme.example.my"; },
       "Enter a valid Email Address before generating the H2H key."},
      {"the first failure wins",
       [](auto& r) {
         // Both fields are blank, but the city stands before the common name in the table of
         // h2h_subject_fields, so its text is the one returned.
         r.city = "";
         r.commonName = "";
       },
       "Enter City before generating the H2H key."},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so no change carries over to the next.
    auto request = h2h_subject_request();
    c.change(request);
    auto subject = h2h_subject_fields(request);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(subject) << c.name << ": " << subject.error().message;
    } else {
      // Stops the test here if the subject was accepted, as the next line may read the error only
      // when there is one.
      ASSERT_FALSE(subject) << c.name;
      EXPECT_EQ(subject.error().message, c.error) << c.name;
    }
  }
  // The table shows only that " my " is accepted; this shows what is stored: the spaces are
  // trimmed and the lower case stays.
  auto lower = h2h_subject_request();
  lower.country = " my ";
  EXPECT_EQ(h2h_subject_fields(lower)->country, "my");
}

TEST(H2hEmailDer, ShortAndLongFormLengths) {
  // Tag 16, length 03, then 61 40 62 for "a@b".
  EXPECT_EQ(h2h_email_der_hex("a@b").value(), "1603614062");
  // Over 127 bytes, so the length no longer fits the short form. The helper sets no upper limit
  // itself; the 254-byte limit belongs to h2h_subject_fields.
  const std::string long_address = std::string(128, 'x') + "@y";  // 130 bytes
  const std::string hex = h2h_email_der_hex(long_address).value();
  // Tag 16, then 81 for one length byte to come, then 82, which is 130.
  EXPECT_EQ(hex.substr(0, 6), "168182");
  // Three bytes of tag and length and 130 of address, each written as two hex digits: 266
  // characters.
  EXPECT_EQ(hex.size(), 2 * (3 + 130));
}

// The position matters for two characters: "#" is escaped only at the start, and a space only at
// either end. A lone space is both first and last and still gets a single backslash. The bytes of
// a non-ASCII character match none of the escaped ones and pass through.
TEST(H2hDnEscape, SpecialCharactersByPosition) {
  const std::pair<const char*, const char*> cases[] = {
      {"Acme Sdn Bhd", "Acme Sdn Bhd"},
      {"#1 Shop", "\\#1 Shop"},
      {"Shop #1", "Shop #1"},
      {"A, B + C", "A\\, B \\+ C"},
      {"a;b<c>d=e\"f\\g", "a\\;b\\<c\\>d\\=e\\\"f\\\\g"},
      {" lead", "\\ lead"},
      {"trail ", "trail\\ "},
      {" ", "\\ "},
      {"Kedai Mak\u00e7ik", "Kedai Mak\u00e7ik"},
  };
  for (const auto& [value, escaped] : cases) EXPECT_EQ(h2h_dn_escape(value), escaped) << value;
}

TEST(H2hSubjectTexts, EscapedTextAndSlashText) {
  auto request = h2h_subject_request();
  // The outer spaces are trimmed by h2h_subject_fields before any escaping, which makes "#" the
  // first character. The RFC 4514 text must therefore escape it, and no escaped space appears.
  request.organization = " #1, Acme+Co ";
  auto subject = h2h_subject_fields(request).value();
  EXPECT_EQ(h2h_subject_text(subject),
            "C=MY,ST=Selangor,L=Shah Alam,O=\\#1\\, Acme\\+Co,OU=Retail,CN=pos01.acme.example,"
            "1.2.840.113549.1.9.1=#160f69744061636d652e6578616d706c65");
  // The same company name appears here without backslashes.
  EXPECT_EQ(h2h_subject_slash_text(subject),
            "/C=MY/ST=Selangor/L=Shah Alam/O=#1, Acme+Co/OU=Retail/CN=pos01.acme.example/emailAddress=it@acme.example");
}

// The style is passed in, so the rules of both platforms run wherever the test does. "C:keys" has
// a drive but no root, and "\keys" a root but no drive; neither counts as absolute.
TEST(H2hFolder, AbsoluteFormsOfBothPlatforms) {
  const struct {
    const char* path;
    H2hPathStyle style;
    bool absolute;
  } cases[] = {
      {"/home/u/keys", H2hPathStyle::posix, true}, {"keys/h2h", H2hPathStyle::posix, false},
      {"keys\\h2h", H2hPathStyle::windows, false}, {"C:\\keys", H2hPathStyle::windows, true},
      {"C:keys", H2hPathStyle::windows, false},    {"\\\\server\\share\\k", H2hPathStyle::windows, true},
      {"\\keys", H2hPathStyle::windows, false},    {"", H2hPathStyle::posix, false},
  };
  for (const auto& c : cases) EXPECT_EQ(h2h_folder_is_absolute(c.path, c.style), c.absolute) << c.path;

  testing::TempFolder temp;
  auto refused = h2h_target_folder("keys/h2h");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Select an absolute target folder for the H2H key and CSR.");
  // Neither "a" nor "b" exists yet, so this also covers the creation of parents.
  auto made = h2h_target_folder(temp / "a" / "b");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(std::filesystem::is_directory(temp / "a" / "b"));
  // A plain file where a parent folder is needed makes the creation fail on an absolute path.
  testing::write_text(temp / "file", "x");
  auto blocked = h2h_target_folder(temp / "file" / "sub");
  ASSERT_FALSE(blocked);
  // Only the start is compared, as the rest is the system's own wording.
  EXPECT_EQ(blocked.error().message.rfind("Unable to create " + (temp / "file" / "sub").string() + ": ", 0), 0u)
      << blocked.error().message;
}

// ". . ." is stripped to nothing and falls back to "Company", while the inner spaces of the first
// name stay.
TEST(H2hFileNames, CompanyFormAndCounter) {
  const std::pair<const char*, const char*> forms[] = {
      {"Acme Sdn Bhd", "Acme Sdn Bhd"},
      {" ..Acme.. ", "Acme"},
      {"A<b>c:d\"e/f\\g|h?i*j", "A_b_c_d_e_f_g_h_i_j"},
      {". . .", "Company"},
      {"_Acme_", "Acme"},
      {"Tab\there", "Tab_here"},
      {"Kedai Mak\u00e7ik", "Kedai Mak\u00e7ik"},
  };
  for (const auto& [company, form] : forms) EXPECT_EQ(h2h_file_name_form(company), form) << company;
  EXPECT_EQ(h2h_pair_name("B", 0), "B");
  EXPECT_EQ(h2h_pair_name("B", 1), "B_001");
  // Three digits are a minimum, so a longer counter is not cut.
  EXPECT_EQ(h2h_pair_name("B", 1234), "B_1234");
}

TEST(H2hKeyFiles, NewPairBesideALoneKeyWithOwnerOnlyKey) {
  testing::TempFolder folder;
  // The key name alone is taken and its request name is free. The pair shares one counter, so both
  // files must move on to 001.
  testing::write_text(folder / "Acme_2025-03-05_client.key", "lone");
  auto paths = h2h_key_file_names(folder.path(), "Acme", "2025-03-05", "KEY", "CSR");
  ASSERT_TRUE(paths) << paths.error().message;
  EXPECT_EQ(paths->key, folder / "Acme_2025-03-05_client_001.key");
  EXPECT_EQ(paths->csr, folder / "Acme_2025-03-05_client_001.csr");
  // The file that was there first keeps its text.
  EXPECT_EQ(testing::read_text(folder / "Acme_2025-03-05_client.key"), "lone");
  EXPECT_EQ(testing::read_text(paths->key), "KEY");
  EXPECT_EQ(testing::read_text(paths->csr), "CSR");
  struct stat info {};
  ASSERT_EQ(::stat(paths->key.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A taken request name: the new key file of that pair is removed again.
  testing::write_text(folder / "Acme_2025-03-05_client_002.csr", "taken");
  // The plain name and 001 fail at the key file. For 002 the key file is created, the request name
  // turns out to be taken, and the key file is removed; 003 is the first free pair.
  auto next = h2h_key_file_names(folder.path(), "Acme", "2025-03-05", "K", "C");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->key, folder / "Acme_2025-03-05_client_003.key");
  // The whole folder is compared, so a leftover 002 key file would show.
  EXPECT_EQ(testing::names_in(folder.path()),
            (std::vector<std::string>{"Acme_2025-03-05_client.key", "Acme_2025-03-05_client_001.csr",
                                      "Acme_2025-03-05_client_001.key", "Acme_2025-03-05_client_002.csr",
                                      "Acme_2025-03-05_client_003.csr", "Acme_2025-03-05_client_003.key"}));

  // The function doesn't create its folder; that is the work of h2h_target_folder. The error is
  // not a taken name, so it comes back at the first counter instead of starting a search.
  auto missing = h2h_key_file_names(folder / "gone", "Acme", "2025-03-05", "K", "C");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

}  // namespace
}  // namespace vontrel::payments
