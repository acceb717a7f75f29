// The argument writer: for every value, the bytes of all its parts are the
// UTF-8 text JSON.stringify writes, their count the size announced first,
// and no part longer than the part size.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { bridge_file } from './bridge_file.mjs';

// Every part the call would send, each copied as it comes: the writer
// reuses its rooms for the parts after the next.
function written(value, partSize) {
  const { argumentParts } = bridge_file('json_text.js', { encoder: new TextEncoder(), partSize }, ['argumentParts']);
  const call = argumentParts(value);
  const parts = [];
  for (let part = call.next(); part !== null; part = call.next()) {
    assert.ok(part.length <= partSize, `a part of ${part.length} bytes`);
    parts.push(Uint8Array.from(part));
    assert.ok(parts.length < 100000, 'the parts never end');
  }
  return { kind: call.kind, size: call.size, parts, bytes: Buffer.concat(parts) };
}

const long_numbers = Array.from({ length: 70000 }, (_, i) => [i % 256, -i, i * 0.125, 1e21 + i, -0][i % 5]);
const holed = Array(5000).fill(7);
delete holed[4100];
const values = [
  ['null', null],
  ['booleans', [true, false]],
  ['numbers', [0, -0, 1.5, -2.25e-7, 1e21, 2 ** 53 + 1, 255, 1000, NaN, Infinity, -Infinity]],
  ['escapes', 'quote " backslash \\ slash / controls \b\f\n\r\t \u0001 \u001f nul \u0000 end'],
  ['wide characters', 'caf\u00e9 \u4e2d\u6587 \ud83d\ude00 \u2028 \ufeff'],
  ['a lone surrogate', 'a\ud800b\udc00c'],
  ['an empty text', ''],
  ['members skipped as JSON.stringify skips them', { a: 1, u: undefined, f() {}, s: Symbol('s'), b: [undefined] }],
  ['toJSON', { when: new Date(0), inner: { toJSON: () => 'mine' } }],
  ['no prototype', Object.assign(Object.create(null), { k: 'v' })],
  ['a class instance', new (class { constructor() { this.x = 1; } })()],
  ['a map and a typed array inside', { map: new Map([[1, 2]]), bytes: new Uint8Array([1, 2]) }],
  ['keys that need escapes', { 'k\u00e9y "q"': 1, '': 2, '__proto__': 3 }],
  ['nested', { req: { sql: 'SELECT ?1', params: [[1, 'two', null, { three: [3] }]] } }],
  ['a short array of numbers', [1, 2, 3]],
  ['numbers past one run', long_numbers],
  ['a long array with NaN', Array.from({ length: 5000 }, (_, i) => (i === 4999 ? NaN : i))],
  ['a long array with a hole', holed],
  ['a long array of texts', Array.from({ length: 5000 }, (_, i) => `r\u00e9${i}`)],
  ['numbers inside an object', { req: { data: long_numbers.slice(0, 9000), after: '\ud83d\ude00' } }],
  ['a long wide text', '\u00e9\u4e2d\ud83d\ude00'.repeat(300)],
  ['nothing', undefined],
];

describe('the argument writer', () => {
  for (const partSize of [64, 97, 4096]) {
    for (const [name, value] of values) {
      test(`${name}, parts of ${partSize} bytes`, () => {
        const call = written(value, partSize);
        const expected = Buffer.from(JSON.stringify(value === undefined ? {} : value));
        assert.equal(call.kind, 'json');
        assert.equal(call.size, expected.length);
        assert.equal(call.bytes.toString(), expected.toString());
        assert.ok(call.bytes.equals(expected));
        if (expected.length > partSize) assert.ok(call.parts.length > 1);
      });
    }
  }

  test('bytes go as they stand, in parts', () => {
    const bytes = Uint8Array.from({ length: 200 }, (_, i) => (i * 7) % 256);
    for (const [name, value] of [['an ArrayBuffer', bytes.buffer], ['a view', new DataView(bytes.buffer, 10, 150)],
                                 ['a wide typed array', new Int16Array(bytes.buffer, 0, 100)],
                                 ['no bytes', new Uint8Array(0)]]) {
      const call = written(value, 64);
      const view = ArrayBuffer.isView(value) ? value : new Uint8Array(value);
      assert.equal(call.kind, 'bytes', name);
      assert.equal(call.size, view.byteLength, name);
      assert.ok(call.bytes.equals(Buffer.from(view.buffer, view.byteOffset, view.byteLength)), name);
    }
  });
});
