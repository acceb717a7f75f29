// The reading rules shared by every record, shown on the records that
// carry each case: object and array forms, missing and duplicate fields,
// type and value errors naming what was found, lengths, defaults, and the
// positions of errors read from JSON text.
#include <utility>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/api_bodies.hpp"
#include "records/bill_maintenance_records.hpp"
#include "records/localdb_requests.hpp"
#include "records/output_requests.hpp"
#include "records/receipt_payment.hpp"
#include "records/record_io.hpp"
#include "records/stored_records.hpp"

namespace vontrel::records {
namespace {

// Stands for a successful read, so one string comparison checks both outcomes. No expected error
// in the tables equals it, so a read that succeeds or fails against expectation shows up as a
// mismatch.
constexpr const char* reads = "<reads>";

// Returns the bare message of a failed read from an already parsed value. Json::parse throws on
// malformed text, so inputs sent this way must be valid JSON. A parsed value no longer knows its
// source positions, so none are expected here.
template <class R>
std::string from_value(const std::string& json) {
  auto r = read_from_value<R>(Json::parse(json));
  return r ? reads : r.error().message;
}

template <class R>
std::string from_text(const std::string& json) {
  auto r = read_from_text<R>(json, TextEnd::anything);
  return r ? reads : r.error().detail();
}

// One command argument's text, read as the commands read it.
template <class R>
std::string from_argument(const std::string& json) {
  // Returns the message without path or position although the source is text, so the table can
  // expect the same string here as for the parsed value.
  auto r = read_from_argument<R>(json);
  return r ? reads : r.error().message;
}

using Reader = std::string (*)(const std::string&);

// One row of the shared table. The readers are plain function pointers, so the record type is not
// part of the row's own type and rows for different records fit into one testing::Values list.
struct Case {
  // Becomes the suffix of the generated test name, so it must be unique within the table and made
  // of letters, digits and underscores.
  const char* name;
  Reader value_reader;
  Reader text_reader;
  Reader argument_reader;
  // Goes through Json::parse in the value reader, so it has to be valid JSON. Malformed text
  // belongs in TextCase.
  std::string input;
  std::string value_message;  // read from the parsed JSON value
  std::string text_detail;    // read from the text itself
};

// Names the record type once and instantiates the three readers for it, so a row cannot mix
// readers of different records.
template <class R>
Case make(const char* name, std::string input, std::string value_message, std::string text_detail) {
  // The values follow the declared order of Case. The last two are both strings, so swapping them
  // would still compile and would only show as failing rows.
  return Case{name,
              &from_value<R>,
              &from_text<R>,
              &from_argument<R>,
              std::move(input),
              std::move(value_message),
              std::move(text_detail)};
}

class RecordRules : public testing::TestWithParam<Case> {};

// A command argument is read from its text with the value's messages.
TEST_P(RecordRules, FromValueFromTextAndAsAnArgument) {
  const Case& c = GetParam();
  // EXPECT lets all three readers run even when the first one disagrees, which shows whether a
  // rule broke in one path or in all. The input is added to the output because the row name alone
  // does not show it.
  EXPECT_EQ(c.value_reader(c.input), c.value_message) << c.input;
  EXPECT_EQ(c.text_reader(c.input), c.text_detail) << c.input;
  EXPECT_EQ(c.argument_reader(c.input), c.value_message) << c.input;
}

// The shared tail of the length errors for this record. The number counts the declared fields,
// optional ones included, so adding a field to PrintPdfRequest changes this text.
const std::string pdf_len = "struct PrintPdfRequest with 3 elements";

// Columns count from one and name the last character consumed: a short array is noticed at its
// closing bracket, column 5 for ["x"]. A list or object of the wrong kind is reported just before
// its opening bracket, so object_for_bool gives column 21, the colon. An integer outside the range
// is an invalid value (65536 for u16), while a float is an invalid type even when whole (15.0). In
// reply_three_values three elements are reported as length 4, so that number is not a plain count
// of what was given.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordRules,
    testing::Values(
        make<PrintPdfRequest>("undeclared_keys_skipped", R"({"pdfBase64":"x","junk":{"a":[1,{}]},"x":null})", reads,
                              reads),
        make<PrintPdfRequest>("array_form", R"(["x",null,{"fileName":"a"}])", reads, reads),
        make<PrintPdfRequest>("short_array", R"(["x"])", "invalid length 1, expected " + pdf_len,
                              "invalid length 1, expected " + pdf_len + " at line 1 column 5"),
        make<PrintPdfRequest>("empty_array", "[]", "invalid length 0, expected " + pdf_len,
                              "invalid length 0, expected " + pdf_len + " at line 1 column 2"),
        make<PrintPdfRequest>("empty_object", "{}", "missing field `pdfBase64`",
                              "missing field `pdfBase64` at line 1 column 2"),
        make<VectorPdfRequest>("long_array", R"(["h",1,2,3])", "invalid length 4, expected fewer elements in array",
                               "trailing characters at line 1 column 10"),
        make<DirectPrintRequest>("wrong_type_before_missing", R"({"html":5})",
                                 "invalid type: integer `5`, expected a string",
                                 "html: invalid type: integer `5`, expected a string at line 1 column 9"),
        make<DirectPrintRequest>("missing_in_declared_order", R"({"html":"h","heightMm":1})", "missing field `widthMm`",
                                 "missing field `widthMm` at line 1 column 25"),
        make<DirectPrintRequest>("null_for_required_text",
                                 R"({"html":"h","widthMm":80,"heightMm":297.5,"printer":null})",
                                 "invalid type: null, expected a string",
                                 "printer: invalid type: null, expected a string at line 1 column 56"),
        make<DirectPrintRequest>("string_for_float", R"({"widthMm":"80"})", "invalid type: string \"80\", expected f64",
                                 "widthMm: invalid type: string \"80\", expected f64 at line 1 column 15"),
        make<DirectPrintRequest>("null_record", "null", "invalid type: null, expected struct DirectPrintRequest",
                                 "invalid type: null, expected struct DirectPrintRequest at line 1 column 4"),
        make<DirectPrintRequest>("string_record", R"("x")",
                                 "invalid type: string \"x\", expected struct DirectPrintRequest",
                                 "invalid type: string \"x\", expected struct DirectPrintRequest at line 1 column 3"),
        make<DirectPrintRequest>(
            "number_record", "-2.5", "invalid type: floating point `-2.5`, expected struct DirectPrintRequest",
            "invalid type: floating point `-2.5`, expected struct DirectPrintRequest at line 1 column 4"),
        make<ChangeProjectCodeRequest>(
            "boolean_record", "false", "invalid type: boolean `false`, expected struct ChangeProjectCodeRequest",
            "invalid type: boolean `false`, expected struct ChangeProjectCodeRequest at line 1 column 5"),
        make<ChangeBillNumberRequest>("whole_float_for_i64", R"({"dockey":15.0})",
                                      "invalid type: floating point `15.0`, expected i64",
                                      "dockey: invalid type: floating point `15.0`, expected i64 at line 1 column 14"),
        make<ChangeBillNumberRequest>("text_for_i64", R"({"dockey":"15"})", "invalid type: string \"15\", expected i64",
                                      "dockey: invalid type: string \"15\", expected i64 at line 1 column 14"),
        make<ChangeBillNumberRequest>(
            "escaped_text_named", R"({"dockey":"a\"b\n\u0001\u00e9\\"})",
            "invalid type: string \"a\\\"b\\n\\u{1}\u00e9\\\\\", expected i64",
            "dockey: invalid type: string \"a\\\"b\\n\\u{1}\u00e9\\\\\", expected i64 at line 1 column 32"),
        make<ChangeBillNumberRequest>("array_for_text", R"({"dockey":1,"old_docno":[1]})",
                                      "invalid type: sequence, expected a string",
                                      "old_docno: invalid type: sequence, expected a string at line 1 column 24"),
        make<ChangeBillNumberRequest>("object_for_bool", R"({"master_authorized":{}})",
                                      "invalid type: map, expected a boolean",
                                      "master_authorized: invalid type: map, expected a boolean at line 1 column 21"),
        make<ChangeBillNumberRequest>(
            "nine_elements", R"([1,"a","b","c","d","e","f","g",true])",
            "invalid length 9, expected struct ChangeBillNumberRequest with 10 elements",
            "invalid length 9, expected struct ChangeBillNumberRequest with 10 elements at line 1 column 36"),
        make<ChangeBillNumberRequest>("other_case_key_skipped", R"({"Dockey":1})", "missing field `dockey`",
                                      "missing field `dockey` at line 1 column 12"),
        make<RepairRow>("i64_overflow", R"({"dockey":9223372036854775808})",
                        "invalid value: integer `9223372036854775808`, expected i64",
                        "dockey: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"),
        make<BillSequence>("usize_negative", R"({"key":"CS","prefix":"","suffix":"","width":-5})",
                           "invalid value: integer `-5`, expected usize",
                           "width: invalid value: integer `-5`, expected usize at line 1 column 46"),
        make<BillSequence>("usize_float", R"(["CS","","",5.0])", "invalid type: floating point `5.0`, expected usize",
                           "[3]: invalid type: floating point `5.0`, expected usize at line 1 column 15"),
        make<RepairRequest>("nested_missing", R"({"sequence":{"key":"CS"}})", "missing field `prefix`",
                            "sequence: missing field `prefix` at line 1 column 24"),
        make<RepairRequest>(
            "nested_list_element", R"({"sequence":["CS","","",5],"confirmed_rows":[[1,"a","b","c",null,"s",0]]})",
            "invalid length 7, expected struct RepairRow with 8 elements",
            "confirmed_rows[0]: invalid length 7, expected struct RepairRow with 8 elements at line 1 column 71"),
        make<RepairRequest>("object_for_list", R"({"sequence":["CS","","",5],"confirmed_rows":{}})",
                            "invalid type: map, expected a sequence",
                            "confirmed_rows: invalid type: map, expected a sequence at line 1 column 44"),
        make<EmailRequest>("u16_too_large", R"({"smtpPort":65536})", "invalid value: integer `65536`, expected u16",
                           "smtpPort: invalid value: integer `65536`, expected u16 at line 1 column 17"),
        make<EmailRequest>("u16_negative", R"({"smtpPort":-1})", "invalid value: integer `-1`, expected u16",
                           "smtpPort: invalid value: integer `-1`, expected u16 at line 1 column 14"),
        make<EmailRequest>("bool_for_text", R"({"smtpAuth":true})", "invalid type: boolean `true`, expected a string",
                           "smtpAuth: invalid type: boolean `true`, expected a string at line 1 column 16"),
        make<PosDbInitRequest>("byte_too_large", R"({"initialData":[0,255,256]})",
                               "invalid value: integer `256`, expected u8",
                               "initialData[2]: invalid value: integer `256`, expected u8 at line 1 column 25"),
        make<PosDbInitRequest>("byte_fraction", R"({"initialData":[1.5]})",
                               "invalid type: floating point `1.5`, expected u8",
                               "initialData[0]: invalid type: floating point `1.5`, expected u8 at line 1 column 19"),
        make<PosDbInitRequest>("base64_for_bytes", R"({"initialData":"AAE="})",
                               "invalid type: string \"AAE=\", expected a sequence",
                               "initialData: invalid type: string \"AAE=\", expected a sequence at line 1 column 21"),
        make<Request>("params_null_refused", R"({"action":"begin","params":null})",
                      "invalid type: null, expected a sequence",
                      "params: invalid type: null, expected a sequence at line 1 column 31"),
        make<Request>("four_elements_default_params", R"(["begin",null,null,null])", reads, reads),
        make<Request>("three_elements", R"(["begin",null,null])",
                      "invalid length 3, expected struct Request with 5 elements",
                      "invalid length 3, expected struct Request with 5 elements at line 1 column 19"),
        make<BackupFoldersRequest>("automatic_null_refused",
                                   R"({"folders":[],"companyName":"c","counterId":"1","automatic":null})",
                                   "invalid type: null, expected a boolean",
                                   "automatic: invalid type: null, expected a boolean at line 1 column 64"),
        make<PosDbRecoverRequest>("one_null_element", "[null]", reads, reads),
        make<PosDbRecoverRequest>(
            "empty_array_length", "[]", "invalid length 0, expected struct PosDbRecoverRequest with 1 element",
            "invalid length 0, expected struct PosDbRecoverRequest with 1 element at line 1 column 2"),
        make<Reply>("reply_three_values", R"([1,"ACK","r1"])",
                    "invalid length 4, expected struct Reply with 11 elements",
                    "invalid length 4, expected struct Reply with 11 elements at line 1 column 14"),
        make<Reply>("u8_float", R"({"version":1.0})", "invalid type: floating point `1.0`, expected u8",
                    "version: invalid type: floating point `1.0`, expected u8 at line 1 column 14"),
        make<Manifest>("map_expected", R"({"schema":2,"version":"v","files":[]})",
                       "invalid type: sequence, expected a map",
                       "files: invalid type: sequence, expected a map at line 1 column 34")),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Cases that only JSON text can show.
