#pragma once
// The three promotion data sets: each is one header table (a promotion, the
// messages call it a period) and one detail table whose rows name their
// header by key. An apply checks the keys and links and then makes both
// local tables hold exactly the center's rows. The three differ only in the
// names, keys and words of their PromotionFamily.
#include <cstdint>
#include <string_view>

#include "records/json_answer.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

struct PromotionFamily {
  std::string_view dataset;      // name in the downsync and the marker table
  std::string_view word;         // "Roraru {} has extra tables", "open {} database: {}"
  std::string_view header_word;  // "{} has an invalid ID", "{} IDs are duplicated"
  std::string_view detail_word;  // "{} has an invalid ID", "{} has no period"
  std::string_view header_table;
  std::string_view detail_table;
  std::string_view header_key;
  std::string_view detail_key;
  std::string_view detail_link;  // the detail's member naming its header
};

inline constexpr PromotionFamily buy1free1_family{"buy1free1",
                                                  "Buy 1 Free 1",
                                                  "Buy 1 Free 1 promotion",
                                                  "Buy 1 Free 1 detail",
                                                  "buy1free1_hd",
                                                  "buy1free1_dt",
                                                  "dockey",
                                                  "dtlkey",
                                                  "dockey"};
inline constexpr PromotionFamily mixnmatch_family{
    "mixnmatch", "Mix N Match", "Mix N Match promotion", "Mix N Match detail", "mixnmatch_hd", "mixnmatch_dt", "dockey",
    "dtlkey",    "dockey"};
inline constexpr PromotionFamily stock_group_disc_family{"stock_group_disc",
                                                         "Promotion Discount",
                                                         "Promotion period",
                                                         "Promotion detail",
                                                         "st_group_pricetag_disc_hd",
                                                         "st_group_pricetag_disc_dt",
                                                         "id",
                                                         "id",
                                                         "hd_id"};

// Checks {"tables": {<header>: [...], <detail>: [...]}} before opening the
// database, then reconciles both tables in the apply frame (strict checksum
// rule, foreign keys deferred). The payload is read as received: each row
// is read from its text when its keys are checked and again when it is
// written, so the rows are never all held as values at once.
Result<void> apply_promotion_dataset(const PromotionFamily& family, records::JsonPlace payload, std::int64_t revision,
                                     std::string_view checksum);
Result<void> apply_buy1free1_dataset(records::JsonPlace payload, std::int64_t revision, std::string_view checksum);
Result<void> apply_mixnmatch_dataset(records::JsonPlace payload, std::int64_t revision, std::string_view checksum);
Result<void> apply_stock_group_disc_dataset(records::JsonPlace payload, std::int64_t revision,
                                            std::string_view checksum);

// Both tables of the counter database, header first; a missing table fails.
Result<Json> read_promotion_snapshot(const PromotionFamily& family);
Result<Json> read_buy1free1_snapshot();
Result<Json> read_mixnmatch_snapshot();
Result<Json> read_stock_group_disc_snapshot();

}  // namespace vontrel::roraru_agent
