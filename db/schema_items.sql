-- Items, stock, purchase quotations, promotions, members, food and beverage, calendar and touch panel.

CREATE TABLE st_item (
  code PRIMARY KEY,
  description TEXT,
  qoh REAL,
  stockgroup TEXT,
  defuom_sl TEXT,
  defuom_ph TEXT,
  itemtype TEXT,
  isactive INTEGER,
  description2 TEXT,
  shelf TEXT DEFAULT '',
  remark1 TEXT DEFAULT '',
  remark2 TEXT DEFAULT '',
  serialnumber INTEGER DEFAULT 0,
  stockcontrol INTEGER,
  description3 TEXT,
  sltax TEXT,
  phtax TEXT,
  tariff TEXT,
  irbm_classification TEXT,
  balsqty REAL,
  costingmethod INTEGER,
  udf_is_scale_item INTEGER,
  udf_price_revert_qty INTEGER,
  udf_expiretype TEXT DEFAULT '',
  udf_expiretypevalue INTEGER DEFAULT 0,
  photo TEXT DEFAULT '',
  udf_point INTEGER DEFAULT 0,
  lastmodified INTEGER DEFAULT 0,
  defuom_st TEXT DEFAULT '',
  udf_templatetype INTEGER DEFAULT 0
);

CREATE TABLE st_item_uom (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code,
  uom TEXT,
  price REAL,
  cost REAL,
  refprice REAL,
  refcost REAL,
  isbase INTEGER,
  rate REAL,
  minprice REAL,
  lastModified INTEGER
);

CREATE TABLE st_item_barcode (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  barcode TEXT,
  code,
  uom TEXT
);

CREATE TABLE st_item_price (
  DTLKEY INTEGER PRIMARY KEY,
  CODE TEXT,
  TAGTYPE TEXT,
  COMPANY TEXT,
  SEQ INTEGER,
  PRICETAG TEXT,
  UOM TEXT,
  QTY REAL,
  STOCKVALUE REAL,
  DISCOUNT TEXT,
  DATEFROM DATE,
  DATETO DATE
);

CREATE TABLE st_item_picture (
  code TEXT PRIMARY KEY,
  picture TEXT DEFAULT '',
  lastmodified INTEGER DEFAULT 0
);

CREATE TABLE st_item_batch (
  itemcode TEXT NOT NULL COLLATE NOCASE,
  parentkey INTEGER NOT NULL,
  PRIMARY KEY (itemcode, parentkey)
);

CREATE TABLE st_item_category (
  code TEXT NOT NULL,
  category TEXT NOT NULL,
  PRIMARY KEY (code, category)
);

CREATE TABLE st_item_tpl (
  code TEXT PRIMARY KEY,
  description TEXT DEFAULT '',
  isactive INTEGER DEFAULT 1,
  lastmodified INTEGER DEFAULT 0
);

CREATE TABLE st_item_tpldtl (
  code TEXT NOT NULL,
  seq INTEGER NOT NULL,
  itemcode TEXT DEFAULT '',
  description TEXT DEFAULT '',
  description2 TEXT DEFAULT '',
  qty REAL DEFAULT 1,
  uom TEXT DEFAULT '',
  unitamount REAL DEFAULT 0,
  disc TEXT DEFAULT '',
  amount REAL DEFAULT 0,
  printable INTEGER DEFAULT 1,
  remark1 TEXT DEFAULT '',
  remark2 TEXT DEFAULT '',
  location TEXT DEFAULT '',
  project TEXT DEFAULT '',
  lastmodified INTEGER DEFAULT 0,
  PRIMARY KEY (code, seq)
);

CREATE TABLE st_batch (
  autokey INTEGER PRIMARY KEY,
  code TEXT NOT NULL COLLATE NOCASE UNIQUE,
  description TEXT DEFAULT '',
  expdate TEXT,
  isactive INTEGER DEFAULT 1
);

CREATE TABLE st_category (
  code TEXT PRIMARY KEY,
  description TEXT DEFAULT ''
);

