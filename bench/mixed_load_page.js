// The page side of the mixed-load soak (mixed_load_soak.py): once the page
// has loaded it reports the local API port, then keeps calling page
// commands over the bridge, one round every `roundMs`, and reports its
// running counts after every round, so that the driver outside reads how many
// commands were answered and how many failed.
(function () {
  'use strict';
  if (location.protocol !== 'vontrel:') return;
  var roundMs = 2000;
  var done = 0;
  var failed = 0;
  var firstError = '';
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  function counted(promise) {
    return promise.then(function () { done += 1; }, function (error) {
      failed += 1;
      if (firstError === '') firstError = String(error);
    });
  }
  // Three commands a round: a read of the shop database, the version and the
  // database's path, each over the same bridge the point of sale uses.
  function round() {
    var b = window.__VONTREL__;
    Promise.all([
      counted(b.invoke('pos_db_query', { req: { sql: 'SELECT CODE, VALUE FROM setting_preference' } })),
      counted(b.invoke('app_get_version')),
      counted(b.invoke('get_pos_db_path', { original: true })),
    ]).then(function () {
      post({ kind: 'page', done: done, failed: failed, firstError: firstError });
      setTimeout(round, roundMs);
    });
  }
  window.addEventListener('load', function () {
    window.__VONTREL__.invoke('app_api_port').then(function (port) {
      post({ kind: 'ready', port: String(port) });
      setTimeout(round, roundMs);
    }, function (error) {
      post({ kind: 'ready', error: String(error) });
    });
  });
})();
