-- Sales documents, counters, payments, quotations, terminal logs, mall reporting and logs.
-- Column order is part of the format: the front end reads rows positionally.

CREATE TABLE sl_cs (
  dockey INTEGER PRIMARY KEY AUTOINCREMENT,
  docdate TEXT,
  postdate TEXT,
  docno TEXT,
  docnoex TEXT,
  code TEXT,
  taxdate TEXT,
  shipper TEXT,
  project TEXT,
  description TEXT,
  area TEXT,
  agent TEXT,
  companyname TEXT,
  address1 TEXT,
  address2 TEXT,
  address3 TEXT,
  address4 TEXT,
  phone1 TEXT,
  fax1 TEXT,
  mobile TEXT,
  attention TEXT,
  transferable INTEGER,
  currencyrate REAL,
  currencycode TEXT,
  terms TEXT,
  docamt REAL,
  localdocamt REAL,
  d_amount REAL,
  cancelled INTEGER,
  docref1 TEXT,
  docref2 TEXT,
  docref3 TEXT,
  docref4 TEXT,
  p_paymentmethod TEXT,
  p_chequenumber TEXT,
  p_paymentproject TEXT,
  p_amount REAL,
  p_paidamount REAL,
  p_docno TEXT,
  branchname TEXT,
  p_bankcharge REAL,
  salestaxno TEXT,
  servicetaxno TEXT,
  tin TEXT,
  idtype INTEGER,
  idno TEXT,
  tourismno TEXT,
  sic TEXT,
  postcode TEXT,
  city TEXT,
  state TEXT,
  country TEXT,
  submissiontype INTEGER,
  irbm_uuid TEXT,
  irbm_longid TEXT,
  irbm_status INTEGER,
  irbm_internalid TEXT,
  eiv_utc TEXT,
  userIdClose TEXT DEFAULT '',
  usc_rounding REAL DEFAULT 0,
  usc_closeCb_hd_Id INTEGER DEFAULT 0,
  usc_closed INTEGER DEFAULT 0,
  usc_userIdClose TEXT DEFAULT '',
  usc_posted INTEGER,
  usc_postedOn TEXT,
  usc_postedVoid INTEGER,
  usc_postedVoidOn INTEGER,
  usc_lastPostDateTime TEXT,
  usc_lastPostCount TEXT,
  usc_priceTag TEXT DEFAULT '',
  status INTEGER DEFAULT 0,
  usc_isSalesOrder INTEGER,
  usc_isCollection INTEGER,
  usc_lastReportName TEXT,
  usc_transid TEXT DEFAULT '',
  usc_points REAL DEFAULT 0,
  usc_pointBalance REAL DEFAULT 0,
  usc_pointBalanceCaption TEXT DEFAULT '',
  usc_redemptionPoint REAL DEFAULT 0,
  usc_redemptionValue REAL DEFAULT 0,
  usc_cashier TEXT DEFAULT '',
  usc_fnbOrderNo TEXT DEFAULT '',
  usc_fnbTableCode TEXT DEFAULT '',
  usc_fnbIsTakeAway INTEGER DEFAULT 0,
  usc_fnbPax INTEGER DEFAULT 0,
  usc_voucherNo TEXT DEFAULT '',
  usc_voucherAmount REAL DEFAULT 0,
  usc_voucherItemCode TEXT DEFAULT '',
  usc_voucherList TEXT DEFAULT '',
  usc_freeqr TEXT DEFAULT '',
  usc_queueNo TEXT DEFAULT '',
  usc_lastFormat INTEGER
);