CREATE TABLE st_group (
  code TEXT,
  description TEXT,
  sales TEXT,
  salesreturned TEXT,
  cashsales TEXT,
  purchase TEXT,
  cashpurchase TEXT,
  purchasereturned TEXT,
  balancestock TEXT,
  costingmethod NUMERIC,
  isactive BOOLEAN,
  lastmodified TEXT,
  usc_nextAutoNo TEXT,
  usc_itemCodeFormat TEXT DEFAULT '',
  usc_itemCodeNextNo INTEGER
);

CREATE TABLE st_location (
  code TEXT PRIMARY KEY,
  description TEXT
);

CREATE TABLE st_pricetag (
  code PRIMARY KEY,
  description TEXT,
  lastModified INTEGER,
  usc_usable INTEGER
);

CREATE TABLE st_project (
  code TEXT PRIMARY KEY,
  description TEXT DEFAULT ''
);

CREATE TABLE scale_rongta (
  id INTEGER,
  department TEXT,
  code TEXT,
  description TEXT,
  ticked INTEGER,
  ip TEXT,
  header TEXT
);

CREATE TABLE st_tr (
  autokey INTEGER PRIMARY KEY,
  doctype TEXT NOT NULL,
  dockey INTEGER NOT NULL,
  dtlkey INTEGER NOT NULL,
  itemcode TEXT NOT NULL COLLATE NOCASE,
  location TEXT DEFAULT '----',
  batch TEXT DEFAULT '',
  docdate TEXT,
  docno TEXT,
  qty REAL NOT NULL,
  uom TEXT DEFAULT '',
  unitcost REAL DEFAULT 0,
  description TEXT DEFAULT '',
  project TEXT DEFAULT '',
  cancelled INTEGER NOT NULL DEFAULT 0,
  UNIQUE (doctype, dockey, dtlkey)
);

CREATE TABLE st_tr_sn (
  autokey INTEGER PRIMARY KEY AUTOINCREMENT,
  doctype TEXT,
  dockey INTEGER,
  dtlkey INTEGER,
  itemcode TEXT,
  location TEXT,
  batch TEXT,
  serialnumber TEXT,
  qty REAL,
  usc_dtlseq INTEGER DEFAULT 0
);

CREATE TABLE st_aj (
  dockey INTEGER PRIMARY KEY,
  docno TEXT NOT NULL COLLATE NOCASE UNIQUE,
  docdate TEXT NOT NULL,
  description TEXT DEFAULT 'Stock Adjustment'
);

CREATE TABLE st_ajdtl (
  dtlkey INTEGER PRIMARY KEY,
  dockey INTEGER NOT NULL,
  itemcode TEXT NOT NULL,
  location TEXT NOT NULL,
  docdate TEXT NOT NULL,
  qty REAL NOT NULL,
  physicalqty REAL NOT NULL,
  uom TEXT,
  unitcost REAL DEFAULT 0,
  project TEXT DEFAULT '',
  remark TEXT DEFAULT ''
);

CREATE TABLE stand_alone_inventory_state (
  id INTEGER PRIMARY KEY CHECK (id = 1)
);

CREATE TABLE ph_pq (
  dockey INTEGER PRIMARY KEY AUTOINCREMENT,
  docno TEXT DEFAULT '',
  docdate TEXT DEFAULT '',
  postdate TEXT DEFAULT '',
  code TEXT DEFAULT '',
  companyname TEXT DEFAULT '',
  project TEXT DEFAULT '',
  agent TEXT DEFAULT '',
  location TEXT DEFAULT '',
  description TEXT DEFAULT '',
  docamt REAL DEFAULT 0,
  cancelled INTEGER DEFAULT 0,
  currencyrate REAL DEFAULT 1,
  currencycode TEXT DEFAULT '----',
  usc_status INTEGER DEFAULT 0,
  usc_posted INTEGER DEFAULT 0,
  usc_lastPostCount INTEGER DEFAULT 0,
  usc_lastPostDateTime TEXT DEFAULT ''
);

