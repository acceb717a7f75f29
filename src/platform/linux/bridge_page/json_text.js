// A call's argument as the bytes of the text JSON.stringify writes for it,
// in parts of at most `partSize` bytes. Needs `encoder` and `partSize`.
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
// The size of the argument's text in UTF-8 bytes, and the text itself
// while it fits in one part (null once it does not, or holds numbers).
function measuredText(args) {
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
  return { size: size, text: text };
}
// Writes `n`'s text into `out` at `length`; answers the length after it.
function numberWritten(out, length, n) {
  if (n >= 0 && n < 1000 && n === (n | 0)) {
    if (n >= 100) { out[length++] = 48 + ((n / 100) | 0); n %= 100; out[length++] = 48 + ((n / 10) | 0); }
    else if (n >= 10) out[length++] = 48 + ((n / 10) | 0);
    out[length++] = 48 + (n % 10);
  } else {
    var digits = String(n);
    for (var d = 0; d < digits.length; d++) out[length++] = digits.charCodeAt(d);
  }
  return length;
}
// The argument's parts, one a call: two rooms of `partSize` bytes taken in
// turn, so that a part is written while the one before is on its way (the
// caller sends each before it asks for the one after the next); null at
// the end.
function textParts(args) {
  var walk = pieces(args), current = null, at = 0, room = [new Uint8Array(partSize), new Uint8Array(partSize)];
  var turn = 0, ended = false;
  return function next() {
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
          length = numberWritten(out, length, values[at]);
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
  };
}
// A plain argument's text in parts of UTF-8 bytes, each written when the
// one before has gone. Its size is counted first, as the first request
// announces it; an argument of one part is written whole at once.
function textArgument(args) {
  var measured = measuredText(args);
  if (measured.text !== null) {
    var whole = encoder.encode(measured.text);
    return { size: whole.length, next: function () { var part = whole; whole = null; return part; } };
  }
  return { size: measured.size, next: textParts(args) };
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
