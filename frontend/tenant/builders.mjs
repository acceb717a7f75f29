// The contents of tenant submissions, built from the local bills: the
// Tangent 360 hourly figures of a business date, the One Utama receipts
// still to be sent, and the report file of the file report types.
// Amounts are added up in whole cents.
import {
  CAPITAL_LAND, HOURLY_REPORT, KLGCC, ONE_UTAMA, PARADIGM, SETTING_KEYS, TANGENT_360,
  setting_direct, tenant_setting_text, tenant_start_date,
} from './settings.mjs';

const FIGURE_AMOUNTS = ['gto', 'gst', 'discount', 'servicecharge', 'cash', 'visa', 'mastercard', 'amex', 'tng',
  'voucher', 'othersamount'];

function finite(value) {
  if (value === null || value === undefined || value === '') return null;
  const number = Number(value);
  return Number.isFinite(number) ? number : null;
}

// The first listed column of the row that holds a finite number.
function first_number(row, columns) {
  for (const column of columns) {
    const number = finite(row[column]);
    if (number !== null) return number;
  }
  return null;
}

const to_cents = (number) => (number === null ? 0 : Math.round(number * 100));
const cents_text = (cents) => (cents / 100).toFixed(2);
const text_cents = (text) => Math.round(Number(text) * 100);
const round2 = (number) => Math.round((number + Number.EPSILON) * 100) / 100;

function first_text(row, columns) {
  for (const column of columns) {
    if (row[column] !== null && row[column] !== undefined && row[column] !== '') return String(row[column]);
  }
  return '';
}

function service_charge_codes(settings) {
  return ['g_serviceChargeCode', 'g_SVCcode', 'g_svcCode']
    .map((key) => setting_direct(settings, key).toUpperCase())
    .filter((code) => code !== '');
}

export function is_service_charge_line(line, codes) {
  if (first_text(line, ['usc_appliedDiscType', 'appliedDiscType']) === 'serviceCharge') return true;
  const code = first_text(line, ['itemcode', 'product']).trim().toUpperCase();
  return code === '-SC' || code === '_SVC' || codes.includes(code);
}

// The hour of a bill's time text (docref4), or null when it is not a whole
// number from 0 to 23; an empty time counts as hour 0.
export function bill_hour(docref4) {
  const text = docref4 === null || docref4 === undefined ? '' : String(docref4);
  const head = text.split(':')[0].trim();
  if (text.trim() === '') return 0;
  if (!/^\d+$/.test(head)) return null;
  const hour = Number(head);
  return hour <= 23 ? hour : null;
}

export function payment_bucket(paymentName) {
  const name = paymentName.toLowerCase();
  if (name.includes('cash')) return 'cash';
  if (name.includes('visa')) return 'visa';
  if (name.includes('master')) return 'mastercard';
  if (name.includes('amex')) return 'amex';
  if (name.includes('tng') || name.includes('touch')) return 'tng';
  if (name.includes('voucher')) return 'voucher';
  return 'othersamount';
}

// 24 records, hours "00" to "23", of the bills of one business date.
export async function tangent_hourly_figures(db, settings, date) {
  const bills = await db.query('SELECT * FROM sl_cs WHERE docdate=? AND cancelled=0', [date]);
  const lines = await db.query(
    'SELECT dt.* FROM sl_csdtl dt JOIN sl_cs sc ON dt.dockey=sc.dockey WHERE sc.docdate=? AND sc.cancelled=0', [date]);
  const payments = await db.query(
    'SELECT pr.* FROM payment_received pr JOIN sl_cs sc ON pr.docNo=sc.docno WHERE sc.docdate=? AND sc.cancelled=0',
    [date]);
  const hours = Array.from({ length: 24 }, () => ({ receiptcount: 0, noofpax: 0, cents: {} }));
  for (const hour of hours) for (const name of FIGURE_AMOUNTS) hour.cents[name] = 0;
  const hourByDockey = new Map();
  const hourByDocno = new Map();
  for (const bill of bills) {
    const hour = bill_hour(bill.docref4);
    if (hour === null) continue;
    hourByDockey.set(String(bill.dockey), hour);
    hourByDocno.set(String(bill.docno ?? ''), hour);
    const figures = hours[hour];
    figures.receiptcount += 1;
    figures.cents.gto += to_cents(finite(bill.docamt));
    figures.noofpax += first_number(bill, ['usc_fnbPax', 'usc_fnbpax']) ?? 0;
  }
  const codes = service_charge_codes(settings);
  for (const line of lines) {
    const hour = hourByDockey.get(String(line.dockey));
    if (hour === undefined) continue;
    const figures = hours[hour].cents;
    figures.gst += to_cents(first_number(line, ['taxamt', 'localtaxamt']));
    figures.discount += Math.abs(to_cents(first_number(line, ['usc_discvalue', 'discvalue', 'discountamt'])));
    if (is_service_charge_line(line, codes)) figures.servicecharge += to_cents(first_number(line, ['amount', 'localamount']));
  }
  for (const payment of payments) {
    const hour = hourByDocno.get(first_text(payment, ['docNo', 'docno']));
    if (hour === undefined) continue;
    hours[hour].cents[payment_bucket(first_text(payment, ['payment_type', 'payment_name']))] +=
      to_cents(finite(payment.amount));
  }
  return hours.map((figures, hour) => {
    const record = { date, hour: String(hour).padStart(2, '0'), receiptcount: figures.receiptcount };
    for (const name of FIGURE_AMOUNTS) record[name] = cents_text(figures.cents[name]);
    record.noofpax = String(figures.noofpax);
    return record;
  });
}

