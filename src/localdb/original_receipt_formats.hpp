#pragma once
// The report designs of one report type as the blank template holds them,
// read from a temporary copy of the template so the active database is never
// touched.
#include <optional>
#include <string>

#include "localdb/pos_db_sql.hpp"
#include "localdb/templates.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

// The designs whose type matches (trimmed, ignoring case); "Receipt" when no
// type is given. For "CloseCounter" (ignoring ASCII case, not trimmed) each
// row also carries the A4 close-counter title and footer settings as
// cc_title1..3 and cc_footer1..3. The temporary copy is removed on every way
// out.
Result<QueryRows> original_receipt_formats_read(const TemplateSources& sources,
                                                const std::optional<std::string>& report_type);

}  // namespace vontrel::localdb
