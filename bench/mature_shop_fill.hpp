#pragma once
// The items and stock movements of a mature shop, written server-side by
// isql-fb: `items` stock items ITEM000000.. and `movements` ST_TR rows of
// goods received and cash sales spread over them and over the days from
// 2021 on. Every hundredth movement belongs to A100, B200 or BAG instead,
// the items the posting fixtures sell.
#include <fmt/format.h>

#include <string>

namespace vontrel::bench {

inline constexpr int mature_shop_items = 50000;
inline constexpr int mature_shop_movements = 200000;

inline std::string mature_shop_script(int items = mature_shop_items, int movements = mature_shop_movements) {
  return fmt::format(
      "SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < {0}) DO BEGIN "
      "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, ISACTIVE, REFPRICE, BALSQTY) VALUES (500000 + :I, "
      "'ITEM' || LPAD(:I, 6, '0'), 'Stored', TRUE, 1, 0); I = I + 1; END END^\n"
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < {1}) DO BEGIN "
      "INSERT INTO ST_TR (TRANSNO, DOCTYPE, DOCKEY, DTLKEY, ITEMCODE, QTY, LOCATION, POSTDATE) VALUES (900000 + :I, "
      "IIF(MOD(:I, 2) = 0, 'GR', 'CS'), 900000 + :I / 5, 900000 + :I, IIF(MOD(:I, 100) = 0, "
      "IIF(MOD(:I, 300) = 0, 'A100', IIF(MOD(:I, 300) = 100, 'B200', 'BAG')), 'ITEM' || LPAD(MOD(:I, {0}), 6, '0')), "
      "IIF(MOD(:I, 2) = 0, 2, -1), '----', DATEADD(:I / 200 DAY TO DATE '2021-01-01')); I = I + 1; END END^\n"
      "SET TERM ; ^\nCOMMIT;\n",
      items, movements);
}

}  // namespace vontrel::bench
