/*
 * Builds the shop data that the product list benchmarks read, one database per item count, and
 * keeps each for the rest of the process. The first call for a size makes the schema and runs one
 * SQL script that fills it; later calls return the same object.
 */
#pragma once
// A shop's product list on the test Firebird server: `items` stock items
// with 3 units and 2 barcodes each, in a fresh database per size.
#include <fmt/format.h>

#include <map>
#include <string>

#include "firebird_bench_database.hpp"

namespace vontrel::bench {

inline BenchDatabase& product_list_database(int items) {
  static std::map<int, BenchDatabase> made;
  auto found = made.find(items);
  if (found != made.end()) return found->second;
  BenchDatabase p = bench_database({"schema.sql", "generators.sql", "posting.sql", "stock_items.sql"});
  if (p.db) {
    auto filled = p.db->run_isql(fmt::format(
        "ALTER TABLE ST_ITEM ADD UDF_POINT INTEGER DEFAULT 0; COMMIT;\n"
        "SET TERM ^;\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE C VARCHAR(30); BEGIN WHILE (I < {}) DO BEGIN "
        "C = 'BENCH' || LPAD(:I, 6, '0'); "
        "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, ISACTIVE, STOCKCONTROL, LASTMODIFIED, SLTAX, DEFUOM_SL) "
        "VALUES (1000 + :I, :C, 'Barang ' || :I, TRUE, TRUE, 1700000000 + :I, 'SV8', 'PCS'); "
        "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, ISBASE) VALUES (1000000 + :I * 3, :C, "
        "'PCS', 1, 1.2, 2.5, TRUE); "
        "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, ISBASE) VALUES (1000001 + :I * 3, :C, "
        "'BOX', 12, 14, 28, FALSE); "
        "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, ISBASE) VALUES (1000002 + :I * 3, :C, "
        "'CTN', 48, 56, 110, FALSE); "
        "INSERT INTO ST_ITEM_BARCODE (AUTOKEY, CODE, UOM, BARCODE) VALUES (1000000 + :I * 2, :C, 'PCS', '955' || "
        "LPAD(:I, 10, '0')); "
        "INSERT INTO ST_ITEM_BARCODE (AUTOKEY, CODE, UOM, BARCODE) VALUES (1000001 + :I * 2, :C, 'BOX', '956' || "
        "LPAD(:I, 10, '0')); "
        "I = I + 1; END END^\n"
        "SET TERM ;^\n",
        items));
    if (!filled) {
      p.failure = filled.error().message;
      // An empty db is how callers see the failure, whose message stays in the entry.
      p.db.reset();
    }
  }
  // A failed fill is kept too, so the same size is not tried again. Map entries do not move, so
  // earlier references survive new sizes.
  return made.emplace(items, std::move(p)).first->second;
}

}  // namespace vontrel::bench
