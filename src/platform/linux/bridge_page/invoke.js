// The call itself: its argument sent part by part, the last part naming
// the command, and its answer read. Needs `bridgeFetch`, `base`, `key`,
// `answerRange`, `argumentParts`, `readValue` and `window`; comes last, as
// it hands the page its `window.__VONTREL__`.
function callId() {
  var words = new Uint32Array(4);
  crypto.getRandomValues(words);
  return Array.prototype.map.call(words, function (w) { return w.toString(16); }).join('');
}
// The number a call goes by in its requests' addresses: the smallest one no
// other call of the page holds. WebKit's page process keeps some memory for
// every address the page has loaded and does not give it back while the
// page runs, so an address new for every call would grow it with every
// call; numbers used again keep the addresses to the few a page's calls
// need. A call gives its number back only when the native side holds
// nothing more under it (its answer read whole, or refused); one that ended
// otherwise (a network error, an answer it could not read, an argument it
// stopped sending) keeps it, so that no later call meets what it left.
var callsHeld = [];
function callNumber() {
  var number = callsHeld.indexOf(false);
  if (number === -1) number = callsHeld.push(true) - 1;
  callsHeld[number] = true;
  return number;
}
function answer(response, call, letGo) {
  if (response.status === 200) return readValue(response, call).then(function (value) { letGo(); return value; });
  return response.text().then(function (text) { letGo(); throw text; });
}
function invoke(name, args) {
  var call;
  try {
    call = argumentParts(args);
    name = encodeURIComponent(String(name));
  } catch (e) {
    return Promise.reject(String(e));
  }
  var id = callNumber(), query = '?key=' + key + '&call=' + id + '&size=' + call.size + '&kind=' + call.kind, sent = 0;
  function letGo() { callsHeld[id] = false; }
  function send(body) {
    if (body === null) return Promise.reject('The call\'s argument changed while it was sent');
    sent += body.length;
    if (sent < call.size) {
      var request = bridgeFetch(base + 'part' + query, { method: 'POST', body: body, cache: 'no-store' });
      var following = call.next();
      return request.then(function (r) {
        if (r.status !== 200) return answer(r, id, letGo);
        return send(following);
      });
    }
    return bridgeFetch(base + 'call' + query + '&range=' + answerRange + '&name=' + name,
                       { method: 'POST', body: body, cache: 'no-store' })
      .then(function (r) { return answer(r, id, letGo); });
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
