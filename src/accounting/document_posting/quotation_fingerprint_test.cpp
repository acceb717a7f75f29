// The quotation fingerprint pinned byte for byte: posted quotations carry
// it in DOCREF3, so any change to the text or its digest would make every
// stored quotation look edited.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/document_posting/quotation_codes.hpp"
#include "accounting/document_posting/quotation_fingerprint.hpp"

namespace vontrel::accounting::document_posting {
namespace {

// Builds a prepared header from fixed JSON and codes, then compares the hashed text, the digest
// and the stamp with literals. The header sample holds the cases where writing could drift: a
// blank branchname, an escaped slash, a control character and a non-ASCII character. The tests
// share these samples, so changing one means new pinned values.
const char* const golden_sl_qt =
    R"({"docno":"QT-0001","code":"300-Q0001","terms":"30 days","docdate":"2024-06-03","branchname":" ",)"
    R"("docamt":110.5,"taxamt":0,"description":"Sebut harga \"Ah Seng\"\n\u001f\/ kopi \u2615"})";
// The number forms matter: 10.0 and 0.0 are floats, 1 and 12 are integers, and 50.333333333333336
// needs all its digits to round-trip.
const char* const golden_lines =
    R"([{"itemcode":"K500","uom":"CAWAN","qty":10.0,"unitprice":3.5,"amount":35.0,"taxamt":0,"taxableamt":0.0,)"
    R"("rate":1,"taxinclusive":false,"disc":""},{"itemcode":"K500","uom":"KOTAK","qty":1.5,)"
    R"("unitprice":50.333333333333336,"amount":75.5,"taxamt":0,"taxableamt":1.5e-7,"rate":12,"taxinclusive":true,)"
    R"("disc":"5%"}])";
// "30 Days" differs from the request's "30 days" only in case, which shows that the stored
// spelling is the one hashed.
const QuotationCodes golden_codes{"ALI", "UTARA", "----", "----", "----", "----", "30 Days"};

TEST(QuotationFingerprint, TextAndDigestArePinned) {
  const Json prepared = quotation_prepared_header(Json::parse(golden_sl_qt), golden_codes);
  const Json lines = Json::parse(golden_lines);
  // Replaced keys keep their place, added ones follow in the order added;
  // integers stay integers, whole floats keep ".0".
  EXPECT_EQ(quotation_fingerprint_text(prepared, lines),
            "[{\"docno\":\"QT-0001\",\"code\":\"300-Q0001\",\"terms\":\"30 Days\",\"docdate\":\"2024-06-03\","
            "\"branchname\":\"BILLING\",\"docamt\":110.5,\"taxamt\":0,"
            "\"description\":\"Sebut harga \\\"Ah Seng\\\"\\n\\u001f/ kopi \xE2\x98\x95\",\"agent\":\"ALI\","
            "\"area\":\"UTARA\",\"shipper\":\"----\",\"project\":\"----\",\"__postingVersion\":2},"
            "[{\"itemcode\":\"K500\",\"uom\":\"CAWAN\",\"qty\":10.0,\"unitprice\":3.5,\"amount\":35.0,\"taxamt\":0,"
            "\"taxableamt\":0.0,\"rate\":1,\"taxinclusive\":false,\"disc\":\"\"},{\"itemcode\":\"K500\","
            "\"uom\":\"KOTAK\",\"qty\":1.5,\"unitprice\":50.333333333333336,\"amount\":75.5,\"taxamt\":0,"
            "\"taxableamt\":1.5e-7,\"rate\":12,\"taxinclusive\":true,\"disc\":\"5%\"}]]");
  EXPECT_EQ(quotation_fingerprint(prepared, lines), "snFopX5AX1ezb9dg9ua_iVoyPOM");
}

TEST(QuotationFingerprint, StampMatchesOnlyItsOwnRevision) {
  const std::string fingerprint = "snFopX5AX1ezb9dg9ua_iVoyPOM";
  EXPECT_EQ(quotation_revision_stamp(fingerprint, 3), "snFopX5AX1ezb9dg9ua_iVoyPOM:3");
  EXPECT_TRUE(text_matches_formatted(" snFopX5AX1ezb9dg9ua_iVoyPOM:3 ", fingerprint, 3));
  EXPECT_FALSE(text_matches_formatted("snFopX5AX1ezb9dg9ua_iVoyPOM:3", fingerprint, 4));
  // Only the case of the last letter differs, so a comparison ignoring case would wrongly pass
  // here.
  EXPECT_FALSE(text_matches_formatted("snFopX5AX1ezb9dg9ua_iVoyPOm:3", fingerprint, 3));
}

TEST(QuotationFingerprint, KeptBranchNameAndAnyEditChangeTheDigest) {
  const Json lines = Json::parse(golden_lines);
  Json sl_qt = Json::parse(golden_sl_qt);
  const std::string pinned = quotation_fingerprint(quotation_prepared_header(sl_qt, golden_codes), lines);
  // The blank branchname was already replaced by "BILLING" in the same place, so sending that
  // value outright gives the same text and digest.
  sl_qt["branchname"] = "BILLING";
  EXPECT_EQ(quotation_fingerprint(quotation_prepared_header(sl_qt, golden_codes), lines), pinned);
  Json edited = lines;
  // One quantity goes from 10.0 to 11.0 with the header untouched, so the difference must come
  // from the lines.
  edited[0]["qty"] = 11.0;
  EXPECT_NE(quotation_fingerprint(quotation_prepared_header(sl_qt, golden_codes), edited), pinned);
  sl_qt["branchname"] = "HQ";
  EXPECT_NE(quotation_fingerprint(quotation_prepared_header(sl_qt, golden_codes), lines), pinned);
}

}  // namespace
}  // namespace vontrel::accounting::document_posting
