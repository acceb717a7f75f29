#include "platform/linux/bridge_page_script.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include "platform/shell.hpp"

namespace vontrel::platform::gtk {

namespace {

// The page side of the bridge: window.__VONTREL__.invoke(name, args) sends
// the call as requests to the bridge path under the page's own scheme and
// answers a Promise. The argument is JSON text as JSON.stringify writes it,
// or for an ArrayBuffer or typed array its bytes; a large one goes in parts
// of a few MiB, each written while the one before is on its way, and the
// last one names the command. Every request carries the window's key, which
// only the window's own page is given. The answer comes as a stream: status
// 200 and the JSON text of the value, or the plain text of the error, which
// rejects the promise with that text. A large answer is asked for a range
// at a time, each once the one before has been read, so that neither
// process queues more of it than a range. An answer that holds byte arrays names
// each one's place and count, and the page reads it as its bytes arrive:
// each byte array straight into an array made once from its count, the rest
// by JSON.parse, so the answer's text never stands whole in the page.
constexpr std::string_view bridge_script = R"JS((function () {
  if (window.__VONTREL__) return;
  var base = '@BRIDGE_BASE@', key = '@BRIDGE_KEY@';
  // Taken before any script of the page runs: a page that wraps the global
  // fetch never sees the key in the addresses the bridge asks for.
  var bridgeFetch = window.fetch.bind(window);
  var partSize = 4 << 20, answerRange = 16 << 20;
  var encoder = new TextEncoder(), decoder = new TextDecoder();
  function plainObject(value) {
    var proto = Object.getPrototypeOf(value);
    return proto === Object.prototype || proto === null;
  }
  function finiteNumbers(values, from, to) {
    for (var i = from; i < to; i++)
      if (typeof values[i] !== 'number' || !isFinite(values[i])) return false;
    return true;
  }
  // The text JSON.stringify would write for `value`, as pieces: text, or a
  // run of an array's finite numbers, written later straight into bytes.
  function* pieces(value) {
    if (value === null || typeof value !== 'object' || typeof value.toJSON === 'function') {
      yield JSON.stringify(value);
    } else if (Array.isArray(value)) {
      if (value.length < 4096) { yield JSON.stringify(value); return; }
      yield '[';
      for (var i = 0; i < value.length; i += 65536) {
        var to = Math.min(value.length, i + 65536);
        if (i) yield ',';
        if (finiteNumbers(value, i, to)) yield { numbers: value, from: i, to: to };
        else yield JSON.stringify(value.slice(i, to)).slice(1, -1);
      }
      yield ']';
    } else if (plainObject(value)) {
      yield '{';
      var first = true, keys = Object.keys(value);
      for (var k = 0; k < keys.length; k++) {
        var member = value[keys[k]];
        if (member === undefined || typeof member === 'function' || typeof member === 'symbol') continue;
        yield (first ? '' : ',') + JSON.stringify(keys[k]) + ':';
        first = false;
        yield* pieces(member);
      }
      yield '}';
    } else {
      yield JSON.stringify(value);
    }
  }
  // The bytes of a number's text: its digits for a small whole number.
  function numberLength(n) {
    if (n >= 0 && n < 1000 && n === (n | 0)) return n < 10 ? 1 : n < 100 ? 2 : 3;
    return String(n).length;
  }
  function utf8Length(text) {
    var length = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 0x80) length += 1;
      else if (c < 0x800) length += 2;
      else if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.length &&
               text.charCodeAt(i + 1) >= 0xdc00 && text.charCodeAt(i + 1) < 0xe000) { length += 4; i++; }
      else length += 3;
    }
    return length;
  }
  // A plain argument's text in parts of UTF-8 bytes, each written when the
  // one before has gone. Its size is counted first, as the first request
  // announces it; an argument of one part is written whole at once.
  function textArgument(args) {
    var size = 0, text = '';
    for (var piece of pieces(args)) {
      if (typeof piece === 'string') {
        size += utf8Length(piece);
        if (text !== null) text += piece;
      } else {
        for (var i = piece.from; i < piece.to; i++) size += numberLength(piece.numbers[i]);
        size += piece.to - piece.from - 1;
        text = null;
      }
      if (size > partSize) text = null;
    }
    if (text !== null) {
      var whole = encoder.encode(text);
      return { size: whole.length, next: function () { var part = whole; whole = null; return part; } };
    }
    var walk = pieces(args), current = null, at = 0, room = [new Uint8Array(partSize), new Uint8Array(partSize)];
    var turn = 0, ended = false;
    function next() {
      if (ended) return null;
      var out = room[turn], length = 0;
      turn ^= 1;
      while (length < partSize) {
        if (current === null) {
          var step = walk.next();
          if (step.done) { ended = true; break; }
          current = typeof step.value === 'string' ? encoder.encode(step.value) : step.value;
          at = current.numbers ? current.from : 0;
        }
        if (current.numbers) {
          var values = current.numbers, to = current.to;
          for (; at < to && length + 32 <= partSize; at++) {
            if (at !== current.from) out[length++] = 44;
            var n = values[at];
            if (n >= 0 && n < 1000 && n === (n | 0)) {
              if (n >= 100) { out[length++] = 48 + ((n / 100) | 0); n %= 100; out[length++] = 48 + ((n / 10) | 0); }
              else if (n >= 10) out[length++] = 48 + ((n / 10) | 0);
              out[length++] = 48 + (n % 10);
            } else {
              var digits = String(n);
              for (var d = 0; d < digits.length; d++) out[length++] = digits.charCodeAt(d);
            }
          }
          if (at === to) current = null;
          else break;
        } else {
          var take = Math.min(current.length - at, partSize - length);
          out.set(current.subarray(at, at + take), length);
          length += take;
          at += take;
          if (at === current.length) current = null;
        }
      }
      return length || !ended ? out.subarray(0, length) : null;
    }
    return { size: size, next: next };
  }
  // The argument as parts of bytes: JSON text, or an ArrayBuffer's or a
  // typed array's own bytes.
  function argumentParts(args) {
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (ArrayBuffer.isView(args)) {
      var bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength), at = 0;
      return { kind: 'bytes', size: bytes.length, next: function () {
        if (at >= bytes.length && at) return null;
        var part = bytes.subarray(at, at + partSize);
        at += partSize;
        return part;
      } };
    }
    var text = textArgument(args === undefined ? {} : args);
    text.kind = 'json';
    return text;
  }
  // Builds the value of an answer whose byte arrays are announced (by the
  // offset of each one's '[' and its count) from its bytes as they arrive:
  // each byte array is read straight into an array made once from its count
  // (an array grown element by element stands nearly twice while it grows),
  // and the rest of the text, where each stands in for one of them, is read
  // by JSON.parse. The answer's text as a whole is never a string.
  function byteArrayReader(marks) {
    var tag = '\u0000bytes:' + callId() + ':', rest = [], arrays = [], base = 0, next = 0;
    var array = null, filled = 0, number = -1;
    function fail() { throw new SyntaxError('JSON Parse error: Unexpected byte array text'); }
    function feed(bytes) {
      var n = bytes.length, i = 0, c;
      while (i < n) {
        if (array === null) {
          var at = next < marks.length ? marks[next][0] - base : n;
          if (at >= n) { rest.push(bytes.subarray(i)); break; }
          if (at < i || bytes[at] !== 91) { marks = []; continue; }
          rest.push(bytes.subarray(i, at), encoder.encode('"\\u0000' + tag.slice(1) + arrays.length + '"'));
          array = new Array(marks[next][1]);
          filled = 0;
          number = -1;
          i = at + 1;
          continue;
        }
        for (; i < n; i++) {
          c = bytes[i];
          if (c >= 48 && c <= 57) {
            if (number === 0 || number >= 100) fail();
            number = number < 0 ? c - 48 : number * 10 + c - 48;
          } else if (c === 44 && number >= 0) {
            array[filled++] = number;
            number = -1;
          } else if (c === 93 && (number >= 0 || filled === 0)) {
            if (number >= 0) array[filled++] = number;
            if (filled !== array.length) array.length = filled;
            arrays.push(array);
            array = null;
            next++;
            i++;
            break;
          } else {
            fail();
          }
        }
      }
      base += n;
    }
    // Puts each byte array where its stand-in was read.
    var placed = 0;
    function put(value) {
      var keys = Array.isArray(value) ? null : Object.keys(value), length = keys ? keys.length : value.length;
      for (var k = 0; k < length && placed < arrays.length; k++) {
        var key = keys ? keys[k] : k, member = value[key];
        if (typeof member === 'string') {
          if (member.lastIndexOf(tag, 0) !== 0) continue;
          // An own member already (JSON.parse made it), "__proto__" too.
          value[key] = arrays[+member.slice(tag.length)];
          placed++;
        } else if (member !== null && typeof member === 'object') {
          put(member);
        }
      }
      return value;
    }
    function finish() {
      if (array !== null) fail();
      var length = 0, at = 0;
      rest.forEach(function (part) { length += part.length; });
      var text = new Uint8Array(length);
      rest.forEach(function (part) { text.set(part, at); at += part.length; });
      rest = null;
      var value = JSON.parse(decoder.decode(text));
      if (typeof value === 'string' && value.lastIndexOf(tag, 0) === 0) return arrays[+value.slice(tag.length)];
      return value !== null && typeof value === 'object' && arrays.length ? put(value) : value;
    }
    return { feed: feed, finish: finish, read: function () { return arrays.length; } };
  }
  // The answer's byte arrays, as the native side announces them: the
  // offset of each one's '[' and its count, in the order of the text.
  function announcedByteArrays(header) {
    var marks = [];
    (header || '').split(',').forEach(function (entry) {
      var mark = /^([0-9]{1,15}):([0-9]{1,10})$/.exec(entry);
      if (mark && +mark[2] < 0x100000000 && (!marks.length || +mark[1] > marks[marks.length - 1][0]))
        marks.push([+mark[1], +mark[2]]);
    });
    return marks;
  }
  // The answer's bytes as they arrive, a range at a time: each range is
  // asked for once the one before has been read, so that neither process
  // queues more than a range of a large answer. `take` gets each piece.
  function answerPieces(response, total, call, take) {
    var read = 0, stream = response.body.getReader();
    function next() {
      return stream.read().then(function (step) {
        if (!step.done) {
          read += step.value.length;
          try {
            take(step.value);
          } catch (e) {
            stream.cancel();
            throw e;
          }
          return next();
        }
        if (!(read < total)) return read;
        return bridgeFetch(base + 'more?key=' + key + '&call=' + call + '&from=' + read + '&range=' + answerRange,
                     { method: 'POST', body: '', cache: 'no-store' }).then(function (more) {
          if (more.status !== 200) return more.text().then(function (text) { throw text; });
          stream = more.body.getReader();
          return next();
        });
      });
    }
    return next();
  }
  // An answer without byte arrays is read as it stands; one with them is
  // read as its bytes arrive.
  function readValue(response, call) {
    var marks = announcedByteArrays(response.headers.get('X-Vontrel-Byte-Arrays'));
    var total = +response.headers.get('X-Vontrel-Answer-Size');
    if (!response.body || (!marks.length && !(total > answerRange))) return response.json();
    if (marks.length) {
      var reader = byteArrayReader(marks);
      return answerPieces(response, total, call, reader.feed).then(reader.finish);
    }
    var whole = new Uint8Array(total), at = 0;
    return answerPieces(response, total, call, function (piece) {
      if (at + piece.length > whole.length) throw new SyntaxError('JSON Parse error: The answer outgrew its size');
      whole.set(piece, at);
      at += piece.length;
    }).then(function () {
      var text = decoder.decode(whole.subarray(0, at));
      whole = null;
      return JSON.parse(text);
    });
  }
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
})();
)JS";

}  // namespace

std::string bridge_page_script(std::string_view key) {
  std::string script(bridge_script);
  auto put = [&script](std::string_view mark, std::string_view text) {
    script.replace(script.find(mark), mark.size(), text);
  };
  put("@BRIDGE_BASE@", fmt::format("{}{}", bundle_origin, bridge_path));
  put("@BRIDGE_KEY@", key);
  return script;
}

std::string script_for_origin(std::string_view origin, std::string_view script) {
  return fmt::format("if (location.protocol + '//' + location.host === '{}') {{\n{}\n}}\n", origin, script);
}

std::string origin_address_pattern(std::string_view origin) {
  const auto host_at = origin.find("://");
  if (host_at == std::string_view::npos) return fmt::format("{}/*", origin);
  auto host_end = origin.find(':', host_at + 3);
  return fmt::format("{}/*", origin.substr(0, host_end));
}

std::string random_bridge_key() {
  std::uint8_t bits[16] = {};
  for (std::size_t got = 0; got < sizeof bits;) {
    ssize_t n = ::getrandom(bits + got, sizeof bits - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string key;
  for (std::uint8_t b : bits) key += fmt::format("{:02x}", b);
  return key;
}

}  // namespace vontrel::platform::gtk
