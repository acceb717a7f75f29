import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { tenant_manual_confirm_text, tenant_settings_check, tenant_settings_save } from '../../frontend/tenant/pages.mjs';
import {
  setting_value_text, tenant_delivery_label, tenant_report_type_normalise, tenant_setting_text,
} from '../../frontend/tenant/settings.mjs';
import { tenant_submit_manual, tenant_submit_post } from '../../frontend/tenant/submissions.mjs';
import { bills_seed, settings_write, sqlite_db } from './sqlite_db.mjs';

test('report type settings and their delivery', () => {
  const cases = [
    ['0', 'Tangent 360'], ['7', 'Tangent 360'], ['1', 'Hourly Report (c:\\interface)'], ['6', 'Hourly Report (c:\\interface)'],
    ['4', 'Capital Land (Mines)'], ['[5]', 'One Utama'], ['8', 'Paradigm'], ['9', 'KLGCC'], ['', 'Tangent 360'],
    ['NONE', 'Tangent 360'], ['Tangent', 'Tangent 360'], ['IOI Mal', 'Hourly Report (c:\\interface)'],
    ['sunway', 'Hourly Report (c:\\interface)'], ['klgcc', 'KLGCC'], ['one utama', 'One Utama'], ['Mid Valley', 'Mid Valley'],
  ];
  for (const [setting, type] of cases) assert.equal(tenant_report_type_normalise(setting), type, setting);
  assert.deepEqual(['Tangent 360', 'One Utama', 'Capital Land (Mines)', 'KLGCC', 'Paradigm', 'Hourly Report (c:\\interface)']
    .map(tenant_delivery_label), ['API', 'API', 'SFTP', 'SFTP', 'FTP', 'File']);
});

test('the setting reader: first key, then any spelling of a key, brackets removed', () => {
  const settings = [['G_TENANTID', 'x1'], ['g_tenantId', ' [ ] '], ['G_tenantID', ''], ['g_tenantMall', '[ Pavilion ]']];
  assert.equal(tenant_setting_text(settings, ['g_tenantId', 'G_tenantID']), 'x1');
  assert.equal(tenant_setting_text(settings, ['g_tenantMall', 'g_TangentMall']), 'Pavilion');
  assert.equal(tenant_setting_text(settings, ['g_tenantAuthKey']), '');
  assert.equal(setting_value_text(12), '12');
});

test('the settings page checks in order', () => {
  const tangent = { reportType: 'Tangent 360', mall: 'Pavilion', startDate: '2024-05-01', tenantId: '1', userId: 'u',
    password: 'p' };
  const cases = [
    [{ ...tangent, mall: ' ' }, 'Mall is required.'],
    [{ ...tangent, startDate: '' }, 'Start Date is required.'],
    [{ ...tangent, tenantId: '' }, 'Tenant ID / Machine ID is required.'],
    [{ ...tangent, password: '' }, 'Tangent 360 User ID, Password, and Mall are required.'],
    [tangent, ''],
    [{ reportType: 'Capital Land (Mines)', mall: 'The Mines', startDate: 'x', tenantId: '123456' },
      'Tenant ID must contain exactly 7 digits.'],
    [{ reportType: 'KLGCC', mall: 'KLGCC', startDate: 'x', tenantId: 'a/b', exportFolder: 'C:\\X' },
      'Tenant ID contains characters that cannot be used in a report file name.'],
    [{ reportType: 'Paradigm', mall: 'Paradigm', startDate: 'x', tenantId: 'T1', exportFolder: '' }, 'Export folder is required.'],
    [{ reportType: 'Paradigm', mall: 'Paradigm', startDate: 'x', tenantId: 'T1', exportFolder: 'C:\\P', server: 's',
      port: '21', username: 'u' }, 'Server, Port, Username, and Password are required.'],
    [{ reportType: 'One Utama', mall: 'One Utama', startDate: 'x' }, 'Authorization Key is required.'],
  ];
  for (const [form, warning] of cases) assert.equal(tenant_settings_check(form), warning, JSON.stringify(form));
  assert.equal(tenant_manual_confirm_text('Tangent 360', '2024-05-02', '09'), 'Submit Tangent 360 tenant report for 2024-05-02, hour 09?');
  assert.equal(tenant_manual_confirm_text('One Utama', '2024-05-02', '09'),
    'Submit One Utama tenant report for pending receipts through 2024-05-02?');
});

test('the route call: a five-second limit and errors from the reply', async () => {
  const url = 'http://127.0.0.1:9/tenant_submit';
  const never = (_, init) => new Promise((_resolve, reject) => init.signal.addEventListener('abort', () => reject(new Error('aborted'))));
  await assert.rejects(tenant_submit_post(never, url, 't', {}, 20),
    { message: `Cannot connect to ${url} — API /tenant_submit timed out after 0.02s` });
  const answering = (status, body) => async (_, init) => {
    assert.equal(init.headers['x-vontrel-token'], 'secret-token');
    return { status, json: async () => body };
  };
  await assert.rejects(tenant_submit_post(answering(500, { ok: false, error: 'Token request failed: x' }), url, 'secret-token', {}),
    { message: 'Token request failed: x' });
  assert.deepEqual(await tenant_submit_post(answering(200, { ok: false, error: 'Mall not configured' }), url, 'secret-token', {}),
    { ok: false, error: 'Mall not configured' });
});

