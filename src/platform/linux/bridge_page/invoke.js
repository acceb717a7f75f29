// The call itself: its argument sent part by part, the last part naming
// the command, and its answer read. Needs `bridgeFetch`, `base`, `key`,
// `answerRange`, `argumentParts`, `readValue` and `window`; comes last, as
// it hands the page its `window.__VONTREL__`.
function callId() {
  var words = new Uint32Array(4);
  crypto.getRandomValues(words);
  return Array.prototype.map.call(words, function (w) { return w.toString(16); }).join('');
}
function answer(response, call) {
  if (response.status === 200) return readValue(response, call);
  return response.text().then(function (text) { throw text; });
}
function invoke(name, args) {
  var call;
  try {
    call = argumentParts(args);
    name = encodeURIComponent(String(name));
  } catch (e) {
    return Promise.reject(String(e));
  }
  var id = callId(), query = '?key=' + key + '&call=' + id + '&size=' + call.size + '&kind=' + call.kind, sent = 0;
  function send(body) {
    if (body === null) return Promise.reject('The call\'s argument changed while it was sent');
    sent += body.length;
    if (sent < call.size) {
      var request = bridgeFetch(base + 'part' + query, { method: 'POST', body: body, cache: 'no-store' });
      var following = call.next();
      return request.then(function (r) {
        if (r.status !== 200) return answer(r, id);
        return send(following);
      });
    }
    return bridgeFetch(base + 'call' + query + '&range=' + answerRange + '&name=' + name,
                       { method: 'POST', body: body, cache: 'no-store' })
      .then(function (r) { return answer(r, id); });
  }
  try {
    return send(call.next());
  } catch (e) {
    return Promise.reject(String(e));
  }
}
Object.defineProperty(window, '__VONTREL__', {
  value: Object.freeze({ invoke: invoke }), writable: false, configurable: false
});
