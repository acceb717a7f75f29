#pragma once
// A mature shop's history, written server-side by isql-fb. The items and
// stock movements: `items` stock items ITEM000000.. and `movements` ST_TR
// rows of goods received and cash sales spread over them and over the days
// from 2021 on. Every hundredth movement belongs to A100, B200 or BAG instead,
// the items the posting fixtures sell.
#include <fmt/format.h>

#include <algorithm>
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

// The bills of a shop that has posted for years, written server-side in
// blocks of 50,000: per bill the rows one traced posting of a cash sale
// paid in cash wrote (SL_CS, AR_IV, AR_PM, GL_CB, AR_KNOCKOFF and 13
// GL_TRANS rows in its two groups, all under its number CS-F0000000..),
// and a sales return AR_CN for every hundredth bill. Keys start far above
// the generators' values, so the postings measured never meet them.
inline std::string mature_shop_bills_script(int bills) {
  std::string script = "SET TERM ^ ;\n";
  constexpr int block = 50000;
  for (int first = 0; first < bills; first += block) {
    script += fmt::format(
        "EXECUTE BLOCK AS DECLARE I INTEGER = {0}; DECLARE J INTEGER; DECLARE N VARCHAR(20); DECLARE G INTEGER; "
        "DECLARE D DATE; BEGIN WHILE (I < {1}) DO BEGIN "
        "N = 'CS-F' || LPAD(:I, 7, '0'); G = 10000000 + 2 * :I; D = DATEADD(:I / 300 DAY TO DATE '2021-01-01'); "
        "INSERT INTO SL_CS (DOCKEY, DOCNO, DOCDATE, CODE, COMPANYNAME, DOCAMT, CANCELLED, STATUS) VALUES "
        "(10000000 + :I, :N, :D, '300-C0001', 'Cash Customer', 25, FALSE, 0); "
        "INSERT INTO AR_IV (DOCKEY, DOCNO, DOCDATE, CODE, JOURNAL, GLTRANSID, DOCAMT, FROMDOCTYPE, CANCELLED, STATUS) "
        "VALUES (10000000 + :I, :N, :D, '300-C0001', 'SALES', :G, 25, 'CS', FALSE, 0); "
        "INSERT INTO AR_PM (DOCKEY, DOCNO, DOCDATE, CODE, JOURNAL, GLTRANSID, DOCAMT, CANCELLED, STATUS) VALUES "
        "(10000000 + :I, :N, :D, '300-C0001', 'CASH', :G + 1, 25, FALSE, 0); "
        "INSERT INTO GL_CB (DOCKEY, DOCNO, DOCTYPE, DOCDATE, JOURNAL, GLTRANSID, DOCAMT, PAYMENTMETHOD, FROMDOCTYPE, "
        "STATUS) VALUES (10000000 + :I, :N, 'OR', :D, 'CASH', :G + 1, 25, '320-000', 'PM', 0); "
        "INSERT INTO AR_KNOCKOFF (DOCKEY, FROMDOCTYPE, TODOCTYPE, FROMDOCKEY, TODOCKEY, KOAMT, LOCALKOAMT, GAINLOSS, "
        "KOTAXDATE) VALUES (10000000 + :I, 'PM', 'IV', 10000000 + :I, 10000000 + :I, 25, 25, 0, :D); "
        "J = 0; WHILE (J < 13) DO BEGIN "
        "INSERT INTO GL_TRANS (DOCKEY, DOCDATE, POSTDATE, AUTOPOST, CODE, JOURNAL, REF1, FROMDOCTYPE, FROMKEY, DR, CR, "
        "LOCALDR, LOCALCR, TABLETYPE, GLTRANSID, CANCELLED) VALUES (20000000 + 13 * :I + :J, :D, :D, FALSE, "
        "IIF(:J IN (0, 12), '300-C0001', IIF(:J = 11, '320-000', '500-000')), IIF(:J < 11, 'SALES', 'CASH'), :N, "
        "IIF(:J < 11, 'IV', 'OR'), 10000000 + :I, IIF(:J IN (0, 11), 25, 0), IIF(:J IN (0, 11), 0, IIF(:J = 12, 25, "
        "2.5)), IIF(:J IN (0, 11), 25, 0), IIF(:J IN (0, 11), 0, IIF(:J = 12, 25, 2.5)), IIF(:J IN (0, 11), 'M', "
        "'S'), IIF(:J < 11, :G, :G + 1), FALSE); J = J + 1; END "
        "IF (MOD(:I, 100) = 0) THEN INSERT INTO AR_CN (DOCKEY, DOCNO, DOCDATE, CODE, DOCAMT, CANCELLED, STATUS) "
        "VALUES (10000000 + :I, 'CN-F' || LPAD(:I, 7, '0'), :D, '300-C0001', 5, FALSE, 0); "
        "I = I + 1; END END^\nCOMMIT^\n",
        first, std::min(bills, first + block));
  }
  return script + "SET TERM ; ^\n";
}

}  // namespace vontrel::bench