// The detail, and whether the failure is of the data or of the text.
template <class R>
std::pair<std::string, ReadError::Kind> text_result(const std::string& json) {
  auto r = read_from_text<R>(json, TextEnd::anything);
  // A success has no kind of its own, so data is returned as a filler. Rows that expect a
  // successful read must therefore list Kind::data.
  if (r) return {reads, ReadError::Kind::data};
  return {r.error().detail(), r.error().kind};
}

// One row for the text reader alone. Unlike Case it can hold input that Json::parse would refuse
// or would change by parsing, such as repeated keys, and it checks the kind of the error too.
struct TextCase {
  const char* name;
  std::pair<std::string, ReadError::Kind> (*reader)(const std::string&);
  // Raw bytes, not necessarily valid UTF-8: some rows place the byte 0xff in a key or a string.
  std::string input;
  std::string detail;
  // Follows the first failure met. A field of the wrong type gives data even if the text is cut
  // short after it, because reading stops before the cut is reached.
  ReadError::Kind kind;
};

class TextOnly : public testing::TestWithParam<TextCase> {};

// Compares wording and kind separately, so a failure that keeps its text but changes its class is
// still caught.
TEST_P(TextOnly, Detail) {
  const TextCase& c = GetParam();
  auto [detail, kind] = c.reader(c.input);
  EXPECT_EQ(detail, c.detail) << c.input;
  EXPECT_EQ(kind, c.kind) << c.input;
}

