// Tenant settings as the tenant module reads them: values with brackets
// taken off, keys with their older spellings, and the report type in one of
// its six names.

export const TANGENT_360 = 'Tangent 360';
export const HOURLY_REPORT = 'Hourly Report (c:\\interface)';
export const CAPITAL_LAND = 'Capital Land (Mines)';
export const ONE_UTAMA = 'One Utama';
export const PARADIGM = 'Paradigm';
export const KLGCC = 'KLGCC';
export const REPORT_TYPES = [HOURLY_REPORT, CAPITAL_LAND, ONE_UTAMA, TANGENT_360, PARADIGM, KLGCC];
export const FILE_REPORT_TYPES = [HOURLY_REPORT, CAPITAL_LAND, PARADIGM, KLGCC];

export const SETTING_KEYS = {
  tenantId: ['g_tenantId', 'G_tenantID'],
  userId: ['g_tenantUserId', 'g_tangentUserID'],
  password: ['g_tenantPassword', 'g_tangentPassword'],
  mall: ['g_tenantMall', 'g_TangentMall'],
  submitMode: ['g_tenantSubmitMode', 'g_TenantMode'],
  reportType: ['g_tenantReport', 'g_TenantReport'],
  authKey: ['g_tenantAuthKey', 'G_tenantAuthKey'],
  startDate: ['g_tenantStartDate', 'g_tenantstartdate'],
  exportFolder: ['g_tenantExportFolder', 'g_HourlyReportPath'],
  server: ['g_sftpServer'],
  port: ['g_sftpPortNo'],
  username: ['g_sftpUsername'],
  transferPassword: ['g_sftpPassword'],
  remotePath: ['g_sftpPath'],
};

// A raw value as text, trimmed, with one pair of surrounding brackets and
// the blanks inside them removed.
export function setting_value_text(raw) {
  let text = raw === null || raw === undefined ? '' : String(raw).trim();
  if (text.startsWith('[') && text.endsWith(']')) text = text.slice(1, -1).trim();
  return text;
}

// The settings table's rows as a list of [code, value] pairs, in row order.
export async function tenant_settings_load(db) {
  const rows = await db.query('SELECT CODE, VALUE FROM setting_preference ORDER BY id', []);
  return rows.map((row) => [String(row.CODE ?? ''), row.VALUE]);
}

// The first listed key with a non-empty value wins; then any key equal to
// one of them ignoring letter case; else empty text.
export function tenant_setting_text(settings, keys) {
  for (const key of keys) {
    for (const [code, value] of settings) {
      if (code === key) {
        const text = setting_value_text(value);
        if (text !== '') return text;
      }
    }
  }
  const lowered = keys.map((key) => key.toLowerCase());
  for (const [code, value] of settings) {
    if (!lowered.includes(code.toLowerCase())) continue;
    const text = setting_value_text(value);
    if (text !== '') return text;
  }
  return '';
}

// A setting read by its own key only (brackets removed); empty when absent.
export function setting_direct(settings, key) {
  for (const [code, value] of settings) if (code === key) return setting_value_text(value);
  return '';
}

export function tenant_report_type_normalise(raw) {
  const text = setting_value_text(raw);
  const lower = text.toLowerCase();
  if (text === '0' || text === '7') return TANGENT_360;
  if (['1', '2', '3', '6'].includes(text)) return HOURLY_REPORT;
  if (text === '4') return CAPITAL_LAND;
  if (text === '5') return ONE_UTAMA;
  if (text === '8') return PARADIGM;
  if (text === '9') return KLGCC;
  if (text === '' || lower === 'none' || lower === 'tangent') return TANGENT_360;
  if (['ioi mal', 'ioi mall', 'genting', 'sunway'].includes(lower)) return HOURLY_REPORT;
  const named = REPORT_TYPES.find((type) => type.toLowerCase() === lower);
  return named ?? text;
}

export function tenant_delivery_label(reportType) {
  if (reportType === TANGENT_360 || reportType === ONE_UTAMA) return 'API';
  if (reportType === CAPITAL_LAND || reportType === KLGCC) return 'SFTP';
  if (reportType === PARADIGM) return 'FTP';
  return 'File';
}

export function tenant_report_type_of(settings) {
  return tenant_report_type_normalise(tenant_setting_text(settings, SETTING_KEYS.reportType));
}

// The start date when it has the form YYYY-MM-DD, else empty.
export function tenant_start_date(settings) {
  const text = tenant_setting_text(settings, SETTING_KEYS.startDate);
  return /^\d{4}-\d{2}-\d{2}$/.test(text) ? text : '';
}
