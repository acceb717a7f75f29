// The range puller: a large answer comes as its first range and the rest
// pulled with "more" requests, each asked for from where the page has read
// up to, only once the range before has been read whole.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { bridge_file, byte_array_reader } from './bridge_file.mjs';

const encoder = new TextEncoder();
const range = 100;

// A body given out in pieces of 7 bytes, which says when it has been read
// to its end.
function body_of(bytes, done) {
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) {
        done();
        controller.close();
        return;
      }
      controller.enqueue(bytes.slice(at, at + 7));
      at += 7;
    },
  });
}

// The native side of one answer: its first range now, and each further one
// when the page asks for it with "more".
class FakeAnswer {
  constructor(text, { marks = '', size, first = range, refuse_at } = {}) {
    this.bytes = encoder.encode(text);
    this.served = 0;
    this.read_to = 0;
    this.asked = [];
    const headers = { 'X-Vontrel-Answer-Size': String(size ?? this.bytes.length) };
    if (marks) headers['X-Vontrel-Byte-Arrays'] = marks;
    this.refuse_at = refuse_at;
    this.first = new Response(this.range_body(first), { status: 200, headers });
  }
  range_body(length) {
    const from = this.served;
    this.served = Math.min(this.bytes.length, from + length);
    return body_of(this.bytes.slice(from, this.served), () => { this.read_to = this.served; });
  }
  fetch(address, options) {
    const query = new URL(address).searchParams;
    this.asked.push({ step: new URL(address).pathname, from: +query.get('from'), read_before: this.read_to });
    assert.equal(address.startsWith('vontrel://app/__vontrel_bridge__/more?key=k3y&call=c4ll&'), true, address);
    assert.equal(options.method, 'POST');
    if (this.asked.length === this.refuse_at)
      return Promise.resolve(new Response('The call has no answer left to read', { status: 422 }));
    return Promise.resolve(new Response(this.range_body(+query.get('range')), { status: 200 }));
  }
}

function read_value(answer) {
  const { readValue } = bridge_file('answer_reader.js', {
    bridgeFetch: (address, options) => answer.fetch(address, options), base: 'vontrel://app/__vontrel_bridge__/',
    key: 'k3y', answerRange: range, decoder: new TextDecoder(), byteArrayReader: byte_array_reader(),
  }, ['readValue']);
  return readValue(answer.first, 'c4ll');
}

const long_text = JSON.stringify({ rows: Array.from({ length: 40 }, (_, i) => ({ i, t: `r\u00e9 \ud83d\ude00 ${i}` })) });

describe('the range puller', () => {
  test('an answer of several ranges is read whole, each range once the one before was read', async () => {
    const answer = new FakeAnswer(long_text);
    assert.deepStrictEqual(await read_value(answer), JSON.parse(long_text));
    const ranges = Math.ceil(answer.bytes.length / range);
    assert.ok(ranges > 10);
    assert.equal(answer.asked.length, ranges - 1);
    answer.asked.forEach((ask, n) => {
      assert.equal(ask.from, (n + 1) * range);
      assert.equal(ask.read_before, ask.from);
    });
  });

  test('an answer with byte arrays is read through the reader, range by range', async () => {
    const head = '{"columns":["b"],"rows":[{"b":';
    const values = Array.from({ length: 120 }, (_, i) => (i * 37) % 256);
    const text = `${head}[${values.join(',')}]},{"b":[]}],"after":"\u00e9"}`;
    const second = encoder.encode(text).indexOf(encoder.encode('[]'));
    const answer = new FakeAnswer(text, { marks: `${head.length}:120,${second}:0` });
    assert.deepStrictEqual(await read_value(answer), JSON.parse(text));
    assert.ok(answer.asked.length >= 4);
    answer.asked.forEach((ask) => assert.equal(ask.read_before, ask.from));
  });

  test('an answer within one range asks for no more', async () => {
    const answer = new FakeAnswer('{"ok":true}');
    assert.deepStrictEqual(await read_value(answer), { ok: true });
    assert.equal(answer.asked.length, 0);
  });

  test('a range refused rejects with its text', async () => {
    const answer = new FakeAnswer(long_text, { refuse_at: 3 });
    await assert.rejects(read_value(answer), (e) => e === 'The call has no answer left to read');
    assert.equal(answer.asked.length, 3);
  });

  test('an answer longer than its announced size fails', async () => {
    const answer = new FakeAnswer(long_text, { size: 150, first: 160 });
    await assert.rejects(read_value(answer), { name: 'SyntaxError', message: /outgrew its size/ });
  });
});