// Builds empty arrays inside each other: nested(3) gives [[[]]]. The count must not be negative,
// since the cast would turn it into a huge length.
std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

// Builds the path that leads into such nested arrays, each inner array being element 0 of the one
// around it. With "opts" and 2 it gives opts[0][0], and a count of 0 returns the head unchanged.
std::string path_of_zeros(std::string head, int count) {
  for (int i = 0; i < count; ++i) head += "[0]";
  return head;
}

// The depth limit counts the record's own object: nested(126) makes 127 levels and reads,
// nested(127) makes 128 and fails. The text before the brackets takes 24 columns, so the 127th
// bracket stands at column 151. In a declared field the path lists 126 steps, while under an
// undeclared key it stops at "junk". Skipped values are checked less strictly: 1e999, lone
// surrogates and invalid UTF-8 pass there, but unknown or short escapes and missing commas still
// fail. A repeated key is refused right after the key, before its value is read, even if the first
// value was null.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextOnly,
    testing::Values(
        TextCase{"duplicate_field", &text_result<PrintPdfRequest>, R"({"pdfBase64":"a","pdfBase64":"b"})",
                 "duplicate field `pdfBase64` at line 1 column 28", ReadError::Kind::data},
        TextCase{"duplicate_after_blank", &text_result<PrintPdfRequest>, "{\"printer\":null,\n \"printer\" :1}",
                 "duplicate field `printer` at line 2 column 11", ReadError::Kind::data},
        TextCase{"long_array_trailing_comma", &text_result<VectorPdfRequest>, R"(["h",1,2,])",
                 "trailing comma at line 1 column 10", ReadError::Kind::syntax},
        TextCase{"cut_short_after_bad_value", &text_result<ChangeBillNumberRequest>, R"({"dockey":"x")",
                 "dockey: invalid type: string \"x\", expected i64 at line 1 column 13", ReadError::Kind::data},
        TextCase{"cut_short", &text_result<ChangeBillNumberRequest>, R"({"dockey":1,)",
                 "EOF while parsing a value at line 1 column 12", ReadError::Kind::syntax},
        TextCase{"depth_127_reads", &text_result<PrintPdfRequest>, "{\"pdfBase64\":\"x\",\"opts\":" + nested(126) + "}",
                 reads, ReadError::Kind::data},
        TextCase{"depth_128_fails", &text_result<PrintPdfRequest>, "{\"pdfBase64\":\"x\",\"opts\":" + nested(127) + "}",
                 path_of_zeros("opts", 126) + ": recursion limit exceeded at line 1 column 151",
                 ReadError::Kind::syntax},
        TextCase{"depth_128_in_skipped_value", &text_result<PrintPdfRequest>,
                 "{\"pdfBase64\":\"x\",\"junk\":" + nested(127) + "}",
                 "junk: recursion limit exceeded at line 1 column 151", ReadError::Kind::syntax},
        TextCase{"skipped_value_syntax", &text_result<PrintPdfRequest>, R"({"junk":[1 2],"pdfBase64":"x"})",
                 "junk: expected `,` or `]` at line 1 column 12", ReadError::Kind::syntax},
        TextCase{"invalid_utf8_key", &text_result<PrintPdfRequest>, "{\"\xff\":1}",
                 "invalid unicode code point at line 1 column 4", ReadError::Kind::syntax},
        TextCase{"lone_surrogate", &text_result<PrintPdfRequest>, R"({"pdfBase64":"\udc00"})",
                 "pdfBase64: lone leading surrogate in hex escape at line 1 column 20", ReadError::Kind::syntax},
        TextCase{"control_character", &text_result<PrintPdfRequest>, "{\"pdfBase64\":\"a\tb\"}",
                 "pdfBase64: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 16",
                 ReadError::Kind::syntax},
        TextCase{"leading_zero", &text_result<ChangeBillNumberRequest>, R"({"dockey":012})",
                 "dockey: invalid number at line 1 column 12", ReadError::Kind::syntax},
        TextCase{"huge_float_in_i64_field", &text_result<ChangeBillNumberRequest>, R"({"dockey":1e999})",
                 "dockey: number out of range at line 1 column 15", ReadError::Kind::syntax},
        TextCase{"huge_float_skipped", &text_result<OpenUrlRequest>, R"({"n":1e999,"url":"u"})", reads,
                 ReadError::Kind::data},
        TextCase{"lone_surrogate_skipped", &text_result<OpenUrlRequest>, R"({"url":"a","x":"\ud800"})", reads,
                 ReadError::Kind::data},
        TextCase{"lone_trailing_surrogate_skipped", &text_result<OpenUrlRequest>, R"({"x":"a\udc00b","url":"a"})",
                 reads, ReadError::Kind::data},
        TextCase{"surrogate_key_inside_skipped_object", &text_result<OpenUrlRequest>,
                 R"({"x":{"\ud800":["\udbff\u0041"]},"url":"a"})", reads, ReadError::Kind::data},
        TextCase{"invalid_utf8_skipped", &text_result<OpenUrlRequest>, "{\"x\":\"\xff\",\"url\":\"a\"}", reads,
                 ReadError::Kind::data},
        TextCase{"unknown_escape_in_skipped_value", &text_result<OpenUrlRequest>, R"({"x":"\q","url":"a"})",
                 "x: invalid escape at line 1 column 8", ReadError::Kind::syntax},
        TextCase{"short_hex_escape_in_skipped_value", &text_result<OpenUrlRequest>, R"({"x":"\u12","url":"a"})",
                 "x: invalid escape at line 1 column 11", ReadError::Kind::syntax},
        TextCase{"lone_surrogate_in_declared_field", &text_result<OpenUrlRequest>, R"({"x":1,"url":"\ud800"})",
                 "url: unexpected end of hex escape at line 1 column 21", ReadError::Kind::syntax}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Plain tests may share the name RecordRules with the parameterised fixture, because the
// instantiated rows are registered under the prefixed suite name Cases/RecordRules.
TEST(RecordRules, ErrorKindsSeparateDataFromSyntax) {
  // Complete JSON that lacks a required field: the text is fine, the content does not fit the
  // record.
  auto data = read_from_text<OpenUrlRequest>("{}", TextEnd::anything);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().kind, ReadError::Kind::data);
  // Here the object is left open, so the failure lies in the text and is reported before a missing
  // field could be.
  auto syntax = read_from_text<OpenUrlRequest>("{", TextEnd::anything);
  ASSERT_FALSE(syntax);
  // The assertion above has to come first, because error() is meaningful only after a failed read.
  EXPECT_EQ(syntax.error().kind, ReadError::Kind::syntax);
  EXPECT_EQ(syntax.error().text(), "EOF while parsing an object at line 1 column 1");
}

