import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';

import {
  one_utama_receipts_build, one_utama_receipts_record, tangent_hourly_figures, tenant_file_report_build,
} from '../../frontend/tenant/builders.mjs';
import { tenant_settings_load } from '../../frontend/tenant/settings.mjs';
import { bills_seed, settings_write, sqlite_db } from './sqlite_db.mjs';

const golden = (name) => new URL(`./golden/${name}`, import.meta.url);

// The golden file's bytes; VONTREL_UPDATE_GOLDEN=1 writes them instead.
function assert_golden(name, text) {
  if (process.env.VONTREL_UPDATE_GOLDEN === '1') writeFileSync(golden(name), text);
  assert.equal(text, readFileSync(golden(name), 'utf8'), name);
}

describe('hourly figures', () => {
  let db;
  before(async () => {
    db = sqlite_db();
    await bills_seed(db);
  });
  after(() => db.close());

  test('hour rules, lines and payments land in their hours', async () => {
    const figures = await tangent_hourly_figures(db, await tenant_settings_load(db), '2024-05-02');
    assert.equal(figures.length, 24);
    assert.deepEqual(figures.map((hour) => hour.hour), Array.from({ length: 24 }, (_, h) => String(h).padStart(2, '0')));
    assert.deepEqual(figures[0], {
      date: '2024-05-02', hour: '00', receiptcount: 1, gto: '5.50', gst: '0.30', discount: '0.00',
      servicecharge: '0.00', cash: '0.00', visa: '0.00', mastercard: '5.50', amex: '0.00', tng: '0.00',
      voucher: '0.00', othersamount: '0.00', noofpax: '0',
    });
    // CS-001 and CS-006; "Cash Voucher" is cash (the first match wins), the
    // "-SC" line and the serviceCharge line are service charge.
    assert.deepEqual(figures[9], {
      date: '2024-05-02', hour: '09', receiptcount: 2, gto: '24.20', gst: '1.20', discount: '2.00',
      servicecharge: '2.30', cash: '13.00', visa: '0.00', mastercard: '0.00', amex: '0.00', tng: '11.20',
      voucher: '0.00', othersamount: '0.00', noofpax: '0',
    });
    // Hour 24, a time that is no number, the cancelled bill and the other
    // day count nowhere.
    const counted = figures.reduce((sum, hour) => sum + hour.receiptcount, 0);
    assert.equal(counted, 3);
    assert.ok(figures.every((hour) => hour.visa === '0.00'));
  });

  test('a configured service charge code counts as service charge', async () => {
    await settings_write(db, { g_serviceChargeCode: 'a1' });
    const figures = await tangent_hourly_figures(db, await tenant_settings_load(db), '2024-05-02');
    assert.equal(figures[9].servicecharge, '20.30');
    await settings_write(db, { g_serviceChargeCode: '' });
  });
});

describe('report files', () => {
  let db;
  before(async () => {
    db = sqlite_db();
    await bills_seed(db);
    await settings_write(db, {
      g_tenantId: '1234567', g_applyTax: '1', g_sftpServer: 'mall.example', g_sftpPortNo: '2222',
      g_sftpUsername: 'tenant', g_sftpPassword: 'pw', g_sftpPath: '/in',
    });
    await db.execute("INSERT INTO tenant_log (docdate, status) VALUES ('2024-05-01', 'ok')", []);
  });
  after(() => db.close());

  const layouts = [
    ['Hourly Report (c:\\interface)', 'hourly_report.json'],
    ['Capital Land (Mines)', 'capital_land.json'],
    ['Paradigm', 'paradigm.json'],
    ['KLGCC', 'klgcc.json'],
  ];
  for (const [reportType, file] of layouts) {
    test(`${reportType} layout`, async () => {
      const built = await tenant_file_report_build(db, await tenant_settings_load(db), reportType, '2024-05-02');
      assert_golden(file, `${JSON.stringify(built.request, null, 2)}\n`);
    });
  }

  test('the hourly report is 24 lines ending in CR LF', async () => {
    const built = await tenant_file_report_build(db, await tenant_settings_load(db), 'Hourly Report (c:\\interface)',
      '2024-05-02');
    const lines = built.request.file.content.split('\r\n');
    assert.equal(lines.length, 25);
    assert.equal(lines[24], '');
    assert.equal(lines[9], '1234567|000000000002|20240502|09|2|20.70|1.20|2.00|2.30|0|13.00|11.20|0.00|0.00|0.00|0.00|0.00|Y');
  });

  test('KLGCC without a tenant id takes the fallback id', async () => {
    const settings = (await tenant_settings_load(db)).map(([code, value]) => [code, code === 'g_tenantId' ? '' : value]);
    const built = await tenant_file_report_build(db, settings, 'KLGCC', '2024-05-02');
    assert.equal(built.request.file.name, 'KLG-GF03_02052024.txt');
    assert.equal(built.request.file.content, 'KLG-GF03|02052024|28.20');
  });

  test('a type without a layout fails', async () => {
    const built = await tenant_file_report_build(db, await tenant_settings_load(db), 'Tangent 360', '2024-05-02');
    assert.deepEqual(built, { error: 'Unsupported tenant file report: Tangent 360' });
  });
});