export function tangent_request(settings, salesData) {
  return {
    reportType: TANGENT_360,
    tenantId: tenant_setting_text(settings, SETTING_KEYS.tenantId),
    userId: tenant_setting_text(settings, SETTING_KEYS.userId),
    password: tenant_setting_text(settings, SETTING_KEYS.password),
    mall: tenant_setting_text(settings, SETTING_KEYS.mall),
    submitMode: tenant_setting_text(settings, SETTING_KEYS.submitMode) || 'test',
    salesData,
  };
}

function tax_rate(settings) {
  return finite(setting_direct(settings, 'g_taxrate')) ?? finite(setting_direct(settings, 'g_autoTaxRate')) ?? 0;
}

function service_charge_percent(settings) {
  for (const key of ['g_fnbServiceChargePercent', 'g_SVCrate', 'g_svcRate']) {
    const number = finite(setting_direct(settings, key));
    if (number !== null) return number;
  }
  return 0;
}

// The receipts from the start date (else the date) up to the date that are
// not acknowledged yet: {skipped, message} or {receipts}.
export async function one_utama_receipts_build(db, settings, date) {
  const from = tenant_start_date(settings) || date;
  const bills = await db.query('SELECT * FROM sl_cs WHERE docdate>=? AND docdate<=? ORDER BY docdate, dockey', [from, date]);
  if (bills.length === 0) return { skipped: true, message: 'No One Utama receipts pending.' };
  const lines = await db.query(
    'SELECT dt.* FROM sl_csdtl dt JOIN sl_cs sc ON dt.dockey=sc.dockey WHERE sc.docdate>=? AND sc.docdate<=?', [from, date]);
  let acknowledged = [];
  try {
    acknowledged = await db.query(
      "SELECT docno, submission_kind FROM tenant_document_log WHERE report_type='One Utama' AND status='ok'", []);
  } catch {
    acknowledged = [];
  }
  const done = new Set(acknowledged.map((row) => `${row.docno}\u0000${row.submission_kind}`));
  const linesByDockey = new Map();
  for (const line of lines) {
    const key = String(line.dockey);
    if (!linesByDockey.has(key)) linesByDockey.set(key, []);
    linesByDockey.get(key).push(line);
  }
  const codes = service_charge_codes(settings);
  const receipts = [];
  for (const bill of bills) {
    const kind = Number(bill.cancelled) === 1 ? 'void' : 'sale';
    const docno = String(bill.docno ?? '').trim();
    if (docno === '' || done.has(`${docno}\u0000${kind}`)) continue;
    const sums = { amount: 0, tax: 0, discount: 0, serviceCharge: 0, subtotal: 0 };
    let anyAmount = false;
    for (const line of linesByDockey.get(String(bill.dockey)) ?? []) {
      const amount = first_number(line, ['amount', 'localamount']);
      if (amount !== null) anyAmount = true;
      sums.amount += to_cents(amount);
      sums.tax += to_cents(first_number(line, ['taxamt', 'localtaxamt']));
      sums.discount += Math.abs(to_cents(first_number(line, ['usc_discvalue', 'discvalue', 'discountamt'])));
      if (is_service_charge_line(line, codes)) sums.serviceCharge += to_cents(amount);
      sums.subtotal += to_cents(first_number(line, ['subtotal', 'localsubtotal']));
    }
    const docamt = finite(bill.docamt);
    const grandCents = anyAmount ? sums.amount
      : docamt !== null ? to_cents(docamt) : sums.subtotal + sums.tax + sums.serviceCharge - sums.discount;
    const grand = grandCents / 100;
    receipts.push({
      docno,
      kind,
      payload: {
        ReceiptNo: docno,
        ReceiptDateAndTime2: `${bill.docdate} ${bill.docref4 || '00:00:00'}`,
        SubTotal: round2(sums.subtotal / 100),
        DiscountPercent: grand === 0 ? 0 : round2((sums.discount / 100 / grand) * 100),
        DiscountAmount: round2(sums.discount / 100),
        GstPercent: round2(tax_rate(settings)),
        GstAmount: round2(sums.tax / 100),
        ServiceChargePercent: round2(service_charge_percent(settings)),
        ServiceChargeAmount: round2(sums.serviceCharge / 100),
        GrandTotal: round2(grand),
        IsTest: false,
        IsVoid: kind === 'void',
      },
    });
  }
  if (receipts.length === 0) return { skipped: true, message: 'All One Utama receipts are already submitted.' };
  return { receipts };
}

