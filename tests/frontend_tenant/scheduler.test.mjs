import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, test } from 'node:test';

import { tenant_auto_scheduler, tenant_scheduler_state, tenant_scheduler_tick } from '../../frontend/tenant/scheduler.mjs';
import { bills_seed, settings_write, sqlite_db } from './sqlite_db.mjs';

const MINUTE = 60 * 1000;

// A Tangent 360 tenant whose submissions the stand-in route answers.
function tenant_context(db, answer) {
  const clock = { now: new Date(2024, 4, 2, 10, 29, 0) };
  const sent = [];
  return {
    clock,
    sent,
    ctx: {
      db,
      now: () => new Date(clock.now.getTime()),
      submit: async (request) => {
        sent.push(request);
        return answer(request);
      },
    },
  };
}

const log_rows = (db) => db.query('SELECT docdate, status, message, report_type, delivery FROM tenant_log ORDER BY id', []);

describe('automatic scheduler', () => {
  let db;
  beforeEach(async () => {
    db = sqlite_db();
    await bills_seed(db);
    await settings_write(db, {
      g_useTenant: '1', g_tenantReport: 'tangent', g_tenantId: '50100902', g_tenantUserId: 'u', g_tenantPassword: 'p',
      g_tenantMall: 'Pavilion', g_tenantSubmitTime: '', g_tenantStartDate: '2024-04-26',
    });
  });
  afterEach(() => db.close());

  test('runs at 10:30 by default, once a day, re-sending the week', async () => {
    const { clock, sent, ctx } = tenant_context(db, () => ({ ok: true, message: 'Submitted 24 hourly reports' }));
    const state = tenant_scheduler_state();
    assert.equal(await tenant_scheduler_tick(state, ctx), 'early');
    assert.equal(sent.length, 0);
    clock.now = new Date(2024, 4, 2, 10, 30, 0);
    assert.equal(await tenant_scheduler_tick(state, ctx), 'auto-ok');
    assert.deepEqual(sent.map((request) => request.salesData[0].date),
      ['2024-04-26', '2024-04-27', '2024-04-28', '2024-04-29', '2024-04-30', '2024-05-01', '2024-05-02']);
    assert.ok(sent.every((request) => request.reportType === 'Tangent 360' && request.salesData.length === 24 &&
      request.submitMode === 'test' && request.mall === 'Pavilion'));
    assert.equal(sent[6].salesData[9].gto, '24.20');
    const rows = await log_rows(db);
    assert.equal(rows.length, 8);
    assert.deepEqual(rows[6], { docdate: '2024-05-02', status: 'ok', message: 'Submitted 24 hourly reports',
      report_type: 'Tangent 360', delivery: 'API' });
    assert.deepEqual(rows[7], { docdate: '2024-05-02', status: 'auto-ok',
      message: 'Tenant auto submission completed for 7 day(s).', report_type: 'Tangent 360', delivery: 'API' });
    clock.now = new Date(2024, 4, 2, 16, 0, 0);
    assert.equal(await tenant_scheduler_tick(state, ctx), 'done');
    assert.equal(sent.length, 7);
    clock.now = new Date(2024, 4, 3, 10, 30, 0);
    assert.equal(await tenant_scheduler_tick(state, ctx), 'auto-ok');
  });

  test('waits an hour after a skip and half an hour after an error', async () => {
    await settings_write(db, { g_tenantStartDate: '2024-06-01', g_tenantSubmitTime: '[09:00]' });
    let answer = { ok: false, error: 'Token failed: 401 Unauthorized' };
    const { clock, sent, ctx } = tenant_context(db, () => answer);
    const state = tenant_scheduler_state();
    const at = (minutes) => { clock.now = new Date(2024, 4, 2, 9, 0, 0); clock.now.setTime(clock.now.getTime() + minutes * MINUTE); };
    at(0);
    assert.equal(await tenant_scheduler_tick(state, ctx), 'auto-skip');
    assert.equal(sent.length, 0);
    at(59);
    assert.equal(await tenant_scheduler_tick(state, ctx), 'waiting');
    await settings_write(db, { g_tenantStartDate: '2024-05-02' });
    at(60);
    assert.equal(await tenant_scheduler_tick(state, ctx), 'auto-error');
    at(89);
    assert.equal(await tenant_scheduler_tick(state, ctx), 'waiting');
    answer = { ok: true, message: 'Submitted 24 hourly reports' };
    at(90);
    assert.equal(await tenant_scheduler_tick(state, ctx), 'auto-ok');
    assert.deepEqual((await log_rows(db)).filter((row) => row.status.startsWith('auto')).map((row) => [row.status, row.message]), [
      ['auto-skip', 'Tenant Start Date 2024-06-01 has not been reached.'],
      ['auto-error', 'Tenant auto submission completed with 1 failed day(s).'],
      ['auto-ok', 'Tenant auto submission completed for 1 day(s).'],
    ]);
  });

  test('a failing request is that day\'s failure; switched off, nothing runs', async () => {
    const { clock, ctx } = tenant_context(db, (request) => {
      if (request.salesData[0].date === '2024-04-30') throw new Error('Cannot connect to http://127.0.0.1:1/tenant_submit');
      return { ok: true, message: 'Submitted 24 hourly reports' };
    });
    clock.now = new Date(2024, 4, 2, 12, 0, 0);
    assert.equal(await tenant_scheduler_tick(tenant_scheduler_state(), ctx), 'auto-error');
    const rows = await log_rows(db);
    assert.deepEqual(rows.filter((row) => row.status === 'error').map((row) => [row.docdate, row.message]),
      [['2024-04-30', 'Cannot connect to http://127.0.0.1:1/tenant_submit']]);
    await settings_write(db, { g_useTenant: '2' });
    assert.equal(await tenant_scheduler_tick(tenant_scheduler_state(), ctx), 'off');
  });

  test('the scheduler ticks at once and then every minute', async () => {
    const { clock, ctx } = tenant_context(db, () => ({ ok: true }));
    clock.now = new Date(2024, 4, 2, 8, 0, 0);
    const timers = { every: null, setInterval(fn, ms) { this.every = ms; return 7; }, clearInterval(handle) { this.cleared = handle; } };
    const scheduler = tenant_auto_scheduler(ctx, timers);
    assert.equal(await scheduler.first, 'early');
    assert.equal(timers.every, MINUTE);
    scheduler.stop();
    assert.equal(timers.cleared, 7);
  });
});
