#pragma once
// The touch panel snapshot, uploaded on the center's request and never
// applied: the three layout tables, and the units of measure and pictures
// of the items that have a button. The units and pictures are best effort:
// when either cannot be read it goes as an empty list.
#include <filesystem>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

// The product image database beside the counter database:
// <folder>/<stem>-images.sqlite.
std::filesystem::path product_images_path(const std::filesystem::path& counter_db);

// Whether g_separateProductImages, trimmed of blanks and square brackets,
// is "1"; false without a setting table or row.
Result<bool> separate_images_enabled(localdb::Connection& db);

// touch_group, touch_button, touch_divider_button, st_item_uom and
// st_item_picture; the pictures come from the product image database,
// attached as product_images, when the switch is on and its file exists.
Result<Json> read_touch_panel_snapshot();

}  // namespace vontrel::roraru_agent
