// Builds the value of an answer whose byte arrays are announced (by the
// offset of each one's '[' and its count) from its bytes as they arrive:
// each byte array is read straight into an array made once from its count
// (an array grown element by element stands nearly twice while it grows),
// and the rest of the text, where each stands in for one of them, is read
// by JSON.parse. The answer's text as a whole is never a string. Needs
// `encoder`, `decoder` and `callId`.
function byteArrayReader(marks) {
  var reader = { tag: '\u0000bytes:' + callId() + ':', marks: marks, rest: [], arrays: [], base: 0, next: 0,
                 array: null, filled: 0, number: -1, placed: 0 };
  return {
    feed: function (bytes) { byteArraysFeed(reader, bytes); },
    finish: function () { return byteArraysFinish(reader); },
    read: function () { return reader.arrays.length; }
  };
}
function byteArrayTextFailed() { throw new SyntaxError('JSON Parse error: Unexpected byte array text'); }
function byteArraysFeed(reader, bytes) {
  var n = bytes.length, i = 0;
  while (i < n) {
    if (reader.array !== null) {
      i = byteArrayNumbers(reader, bytes, i);
      continue;
    }
    var marks = reader.marks, at = reader.next < marks.length ? marks[reader.next][0] - reader.base : n;
    if (at >= n) { reader.rest.push(bytes.subarray(i)); break; }
    // A mark that does not stand on a '[' was not the answer's: the rest
    // is read as plain text.
    if (at < i || bytes[at] !== 91) { reader.marks = []; continue; }
    reader.rest.push(bytes.subarray(i, at),
                     encoder.encode('"\\u0000' + reader.tag.slice(1) + reader.arrays.length + '"'));
    reader.array = new Array(marks[reader.next][1]);
    reader.filled = 0;
    reader.number = -1;
    i = at + 1;
  }
  reader.base += n;
}
// Reads the open byte array's numbers from `bytes` at `i`, up to its ']'
// or the end of `bytes`; answers where it stopped.
function byteArrayNumbers(reader, bytes, i) {
  var n = bytes.length, array = reader.array, filled = reader.filled, number = reader.number, c;
  for (; i < n; i++) {
    c = bytes[i];
    if (c >= 48 && c <= 57) {
      if (number === 0 || number >= 100) byteArrayTextFailed();
      number = number < 0 ? c - 48 : number * 10 + c - 48;
    } else if (c === 44 && number >= 0) {
      array[filled++] = number;
      number = -1;
    } else if (c === 93 && (number >= 0 || filled === 0)) {
      if (number >= 0) array[filled++] = number;
      if (filled !== array.length) array.length = filled;
      reader.arrays.push(array);
      reader.array = null;
      reader.next++;
      return i + 1;
    } else {
      byteArrayTextFailed();
    }
  }
  reader.filled = filled;
  reader.number = number;
  return i;
}
// Puts each byte array where its stand-in was read.
function byteArraysPut(reader, value) {
  var keys = Array.isArray(value) ? null : Object.keys(value), length = keys ? keys.length : value.length;
  for (var k = 0; k < length && reader.placed < reader.arrays.length; k++) {
    var key = keys ? keys[k] : k, member = value[key];
    if (typeof member === 'string') {
      if (member.lastIndexOf(reader.tag, 0) !== 0) continue;
      // An own member already (JSON.parse made it), "__proto__" too.
      value[key] = reader.arrays[+member.slice(reader.tag.length)];
      reader.placed++;
    } else if (member !== null && typeof member === 'object') {
      byteArraysPut(reader, member);
    }
  }
  return value;
}
function byteArraysFinish(reader) {
  if (reader.array !== null) byteArrayTextFailed();
  var length = 0, at = 0, rest = reader.rest;
  rest.forEach(function (part) { length += part.length; });
  var text = new Uint8Array(length);
  rest.forEach(function (part) { text.set(part, at); at += part.length; });
  reader.rest = null;
  var value = JSON.parse(decoder.decode(text)), tag = reader.tag;
  if (typeof value === 'string' && value.lastIndexOf(tag, 0) === 0) return reader.arrays[+value.slice(tag.length)];
  return value !== null && typeof value === 'object' && reader.arrays.length ? byteArraysPut(reader, value) : value;
}
