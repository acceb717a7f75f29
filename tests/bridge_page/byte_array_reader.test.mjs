// The byte-array reader: an answer whose byte arrays are announced builds
// the value JSON.parse builds from its whole text, however its bytes are
// cut as they arrive, and a byte array's text that is not one fails.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { byte_array_reader } from './bridge_file.mjs';

const encoder = new TextEncoder();

// A byte array as the native side writes it and announces it.
class Bytes {
  constructor(values, announced = values.length) {
    this.values = values;
    this.announced = announced;
  }
}

// The answer's text as bytes, and the marks of its byte arrays: where each
// one's '[' stands, in bytes, and its announced count.
function answer_of(value) {
  let text = '';
  const marks = [];
  function write(v) {
    if (v instanceof Bytes) {
      marks.push([encoder.encode(text).length, v.announced]);
      text += `[${v.values.join(',')}]`;
    } else if (Array.isArray(v)) {
      text += '[';
      v.forEach((item, i) => { if (i) text += ','; write(item); });
      text += ']';
    } else if (v !== null && typeof v === 'object') {
      text += '{';
      Object.keys(v).forEach((key, i) => { text += `${i ? ',' : ''}${JSON.stringify(key)}:`; write(v[key]); });
      text += '}';
    } else {
      text += JSON.stringify(v);
    }
  }
  write(value);
  return { bytes: encoder.encode(text), text, marks };
}

function read(bytes, marks, cuts) {
  const reader = byte_array_reader()(marks);
  let from = 0;
  for (const cut of [...cuts, bytes.length]) {
    reader.feed(bytes.subarray(from, cut));
    from = cut;
  }
  return reader.finish();
}

// Every way of cutting the answer in two, in three for a short one, and
// byte by byte.
function* cuttings(length) {
  for (let i = 0; i <= length; i++) yield [i];
  if (length <= 64) for (let i = 1; i < length; i++) for (let j = i + 1; j < length; j++) yield [i, j];
  yield Array.from({ length }, (_, i) => i);
}

const cases = [
  ['a byte array alone', new Bytes([1, 2, 3])],
  ['an empty byte array', { b: new Bytes([]) }],
  ['digits at each length', { a: 1, b: new Bytes([0, 9, 10, 99, 100, 255]), c: 'x' }],
  ['several, nested', { rows: [{ b: new Bytes([1]) }, { b: new Bytes([2, 3]), t: '[4]' }], z: new Bytes([]) }],
  ['wide characters before them', { 'caf\u00e9 \u4e2d \ud83d\ude00': '\u00e9', b: new Bytes([7, 8]) }],
  ['in an array of arrays', [new Bytes([1]), new Bytes([2, 3]), 's', [new Bytes([4])]]],
  ['a count announced larger', { b: new Bytes([1, 2], 5) }],
  ['a "__proto__" member', { ['__proto__']: new Bytes([5, 6]), k: 1 }],
  // A place announced where the text holds no '[' (on a quote here): the
  // text is read as it stands.
  ['a mark on no array', { a: [1, 2] }, [[1, 2]]],
];

describe('the byte-array reader', () => {
  for (const [name, value, announced] of cases) {
    test(`${name}, cut at every place`, () => {
      const answer = answer_of(value);
      const marks = announced ?? answer.marks;
      const expected = JSON.parse(answer.text);
      for (const cuts of cuttings(answer.bytes.length)) {
        const got = read(answer.bytes, marks, cuts);
        assert.deepStrictEqual(got, expected, `cut at ${cuts}`);
        assert.equal(JSON.stringify(got), answer.text, `cut at ${cuts}`);
      }
    });
  }

  test('the "__proto__" member is the value\'s own', () => {
    const answer = answer_of({ ['__proto__']: new Bytes([5, 6]), k: 1 });
    const got = read(answer.bytes, answer.marks, [3]);
    assert.ok(Object.prototype.hasOwnProperty.call(got, '__proto__'));
    assert.deepStrictEqual(got.__proto__, [5, 6]);
    assert.equal(Object.getPrototypeOf(got), Object.prototype);
  });

  const bad = [
    ['a leading zero', '{"b":[01]}'],
    ['four digits', '{"b":[1000]}'],
    ['a comma at the end', '{"b":[1,]}'],
    ['a comma first', '{"b":[,1]}'],
    ['a space', '{"b":[1, 2]}'],
    ['a sign', '{"b":[-1]}'],
    ['an unended array', '{"b":[1,2'],
  ];
  for (const [name, text] of bad) {
    test(`${name} fails wherever it is cut`, () => {
      const bytes = encoder.encode(text);
      for (const cuts of cuttings(bytes.length)) {
        assert.throws(() => read(bytes, [[5, 2]], cuts), { name: 'SyntaxError', message: /Unexpected byte array text/ },
                      `cut at ${cuts}`);
      }
    });
  }
});
