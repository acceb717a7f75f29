// The call itself: a large argument goes as parts, each request carrying
// the window's key and the call's announced size, the last naming the
// command; a refused part ends the call with its text. A call goes by the
// smallest number no other call holds, so that the page's addresses repeat;
// one that ends with the native side still holding something keeps it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { bridge_file } from './bridge_file.mjs';

const base = 'vontrel://app/__vontrel_bridge__/';

// The page's bridge over a fake native side that records each request and
// answers it with `answer(step, index)`.
function bridge(answer) {
  const requests = [];
  const encoder = new TextEncoder();
  const bridgeFetch = (address, options) => {
    const url = new URL(address);
    requests.push({ step: url.pathname.split('/').pop(), query: Object.fromEntries(url.searchParams),
                    body: Buffer.from(options.body), address });
    return Promise.resolve(answer(requests[requests.length - 1].step, requests.length - 1));
  };
  const { argumentParts } = bridge_file('json_text.js', { encoder, partSize: 64 }, ['argumentParts']);
  const window = {};
  bridge_file('invoke.js', {
    bridgeFetch, base, key: 'k3y', answerRange: 1000, argumentParts, window,
    readValue: (response) => response.json(),
  }, []);
  return { invoke: window.__VONTREL__.invoke, requests };
}

const ok = (step) => new Response(step === 'call' ? '{"ok":true}' : '', { status: 200 });

describe('a call', () => {
  test('a large argument goes in parts and the last names the command', async () => {
    const { invoke, requests } = bridge(ok);
    const args = { req: { sql: 'SELECT ?1', params: ['\u00e9'.repeat(100)] } };
    assert.deepStrictEqual(await invoke('pos_db_query', args), { ok: true });
    const text = Buffer.from(JSON.stringify(args));
    const parts = Math.ceil(text.length / 64);
    assert.ok(parts > 2);
    assert.deepStrictEqual(requests.map((r) => r.step), [...Array(parts - 1).fill('part'), 'call']);
    assert.ok(Buffer.concat(requests.map((r) => r.body)).equals(text));
    const call = requests[0].query.call;
    assert.match(call, /^[0-9a-f]+$/);
    for (const r of requests) {
      assert.equal(r.query.key, 'k3y');
      assert.equal(r.query.call, call);
      assert.equal(r.query.size, String(text.length));
      assert.equal(r.query.kind, 'json');
    }
    assert.equal(requests[parts - 1].query.name, 'pos_db_query');
    assert.equal(requests[parts - 1].query.range, '1000');
    assert.equal(requests[0].query.name, undefined);
  });

  test('a small argument and bytes go in one request', async () => {
    const { invoke, requests } = bridge(ok);
    await invoke('a b&c', new Uint8Array([1, 2, 3]));
    await invoke('app_get_version');
    assert.deepStrictEqual(requests.map((r) => [r.step, r.query.kind, r.query.name, r.body.toString('hex')]),
                           [['call', 'bytes', 'a b&c', '010203'], ['call', 'json', 'app_get_version', '7b7d']]);
  });

  test('a refused part ends the call with its text', async () => {
    const { invoke, requests } = bridge((step, i) => (i === 1 ? new Response('The call\'s argument exceeds', { status: 422 })
                                                               : ok(step)));
    await assert.rejects(invoke('pos_db_query', { text: 'x'.repeat(300) }), (e) => e === 'The call\'s argument exceeds');
    assert.equal(requests.length, 2);
    await assert.rejects(invoke('x', { big: 10n }), (e) => /BigInt/.test(e));
  });
});

describe('the number a call goes by', () => {
  test('calls one after another go by one number, so that their addresses repeat', async () => {
    const { invoke, requests } = bridge(ok);
    for (let i = 0; i < 20; i++) await invoke('app_get_version');
    assert.equal(requests.length, 20);
    assert.deepStrictEqual([...new Set(requests.map((r) => r.address))], [requests[0].address]);
    assert.equal(requests[0].query.call, '0');
  });

  test('overlapping calls go by different numbers, and a number comes back when its call ends', async () => {
    const waiting = [];
    const { invoke, requests } = bridge(() => new Promise((resolve) => { waiting.push(resolve); }));
    const calls = [invoke('a'), invoke('b'), invoke('c')];
    assert.deepStrictEqual(requests.map((r) => r.query.call), ['0', '1', '2']);
    waiting[1](ok('call'));
    await calls[1];
    const fourth = invoke('d');
    assert.equal(requests[3].query.call, '1');
    const fifth = invoke('e');
    assert.equal(requests[4].query.call, '3');
    for (const resolve of [waiting[0], waiting[2], waiting[3], waiting[4]]) resolve(ok('call'));
    await Promise.all([calls[0], calls[2], fourth, fifth]);
    const sixth = invoke('f');
    assert.equal(requests[5].query.call, '0');
    waiting[5](ok('call'));
    await sixth;
  });

  // How the first call ends, and whether the next one may take its number
  // (it may only when the native side holds nothing more under it).
  const ends = [
    { how: 'answered', first: () => ok('call'), settles: 'resolves', reused: true },
    { how: 'refused by the native side', first: () => new Response('Command x not found', { status: 422 }),
      settles: 'rejects', reused: true },
    { how: 'with an answer it could not read', first: () => new Response('{"ok":', { status: 200 }),
      settles: 'rejects', reused: false },
    { how: 'with a network error', first: () => Promise.reject(new TypeError('Load failed')), settles: 'rejects',
      reused: false },
  ];
  for (const end of ends) {
    test(`a call that ends ${end.how} ${end.reused ? 'gives its number back' : 'keeps its number'}`, async () => {
      const { invoke, requests } = bridge((step, i) => (i === 0 ? end.first() : ok(step)));
      const first = invoke('x');
      if (end.settles === 'resolves') await first;
      else await assert.rejects(first);
      await invoke('y');
      assert.equal(requests[1].query.call, end.reused ? '0' : '1');
    });
  }

  test('a call whose argument changed while it was sent keeps its number', async () => {
    const { invoke, requests } = bridge(ok);
    const args = { a: 'x'.repeat(100), b: 'x'.repeat(100), c: 'x'.repeat(100), d: 'x'.repeat(100) };
    const sent = invoke('pos_db_query', args);
    args.d = '';
    await assert.rejects(sent, (e) => e === 'The call\'s argument changed while it was sent');
    assert.equal(requests[0].step, 'part');
    await invoke('app_get_version');
    assert.equal(requests[requests.length - 1].query.call, '1');
  });
});
