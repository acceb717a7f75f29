// A file of the bridge's page script run on its own: the values it needs
// from the files before it come in as arguments, and the functions asked
// for come back.
import { webcrypto } from 'node:crypto';
import { readFileSync } from 'node:fs';

const folder = new URL('../../src/platform/linux/bridge_page/', import.meta.url);

// What the page's window has and node may not give a module (Node 18 has
// no global `crypto`), unless a test gives its own.
const page_globals = { crypto: webcrypto };

export function bridge_file(name, needs, gives) {
  const text = readFileSync(new URL(name, folder), 'utf8');
  const given = { ...page_globals, ...needs };
  const names = Object.keys(given);
  const run = new Function(...names, `${text}\nreturn { ${gives.join(', ')} };`);
  return run(...names.map((n) => given[n]));
}

// The byte-array reader, with a fixed call id in its stand-ins.
export function byte_array_reader() {
  return bridge_file('byte_array_reader.js',
                     { encoder: new TextEncoder(), decoder: new TextDecoder(), callId: () => 'c0ffee' },
                     ['byteArrayReader']).byteArrayReader;
}
