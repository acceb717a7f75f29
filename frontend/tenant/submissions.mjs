// Tenant submissions: the manual one of a date and hour, the automatic one
// of a day, their log rows, and the call of POST /tenant_submit.
// `ctx` carries what the module needs from outside: db {query, execute}
// (the pos_db_query and pos_db_execute commands), submit(request) (the
// route) and now() (the clock).
import {
  one_utama_receipts_build, one_utama_receipts_record, one_utama_request, tangent_hourly_figures, tangent_request,
  tenant_file_report_build,
} from './builders.mjs';
import { date_shift, is_date_text, local_time_text } from './dates.mjs';
import {
  ONE_UTAMA, TANGENT_360, tenant_delivery_label, tenant_report_type_of, tenant_settings_load, tenant_start_date,
} from './settings.mjs';

export const SUBMIT_TIMEOUT_MS = 5000;

// POST /tenant_submit through `fetchImpl`, waiting at most five seconds; a
// status outside 200-299 throws with the reply's error text.
export async function tenant_submit_post(fetchImpl, url, token, request, timeoutMs = SUBMIT_TIMEOUT_MS) {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => { timedOut = true; controller.abort(); }, timeoutMs);
  let response;
  try {
    response = await fetchImpl(url, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-vontrel-token': token },
      body: JSON.stringify(request),
      signal: controller.signal,
    });
  } catch (error) {
    const reason = timedOut ? `API /tenant_submit timed out after ${timeoutMs / 1000}s` : String(error?.message ?? error);
    throw new Error(`Cannot connect to ${url} — ${reason}`);
  } finally {
    clearTimeout(timer);
  }
  const reply = await response.json().catch(() => ({}));
  if (response.status < 200 || response.status > 299) {
    throw new Error(reply?.error || `HTTP ${response.status}`);
  }
  return reply;
}

// One row of tenant_log for a submission's reply.
export async function tenant_log_write(ctx, { docdate, reply, reportType, delivery, fileName }) {
  const ok = reply?.ok === true;
  const message = ok ? reply?.message || 'Submitted' : reply?.error || 'Failed';
  const time = local_time_text(ctx.now());
  const file = fileName || reply?.fileName || '';
  try {
    await ctx.db.execute(
      'INSERT INTO tenant_log (docdate, time, status, message, report_type, delivery, file_name) VALUES (?, ?, ?, ?, ?, ?, ?)',
      [docdate, time, ok ? 'ok' : 'error', message, reportType, delivery || tenant_delivery_label(reportType), file]);
  } catch {
    await ctx.db.execute('INSERT INTO tenant_log (docdate, time, status, message) VALUES (?, ?, ?, ?)',
      [docdate, time, ok ? 'ok' : 'error', message]);
  }
}

// The submission the tenant report page starts, for a business date and
// (Tangent 360) an hour.
export async function tenant_submit_manual(ctx, date, hour) {
  const settings = await tenant_settings_load(ctx.db);
  const reportType = tenant_report_type_of(settings);
  const hourText = String(hour ?? '').padStart(2, '0');
  const hourNumber = /^\d{2}$/.test(hourText) ? Number(hourText) : NaN;
  if (!is_date_text(date) || (reportType === TANGENT_360 && !(hourNumber >= 0 && hourNumber <= 23))) {
    return { ok: false, error: 'Invalid tenant report date or hour.' };
  }
  const start = tenant_start_date(settings);
  if (start !== '' && date < start) {
    return { ok: false, skipped: true, error: `Tenant report date ${date} is before Tenant Start Date ${start}.` };
  }
  let reply;
  let fileName = '';
  if (reportType === TANGENT_360) {
    const figures = await tangent_hourly_figures(ctx.db, settings, date);
    reply = await ctx.submit(tangent_request(settings, figures[hourNumber]));
  } else if (reportType === ONE_UTAMA) {
    const built = await one_utama_receipts_build(ctx.db, settings, date);
    if (built.skipped) {
      reply = { ok: true, skipped: true, message: built.message };
    } else {
      reply = await ctx.submit(one_utama_request(settings, built.receipts));
      await one_utama_receipts_record(ctx.db, reply, ctx.now());
    }
  } else {
    const built = await tenant_file_report_build(ctx.db, settings, reportType, date);
    if (built.error) {
      reply = { ok: false, error: built.error };
    } else {
      fileName = built.request.file.name;
      reply = await ctx.submit(built.request);
    }
  }
  await tenant_log_write(ctx, { docdate: date, reply, reportType, fileName });
  return reply;
}

// The automatic submission of a day: Tangent 360 re-sends the seven days up
// to it; the other types submit the day as the manual submission does.
export async function tenant_submit_auto(ctx, day) {
  const settings = await tenant_settings_load(ctx.db);
  const reportType = tenant_report_type_of(settings);
  if (!is_date_text(day)) return { ok: false, error: 'Invalid tenant report date.' };
  if (reportType !== TANGENT_360) {
    const reply = await tenant_submit_manual(ctx, day, String(ctx.now().getHours()).padStart(2, '0'));
    return { ...reply, skipped: reportType === ONE_UTAMA && reply.ok ? false : reply.skipped === true };
  }
  const start = tenant_start_date(settings);
  const days = [];
  for (let back = 6; back >= 0; back -= 1) {
    const date = date_shift(day, -back);
    if (start === '' || date >= start) days.push(date);
  }
  if (days.length === 0) return { ok: true, skipped: true, message: `Tenant Start Date ${start} has not been reached.` };
  const results = [];
  for (const date of days) {
    let reply;
    try {
      reply = await ctx.submit(tangent_request(settings, await tangent_hourly_figures(ctx.db, settings, date)));
    } catch (error) {
      reply = { ok: false, error: String(error?.message ?? error) };
    }
    await tenant_log_write(ctx, { docdate: date, reply, reportType });
    results.push({ date, ...reply });
  }
  const failed = results.filter((result) => result.ok !== true).length;
  return {
    ok: failed === 0,
    skipped: false,
    submitted: results.length - failed,
    failed,
    results,
    message: failed > 0 ? `Tenant auto submission completed with ${failed} failed day(s).`
      : `Tenant auto submission completed for ${results.length} day(s).`,
  };
}

