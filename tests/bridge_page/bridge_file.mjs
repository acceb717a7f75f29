// A file of the bridge's page script run on its own: the values it needs
// from the files before it come in as arguments, and the functions asked
// for come back.
import { readFileSync } from 'node:fs';

const folder = new URL('../../src/platform/linux/bridge_page/', import.meta.url);

export function bridge_file(name, needs, gives) {
  const text = readFileSync(new URL(name, folder), 'utf8');
  const names = Object.keys(needs);
  const run = new Function(...names, `${text}\nreturn { ${gives.join(', ')} };`);
  return run(...names.map((n) => needs[n]));
}

// The byte-array reader, with a fixed call id in its stand-ins.
export function byte_array_reader() {
  return bridge_file('byte_array_reader.js',
                     { encoder: new TextEncoder(), decoder: new TextDecoder(), callId: () => 'c0ffee' },
                     ['byteArrayReader']).byteArrayReader;
}