CREATE TABLE sl_csdtl (
  dtlkey INTEGER PRIMARY KEY AUTOINCREMENT,
  dockey INTEGER,
  seq INTEGER,
  itemcode TEXT,
  project TEXT,
  batch TEXT,
  location TEXT,
  description TEXT,
  description2 TEXT,
  qty REAL,
  uom TEXT,
  disc TEXT,
  unitprice REAL,
  amount REAL,
  remark2 TEXT,
  printable INTEGER,
  account TEXT,
  localamount REAL,
  deliverydate TEXT,
  transferable INTEGER,
  initialpurchasecost REAL,
  rate REAL,
  suomqty REAL,
  sqty REAL,
  taxinclusive INTEGER,
  tax TEXT,
  taxamt REAL,
  localtaxamt REAL,
  taxableamt REAL,
  taxrate TEXT,
  irbm_classification TEXT,
  tariff TEXT,
  taxexemptionreason TEXT,
  exempted_taxrate TEXT,
  exempted_taxamt REAL,
  usc_discvalue REAL,
  usc_barcode TEXT,
  usc_is_scale_item INTEGER,
  usc_appliedDiscType TEXT,
  usc_serialno TEXT DEFAULT '',
  usc_refcost REAL DEFAULT 0,
  usc_itemNo REAL DEFAULT 0,
  usc_isSubItem TEXT DEFAULT '0',
  usc_isSubItemOf TEXT DEFAULT '',
  usc_remark TEXT DEFAULT '',
  usc_promoType TEXT DEFAULT '',
  usc_promoTypeID TEXT DEFAULT '',
  usc_refPrice REAL DEFAULT 0,
  usc_minPrice REAL DEFAULT 0,
  description3 TEXT DEFAULT '',
  usc_promoterQty INTEGER NOT NULL DEFAULT 0,
  usc_qoh REAL
);

CREATE TABLE sl_csdtl_promoter (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  dtlkey INTEGER NOT NULL REFERENCES sl_csdtl(dtlkey) ON DELETE CASCADE,
  seq INTEGER NOT NULL CHECK (seq > 0),
  salesby TEXT NOT NULL COLLATE NOCASE CHECK (trim(salesby) <> ''),
  UNIQUE (dtlkey, seq),
  UNIQUE (dtlkey, salesby)
);

CREATE TABLE sl_cs_so (
  dockey INTEGER PRIMARY KEY AUTOINCREMENT,
  docdate TEXT,
  postdate TEXT,
  docno TEXT,
  docnoex TEXT,
  code TEXT,
  taxdate TEXT,
  shipper TEXT,
  project TEXT,
  description TEXT,
  area TEXT,
  agent TEXT,
  companyname TEXT,
  address1 TEXT,
  address2 TEXT,
  address3 TEXT,
  address4 TEXT,
  phone1 TEXT,
  fax1 TEXT,
  mobile TEXT,
  attention TEXT,
  transferable INTEGER,
  currencyrate REAL,
  currencycode TEXT,
  terms TEXT,
  docamt REAL,
  localdocamt REAL,
  d_amount REAL,
  cancelled INTEGER,
  docref1 TEXT,
  docref2 TEXT,
  docref3 TEXT,
  docref4 TEXT,
  p_paymentmethod TEXT,
  p_chequenumber TEXT,
  p_paymentproject TEXT,
  p_amount REAL,
  p_paidamount REAL,
  p_docno TEXT,
  branchname TEXT,
  p_bankcharge REAL,
  salestaxno TEXT,
  servicetaxno TEXT,
  tin TEXT,
  idtype INTEGER,
  idno TEXT,
  tourismno TEXT,
  sic TEXT,
  postcode TEXT,
  city TEXT,
  state TEXT,
  country TEXT,
  submissiontype INTEGER,
  irbm_uuid TEXT,
  irbm_longid TEXT,
  irbm_status INTEGER,
  irbm_internalid TEXT,
  eiv_utc TEXT,
  udf_closeCb_hd_Id INTEGER DEFAULT 0,
  udf_closed INTEGER DEFAULT 0,
  userIdClose TEXT DEFAULT '',
  usc_rounding REAL DEFAULT 0,
  usc_closeCb_hd_Id INTEGER DEFAULT 0,
  usc_closed INTEGER DEFAULT 0,
  usc_userIdClose TEXT DEFAULT '',
  udf_priceTag TEXT,
  usc_posted INTEGER,
  usc_postedOn TEXT,
  usc_postedVoid INTEGER,
  usc_postedVoidOn INTEGER,
  usc_lastPostDateTime TEXT,
  usc_lastPostCount TEXT,
  usc_priceTag TEXT DEFAULT '',
  status INTEGER DEFAULT 0,
  usc_collectedDeposit REAL,
  usc_depositDocNo TEXT DEFAULT '',
  location TEXT DEFAULT '',
  usc_closedDateTime TEXT DEFAULT '',
  usc_collectionDate TEXT DEFAULT '',
  usc_collectionTime TEXT DEFAULT ''
);