CREATE TABLE ph_pqdtl (
  dtlkey INTEGER PRIMARY KEY AUTOINCREMENT,
  dockey INTEGER DEFAULT 0,
  seq INTEGER DEFAULT 0,
  itemcode TEXT DEFAULT '',
  description TEXT DEFAULT '',
  qty REAL DEFAULT 0,
  uom TEXT DEFAULT '',
  unitprice REAL DEFAULT 0,
  amount REAL DEFAULT 0,
  disc TEXT DEFAULT '',
  rate REAL DEFAULT 1,
  project TEXT DEFAULT '',
  location TEXT DEFAULT '',
  tax TEXT DEFAULT '',
  taxamt REAL DEFAULT 0,
  taxrate TEXT DEFAULT '',
  tariff TEXT DEFAULT ''
);

CREATE TABLE st_group_pricetag_disc_hd (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  datefrom TEXT DEFAULT '',
  dateto TEXT DEFAULT '',
  remark TEXT DEFAULT '',
  minamount REAL DEFAULT 0,
  apply_date_range INTEGER DEFAULT 1,
  apply_weekdays INTEGER DEFAULT 0,
  weekdays TEXT DEFAULT '[]',
  use_time_range INTEGER DEFAULT 0,
  timefrom TEXT DEFAULT '00:00',
  timeto TEXT DEFAULT '23:59',
  apply_month_days INTEGER DEFAULT 0,
  months TEXT DEFAULT '[]',
  monthdays TEXT DEFAULT '[]',
  apply_pwp INTEGER DEFAULT 0,
  applyfor INTEGER DEFAULT 1,
  applicablemax INTEGER DEFAULT 1
);

CREATE TABLE st_group_pricetag_disc_dt (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  hd_id INTEGER NOT NULL,
  stockgroup TEXT NOT NULL DEFAULT '',
  pricetag TEXT NOT NULL DEFAULT '',
  discount TEXT NOT NULL DEFAULT '',
  itemcode TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  uom TEXT NOT NULL DEFAULT '',
  qty REAL NOT NULL DEFAULT 0,
  refprice REAL NOT NULL DEFAULT 0
);

CREATE TABLE buy1free1_hd (
  dockey INTEGER,
  itemcode TEXT DEFAULT '',
  description TEXT DEFAULT '',
  hd_uom TEXT DEFAULT '',
  buyqty INTEGER DEFAULT 0,
  discqty INTEGER DEFAULT 0,
  disc TEXT DEFAULT '',
  datefrom DATE DEFAULT '',
  dateto DATE DEFAULT '',
  pricetag TEXT DEFAULT '<All>',
  lastmodified INTEGER DEFAULT 0,
  stockgroup TEXT DEFAULT '',
  discpercent REAL DEFAULT 0,
  applicablemax INTEGER DEFAULT 1,
  apply_date_range INTEGER DEFAULT 1,
  apply_weekdays INTEGER DEFAULT 0,
  weekdays TEXT DEFAULT '[]',
  use_time_range INTEGER DEFAULT 0,
  timefrom TEXT DEFAULT '00:00',
  timeto TEXT DEFAULT '23:59',
  apply_month_days INTEGER DEFAULT 0,
  months TEXT DEFAULT '[]',
  monthdays TEXT DEFAULT '[]',
  pricetags TEXT DEFAULT '',
  minamount REAL DEFAULT 0
);

CREATE TABLE buy1free1_dt (
  dtlkey INTEGER,
  dockey INTEGER,
  seq INTEGER DEFAULT 0,
  product TEXT DEFAULT '',
  description TEXT DEFAULT '',
  uom TEXT DEFAULT ''
);

