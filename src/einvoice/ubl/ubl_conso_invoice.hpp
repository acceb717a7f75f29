#pragma once
// The consolidated UBL 2.1 invoice of many small bills: one invoice to the
// general public for a period, one line per consolidation line, the tax
// split by category, the totals summed over the bills in cents. Where the
// bills and their lines part by a few cents of rounding, one document-level
// allowance or charge bridges them, as in the document of one bill, whose
// conventions and seller block it shares.
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "shared/json.hpp"

namespace vontrel::einvoice {

// The period and the document number are written as given (escaped).
std::string ubl_conso_invoice_xml_build(std::span<const Json> bills, std::span<const Json> details, const Json& company,
                                        std::string_view period_start, std::string_view period_end,
                                        std::string_view docno,
                                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vontrel::einvoice