CREATE TABLE sl_csdtl_so (
  dtlkey INTEGER PRIMARY KEY AUTOINCREMENT,
  dockey INTEGER,
  seq INTEGER,
  itemcode TEXT,
  project TEXT,
  batch TEXT,
  location TEXT,
  description TEXT,
  description2 TEXT,
  qty REAL,
  uom TEXT,
  disc TEXT,
  unitprice REAL,
  amount REAL,
  remark2 TEXT,
  printable INTEGER,
  account TEXT,
  localamount REAL,
  deliverydate TEXT,
  transferable INTEGER,
  initialpurchasecost REAL,
  rate REAL,
  suomqty REAL,
  sqty REAL,
  taxinclusive INTEGER,
  tax TEXT,
  taxamt REAL,
  localtaxamt REAL,
  taxableamt REAL,
  taxrate TEXT,
  irbm_classification TEXT,
  tariff TEXT,
  taxexemptionreason TEXT,
  exempted_taxrate TEXT,
  exempted_taxamt REAL,
  usc_discvalue REAL,
  usc_barcode TEXT,
  usc_is_scale_item INTEGER,
  usc_serialno TEXT DEFAULT '',
  usc_appliedDiscType TEXT DEFAULT '',
  usc_remark TEXT DEFAULT '',
  usc_promoType TEXT DEFAULT '',
  usc_promoTypeID TEXT DEFAULT '',
  description3 TEXT DEFAULT '',
  usc_qoh REAL
);

CREATE TABLE payment_received (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  amount REAL,
  payment_id INTEGER,
  payment_name TEXT,
  account_code TEXT,
  account_name TEXT,
  payment_type TEXT,
  sl_cs_dockey INTEGER DEFAULT 0,
  docNo TEXT,
  usc_transid TEXT DEFAULT '',
  tender REAL DEFAULT 0
);

CREATE TABLE payment_received_so (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  amount REAL,
  payment_id INTEGER,
  payment_name TEXT,
  account_code TEXT,
  account_name TEXT,
  payment_type TEXT,
  sl_cs_dockey INTEGER DEFAULT 0,
  docNo TEXT,
  sl_cs_so_dockey INTEGER DEFAULT 0,
  usc_transid TEXT DEFAULT ''
);

CREATE TABLE cb_hd (
  id INTEGER PRIMARY KEY,
  openingbalance REAL,
  docdate DATE,
  closeDate DATE,
  closedatetime DATETIME,
  closed INTEGER,
  cashAmount REAL,
  otherAmount REAL,
  CashInOutAmount REAL,
  closingbalance REAL,
  voidAmount REAL,
  taxAmount REAL,
  discountAmount REAL,
  SalesReturnAmount REAL,
  so_depositAmount REAL,
  so_balanceAmount REAL,
  redemptionAmount REAL,
  countBill INTEGER,
  countBillVoid INTEGER,
  countVoidSr INTEGER,
  userIdOpen TEXT,
  opendatetime TEXT DEFAULT '',
  userIdClose TEXT,
  usc_posted INTEGER,
  usc_postedOn INTEGER,
  udf_status INTEGER,
  posted INTEGER DEFAULT 0,
  postedOn TEXT DEFAULT '',
  postDocNo TEXT DEFAULT '',
  uploadDateTime TEXT DEFAULT '',
  countedcashamount REAL DEFAULT null,
  countedcashdirect INTEGER DEFAULT 0,
  previousclosedatetime TEXT NOT NULL DEFAULT '',
  unclosedatetime TEXT NOT NULL DEFAULT '',
  reclose_pending INTEGER NOT NULL DEFAULT 0,
  repost_required INTEGER NOT NULL DEFAULT 0,
  post_identity TEXT NOT NULL DEFAULT ''
);

