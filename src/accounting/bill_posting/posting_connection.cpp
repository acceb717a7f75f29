#include "accounting/bill_posting/posting_connection.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

constexpr BillDocumentSet cash_sale_set{"CS",
                                        "IV",
                                        "OR",
                                        "PM",
                                        "SL_CS",
                                        "SL_CSDTL",
                                        "AR_IV",
                                        "AR_IVDTL",
                                        "AR_PM",
                                        "Cash Sales posted from Vontrel",
                                        "Payment of Cash Sales"};
constexpr BillDocumentSet sales_return_set{"CN",
                                           "CN",
                                           "PV",
                                           "CF",
                                           "SL_CN",
                                           "SL_CNDTL",
                                           "AR_CN",
                                           "AR_CNDTL",
                                           "AR_CF",
                                           "Sales Return posted from Vontrel Mobile",
                                           "Credit Note Refund"};

}  // namespace

Result<PostingConnection> posting_connection_open(const AccountingDbSettings& settings) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  return PostingConnection{settings, std::move(*connection), {}, std::nullopt, false};
}

const BillDocumentSet& bill_document_set_for(double bill_amount) {
  return bill_amount < 0.0 ? sales_return_set : cash_sale_set;
}

}  // namespace vontrel::accounting::bill_posting
