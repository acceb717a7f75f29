// The tenant module in the running program: the local database through the
// pos_db_query and pos_db_execute commands, POST /tenant_submit on the
// program's own API, and the scheduler started with the layout.
import { tenant_mall_catalogue_upkeep } from './catalogue.mjs';
import { tenant_auto_scheduler } from './scheduler.mjs';
import { setting_direct, tenant_settings_load } from './settings.mjs';
import { tenant_submit_post } from './submissions.mjs';

export function bridge_tenant_context(bridge, fetchImpl = globalThis.fetch.bind(globalThis)) {
  const db = {
    query: async (sql, params) => (await bridge.invoke('pos_db_query', { req: { sql, params } })).rows,
    execute: (sql, params) => bridge.invoke('pos_db_execute', { req: { sql, params } }),
  };
  let port;
  const submit = async (request) => {
    port ??= await bridge.invoke('app_api_port');
    const token = globalThis.__VONTREL_API_TOKEN__ || '';
    return tenant_submit_post(fetchImpl, `http://127.0.0.1:${port}/tenant_submit`, token, request);
  };
  return { db, submit, now: () => new Date() };
}

// The front end's first command: on a new folder it writes the database
// from the template. Any database command before it would create an empty
// file there, which pos_db_init would then take for the database.
export function local_database_start(bridge) {
  return bridge.invoke('pos_db_init', { req: {} });
}

// Keeps the catalogue and runs the scheduler while g_useTenant is "1";
// restart() after the switch, the report type or the submit time change.
export async function tenant_layout_start(ctx) {
  await tenant_mall_catalogue_upkeep(ctx.db);
  let scheduler = null;
  const restart = async () => {
    scheduler?.stop();
    scheduler = null;
    const settings = await tenant_settings_load(ctx.db);
    if (setting_direct(settings, 'g_useTenant') === '1') scheduler = tenant_auto_scheduler(ctx);
  };
  await restart();
  return { restart, stop: () => scheduler?.stop() };
}