// Looks at the stored values, which the message tables do not do: a success there shows only that
// reading did not fail.
TEST(RecordRules, ValuesAsRead) {
  auto pdf = read_from_value<PrintPdfRequest>(Json::parse(R"({"pdfBase64":"QQ==","opts":"fit","other":1})"));
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->pdfBase64, "QQ==");
  // A missing optional field leaves the member empty and is no error.
  EXPECT_FALSE(pdf->printer);
  ASSERT_TRUE(pdf->opts);
  // This member keeps the JSON value as it came, here a string. The depth rows give the same field
  // nested arrays.
  EXPECT_EQ(*pdf->opts, Json("fit"));

  // An empty string counts as present, so html is not reported missing. The integer 80 is accepted
  // for a floating-point member, while the table shows the string "80" being refused.
  auto direct =
      read_from_value<DirectPrintRequest>(Json::parse(R"({"html":"","widthMm":80,"heightMm":297.5,"printer":"P"})"));
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->widthMm, 80.0);
  EXPECT_EQ(direct->heightMm, 297.5);

  // Keys are matched by exact case, so "Params" is skipped as undeclared and the optional member
  // stays empty.
  auto sql = read_from_value<PosDbSqlRequest>(Json::parse(R"({"sql":"select 1","Params":[1]})"));
  ASSERT_TRUE(sql);
  EXPECT_FALSE(sql->params);
  // In the array form a null fills the place of an optional field and gives the same empty result
  // as leaving the key out of the object form.
  auto sql_null = read_from_value<PosDbSqlRequest>(Json::parse(R"(["select 1",null])"));
  ASSERT_TRUE(sql_null);
  EXPECT_FALSE(sql_null->params);

  auto migration = read_from_value<Request>(Json::parse(R"({"action":"begin"})"));
  ASSERT_TRUE(migration);
  // Missing params become an empty list instead of an error. The default covers absence only: an
  // explicit null is refused, as params_null_refused shows.
  EXPECT_TRUE(migration->params.empty());
  EXPECT_FALSE(migration->token);
  // Array elements are matched to fields by position, params being the fifth. Its inner values
  // keep their own JSON types, so a number, a string and a null can stand side by side.
  auto migration_array = read_from_value<Request>(Json::parse(R"(["execute","t","7","insert",[1,"a",null]])"));
  ASSERT_TRUE(migration_array);
  EXPECT_EQ(Json(migration_array->params), Json::parse(R"([1,"a",null])"));

  // Three elements are enough because the fourth field, automatic, falls back to false when it is
  // absent.
  auto backup = read_from_value<BackupFoldersRequest>(Json::parse(R"([["D:/b"],"Co","7"])"));
  ASSERT_TRUE(backup);
  EXPECT_FALSE(backup->automatic);
  EXPECT_EQ(backup->folders, std::vector<std::string>{"D:/b"});

  // Both ends of the byte range read; 256 is refused in the table above.
  auto init = read_from_value<PosDbInitRequest>(Json::parse(R"({"initialData":[0,255]})"));
  ASSERT_TRUE(init);
  // The extra parentheses keep the comma inside the braces from being taken as a separator between
  // macro arguments.
  EXPECT_EQ(*init->initialData, (std::vector<std::uint8_t>{0, 255}));

  // A negative dockey is read as it stands, and the blanks around " CS2 " are kept, so text is not
  // trimmed on reading. The closing null is needed for the array to reach its ten elements.
  auto change =
      read_from_value<ChangeBillNumberRequest>(Json::parse(R"([-4,"CS1"," CS2 ","CHANGE","u","U","a","A",true,null])"));
  ASSERT_TRUE(change);
  EXPECT_EQ(change->dockey, -4);
  EXPECT_EQ(change->new_docno, " CS2 ");
  EXPECT_FALSE(change->posting_status);

  // 65535 is the largest value the port field takes. The undeclared key cc is skipped, and the
  // missing attachment stays empty.
  auto email = read_from_value<EmailRequest>(Json::parse(
      R"({"to":"a@b","subject":"s","body":"b","smtpHost":"h","smtpPort":65535,"smtpAuth":"SSL","loginName":"l","password":"p","cc":"x"})"));
  ASSERT_TRUE(email);
  EXPECT_EQ(email->smtpPort, 65535);
  EXPECT_FALSE(email->attachment);
}

