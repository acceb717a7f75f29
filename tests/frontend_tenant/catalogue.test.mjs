import assert from 'node:assert/strict';
import { test } from 'node:test';

import { tenant_mall_catalogue_upkeep } from '../../frontend/tenant/catalogue.mjs';
import { settings_write, sqlite_db } from './sqlite_db.mjs';

const malls = (db) => db.query('SELECT mall_name, report_type, seq FROM tenant_mall ORDER BY seq, mall_name', []);
const setting = async (db, code) => (await db.query('SELECT VALUE FROM setting_preference WHERE CODE=?', [code]))[0]?.VALUE;

test('an empty catalogue is seeded around the chosen mall', async () => {
  const db = sqlite_db();
  try {
    await settings_write(db, { g_tenantReport: '[8]', g_tenantMall: 'Paradigm Mall PJ' });
    await tenant_mall_catalogue_upkeep(db);
    const rows = await malls(db);
    assert.deepEqual(rows.slice(0, 7), [
      { mall_name: 'Paradigm Mall PJ', report_type: 'Paradigm', seq: -1 },
      { mall_name: 'Hourly Report (c:\\interface)', report_type: 'Hourly Report (c:\\interface)', seq: 0 },
      { mall_name: 'Capital Land (Mines)', report_type: 'Capital Land (Mines)', seq: 1 },
      { mall_name: 'One Utama', report_type: 'One Utama', seq: 2 },
      { mall_name: 'Tangent 360', report_type: 'Tangent 360', seq: 3 },
      { mall_name: 'Paradigm', report_type: 'Paradigm', seq: 4 },
      { mall_name: 'KLGCC', report_type: 'KLGCC', seq: 5 },
    ]);
    assert.equal(rows.length, 16);
    assert.deepEqual(rows.at(-1), { mall_name: 'Ombak KLCC mall', report_type: 'Tangent 360', seq: 108 });
    assert.equal(await setting(db, 'g_tenantReport'), 'Paradigm');
    // Run twice: nothing more.
    await tenant_mall_catalogue_upkeep(db);
    assert.equal((await malls(db)).length, 16);
  } finally {
    db.close();
  }
});

test('a stored catalogue is repaired, not reseeded', async () => {
  const db = sqlite_db();
  try {
    const insert = (name, type, seq) => db.execute(
      'INSERT INTO tenant_mall (mall_name, report_type, seq) VALUES (?, ?, ?)', [name, type, seq]);
    await insert('IOI MALL', ' ioi mall ', 1);
    await insert('GENTING', '2', 2);
    await insert('Sunway Pyramid Mall', 'tangent', -1);
    await insert('Old Mall', 'None', 9);
    await insert('Ombak KLCC mall', 'Paradigm', 3);
    await insert('KLGCC', 'Hourly Report (c:\\interface)', 8);  // the name KLGCC is taken
    await settings_write(db, { g_tenantReport: 'genting', g_tenantMall: 'none' });
    await tenant_mall_catalogue_upkeep(db);
    // The mall setting "none" makes the report type its own mall.
    assert.deepEqual(await malls(db), [
      { mall_name: 'Hourly Report (c:\\interface)', report_type: 'Hourly Report (c:\\interface)', seq: -1 },
      { mall_name: 'Sunway Pyramid Mall', report_type: 'Tangent 360', seq: -1 },
      { mall_name: 'IOI MALL', report_type: 'Hourly Report (c:\\interface)', seq: 1 },
      { mall_name: 'GENTING', report_type: 'Hourly Report (c:\\interface)', seq: 2 },
      { mall_name: 'Ombak KLCC mall', report_type: 'Tangent 360', seq: 3 },
      { mall_name: 'KLGCC', report_type: 'Hourly Report (c:\\interface)', seq: 8 },
      { mall_name: 'Capital Land (Mines)', report_type: 'Capital Land (Mines)', seq: 999 },
      { mall_name: 'KLGCC Default', report_type: 'KLGCC', seq: 999 },
      { mall_name: 'One Utama', report_type: 'One Utama', seq: 999 },
      { mall_name: 'Paradigm', report_type: 'Paradigm', seq: 999 },
    ]);
    assert.equal(await setting(db, 'g_tenantReport'), 'Hourly Report (c:\\interface)');
    assert.equal(await setting(db, 'g_tenantMall'), 'Hourly Report (c:\\interface)');
  } finally {
    db.close();
  }
});
