// A call's answer read as its bytes arrive, a large one pulled a range at a
// time. Needs `bridgeFetch`, `base`, `key`, `answerRange`, `decoder` and
// `byteArrayReader`.
//
// The answer's byte arrays, as the native side announces them: the offset
// of each one's '[' and its count, in the order of the text.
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