CREATE TABLE cb_dt (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  cb_hd_id INTEGER,
  dateTime TEXT,
  tranType TEXT,
  seq INTEGER,
  userId INTEGER,
  description TEXT,
  debit REAL,
  credit REAL
);

CREATE TABLE cb_countedcash (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  cb_hd_id INTEGER NOT NULL,
  cashvalue REAL NOT NULL DEFAULT 0,
  quantity INTEGER NOT NULL DEFAULT 0,
  subtotal REAL NOT NULL DEFAULT 0
);

CREATE TABLE counter_unclose_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  counterId INTEGER NOT NULL,
  action TEXT NOT NULL CHECK (action IN ('UNCLOSE_COUNTER', 'RECLOSE_COUNTER')),
  datetime TEXT NOT NULL,
  userId TEXT NOT NULL DEFAULT '',
  userName TEXT NOT NULL DEFAULT '',
  authorizedBy TEXT NOT NULL,
  authorizedName TEXT NOT NULL DEFAULT '',
  previousCloseDateTime TEXT NOT NULL DEFAULT '',
  closeDateTime TEXT NOT NULL DEFAULT '',
  closingBalance REAL NOT NULL DEFAULT 0,
  usePrevious INTEGER NOT NULL DEFAULT 0,
  postIdentity TEXT NOT NULL DEFAULT ''
);

CREATE TABLE submitted_conso (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  docdate TEXT,
  datefrom TEXT,
  dateto TEXT,
  amount REAL,
  taxamt REAL,
  irbm_uuid TEXT DEFAULT '',
  irbm_longid TEXT DEFAULT '',
  irbm_internalid TEXT DEFAULT '',
  irbm_status INTEGER DEFAULT 0,
  submitby TEXT DEFAULT '',
  submitdatetime TEXT DEFAULT '',
  doccount INTEGER DEFAULT 0
);

CREATE TABLE numbering (
  typeno TEXT PRIMARY KEY,
  nextno INTEGER
);

CREATE TABLE cache_pos_cart (
  id TEXT PRIMARY KEY,
  items TEXT,
  header TEXT,
  timeStamp TEXT DEFAULT '',
  companyname TEXT,
  attention TEXT,
  mobile TEXT,
  phone1 TEXT,
  taxreturnaccount TEXT
);

CREATE TABLE roraru_posting_lease (
  selection TEXT PRIMARY KEY,
  request_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);

CREATE TABLE vontrel_roraru_applied (
  dataset TEXT PRIMARY KEY,
  revision INTEGER NOT NULL DEFAULT 0,
  checksum TEXT DEFAULT '',
  applied_at TEXT DEFAULT ''
);

CREATE TABLE sl_qt (
  dockey INTEGER PRIMARY KEY AUTOINCREMENT,
  docno TEXT NOT NULL UNIQUE,
  docdate TEXT NOT NULL,
  code TEXT NOT NULL DEFAULT '',
  companyname TEXT NOT NULL DEFAULT '',
  project TEXT NOT NULL DEFAULT '',
  agent TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  docamt REAL NOT NULL DEFAULT 0,
  payload TEXT NOT NULL,
  details TEXT NOT NULL
);

CREATE TABLE sl_qt_post (
  dockey INTEGER PRIMARY KEY,
  source_token TEXT NOT NULL UNIQUE,
  posted_at TEXT NOT NULL DEFAULT '',
  remote_dockey INTEGER NOT NULL DEFAULT 0,
  remote_updatecount INTEGER NOT NULL DEFAULT 0,
  posting INTEGER NOT NULL DEFAULT 0,
  started_at TEXT NOT NULL DEFAULT '',
  last_error TEXT NOT NULL DEFAULT ''
);