describe('manual submission', () => {
  let db;
  const sent = [];
  const ctx = () => ({
    db,
    now: () => new Date(2024, 4, 2, 15, 4, 5),
    submit: async (request) => {
      sent.push(request);
      if (request.reportType === 'One Utama') {
        return { ok: true, submitted: request.receipts.map(({ docno, kind }) => ({ docno, kind, message: 'OK' })), failed: [],
          message: 'One Utama receipts submitted successfully', error: null };
      }
      if (request.file) return { ok: true, fileName: request.file.name, localPath: 'x', remotePath: '', message: 'exported' };
      return { ok: true, message: 'Submitted 1 hourly reports' };
    },
  });
  before(async () => {
    db = sqlite_db();
    await bills_seed(db);
    await settings_write(db, { g_tenantStartDate: '2024-05-02', g_tenantId: 'T9', g_tenantAuthKey: 'k' });
  });
  after(() => db.close());

  test('by report type', async () => {
    await settings_write(db, { g_tenantReport: 'tangent' });
    assert.equal((await tenant_submit_manual(ctx(), '2024-05-02', '9')).ok, true);
    assert.equal(sent.at(-1).reportType, 'Tangent 360');
    assert.deepEqual(sent.at(-1).salesData.hour, '09');
    assert.deepEqual(await tenant_submit_manual(ctx(), '2024-05-02', '24'), { ok: false, error: 'Invalid tenant report date or hour.' });
    assert.deepEqual(await tenant_submit_manual(ctx(), '2024-02-30', '01'), { ok: false, error: 'Invalid tenant report date or hour.' });
    assert.deepEqual(await tenant_submit_manual(ctx(), '2024-05-01', '01'),
      { ok: false, skipped: true, error: 'Tenant report date 2024-05-01 is before Tenant Start Date 2024-05-02.' });

    await settings_write(db, { g_tenantReport: '5' });
    assert.equal((await tenant_submit_manual(ctx(), '2024-05-02', '')).ok, true);
    assert.equal(sent.at(-1).reportType, 'One Utama');
    assert.equal(sent.at(-1).receipts.length, 6);
    assert.deepEqual(await tenant_submit_manual(ctx(), '2024-05-02', ''),
      { ok: true, skipped: true, message: 'All One Utama receipts are already submitted.' });

    await settings_write(db, { g_tenantReport: '[8]' });
    await tenant_submit_manual(ctx(), '2024-05-02', '');
    assert.equal(sent.at(-1).file.name, 'T9_02052024_A.TXT');

    const rows = await db.query('SELECT docdate, time, status, message, report_type, delivery, file_name FROM tenant_log ORDER BY id', []);
    assert.deepEqual(rows.map((row) => [row.time, row.status, row.message, row.report_type, row.delivery, row.file_name]), [
      ['15:04:05', 'ok', 'Submitted 1 hourly reports', 'Tangent 360', 'API', ''],
      ['15:04:05', 'ok', 'One Utama receipts submitted successfully', 'One Utama', 'API', ''],
      ['15:04:05', 'ok', 'All One Utama receipts are already submitted.', 'One Utama', 'API', ''],
      ['15:04:05', 'ok', 'exported', 'Paradigm', 'FTP', 'T9_02052024_A.TXT'],
    ]);
  });

  test('the settings page saves its keys in the hidden category', async () => {
    const form = { reportType: 'KLGCC', mall: 'KLGCC', startDate: '2024-05-01', tenantId: '', exportFolder: 'C:\\K',
      server: 'sftp.mall', port: '22', username: 'u', transferPassword: 'p', remotePath: 'in', submitMode: '' };
    assert.equal(await tenant_settings_save(db, form), '');
    const rows = await db.query("SELECT CODE, VALUE, CATEGORY FROM setting_preference WHERE CODE IN " +
      "('g_tenantReport', 'g_sftpServer', 'g_sftpPassword', 'g_sftpPath') ORDER BY CODE", []);
    assert.deepEqual(rows, [
      { CODE: 'g_sftpPassword', VALUE: 'p', CATEGORY: 'HIDDEN' },
      { CODE: 'g_sftpPath', VALUE: 'in', CATEGORY: 'HIDDEN' },
      { CODE: 'g_sftpServer', VALUE: 'sftp.mall', CATEGORY: 'HIDDEN' },
      { CODE: 'g_tenantReport', VALUE: 'KLGCC', CATEGORY: 'HIDDEN' },
    ]);
  });
});