describe('One Utama receipts', () => {
  let db;
  before(async () => {
    db = sqlite_db();
    await bills_seed(db);
    await settings_write(db, { g_tenantStartDate: '2024-05-02', g_taxrate: '6', g_fnbServiceChargePercent: '10' });
  });
  after(() => db.close());

  const pending = async () => one_utama_receipts_build(db, await tenant_settings_load(db), '2024-05-02');

  test('pending receipts from the start date, cancelled ones as voids', async () => {
    const built = await pending();
    assert.deepEqual(built.receipts.map((r) => `${r.docno}/${r.kind}`),
      ['CS-001/sale', 'CS-002/sale', 'CS-003/sale', 'CS-004/sale', 'CS-005/void', 'CS-006/sale']);
    assert.deepEqual(built.receipts[0].payload, {
      ReceiptNo: 'CS-001', ReceiptDateAndTime2: '2024-05-02 09:15:00', SubTotal: 0, DiscountPercent: 10,
      DiscountAmount: 2, GstPercent: 6, GstAmount: 1.2, ServiceChargePercent: 10, ServiceChargeAmount: 2,
      GrandTotal: 20, IsTest: false, IsVoid: false,
    });
    // No lines: the bill's amount; no time: midnight.
    assert.equal(built.receipts[2].payload.GrandTotal, 100);
    assert.equal(built.receipts[1].payload.ReceiptDateAndTime2, '2024-05-02 00:00:00');
    assert.equal(built.receipts[4].payload.IsVoid, true);
  });

  test('acknowledged receipts are not sent again; a void after a sale is', async () => {
    const reply = {
      ok: true,
      submitted: ['CS-001', 'CS-002', 'CS-003', 'CS-004', 'CS-006'].map((docno) => ({ docno, kind: 'sale', message: 'OK' })),
    };
    await one_utama_receipts_record(db, reply, new Date('2024-05-02T10:00:00Z'));
    let built = await pending();
    assert.deepEqual(built.receipts.map((r) => `${r.docno}/${r.kind}`), ['CS-005/void']);
    // CS-002 is voided after it was sent as a sale.
    await db.execute("UPDATE sl_cs SET cancelled=1 WHERE docno='CS-002'", []);
    built = await pending();
    assert.deepEqual(built.receipts.map((r) => `${r.docno}/${r.kind}`), ['CS-002/void', 'CS-005/void']);
    await one_utama_receipts_record(db, { submitted: [{ docno: 'CS-002', kind: 'void', message: '' },
      { docno: 'CS-005', kind: 'void', message: 'fine' }] }, new Date('2024-05-02T11:00:00Z'));
    assert.deepEqual(await pending(), { skipped: true, message: 'All One Utama receipts are already submitted.' });
  });

  test('a second acknowledgement updates the row in place', async () => {
    await db.execute("UPDATE tenant_document_log SET status='failed' WHERE docno='CS-001'", []);
    await one_utama_receipts_record(db, { submitted: [{ docno: 'CS-001', kind: 'sale', message: 'again' }] },
      new Date('2024-05-03T01:02:03Z'));
    const rows = await db.query("SELECT docno, submission_kind, submitted_at, status, message FROM tenant_document_log " +
      "WHERE docno IN ('CS-001', 'CS-002') ORDER BY id", []);
    assert.deepEqual(rows, [
      { docno: 'CS-001', submission_kind: 'sale', submitted_at: '2024-05-03T01:02:03.000Z', status: 'ok', message: 'again' },
      { docno: 'CS-002', submission_kind: 'sale', submitted_at: '2024-05-02T10:00:00.000Z', status: 'ok', message: 'OK' },
      { docno: 'CS-002', submission_kind: 'void', submitted_at: '2024-05-02T11:00:00.000Z', status: 'ok', message: 'Submitted' },
    ]);
  });

  test('no bills in the range', async () => {
    const built = await one_utama_receipts_build(db, [], '2020-01-01');
    assert.deepEqual(built, { skipped: true, message: 'No One Utama receipts pending.' });
  });
});