CREATE TABLE sl_qt_status_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  quotation_key INTEGER NOT NULL REFERENCES sl_qt(dockey),
  status TEXT NOT NULL CHECK (status IN ('Draft', 'Email Sent', 'Whatsapp Sent', 'Order Confirmed', 'Done Order', 'Declined', 'Due', 'Follow Up')),
  event_time TEXT NOT NULL,
  cashier TEXT NOT NULL DEFAULT '',
  email_address TEXT NOT NULL DEFAULT '',
  phone_number TEXT NOT NULL DEFAULT '',
  address TEXT NOT NULL DEFAULT '',
  po_number TEXT NOT NULL DEFAULT '',
  bill_number TEXT NOT NULL DEFAULT '',
  noted TEXT NOT NULL DEFAULT '',
  due_for_event INTEGER,
  UNIQUE (quotation_key, due_for_event)
);

CREATE TABLE sl_qt_term_choice (
  kind TEXT NOT NULL CHECK (kind IN ('delivery', 'payment')),
  value TEXT NOT NULL COLLATE NOCASE,
  PRIMARY KEY (kind, value)
);

CREATE TABLE customers (
  code TEXT PRIMARY KEY NOT NULL,
  controlaccount TEXT,
  companyname TEXT,
  companyname2 TEXT,
  companycategory TEXT,
  area TEXT,
  agent TEXT,
  biznature TEXT,
  creditterm TEXT,
  creditlimit NUMERIC,
  overduelimit NUMERIC,
  statementtype TEXT,
  currencycode TEXT,
  outstanding NUMERIC,
  allowexceedcreditlimit INTEGER,
  addpdctocrlimit INTEGER,
  agingon TEXT,
  status TEXT,
  pricetag TEXT,
  creationdate TEXT,
  tax TEXT,
  taxexemptno TEXT,
  taxexpdate TEXT,
  registerno TEXT,
  gstno TEXT,
  taxarea TEXT,
  remark TEXT,
  lastmodified INTEGER,
  salestaxno TEXT,
  servicetaxno TEXT,
  tin TEXT,
  brn2 TEXT,
  idtype INTEGER,
  idno TEXT,
  tourismno TEXT,
  sic TEXT,
  submissiontype INTEGER,
  address2 TEXT,
  address3 TEXT,
  address4 TEXT,
  postcode TEXT,
  city TEXT,
  state TEXT,
  country TEXT,
  attention TEXT,
  phone1 TEXT,
  mobile TEXT,
  fax1 TEXT,
  email TEXT,
  address1 TEXT,
  dob TEXT DEFAULT '',
  expiredate TEXT DEFAULT ''
);

CREATE TABLE terms (
  code TEXT PRIMARY KEY NOT NULL COLLATE NOCASE
);

CREATE TABLE sltax (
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
  irbm_classification TEXT
);

CREATE TABLE sltax_list (
  code TEXT PRIMARY KEY,
  description TEXT,
  taxrate TEXT,
  isdefault INTEGER,
  taxinclusive INTEGER DEFAULT 0
);

CREATE TABLE eiv_submissiontype (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  typeName TEXT,
  typeValue INTEGER
);

CREATE TABLE payments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  payment_name TEXT,
  type TEXT,
  account_code TEXT,
  account_name TEXT,
  isDefault INTEGER DEFAULT 0,
  kickDrawer INTEGER DEFAULT 0,
  PrintReceiptPcs INTEGER DEFAULT 1,
  ip TEXT DEFAULT '',
  seq INTEGER DEFAULT 0
);

CREATE TABLE payment_type (
  id INTEGER PRIMARY KEY,
  code TEXT DEFAULT '',
  isactive INTEGER DEFAULT 1,
  ip TEXT DEFAULT null,
  comm_port INTEGER DEFAULT null
);