TEST(RecordRules, ReceiptPaymentsArgument) {
  // Reused below in three roles: inside a list, alone to show that a bare object is not a list,
  // and in front of a bad element. Its undeclared terminalName has to be skipped for the read to
  // succeed.
  const std::string good =
      R"({"requestId":"r","draftDocNo":"D1","amountCents":1250,"paymentId":"3",)"
      R"("paymentName":"Card","paymentType":"CIMB","accountCode":"A","accountName":"N","terminalName":"x"})";
  auto list = read_receipt_payments(Json::parse("[" + good + "]"));
  ASSERT_TRUE(list);
  // Stops the test before element 0 is accessed if the list has the wrong size.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].amountCents, 1250);
  // An empty list is a valid argument and reads as no payments, unlike null, which is refused
  // below.
  EXPECT_TRUE(read_receipt_payments(Json::array())->empty());

  // Local to this test and hides the Case of the table above: no readers are needed, since one
  // function reads all of these rows.
  struct Case {
    std::string json;
    std::string message;
  };
  // One bad element fails the whole list, even after a good one, and the message does not say
  // which element it was. Amounts must be written as integers, so 1250.0 is refused although it is
  // whole, and paymentId must be text, so 3 is refused where "3" reads. Seven and nine elements
  // show the two length errors on either side of the eight declared fields.
  const Case cases[] = {
      {"null", "invalid type: null, expected a sequence"},
      {good, "invalid type: map, expected a sequence"},
      {R"(["x"])", "invalid type: string \"x\", expected struct ReceiptPayment"},
      {"[" + good + R"(,{"requestId":"r"}])", "missing field `draftDocNo`"},
      {R"([["r","d",1250.0,"3","n","t","a","b"]])", "invalid type: floating point `1250.0`, expected i64"},
      {R"([["r","d",1250,3,"n","t","a","b"]])", "invalid type: integer `3`, expected a string"},
      {R"([["r","d",1,"3","n","t","a"]])", "invalid length 7, expected struct ReceiptPayment with 8 elements"},
      {R"([["r","d",1,"3","n","t","a","b","c"]])", "invalid length 9, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = read_receipt_payments(Json::parse(c.json));
    // Ends the test at the first row that reads without error, since the next line needs an error
    // to look at.
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message, c.message) << c.json;
  }
}

