// The tenant report page (the log, a manual submission) and the tenant
// settings page. The checks and texts are plain functions; the render
// functions only draw them into a container.
import { local_date_text } from './dates.mjs';
import {
  CAPITAL_LAND, FILE_REPORT_TYPES, HOURLY_REPORT, KLGCC, ONE_UTAMA, PARADIGM, SETTING_KEYS, TANGENT_360,
  setting_direct, tenant_report_type_normalise, tenant_report_type_of, tenant_setting_text, tenant_settings_load,
} from './settings.mjs';
import { tenant_submit_manual } from './submissions.mjs';

const LOG_REFRESH_MS = 30 * 1000;

export function tenant_manual_confirm_text(reportType, date, hour) {
  const object = reportType === TANGENT_360 ? `${date}, hour ${hour}`
    : reportType === ONE_UTAMA ? `pending receipts through ${date}` : date;
  return `Submit ${reportType} tenant report for ${object}?`;
}

// The settings form as the page shows it, with the page's defaults.
export async function tenant_settings_form_load(db, now) {
  const settings = await tenant_settings_load(db);
  const reportType = tenant_report_type_of(settings);
  const read = (keys) => tenant_setting_text(settings, keys);
  const fileFolder = reportType === PARADIGM ? 'C:\\ParadigmSales'
    : FILE_REPORT_TYPES.includes(reportType) ? 'C:\\INTERFACE' : '';
  const port = reportType === PARADIGM ? '21' : reportType === CAPITAL_LAND || reportType === KLGCC ? '22' : '';
  return {
    reportType,
    mall: read(SETTING_KEYS.mall),
    startDate: read(SETTING_KEYS.startDate) || local_date_text(now),
    exportFolder: read(SETTING_KEYS.exportFolder) || fileFolder,
    tenantId: read(SETTING_KEYS.tenantId),
    userId: read(SETTING_KEYS.userId),
    password: read(SETTING_KEYS.password),
    authKey: read(SETTING_KEYS.authKey),
    submitMode: read(SETTING_KEYS.submitMode),
    server: read(SETTING_KEYS.server),
    port: read(SETTING_KEYS.port) || port,
    username: read(SETTING_KEYS.username),
    transferPassword: read(SETTING_KEYS.transferPassword),
    remotePath: read(SETTING_KEYS.remotePath),
  };
}

// The first warning of the form, or empty text when it can be saved.
export function tenant_settings_check(form) {
  const blank = (value) => String(value ?? '').trim() === '';
  const type = form.reportType;
  if (blank(form.mall)) return 'Mall is required.';
  if (blank(form.startDate)) return 'Start Date is required.';
  if (type === CAPITAL_LAND && !/^\d{7}$/.test(String(form.tenantId ?? '').trim())) {
    return 'Tenant ID must contain exactly 7 digits.';
  }
  if ([HOURLY_REPORT, PARADIGM, TANGENT_360].includes(type) && blank(form.tenantId)) {
    return 'Tenant ID / Machine ID is required.';
  }
  if (FILE_REPORT_TYPES.includes(type)) {
    if (/[\\/:*?"<>|]/.test(String(form.tenantId ?? ''))) {
      return 'Tenant ID contains characters that cannot be used in a report file name.';
    }
    if (blank(form.exportFolder)) return 'Export folder is required.';
  }
  if (type === ONE_UTAMA && blank(form.authKey)) return 'Authorization Key is required.';
  if (type === TANGENT_360 && (blank(form.userId) || blank(form.password) || blank(form.mall))) {
    return 'Tangent 360 User ID, Password, and Mall are required.';
  }
  if ([CAPITAL_LAND, PARADIGM, KLGCC].includes(type) &&
      (blank(form.server) || blank(form.port) || blank(form.username) || blank(form.transferPassword))) {
    return 'Server, Port, Username, and Password are required.';
  }
  return '';
}

const SAVED_KEYS = [
  ['g_tenantReport', 'reportType'], ['g_tenantStartDate', 'startDate'], ['g_tenantExportFolder', 'exportFolder'],
  ['g_tenantUserId', 'userId'], ['g_tenantPassword', 'password'], ['g_tenantId', 'tenantId'],
  ['g_tenantAuthKey', 'authKey'], ['g_tenantMall', 'mall'], ['g_tenantSubmitMode', 'submitMode'],
  ['g_sftpServer', 'server'], ['g_sftpPortNo', 'port'], ['g_sftpUsername', 'username'],
  ['g_sftpPassword', 'transferPassword'], ['g_sftpPath', 'remotePath'],
];

// Checks and writes the form: the warning, or empty text once saved.
export async function tenant_settings_save(db, form) {
  const warning = tenant_settings_check(form);
  if (warning !== '') return warning;
  for (const [key, field] of SAVED_KEYS) {
    const value = String(form[field] ?? '');
    const updated = await db.execute("UPDATE setting_preference SET VALUE=?, CATEGORY='HIDDEN' WHERE CODE=?", [value, key]);
    if (Number(updated?.changes ?? 0) === 0) {
      await db.execute("INSERT INTO setting_preference (CODE, VALUE, CATEGORY) VALUES (?, ?, 'HIDDEN')", [key, value]);
    }
  }
  return '';
}

export async function tenant_mall_choices(db) {
  return db.query(
    "SELECT id, mall_name, report_type, seq FROM tenant_mall WHERE LOWER(TRIM(report_type)) <> 'none' " +
      'ORDER BY seq, mall_name COLLATE NOCASE', []);
}

function element(document, tag, text, attributes = {}) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  return node;
}