export function one_utama_request(settings, receipts) {
  return { reportType: ONE_UTAMA, authKey: tenant_setting_text(settings, SETTING_KEYS.authKey), receipts };
}

// Marks each receipt the service accepted as acknowledged.
export async function one_utama_receipts_record(db, reply, now) {
  for (const accepted of Array.isArray(reply?.submitted) ? reply.submitted : []) {
    await db.execute(
      "INSERT INTO tenant_document_log (report_type, docno, submission_kind, submitted_at, status, message) " +
        "VALUES ('One Utama', ?, ?, ?, 'ok', ?) ON CONFLICT(report_type, docno, submission_kind) DO UPDATE SET " +
        "submitted_at=excluded.submitted_at, status='ok', message=excluded.message",
      [String(accepted.docno ?? ''), String(accepted.kind ?? ''), now.toISOString(), accepted.message || 'Submitted']);
  }
}

async function next_log_sequence(db) {
  try {
    const rows = await db.query('SELECT COALESCE(MAX(id), 0) + 1 AS next_id FROM tenant_log', []);
    const next = finite(rows[0]?.next_id);
    return next === null ? 1 : next;
  } catch {
    return 1;
  }
}

function transfer_settings(settings, protocol) {
  const port = Number(tenant_setting_text(settings, SETTING_KEYS.port));
  return {
    protocol,
    server: tenant_setting_text(settings, SETTING_KEYS.server),
    port: Number.isInteger(port) && port > 0 ? port : protocol === 'sftp' ? 22 : 21,
    username: tenant_setting_text(settings, SETTING_KEYS.username),
    password: tenant_setting_text(settings, SETTING_KEYS.transferPassword),
    remotePath: tenant_setting_text(settings, SETTING_KEYS.remotePath),
  };
}

// The report file of a date: {request} or {error}.
export async function tenant_file_report_build(db, settings, reportType, date) {
  const layouts = [HOURLY_REPORT, CAPITAL_LAND, PARADIGM, KLGCC];
  if (!layouts.includes(reportType)) return { error: `Unsupported tenant file report: ${reportType}` };
  const figures = await tangent_hourly_figures(db, settings, date);
  const tenantId = tenant_setting_text(settings, SETTING_KEYS.tenantId);
  const exportFolder = tenant_setting_text(settings, SETTING_KEYS.exportFolder) ||
    (reportType === PARADIGM ? 'C:\\ParadigmSales' : 'C:\\INTERFACE');
  const ymd = date.replaceAll('-', '');
  const dmy = `${date.slice(8, 10)}${date.slice(5, 7)}${date.slice(0, 4)}`;
  const sequence = String(await next_log_sequence(db)).padStart(12, '0');
  const gross = figures.reduce((sum, hour) => sum + text_cents(hour.gto), 0);
  const tax = figures.reduce((sum, hour) => sum + text_cents(hour.gst), 0);
  let name;
  let content;
  let transfer;
  if (reportType === HOURLY_REPORT) {
    const taxed = setting_direct(settings, 'g_applyTax') === '1' ? 'Y' : 'N';
    name = `H${tenantId}_${ymd}.txt`;
    content = figures.map((hour) => [
      tenantId, sequence, ymd, hour.hour, hour.receiptcount,
      cents_text(text_cents(hour.gto) - text_cents(hour.gst) - text_cents(hour.servicecharge)),
      hour.gst, hour.discount, hour.servicecharge, hour.noofpax, hour.cash, hour.tng, hour.visa, hour.mastercard,
      hour.amex, hour.voucher, hour.othersamount, taxed,
    ].join('|') + '\r\n').join('');
    transfer = { protocol: 'none' };
  } else if (reportType === CAPITAL_LAND) {
    name = `D${tenantId}.${sequence.slice(-3)}`;
    content = `D${tenantId}${ymd}${cents_text(gross - tax)}`;
    transfer = transfer_settings(settings, 'sftp');
  } else if (reportType === PARADIGM) {
    name = `${tenantId}_${dmy}_A.TXT`;
    content = `${tenantId},${dmy},${cents_text(gross)}`;
    transfer = { ...transfer_settings(settings, 'ftp'), archiveAfterUpload: true };
  } else {
    const id = tenantId || 'KLG-GF03';
    name = `${id}_${dmy}.txt`;
    content = `${id}|${dmy}|${cents_text(gross - tax)}`;
    transfer = transfer_settings(settings, 'sftp');
  }
  return { request: { reportType, tenantId, exportFolder, file: { name, content }, transfer } };
}