CREATE TABLE payment_property (
  id TEXT DEFAULT '',
  code TEXT DEFAULT '',
  value TEXT DEFAULT ''
);

CREATE TABLE setting_payment_property (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  CODE TEXT,
  VALUE TEXT,
  CATEGORY TEXT,
  caption TEXT,
  DESCRIPTION TEXT,
  MinValue INTEGER,
  MaxValue INTEGER,
  inputType TEXT DEFAULT 'checkbox',
  seq INTEGER,
  subGroup TEXT,
  captionRight TEXT
);

CREATE TABLE payment_type_change_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  payment_received_rowid INTEGER DEFAULT 0,
  counter_id INTEGER DEFAULT 0,
  docno TEXT DEFAULT '',
  amount REAL DEFAULT 0,
  old_payment_id TEXT DEFAULT '',
  old_payment_name TEXT DEFAULT '',
  old_account_code TEXT DEFAULT '',
  old_account_name TEXT DEFAULT '',
  old_payment_type TEXT DEFAULT '',
  new_payment_id TEXT DEFAULT '',
  new_payment_name TEXT DEFAULT '',
  new_account_code TEXT DEFAULT '',
  new_account_name TEXT DEFAULT '',
  new_payment_type TEXT DEFAULT '',
  changed_at TEXT DEFAULT '',
  changed_by_userid TEXT DEFAULT '',
  changed_by_name TEXT DEFAULT '',
  authorized_by_userid TEXT DEFAULT '',
  authorized_by_name TEXT DEFAULT ''
);

CREATE TABLE cimb_terminal_log (
  id TEXT PRIMARY KEY,
  repliedAt TEXT NOT NULL,
  startedAt TEXT NOT NULL,
  terminalName TEXT NOT NULL,
  amountCents INTEGER NOT NULL,
  commPort INTEGER NOT NULL,
  cashier TEXT NOT NULL,
  docNo TEXT NOT NULL,
  resultStatus TEXT NOT NULL,
  statusCode TEXT NOT NULL,
  statusMessage TEXT NOT NULL,
  refNo TEXT NOT NULL,
  response TEXT NOT NULL,
  savedDocNo TEXT
);

CREATE TABLE h2h_terminal_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  attemptId TEXT NOT NULL UNIQUE,
  repliedAt TEXT NOT NULL,
  startedAt TEXT NOT NULL,
  terminalName TEXT NOT NULL,
  amountCents INTEGER NOT NULL,
  ip TEXT NOT NULL,
  environment TEXT NOT NULL,
  merchantId TEXT NOT NULL,
  terminalId TEXT NOT NULL,
  cashier TEXT NOT NULL,
  docNo TEXT NOT NULL,
  resultStatus TEXT NOT NULL,
  statusCode TEXT NOT NULL,
  statusMessage TEXT NOT NULL,
  refNo TEXT NOT NULL,
  response TEXT NOT NULL,
  responseHistory TEXT NOT NULL
);

CREATE TABLE mbb_terminal_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  repliedAt TEXT NOT NULL,
  startedAt TEXT NOT NULL,
  terminalName TEXT NOT NULL,
  amountCents INTEGER NOT NULL,
  commPort INTEGER NOT NULL,
  cashier TEXT NOT NULL,
  docNo TEXT NOT NULL,
  resultStatus TEXT NOT NULL,
  statusCode TEXT NOT NULL,
  statusMessage TEXT NOT NULL,
  refNo TEXT NOT NULL,
  response TEXT NOT NULL
);

CREATE TABLE ntt_terminal_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  attemptId TEXT NOT NULL UNIQUE,
  repliedAt TEXT NOT NULL,
  startedAt TEXT NOT NULL,
  terminalName TEXT NOT NULL,
  amountCents INTEGER NOT NULL,
  ip TEXT NOT NULL,
  cashier TEXT NOT NULL,
  docNo TEXT NOT NULL,
  resultStatus TEXT NOT NULL,
  statusCode TEXT NOT NULL,
  statusMessage TEXT NOT NULL,
  refNo TEXT NOT NULL,
  response TEXT NOT NULL,
  responseHistory TEXT NOT NULL
);

