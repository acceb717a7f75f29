// The daily automatic tenant submission: a tick every minute that submits
// once the day's submit time has passed, at most one successful run a day.
import { clock_minutes, local_date_text, local_time_text } from './dates.mjs';
import { setting_direct, tenant_delivery_label, tenant_report_type_of, tenant_settings_load } from './settings.mjs';
import { tenant_submit_auto } from './submissions.mjs';

export const TICK_MS = 60 * 1000;
const AFTER_SKIP_MS = 60 * 60 * 1000;
const AFTER_ERROR_MS = 30 * 60 * 1000;

export function tenant_scheduler_state() {
  return { running: false, nextAttemptMs: 0 };
}

async function auto_log_write(ctx, today, status, message, reportType) {
  await ctx.db.execute(
    'INSERT INTO tenant_log (docdate, time, status, message, report_type, delivery) VALUES (?, ?, ?, ?, ?, ?)',
    [today, local_time_text(ctx.now()), status, message, reportType, tenant_delivery_label(reportType)]);
}

// One tick; answers what it did ("busy", "waiting", "off", "early", "done",
// or the status it logged).
export async function tenant_scheduler_tick(state, ctx) {
  if (state.running) return 'busy';
  if (ctx.now().getTime() < state.nextAttemptMs) return 'waiting';
  state.running = true;
  try {
    const settings = await tenant_settings_load(ctx.db);
    if (setting_direct(settings, 'g_useTenant') !== '1') return 'off';
    const reportType = tenant_report_type_of(settings);
    const submitAt = clock_minutes(setting_direct(settings, 'g_tenantSubmitTime') || '10:30');
    const now = ctx.now();
    if (submitAt === null || now.getHours() * 60 + now.getMinutes() < submitAt) return 'early';
    const today = local_date_text(now);
    const done = await ctx.db.query(
      "SELECT id FROM tenant_log WHERE docdate=? AND report_type=? AND status='auto-ok' LIMIT 1", [today, reportType]);
    if (done.length > 0) return 'done';
    let status;
    try {
      const summary = await tenant_submit_auto(ctx, today);
      status = summary.ok ? (summary.skipped ? 'auto-skip' : 'auto-ok') : 'auto-error';
      const message = summary.ok ? summary.message || 'Automatic tenant submission completed.'
        : summary.error || summary.message || 'Automatic tenant submission failed.';
      await auto_log_write(ctx, today, status, message, reportType);
    } catch (error) {
      status = 'auto-error';
      await auto_log_write(ctx, today, status, String(error?.message ?? error) || 'Automatic tenant submission failed.',
        reportType).catch(() => {});
    }
    if (status === 'auto-skip') state.nextAttemptMs = ctx.now().getTime() + AFTER_SKIP_MS;
    if (status === 'auto-error') state.nextAttemptMs = ctx.now().getTime() + AFTER_ERROR_MS;
    return status;
  } catch {
    state.nextAttemptMs = ctx.now().getTime() + AFTER_ERROR_MS;
    return 'auto-error';
  } finally {
    state.running = false;
  }
}

// Runs a tick at once and then every minute until stopped. `timers`
// defaults to the page's own.
export function tenant_auto_scheduler(ctx, timers = globalThis) {
  const state = tenant_scheduler_state();
  const tick = () => tenant_scheduler_tick(state, ctx);
  const first = tick();
  const handle = timers.setInterval(tick, TICK_MS);
  return { state, first, stop: () => timers.clearInterval(handle) };
}