// ui: {confirm(title, text) -> Promise<boolean>, notify(text)}.
export async function render_tenant_report_page(root, ctx, ui) {
  const document = root.ownerDocument;
  root.replaceChildren();
  const settings = await tenant_settings_load(ctx.db);
  if (setting_direct(settings, 'g_useTenant') !== '1') {
    root.append(element(document, 'p', 'Tenant submission is disabled'));
    return () => {};
  }
  const reportType = tenant_report_type_of(settings);
  const date = element(document, 'input', undefined, { type: 'date', value: local_date_text(ctx.now()) });
  const hour = element(document, 'select');
  for (let h = 0; h < 24; h += 1) {
    const text = `${String(h).padStart(2, '0')}:00`;
    hour.append(element(document, 'option', text, { value: String(h).padStart(2, '0') }));
  }
  const submit = element(document, 'button', 'Submit');
  const table = element(document, 'table');
  root.append(element(document, 'h2', `Tenant Report (${reportType})`), date);
  if (reportType === TANGENT_360) root.append(hour);
  root.append(submit, table);

  const refresh = async () => {
    const rows = await ctx.db.query('SELECT * FROM tenant_log ORDER BY id DESC LIMIT 50', []);
    table.replaceChildren();
    for (const row of rows) {
      const line = element(document, 'tr');
      for (const column of ['docdate', 'time', 'status', 'message', 'report_type', 'delivery', 'file_name']) {
        line.append(element(document, 'td', String(row[column] ?? '')));
      }
      table.append(line);
    }
  };
  submit.addEventListener('click', async () => {
    const text = tenant_manual_confirm_text(reportType, date.value, hour.value);
    if (!(await ui.confirm('Submit Tenant Report', text))) return;
    try {
      const reply = await tenant_submit_manual(ctx, date.value, hour.value);
      ui.notify(reply.ok ? reply.message || 'Submitted successfully' : `Submit failed: ${reply.error}`);
    } catch (error) {
      ui.notify(`Submit error: ${error?.message ?? error}`);
    }
    await refresh().catch(() => {});
  });
  await refresh().catch(() => {});
  const timer = setInterval(() => refresh().catch(() => {}), LOG_REFRESH_MS);
  return () => clearInterval(timer);
}

const FORM_FIELDS = [
  ['mall', 'Mall'], ['reportType', 'Report Type'], ['startDate', 'Start Date'], ['tenantId', 'Tenant ID / Machine ID'],
  ['userId', 'User ID'], ['password', 'Password'], ['submitMode', 'Submit Mode'], ['authKey', 'Authorization Key'],
  ['exportFolder', 'Export Folder'], ['server', 'Server'], ['port', 'Port'], ['username', 'Username'],
  ['transferPassword', 'Transfer Password'], ['remotePath', 'Remote Path'],
];

// onSaved runs after a save (the layout restarts its scheduler there).
export async function render_tenant_settings_page(root, ctx, ui, onSaved = () => {}) {
  const document = root.ownerDocument;
  root.replaceChildren();
  const form = await tenant_settings_form_load(ctx.db, ctx.now());
  const malls = await tenant_mall_choices(ctx.db);
  const inputs = {};
  for (const [field, caption] of FORM_FIELDS) {
    const secret = field === 'password' || field === 'transferPassword' || field === 'authKey';
    const input = field === 'mall' ? element(document, 'select')
      : element(document, 'input', undefined, { type: secret ? 'password' : 'text' });
    if (field === 'mall') {
      for (const mall of malls) input.append(element(document, 'option', mall.mall_name, { value: mall.mall_name }));
      input.addEventListener('change', () => {
        const chosen = malls.find((mall) => mall.mall_name === input.value);
        if (chosen) inputs.reportType.value = tenant_report_type_normalise(chosen.report_type);
      });
    }
    input.value = form[field] ?? '';
    inputs[field] = input;
    const label = element(document, 'label', caption);
    label.append(input);
    root.append(label);
  }
  const save = element(document, 'button', 'Save');
  root.append(save);
  save.addEventListener('click', async () => {
    const values = Object.fromEntries(Object.entries(inputs).map(([field, input]) => [field, input.value]));
    try {
      const warning = await tenant_settings_save(ctx.db, values);
      if (warning !== '') return ui.notify(warning);
      ui.notify('Tenant settings saved');
      onSaved();
    } catch (error) {
      ui.notify(`Failed to save: ${error?.message ?? error}`);
    }
    return undefined;
  });
}