CREATE TABLE ntt_transc (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  docno TEXT DEFAULT '',
  datetime TEXT DEFAULT '',
  type TEXT DEFAULT '',
  recordby TEXT DEFAULT '',
  amount REAL DEFAULT 0,
  status TEXT DEFAULT '',
  cardtype TEXT DEFAULT '',
  cardname TEXT DEFAULT '',
  cardno TEXT DEFAULT '',
  tid TEXT DEFAULT '',
  mid TEXT DEFAULT '',
  approvalcode TEXT DEFAULT '',
  refno TEXT DEFAULT '',
  aid TEXT DEFAULT '',
  tvr TEXT DEFAULT '',
  tc TEXT DEFAULT '',
  entry TEXT DEFAULT '',
  qrcode TEXT DEFAULT '',
  walletname TEXT DEFAULT '',
  ori_response_code TEXT DEFAULT '',
  ori_response_msg TEXT DEFAULT ''
);

CREATE TABLE tenant_mall (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mall_name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  report_type TEXT NOT NULL DEFAULT '',
  seq INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE tenant_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  docdate TEXT,
  time TEXT,
  status TEXT DEFAULT '',
  message TEXT DEFAULT '',
  report_type TEXT DEFAULT '',
  delivery TEXT DEFAULT '',
  file_name TEXT DEFAULT ''
);

CREATE TABLE tenant_document_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  report_type TEXT NOT NULL DEFAULT '',
  docno TEXT NOT NULL DEFAULT '',
  submission_kind TEXT NOT NULL DEFAULT '',
  submitted_at TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT '',
  message TEXT DEFAULT '',
  UNIQUE (report_type, docno, submission_kind)
);

CREATE TABLE log_audit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  datetime TEXT NOT NULL,
  userId TEXT NOT NULL DEFAULT '',
  userName TEXT NOT NULL DEFAULT '',
  activityType TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT '',
  refNo TEXT NOT NULL DEFAULT '',
  extra TEXT NOT NULL DEFAULT ''
);

CREATE TABLE log_delete_data (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  datetime TEXT,
  deleteby TEXT DEFAULT '',
  delete_cash_sales INTEGER DEFAULT 0,
  delete_counter_data INTEGER DEFAULT 0,
  delete_member_points INTEGER DEFAULT 0,
  reset_numbering INTEGER DEFAULT 0,
  delete_mode TEXT DEFAULT '',
  date_from TEXT DEFAULT '',
  date_to TEXT DEFAULT '',
  deleted_bills INTEGER DEFAULT 0,
  deleted_counters INTEGER DEFAULT 0
);

CREATE TABLE sync_queue (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tableName TEXT,
  syncedAt TEXT
);

CREATE TABLE v5_import_map (
  source TEXT NOT NULL,
  entity TEXT NOT NULL,
  source_id TEXT NOT NULL,
  target_id INTEGER NOT NULL,
  PRIMARY KEY (source, entity, source_id)
);

CREATE TABLE pos_data_migration (
  code TEXT PRIMARY KEY
);

CREATE INDEX idx_counter_unclose_log_counter ON counter_unclose_log (counterId, id);
CREATE INDEX idx_payment_type_change_counter ON payment_type_change_log (counter_id);
CREATE INDEX idx_payment_type_change_docno ON payment_type_change_log (docno);
CREATE INDEX idx_sl_cs_docno ON sl_cs (docno);
CREATE INDEX idx_sl_cs_docno_trimmed ON sl_cs (trim(docno) COLLATE NOCASE);
CREATE INDEX idx_sl_csdtl_dockey ON sl_csdtl (dockey);
CREATE INDEX idx_sl_qt_status_log_quotation ON sl_qt_status_log (quotation_key, id);
CREATE INDEX idx_tenant_mall_report_type ON tenant_mall (report_type, seq, mall_name);
