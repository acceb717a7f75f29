-- Sample records of the demo database, on top of the blank database: a shop
-- name, a stock group with five items, a member, a demo cashier, one open
-- counter and one paid bill. Everything here is invented.

UPDATE setting_preference SET VALUE = '[Demo Mart]', default_value = '[Demo Mart]' WHERE CODE = 'g_companyName';
UPDATE setting_preference SET VALUE = '[1 Jalan Contoh]', default_value = '[1 Jalan Contoh]' WHERE CODE = 'g_address1';
UPDATE setting_preference SET VALUE = '[50000 Kuala Lumpur]', default_value = '[50000 Kuala Lumpur]' WHERE CODE = 'g_address2';

INSERT INTO st_location (code, description) VALUES ('----', 'Default location');
INSERT INTO st_group (code, description, isactive, usc_itemCodeFormat) VALUES ('GROCERY', 'Grocery', 1, '');

INSERT INTO st_item (code, description, qoh, stockgroup, defuom_sl, defuom_ph, itemtype, isactive, stockcontrol, balsqty, costingmethod, udf_is_scale_item, lastmodified, defuom_st) VALUES
  ('COFFEE-200G', 'Ground Coffee 200g', 48, 'GROCERY', 'PKT', 'PKT', '', 1, 1, 48, 0, 0, 0, 'PKT'),
  ('TEA-25S', 'Tea Bags 25s', 60, 'GROCERY', 'BOX', 'BOX', '', 1, 1, 60, 0, 0, 0, 'BOX'),
  ('SUGAR-1KG', 'Fine Sugar 1kg', 36, 'GROCERY', 'PKT', 'PKT', '', 1, 1, 36, 0, 0, 0, 'PKT'),
  ('MILK-1L', 'Fresh Milk 1L', 24, 'GROCERY', 'BTL', 'BTL', '', 1, 1, 24, 0, 0, 0, 'BTL'),
  ('BAG', 'Carrier Bag', 0, 'GROCERY', 'UNIT', 'UNIT', '', 1, 0, 0, 0, 0, 0, 'UNIT');

INSERT INTO st_item_uom (code, uom, price, cost, refprice, refcost, isbase, rate, minprice, lastModified) VALUES
  ('COFFEE-200G', 'PKT', 12.90, 8.50, 12.90, 8.50, 1, 1, 0, 0),
  ('TEA-25S', 'BOX', 6.50, 4.20, 6.50, 4.20, 1, 1, 0, 0),
  ('SUGAR-1KG', 'PKT', 3.20, 2.60, 3.20, 2.60, 1, 1, 0, 0),
  ('MILK-1L', 'BTL', 7.80, 6.10, 7.80, 6.10, 1, 1, 0, 0),
  ('MILK-1L', 'CTN', 90.00, 73.20, 90.00, 73.20, 0, 12, 0, 0),
  ('BAG', 'UNIT', 0.20, 0.05, 0.20, 0.05, 1, 1, 0, 0);

INSERT INTO st_item_barcode (barcode, code, uom) VALUES
  ('9550000000017', 'COFFEE-200G', 'PKT'),
  ('9550000000024', 'TEA-25S', 'BOX'),
  ('9550000000031', 'SUGAR-1KG', 'PKT'),
  ('9550000000048', 'MILK-1L', 'BTL');

INSERT INTO touch_group (id, seq, description, color, visible, stockgroup, code) VALUES (1, 1, 'Grocery', '#fde68a', 1, 'GROCERY', 'GROCERY');
INSERT INTO touch_button (group_id, seq, itemcode, description, uom) VALUES
  (1, 1, 'COFFEE-200G', 'Ground Coffee 200g', 'PKT'),
  (1, 2, 'TEA-25S', 'Tea Bags 25s', 'BOX'),
  (1, 3, 'SUGAR-1KG', 'Fine Sugar 1kg', 'PKT'),
  (1, 4, 'MILK-1L', 'Fresh Milk 1L', 'BTL');

INSERT INTO customers (code, companyname, controlaccount, status, pricetag, creationdate, currencycode, mobile, dob, expiredate) VALUES
  ('300-C0001', 'CASH', '300-000', 'A', '', '2025-01-01', '----', '', '', ''),
  ('300-M0001', 'Demo Member', '300-000', 'A', '', '2025-01-01', '----', '0120000000', '1990-06-15', '2026-12-31');

INSERT INTO users (userId, name, pw, jobtitle, mobile, remark, useruuid, isPromoter, isCashier, darkmode, userRightGroup)
  VALUES ('DEMO', 'Demo Cashier', '', 'Cashier', '', 'Sample account', '5b0f6f8e-3f0a-4c59-9d7e-2f4a8f0c1d23', 1, 1, 1,
          (SELECT groupuuid FROM user_right_group_list WHERE name = 'CASHIER'));

INSERT INTO cb_hd (id, openingbalance, docdate, closed, userIdOpen, opendatetime) VALUES (1, 100, '2025-01-02', 0, 'DEMO', '2025-01-02 09:00:00');

INSERT INTO sl_cs (dockey, docdate, docno, code, companyname, docamt, localdocamt, cancelled, p_paymentmethod, p_amount, p_paidamount, usc_cashier, usc_rounding)
  VALUES (1, '2025-01-02', 'CS-000001', '300-C0001', 'CASH', 23.60, 23.60, 0, 'CASH', 23.60, 30.00, 'DEMO', 0);
INSERT INTO sl_csdtl (dockey, seq, itemcode, location, description, qty, uom, unitprice, amount, localamount, rate, sqty)
  VALUES (1, 1, 'COFFEE-200G', '----', 'Ground Coffee 200g', 1, 'PKT', 12.90, 12.90, 12.90, 1, 1),
         (1, 2, 'SUGAR-1KG', '----', 'Fine Sugar 1kg', 2, 'PKT', 3.20, 6.40, 6.40, 1, 2),
         (1, 3, 'TEA-25S', '----', 'Tea Bags 25s', 1, 'BOX', 4.30, 4.30, 4.30, 1, 1);
INSERT INTO payment_received (amount, payment_id, payment_name, account_code, account_name, payment_type, sl_cs_dockey, docNo, tender)
  VALUES (23.60, 1, 'CASH', '320-000', 'CASH IN HAND', 'CASH', 1, 'CS-000001', 30.00);
INSERT INTO numbering (typeno, nextno) VALUES ('CS', 2);
