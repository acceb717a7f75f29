/*
 * Runs the whole snapshot on databases made for each case. read_touch_panel_snapshot takes no
 * arguments and finds its database through HOME, so an AgentHome must be alive and its counter
 * database created before the call. The main test varies the setting, the image file and the table
 * contents and compares units and pictures as payload text. The other two cover a missing layout
 * table and the image file's name.
 */
#include "roraru_agent/touch_panel_snapshot.hpp"

#include <gtest/gtest.h>

#include "localdb/test_connection.hpp"
#include "roraru_agent/downsync.hpp"
#include "roraru_agent/test_support.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// The image database beside the counter database, made by the test.
void make_image_database(const AgentHome& home, const std::string& statements) {
  // The place comes from the same function the snapshot uses, so a wrong name would go unseen
  // here; the ProductImagesPath test pins it down. The connection closes on return, before the
  // snapshot attaches the file.
  auto db = localdb::open_test_connection(product_images_path(home.counter_db()).string());
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->exec(statements).has_value()) << statements;
}

// KOPI has a unit and a picture but no button, so it must not appear in any result. The units are
// inserted out of order, CTN first, so the expected order can only come from the query. The
// closing semicolon matters, as cases append further statements.
const char* const touch_items =
    "INSERT INTO touch_button (itemcode) VALUES (' milo-1kg '), ('TEH');"
    "INSERT INTO st_item_uom (code, uom, rate, refprice, isbase) VALUES ('MILO-1KG', 'CTN', 12.0, 150.5, 0),"
    " ('MILO-1KG', 'PKT', 1, 13.9, 1), ('MILO-1KG', 'BOX', 6, 80, 0), ('KOPI', 'PKT', 1, 9, 1);"
    "INSERT INTO st_item_picture (code, picture, lastmodified) VALUES ('MILO-1KG', 'main-milo', NULL), ('KOPI', 'k', 1);";

TEST(TouchPanelSnapshot, MembersAndPictureSources) {
  const std::string milo_units = R"([{"code":"MILO-1KG","uom":"PKT","rate":1.0,"refprice":13.9,"isbase":1},)"
                                 R"({"code":"MILO-1KG","uom":"BOX","rate":6.0,"refprice":80.0,"isbase":0},)"
                                 R"({"code":"MILO-1KG","uom":"CTN","rate":12.0,"refprice":150.5,"isbase":0}])";
  // The code is given as the picture table spells it, not as the button does, and the NULL
  // lastmodified becomes 0.
  const std::string main_picture = R"([{"code":"MILO-1KG","picture":"main-milo","lastmodified":0}])";
  // Differs from the main table in spelling, picture and the extra TEH row, so the result shows
  // which source was read.
  const std::string image_table =
      "CREATE TABLE product_image (code TEXT PRIMARY KEY, picture TEXT DEFAULT '', lastmodified "
      "INTEGER DEFAULT 0); INSERT INTO product_image VALUES ('Milo-1kg', x'01ff', 7), ('TEH', 't', 2)";
  struct Case {
    const char* name;
    std::string setup;
    std::string images;  // the image database's statements; "" for no file
    std::string units;
    std::string pictures;
  };
  // The best effort lists fail apart from each other: dropping refprice empties the units and
  // leaves the picture, and one text lastmodified empties the pictures and leaves the units. The
  // image table is also supplied where the switch is off or its table is gone, to show that the
  // file alone changes nothing.
  const Case cases[] = {
      {"an empty panel", "", "", "[]", "[]"},
      {"item codes across case and blanks, base unit first", touch_items, "", milo_units, main_picture},
      {"switch off: the main database", touch_items, image_table, milo_units, main_picture},
      {"switch [1] and the file: the image database, BLOBs as byte arrays",
       std::string(touch_items) +
           "UPDATE setting_preference SET VALUE = ' [1] ' WHERE CODE = 'g_separateProductImages'",
       image_table, milo_units,
       R"([{"code":"Milo-1kg","picture":[1,255],"lastmodified":7},{"code":"TEH","picture":"t","lastmodified":2}])"},
      {"switch on without the file: the main database",
       std::string(touch_items) + "UPDATE setting_preference SET VALUE = '1' WHERE CODE = 'g_separateProductImages'",
       "", milo_units, main_picture},
      {"switch on, file without product_image: empty, no fallback",
       std::string(touch_items) + "UPDATE setting_preference SET VALUE = '1' WHERE CODE = 'g_separateProductImages'",
       "CREATE TABLE other (x)", milo_units, "[]"},
      {"no setting table: the main database", std::string(touch_items) + "DROP TABLE setting_preference", image_table,
       milo_units, main_picture},
      {"a text lastmodified empties the pictures",
       std::string(touch_items) + "UPDATE st_item_picture SET lastmodified = 'soon' WHERE code = 'MILO-1KG'", "",
       milo_units, "[]"},
      {"units that cannot be read go empty", std::string(touch_items) + "ALTER TABLE st_item_uom DROP COLUMN refprice",
       "", "[]", main_picture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so an image file made for one case cannot be found by the next.
    AgentHome home;
    home.create_counter_db();
    if (!c.setup.empty()) home.sql(c.setup);
    if (!c.images.empty()) make_image_database(home, c.images);
    auto snapshot = read_touch_panel_snapshot();
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
    // Checks the order of the members too, and that a list which could not be read is still
    // present as a member.
    EXPECT_EQ(member_names_of(*snapshot),
              (std::vector<std::string>{"touch_group", "touch_button", "touch_divider_button", "st_item_uom",
                                        "st_item_picture"}));
    // Compared with the table's own count, so the test does not depend on how many rows the
    // template brings.
    EXPECT_EQ(std::to_string((*snapshot)["touch_divider_button"].size()),
              sqlite_value(home, "SELECT count(*) FROM touch_divider_button"));
    EXPECT_EQ(roraru_payload_text((*snapshot)["st_item_uom"]), c.units);
    EXPECT_EQ(roraru_payload_text((*snapshot)["st_item_picture"]), c.pictures);
  }
}

TEST(TouchPanelSnapshot, ALayoutTableThatIsMissingFailsTheSnapshot) {
  AgentHome home;
  home.create_counter_db();
  // The last of the three layout tables to be read: the two read before it do not save the
  // snapshot.
  home.sql("DROP TABLE touch_divider_button");
  auto snapshot = read_touch_panel_snapshot();
  ASSERT_FALSE(snapshot.has_value());
  // The reader's error arrives unchanged, with no touch panel wording added.
  EXPECT_EQ(snapshot.error().message, "prepare touch_divider_button: no such table: touch_divider_button");
}

TEST(ProductImagesPath, TheStemFollowedByImages) {
  // Works on the path alone; no such file has to exist.
  EXPECT_EQ(product_images_path("/x/lumacrest/vontrel7/vontrel-0001.sqlite"),
            std::filesystem::path("/x/lumacrest/vontrel7/vontrel-0001-images.sqlite"));
}

}  // namespace
}  // namespace vontrel::roraru_agent
