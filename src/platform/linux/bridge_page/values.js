// The page side of the bridge: window.__VONTREL__.invoke(name, args) sends
// the call as requests to the bridge path under the bundle's scheme and
// answers a Promise. The argument is JSON text as JSON.stringify writes it
// (json_text.js), or for an ArrayBuffer or typed array its bytes; a large
// one goes in parts of a few MiB, each written while the one before is on
// its way, and the last one names the command (invoke.js). Every request
// carries the window's key, which only the window's own pages are given.
// The answer comes as a stream: status 200 and the JSON text of the value,
// or the plain text of the error, which rejects the promise with that text.
// A large answer is asked for a range at a time, each once the one before
// has been read, so that neither process queues more of it than a range
// (answer_reader.js). An answer that holds byte arrays names each one's
// place and count, and the page reads it as its bytes arrive: each byte
// array straight into an array made once from its count, the rest by
// JSON.parse, so the answer's text never stands whole in the page
// (byte_array_reader.js).
//
// These files run as one script, in this order, inside a function that
// first sets `base` (the bridge path's address) and `key`.
var partSize = 4 << 20, answerRange = 16 << 20;
var encoder = new TextEncoder(), decoder = new TextDecoder();
// Taken before any script of the page runs: a page that wraps the global
// fetch never sees the key in the addresses the bridge asks for.
var bridgeFetch = window.fetch.bind(window);
