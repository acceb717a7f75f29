-- Users and rights, settings, report designs, printer commands, menus, welcome pages and presets.

CREATE TABLE users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId TEXT,
  name TEXT,
  pw TEXT,
  jobtitle TEXT,
  mobile TEXT,
  remark TEXT,
  useruuid TEXT NOT NULL,
  theme TEXT DEFAULT '',
  isPromoter INTEGER DEFAULT 1,
  isCashier INTEGER DEFAULT 1,
  darkmode INTEGER DEFAULT 1,
  language TEXT DEFAULT '',
  userRightGroup TEXT DEFAULT ''
);

CREATE TABLE user_right (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  useruuid TEXT,
  code TEXT,
  value TEXT
);

CREATE TABLE user_Right_Group (
  id INTEGER PRIMARY KEY,
  groupuuid TEXT NOT NULL,
  code TEXT NOT NULL,
  value TEXT
);

CREATE TABLE user_right_group_list (
  groupuuid TEXT PRIMARY KEY,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE
);

CREATE TABLE setting_user_right (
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
  captionRight TEXT,
  selectList TEXT
);

CREATE TABLE setting_preference (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  CODE TEXT,
  VALUE TEXT,
  CATEGORY TEXT,
  caption TEXT,
  DESCRIPTION TEXT,
  MinValue INTEGER,
  MaxValue INTEGER,
  inputType TEXT,
  seq INTEGER,
  subGroup TEXT,
  captionRight TEXT,
  icon TEXT,
  selectList TEXT,
  disabled INTEGER,
  subSettingWith TEXT DEFAULT '',
  buttonCall TEXT DEFAULT '',
  inputButtonCaption TEXT DEFAULT '',
  default_value TEXT
);

CREATE TABLE report_choice (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  report_type TEXT NOT NULL,
  report_name TEXT NOT NULL,
  is_default INTEGER DEFAULT 0,
  fields_config TEXT,
  paper_size TEXT DEFAULT 'Receipt80mm',
  printer_choice TEXT DEFAULT '<Default Receipt Printer>',
  margin_top REAL DEFAULT 0,
  margin_right REAL DEFAULT 0,
  margin_bottom REAL DEFAULT 0,
  margin_left REAL DEFAULT 0,
  created_at TEXT,
  updated_at TEXT,
  is_system INTEGER DEFAULT 0
);

CREATE TABLE report_template_baseline (
  report_id INTEGER PRIMARY KEY,
  original_snapshot TEXT NOT NULL,
  customized INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE receipt_print_command (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  brand TEXT NOT NULL,
  model TEXT NOT NULL,
  drawer_command TEXT NOT NULL DEFAULT '',
  cutter_command TEXT NOT NULL DEFAULT ''
);

CREATE TABLE main_page (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT NOT NULL,
  action_type TEXT NOT NULL DEFAULT 'goto',
  action_value TEXT NOT NULL DEFAULT '',
  title TEXT DEFAULT '',
  seq INTEGER NOT NULL DEFAULT 0,
  visible INTEGER NOT NULL DEFAULT 1,
  category TEXT NOT NULL DEFAULT '',
  icon TEXT NOT NULL DEFAULT '',
  icon2 TEXT NOT NULL DEFAULT '',
  user_right TEXT,
  shortcutKey TEXT NOT NULL DEFAULT ''
);

CREATE TABLE main_page_self (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT NOT NULL,
  action_type TEXT NOT NULL DEFAULT 'pos_action',
  action_value TEXT NOT NULL DEFAULT '',
  title TEXT DEFAULT '',
  seq INTEGER NOT NULL DEFAULT 0,
  visible INTEGER NOT NULL DEFAULT 1,
  category TEXT NOT NULL DEFAULT 'POS-ME',
  icon TEXT NOT NULL DEFAULT '',
  user_right TEXT DEFAULT ''
);

CREATE TABLE pos_actions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT,
  seq INTEGER,
  isActive INTEGER,
  shortcutKey TEXT,
  pos_action_type_id TEXT,
  show_condition TEXT
);

CREATE TABLE pos_action_type (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  action_type TEXT,
  action_value TEXT,
  icon TEXT
);

CREATE TABLE pos_me_welcome (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL DEFAULT '',
  is_default INTEGER NOT NULL DEFAULT 0,
  display_type TEXT NOT NULL DEFAULT 'file',
  media_path TEXT NOT NULL DEFAULT '',
  date_from TEXT NOT NULL DEFAULT '',
  date_to TEXT NOT NULL DEFAULT '',
  rotate_seconds INTEGER NOT NULL DEFAULT 5,
  seq INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE email_server (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  server_type TEXT NOT NULL,
  smtp_server TEXT DEFAULT '',
  smtp_auth TEXT DEFAULT '',
  smtp_port INTEGER DEFAULT 0,
  pop_server TEXT DEFAULT '',
  pop_auth TEXT DEFAULT '',
  pop_port INTEGER DEFAULT 0
);

CREATE TABLE studio_col_widths (
  tableName TEXT PRIMARY KEY,
  widths TEXT
);

CREATE UNIQUE INDEX idx_setting_preference_code ON setting_preference (CODE);
CREATE INDEX idx_user_right_group ON user_Right_Group (groupuuid);

-- The rights that apply to each user. A user in a rights group gets the
-- group's rows under his own key, except the cashier and promoter flags,
-- which stay personal; a user without a group gets his own rows.
CREATE VIEW effective_user_right (id, useruuid, code, value) AS
  SELECT r.id, r.useruuid, r.code, r.value
    FROM users u
    JOIN user_right r
      ON r.useruuid = CASE WHEN COALESCE(u.useruuid, '') <> '' THEN u.useruuid ELSE CAST(u.id AS TEXT) END
   WHERE COALESCE(u.userRightGroup, '') = ''
  UNION ALL
  SELECT g.id,
         CASE WHEN COALESCE(u.useruuid, '') <> '' THEN u.useruuid ELSE CAST(u.id AS TEXT) END,
         g.code, g.value
    FROM users u
    JOIN user_right_group_list l ON l.groupuuid = u.userRightGroup
    JOIN user_Right_Group g ON g.groupuuid = l.groupuuid
   WHERE COALESCE(u.userRightGroup, '') <> ''
     AND lower(g.code) NOT IN ('iscashier', 'ispromoter');
