// The mall catalogue (tenant_mall), kept in shape at start-up: old report
// type spellings rewritten, the chosen mall present, every report type with
// at least one mall. Each step that fails is passed over.
import {
  CAPITAL_LAND, HOURLY_REPORT, KLGCC, ONE_UTAMA, PARADIGM, REPORT_TYPES, SETTING_KEYS, TANGENT_360,
  tenant_report_type_normalise, tenant_setting_text, tenant_settings_load,
} from './settings.mjs';

const SEEDED_TANGENT_MALLS = [
  ['Pavilion', 100], ['IOI City Mall', 101], ['IOI Mall Puchong', 102], ['Sutera Mall', 103],
  ['Sunway Pyramid Mall', 104], ['Sunway Velocity Mall', 105], ['Sunway Square Mall', 106],
  ['Sunway Wangsa Mall', 107], ['Ombak KLCC mall', 108],
];
const SEEDED_TYPE_ORDER = [HOURLY_REPORT, CAPITAL_LAND, ONE_UTAMA, TANGENT_360, PARADIGM, KLGCC];

async function quietly(step) {
  try {
    return await step();
  } catch {
    return undefined;
  }
}

function mall_insert(db, name, reportType, seq) {
  return db.execute(
    'INSERT INTO tenant_mall (mall_name, report_type, seq) SELECT ?, ?, ? ' +
      'WHERE NOT EXISTS (SELECT 1 FROM tenant_mall WHERE mall_name = ?)',
    [name, reportType, seq, name]);
}

export async function tenant_mall_catalogue_upkeep(db) {
  await quietly(() => db.execute(
    'CREATE TABLE IF NOT EXISTS tenant_mall (id INTEGER PRIMARY KEY AUTOINCREMENT, ' +
      "mall_name TEXT NOT NULL COLLATE NOCASE UNIQUE, report_type TEXT NOT NULL DEFAULT '', seq INTEGER NOT NULL DEFAULT 0)",
    []));
  await quietly(() => db.execute(
    'CREATE INDEX IF NOT EXISTS idx_tenant_mall_report_type ON tenant_mall (report_type, seq, mall_name)', []));
  await quietly(() => db.execute(
    "UPDATE tenant_mall SET report_type=? WHERE LOWER(TRIM(report_type)) IN ('ioi mal', 'ioi mall', 'genting', 'sunway') " +
      "OR TRIM(report_type) IN ('1', '2', '3', '6')", [HOURLY_REPORT]));
  await quietly(() => db.execute(
    "UPDATE tenant_mall SET report_type=? WHERE LOWER(TRIM(report_type)) = 'tangent' OR TRIM(report_type) = '7'",
    [TANGENT_360]));
  await quietly(() => db.execute("DELETE FROM tenant_mall WHERE LOWER(TRIM(report_type)) = 'none'", []));

  const count = await quietly(() => db.query('SELECT COUNT(*) AS n FROM tenant_mall', []));
  const wasEmpty = Array.isArray(count) && Number(count[0]?.n) === 0;
  for (const [key, value, caption] of [['g_tenantReport', TANGENT_360, 'Tenant Report Type'],
    ['g_tenantMall', '', 'Tenant Mall']]) {
    await quietly(() => db.execute(
      "INSERT INTO setting_preference (CODE, VALUE, CATEGORY, caption) SELECT ?, ?, 'HIDDEN', ? " +
        'WHERE NOT EXISTS (SELECT 1 FROM setting_preference WHERE CODE = ?)',
      [key, value, caption, key]));
  }

  await quietly(async () => {
    const settings = await tenant_settings_load(db);
    const storedType = tenant_setting_text(settings, SETTING_KEYS.reportType);
    const storedMall = tenant_setting_text(settings, SETTING_KEYS.mall);
    const reportType = tenant_report_type_normalise(storedType);
    const mall = storedMall === '' || storedMall.toLowerCase() === 'none' ? reportType : storedMall;
    await mall_insert(db, mall, reportType, -1);
    if (reportType !== storedType) {
      await db.execute("UPDATE setting_preference SET VALUE=? WHERE CODE='g_tenantReport'", [reportType]);
    }
    if (mall !== storedMall) await db.execute("UPDATE setting_preference SET VALUE=? WHERE CODE='g_tenantMall'", [mall]);
  });

  if (wasEmpty) {
    for (const [seq, type] of SEEDED_TYPE_ORDER.entries()) await quietly(() => mall_insert(db, type, type, seq));
    for (const [name, seq] of SEEDED_TANGENT_MALLS) await quietly(() => mall_insert(db, name, TANGENT_360, seq));
  }
  await quietly(() => mall_insert(db, 'Ombak KLCC mall', TANGENT_360, 108));
  await quietly(() => db.execute("UPDATE tenant_mall SET report_type=? WHERE mall_name='Ombak KLCC mall'", [TANGENT_360]));

  for (const type of REPORT_TYPES) {
    await quietly(async () => {
      const malls = await db.query('SELECT id FROM tenant_mall WHERE report_type=? LIMIT 1', [type]);
      if (malls.length > 0) return;
      const taken = await db.query('SELECT id FROM tenant_mall WHERE mall_name=?', [type]);
      await mall_insert(db, taken.length > 0 ? `${type} Default` : type, type, 999);
    });
  }
}