// Writes a row and reads it back, then covers how RepairRequest tells absent parts from empty
// ones.
TEST(RecordRules, RepairRowSurvivesWriteAndRead) {
  // Picks values that a careless conversion would lose: a trailing blank, an empty string next to
  // an empty optional, and a zero.
  RepairRow row{42, "CS0001 ", "2026-01-02", "", std::nullopt, "Ready to fix", 0, true};
  std::string text = to_json_text(row);
  // Fields are written in declared order. An empty optional is written as null, not left out, and
  // so stays distinct from the empty string in docref4.
  EXPECT_EQ(text, R"({"dockey":42,"docno":"CS0001 ","docdate":"2026-01-02","docref4":"","newdocno":null,)"
                  R"("status":"Ready to fix","counter_id":0,"posted":true})");
  auto back = read_from_value<RepairRow>(Json::parse(text));
  ASSERT_TRUE(back);
  // Compares whole rows, so the blank, the null and the zero must all come back unchanged.
  EXPECT_EQ(*back, row);

  auto preview =
      read_from_value<RepairRequest>(Json::parse(R"({"sequence":{"key":"CS","prefix":"CS","suffix":"","width":5}})"));
  ASSERT_TRUE(preview);
  // An absent list leaves the optional empty, which the next request sets against a list that is
  // present but has no rows.
  EXPECT_FALSE(preview->confirmed_rows);
  EXPECT_EQ(preview->sequence.width, 5u);
  auto repair = read_from_value<RepairRequest>(
      Json::parse(R"({"sequence":["CS","","",1],"confirmed_rows":[],"authorizer":["c","C","a","A",true]})"));
  ASSERT_TRUE(repair);
  // Two levels are checked: the optional holds a list, and that list is empty. Code that tests
  // only one of them would confuse "no rows given" with "zero rows given".
  ASSERT_TRUE(repair->confirmed_rows);
  EXPECT_TRUE(repair->confirmed_rows->empty());
  // The nested record accepts the array form too, its fifth element being the master_authorized
  // flag.
  ASSERT_TRUE(repair->authorizer);
  EXPECT_TRUE(repair->authorizer->master_authorized);
  // The camel-case spelling is not an alias. It is skipped like an unknown key, so the rows sent
  // under it are not seen and no error is raised.
  auto camel = read_from_value<RepairRequest>(Json::parse(R"({"sequence":["CS","","",1],"confirmedRows":[]})"));
  ASSERT_TRUE(camel);
  EXPECT_FALSE(camel->confirmed_rows);
}

// Single values follow the same type rules as record fields: a number is not turned into text, nor
// text into a number. The messages carry no field name because there is no field.
TEST(RecordRules, PlainValues) {
  EXPECT_EQ(*read_plain_value<std::string>(Json("a")), "a");
  EXPECT_EQ(read_plain_value<std::string>(Json(7)).error().message, "invalid type: integer `7`, expected a string");
  EXPECT_EQ(read_plain_value<std::int64_t>(Json("1")).error().message, "invalid type: string \"1\", expected i64");
  EXPECT_EQ(*read_plain_value<std::int64_t>(Json(-3)), -3);
  // A default-constructed Json is null, and null does not count as false.
  EXPECT_EQ(read_plain_value<bool>(Json()).error().message, "invalid type: null, expected a boolean");
}

}  // namespace
}  // namespace vontrel::records