CREATE TABLE mixnmatch_hd (
  dockey INTEGER,
  number TEXT DEFAULT '',
  name TEXT DEFAULT '',
  matchqty INTEGER DEFAULT 0,
  datefrom DATE DEFAULT '',
  dateto DATE DEFAULT '',
  disctype INTEGER DEFAULT 1,
  disc TEXT DEFAULT '',
  hd_uom TEXT DEFAULT '',
  tax TEXT DEFAULT '',
  lastmodified INTEGER DEFAULT 0,
  pricetag TEXT DEFAULT '<All>',
  grouptype INTEGER,
  stockgroup TEXT,
  discqty INTEGER DEFAULT 0,
  applicablemax INTEGER DEFAULT 1,
  apply_date_range INTEGER DEFAULT 1,
  apply_weekdays INTEGER DEFAULT 0,
  weekdays TEXT DEFAULT '[]',
  use_time_range INTEGER DEFAULT 0,
  timefrom TEXT DEFAULT '00:00',
  timeto TEXT DEFAULT '23:59',
  apply_month_days INTEGER DEFAULT 0,
  months TEXT DEFAULT '[]',
  monthdays TEXT DEFAULT '[]',
  pricetags TEXT DEFAULT '',
  minamount REAL DEFAULT 0
);

CREATE TABLE mixnmatch_dt (
  dtlkey INTEGER,
  dockey INTEGER,
  seq INTEGER DEFAULT 0,
  product TEXT DEFAULT '',
  description TEXT DEFAULT '',
  uom TEXT DEFAULT '',
  price REAL DEFAULT 0,
  stockgroup TEXT DEFAULT '',
  is_discount_next INTEGER DEFAULT 0
);

CREATE TABLE member_pricetag (
  pricetag TEXT PRIMARY KEY,
  pointMode INTEGER DEFAULT 0,
  value_per_point REAL DEFAULT 1.00,
  redeem_value REAL DEFAULT 0.05,
  use_voucher INTEGER DEFAULT 0,
  membership_expiration INTEGER DEFAULT 0
);

CREATE TABLE member_renewals (
  dockey INTEGER PRIMARY KEY,
  customer_code TEXT NOT NULL,
  previous_expiredate TEXT NOT NULL DEFAULT '',
  renewed_expiredate TEXT NOT NULL,
  renewal_months INTEGER NOT NULL DEFAULT 0,
  renewal_days INTEGER NOT NULL DEFAULT 0,
  renewal_date TEXT NOT NULL,
  sync_pending INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE member_voucher (
  voucher_no TEXT PRIMARY KEY,
  batch_id TEXT NOT NULL,
  valid_from TEXT NOT NULL,
  expire_date TEXT NOT NULL,
  voucher_kind TEXT NOT NULL,
  value_type TEXT NOT NULL,
  voucher_value REAL NOT NULL,
  min_bill_amount REAL NOT NULL DEFAULT 0,
  target_type TEXT NOT NULL,
  member_code TEXT NOT NULL DEFAULT '',
  member_name TEXT NOT NULL DEFAULT '',
  owner_only INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  created_by TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);

CREATE TABLE fnb_floor (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL DEFAULT '',
  seq INTEGER NOT NULL DEFAULT 0,
  width INTEGER NOT NULL DEFAULT 1200,
  height INTEGER NOT NULL DEFAULT 760,
  background TEXT NOT NULL DEFAULT '#f8fafc',
  active INTEGER NOT NULL DEFAULT 1,
  is_main INTEGER NOT NULL DEFAULT 0,
  created_at TEXT DEFAULT '',
  updated_at TEXT DEFAULT ''
);

CREATE TABLE fnb_floor_fixture (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  floor_id INTEGER NOT NULL,
  type TEXT NOT NULL DEFAULT 'counter',
  label TEXT NOT NULL DEFAULT '',
  x INTEGER NOT NULL DEFAULT 40,
  y INTEGER NOT NULL DEFAULT 40,
  width INTEGER NOT NULL DEFAULT 220,
  height INTEGER NOT NULL DEFAULT 80,
  seq INTEGER NOT NULL DEFAULT 0,
  created_at TEXT DEFAULT '',
  updated_at TEXT DEFAULT ''
);

CREATE TABLE fnb_table (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  floor_id INTEGER NOT NULL,
  code TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL DEFAULT '',
  capacity INTEGER NOT NULL DEFAULT 2,
  shape TEXT NOT NULL DEFAULT 'rectangle',
  x INTEGER NOT NULL DEFAULT 40,
  y INTEGER NOT NULL DEFAULT 40,
  width INTEGER NOT NULL DEFAULT 150,
  height INTEGER NOT NULL DEFAULT 100,
  rotation INTEGER NOT NULL DEFAULT 0,
  color TEXT NOT NULL DEFAULT '#ffffff',
  status TEXT NOT NULL DEFAULT 'available',
  enabled INTEGER NOT NULL DEFAULT 1,
  qr_enabled INTEGER NOT NULL DEFAULT 1,
  qr_token TEXT NOT NULL DEFAULT '',
  seq INTEGER NOT NULL DEFAULT 0,
  created_at TEXT DEFAULT '',
  updated_at TEXT DEFAULT '',
  UNIQUE (floor_id, code)
);

CREATE TABLE fnb_table_order_draft (
  table_id INTEGER PRIMARY KEY,
  table_code TEXT NOT NULL DEFAULT '',
  items_json TEXT NOT NULL DEFAULT '[]',
  header_json TEXT NOT NULL DEFAULT '{}',
  updated_at TEXT DEFAULT ''
);

CREATE TABLE fnb_takeaway_order (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  counter_id INTEGER NOT NULL,
  order_no TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active',
  qr_token TEXT NOT NULL DEFAULT '',
  items_json TEXT NOT NULL DEFAULT '[]',
  header_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT DEFAULT '',
  updated_at TEXT DEFAULT '',
  UNIQUE (counter_id, order_no)
);

CREATE TABLE fnb_kitchen_printer (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  printer_name TEXT NOT NULL DEFAULT '',
  seq INTEGER NOT NULL DEFAULT 0,
  created_at TEXT DEFAULT '',
  updated_at TEXT DEFAULT ''
);

CREATE TABLE fnb_kitchen_order_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  order_key TEXT NOT NULL DEFAULT '',
  order_type TEXT NOT NULL DEFAULT 'table',
  order_code TEXT NOT NULL DEFAULT '',
  table_id INTEGER NOT NULL DEFAULT 0,
  table_code TEXT NOT NULL DEFAULT '',
  section_name TEXT NOT NULL DEFAULT '',
  printer_name TEXT NOT NULL DEFAULT '',
  slip_type TEXT NOT NULL DEFAULT '1',
  slip_number INTEGER NOT NULL DEFAULT 1,
  slip_count INTEGER NOT NULL DEFAULT 1,
  items_json TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL DEFAULT 'printed',
  error_message TEXT NOT NULL DEFAULT '',
  printed_at TEXT NOT NULL DEFAULT '',
  reprint_count INTEGER NOT NULL DEFAULT 0,
  last_reprinted_at TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT ''
);

