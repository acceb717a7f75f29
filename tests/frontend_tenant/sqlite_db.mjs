// The pos_db_query and pos_db_execute commands stood in for by the sqlite3
// shell on a copy of the project's blank database template: parameters are
// bound by the shell, one statement per call.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const MARK = '--vontrel-result--';

function sql_literal(value) {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'boolean') return value ? '1' : '0';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : 'NULL';
  return `'${String(value).replaceAll("'", "''")}'`;
}

// "?" placeholders numbered, so that the shell can bind them by name.
function numbered(sql) {
  let n = 0;
  return sql.replace(/\?(?!\d)/g, () => `?${++n}`);
}

export function sqlite_db() {
  const template = process.env.VONTREL_BLANK_TEMPLATE;
  if (!template) throw new Error('VONTREL_BLANK_TEMPLATE names no database template');
  const folder = mkdtempSync(join(tmpdir(), 'tenant-module-'));
  const file = join(folder, 'pos.sqlite');
  copyFileSync(template, file);
  const run = (sql, params, after) => {
    const binds = (params ?? []).map((value, i) =>
      `INSERT INTO temp.sqlite_parameters(key, value) VALUES ('?${i + 1}', ${sql_literal(value)});`);
    const script = ['PRAGMA recursive_triggers=OFF;', '.parameter init', ...binds, `.print ${MARK}`,
      `${numbered(sql)};`, ...(after ? [`.print ${MARK}`, after] : [])].join('\n');
    let output;
    try {
      output = execFileSync('sqlite3', ['-json', '-bail', file], { input: script, encoding: 'utf8', stdio: 'pipe' });
    } catch (error) {
      throw new Error(String(error.stderr || error.message).trim());
    }
    return output.split(MARK).slice(1).map((part) => (part.trim() === '' ? [] : JSON.parse(part)));
  };
  const executed = [];
  return {
    file,
    executed,
    query: async (sql, params) => run(sql, params)[0],
    execute: async (sql, params) => {
      executed.push(sql);
      const [, tail] = run(sql, params, 'SELECT changes() AS changes, last_insert_rowid() AS lastInsertRowid;');
      return { ok: true, changes: tail[0].changes, lastInsertRowid: tail[0].lastInsertRowid };
    },
    close: () => rmSync(folder, { recursive: true, force: true }),
  };
}

// Writes settings (code, value) into setting_preference.
export async function settings_write(db, values) {
  for (const [code, value] of Object.entries(values)) {
    const updated = await db.execute('UPDATE setting_preference SET VALUE=? WHERE CODE=?', [value, code]);
    if (updated.changes === 0) {
      await db.execute("INSERT INTO setting_preference (CODE, VALUE, CATEGORY) VALUES (?, ?, 'HIDDEN')", [code, value]);
    }
  }
}

// A day of bills that shows every rule of the hourly figures.
export async function bills_seed(db, date = '2024-05-02') {
  const bill = (dockey, docno, docref4, docamt, cancelled = 0, docdate = date) => db.execute(
    'INSERT INTO sl_cs (dockey, docno, docdate, docref4, docamt, cancelled) VALUES (?, ?, ?, ?, ?, ?)',
    [dockey, docno, docdate, docref4, docamt, cancelled]);
  const line = (dockey, itemcode, amount, extra = {}) => db.execute(
    'INSERT INTO sl_csdtl (dockey, itemcode, amount, localamount, taxamt, localtaxamt, usc_discvalue, usc_appliedDiscType) ' +
      'VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
    [dockey, itemcode, amount, extra.localamount ?? null, extra.taxamt ?? null, extra.localtaxamt ?? null,
      extra.discount ?? null, extra.discType ?? null]);
  const payment = (docNo, amount, type, name) => db.execute(
    'INSERT INTO payment_received (docNo, amount, payment_type, payment_name) VALUES (?, ?, ?, ?)',
    [docNo, amount, type, name]);
  await bill(1, 'CS-001', '09:15:00', 21.2);
  await line(1, 'A1', 18, { taxamt: 1.2, discount: -2 });
  await line(1, ' -sc ', 2);
  await payment('CS-001', 10, 'CASH', 'Cash');
  await payment('CS-001', 11.2, null, 'Touch n Go');
  await bill(2, 'CS-002', '', 5.5);  // no time: hour 00
  await line(2, 'B', null, { localamount: 5.5, localtaxamt: 0.3 });
  await payment('CS-002', 5.5, 'Master Card', 'MC');
  await bill(3, 'CS-003', '24:00:00', 100);  // not an hour: left out
  await payment('CS-003', 100, 'Visa', 'Visa');
  await bill(4, 'CS-004', 'x9:00', 7);  // not a number: left out
  await bill(5, 'CS-005', '09:00:00', 50, 1);  // cancelled
  await payment('CS-005', 50, 'Visa', 'Visa');
  await bill(6, 'CS-006', '9:59', 3);
  await line(6, 'C', 2.7);
  await line(6, 'SVC', 0.3, { discType: 'serviceCharge' });
  await payment('CS-006', 3, 'Cash Voucher', 'Cash Voucher');
  await bill(7, 'CS-007', '23:59:59', 1.05, 0, '2024-05-01');  // another day
}