CREATE TABLE fnb_selection_template (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  seq INTEGER NOT NULL DEFAULT 0,
  code TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  min_qty INTEGER NOT NULL DEFAULT 0,
  max_qty INTEGER NOT NULL DEFAULT 1,
  selection_mode TEXT NOT NULL DEFAULT 'tick',
  show_code INTEGER NOT NULL DEFAULT 0,
  show_uom INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE fnb_selection_template_item (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  template_id INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL DEFAULT 0,
  itemcode TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  uom TEXT NOT NULL DEFAULT '',
  price_mode TEXT NOT NULL DEFAULT 'follow',
  add_on_price REAL NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE fnb_stock_item_template (
  itemcode TEXT NOT NULL DEFAULT '',
  template_id INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (itemcode, template_id)
);

CREATE TABLE fnb_item_availability (
  itemcode TEXT PRIMARY KEY COLLATE NOCASE,
  status TEXT NOT NULL DEFAULT '',
  marked_date TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT ''
);

CREATE TABLE calendar_type (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  active INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE calendar_booking (
  id TEXT PRIMARY KEY,
  type_id TEXT NOT NULL,
  customer TEXT NOT NULL,
  contact TEXT DEFAULT '',
  note TEXT DEFAULT '',
  start_at TEXT NOT NULL,
  end_at TEXT NOT NULL,
  bill_info TEXT NOT NULL DEFAULT '{}',
  customer_code TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'Booked',
  payment_datetime TEXT,
  docNo TEXT,
  docAmt REAL,
  cashier TEXT,
  promoter TEXT,
  postpost_booking_id TEXT,
  postpost_count INTEGER NOT NULL DEFAULT 0,
  change_status_reason TEXT
);

CREATE TABLE calendar_hours (
  weekday INTEGER NOT NULL,
  start_time TEXT NOT NULL,
  end_time TEXT NOT NULL,
  is_holiday INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (weekday, start_time)
);

CREATE TABLE calendar_holiday (
  date TEXT PRIMARY KEY,
  note TEXT DEFAULT ''
);

CREATE TABLE calendar_special_off (
  date TEXT NOT NULL,
  type_id TEXT NOT NULL,
  note TEXT DEFAULT '',
  PRIMARY KEY (date, type_id)
);

CREATE TABLE calendar_special_work (
  date TEXT PRIMARY KEY,
  note TEXT DEFAULT ''
);

CREATE TABLE touch_group (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  seq INTEGER DEFAULT 0,
  description TEXT DEFAULT '',
  color TEXT DEFAULT '',
  icon TEXT DEFAULT '',
  visible INTEGER DEFAULT 1,
  stockgroup TEXT DEFAULT '',
  code TEXT DEFAULT '',
  fore_color TEXT DEFAULT '',
  apply_item_color INTEGER DEFAULT 0,
  custom_color INTEGER DEFAULT 0
);

CREATE TABLE touch_button (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  group_id INTEGER DEFAULT 0,
  seq INTEGER DEFAULT 0,
  itemcode TEXT DEFAULT '',
  description TEXT DEFAULT '',
  uom TEXT DEFAULT '',
  prompt_uom INTEGER DEFAULT 0,
  show_code INTEGER DEFAULT 1,
  show_desc INTEGER DEFAULT 1,
  show_uom INTEGER DEFAULT 1,
  show_photo INTEGER DEFAULT 0,
  photo TEXT DEFAULT '',
  color TEXT DEFAULT '',
  visible INTEGER DEFAULT 1,
  dine_in INTEGER DEFAULT 1,
  take_away INTEGER DEFAULT 1,
  TA_Price REAL DEFAULT 0
);

CREATE TABLE touch_button_template (
  button_id INTEGER NOT NULL DEFAULT 0,
  template_id INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (button_id, template_id)
);

CREATE TABLE touch_divider_button (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  seq INTEGER DEFAULT 0,
  label TEXT DEFAULT '',
  action TEXT DEFAULT '',
  value REAL DEFAULT 0,
  shortcutKey TEXT DEFAULT '',
  visible INTEGER DEFAULT 1
);

CREATE INDEX idx_calendar_booking_range ON calendar_booking (type_id, start_at, end_at);
CREATE UNIQUE INDEX idx_fnb_floor_single_main ON fnb_floor (is_main) WHERE is_main = 1;
CREATE INDEX idx_fnb_fixture_floor ON fnb_floor_fixture (floor_id, seq, id);
CREATE INDEX idx_fnb_kitchen_log_created ON fnb_kitchen_order_log (created_at, id);
CREATE INDEX idx_fnb_kitchen_log_order_printer ON fnb_kitchen_order_log (order_key, printer_name, status, id);
CREATE INDEX idx_fnb_selection_item_template ON fnb_selection_template_item (template_id, seq, id);
CREATE INDEX idx_fnb_stock_item_template_item ON fnb_stock_item_template (itemcode, seq, template_id);
CREATE INDEX idx_fnb_table_floor ON fnb_table (floor_id, seq, id);
CREATE INDEX idx_fnb_takeaway_counter_status ON fnb_takeaway_order (counter_id, status, id);
CREATE UNIQUE INDEX idx_fnb_takeaway_qr_token ON fnb_takeaway_order (qr_token) WHERE trim(qr_token) <> '';
CREATE UNIQUE INDEX idx_st_item_uom_code_uom ON st_item_uom (code, uom);
CREATE INDEX st_tr_item_location_date ON st_tr (itemcode, location, docdate);
CREATE INDEX idx_touch_button_template_button ON touch_button_template (button_id, seq, template_id);
