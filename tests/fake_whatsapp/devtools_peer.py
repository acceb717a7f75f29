#!/usr/bin/python3
"""A scripted browser DevTools endpoint on loopback for the sender's tests.

Usage: devtools_peer.py FOLDER

Listens on 127.0.0.1 (a free port) and writes FOLDER/port once it listens.
Every message received is appended to FOLDER/received.jsonl. A command's
method picks what the peer does before (or instead of) its reply:

  Test.ping            ping with b"beat", wait for the pong, then reply
  Test.errorText       error reply whose message is "No node"
  Test.errorNoMessage  error reply without a message
  Test.wrongIds        replies with the id as a text and as 3.0, then the reply
  Test.binary          a binary message, then the reply
  Test.notJson         a text message that is not JSON
  Test.events          params.count events "Test.event" (params.n), then the reply
  Test.sessionEvents   "Page.fileChooserOpened" for session "other", then for
                       params.session, then the reply
  Test.slow            the reply after params.delay seconds
  Test.close           closes the WebSocket
  Target.attachToTarget  reply {"sessionId": "S1"}
  Target.getTargets    after a second, an empty target list
  anything else        reply {"echo": the received message}
"""
import asyncio
import json
import os
import sys

import websockets

from websocket_serving import serve_forever

FOLDER = sys.argv[1]


def record(message):
    with open(os.path.join(FOLDER, "received.jsonl"), "a") as f:
        f.write(message + "\n")


async def reply(ws, ident, result):
    await ws.send(json.dumps({"id": ident, "result": result}))


async def command(ws, message):
    data = json.loads(message)
    ident = data.get("id")
    method = data.get("method")
    params = data.get("params") or {}
    if method == "Test.ping":
        waiter = await ws.ping(b"beat")
        await waiter
        await reply(ws, ident, {"pong": True})
    elif method == "Test.errorText":
        await ws.send(json.dumps({"id": ident, "error": {"code": -32000, "message": "No node"}}))
    elif method == "Test.errorNoMessage":
        await ws.send(json.dumps({"id": ident, "error": {"code": -32000}}))
    elif method == "Test.wrongIds":
        await ws.send(json.dumps({"id": str(ident), "result": "text id"}))
        await ws.send('{"id": %d.0, "result": "float id"}' % ident)
        await reply(ws, ident, "number id")
    elif method == "Test.binary":
        await ws.send(b"\x00\x01binary")
        await reply(ws, ident, "after binary")
    elif method == "Test.notJson":
        await ws.send("not json")
    elif method == "Test.events":
        for n in range(params["count"]):
            await ws.send(json.dumps({"method": "Test.event", "params": {"n": n}}))
        await reply(ws, ident, "after events")
    elif method == "Test.sessionEvents":
        await ws.send(json.dumps({"method": "Page.fileChooserOpened", "params": {"for": "other"},
                                  "sessionId": "other"}))
        await ws.send(json.dumps({"method": "Page.fileChooserOpened", "params": {"for": "mine"},
                                  "sessionId": params["session"]}))
        await reply(ws, ident, "after session events")
    elif method == "Test.slow":
        await asyncio.sleep(params["delay"])
        await reply(ws, ident, "slow reply")
    elif method == "Test.close":
        await ws.close()
    elif method == "Target.getTargets":
        await asyncio.sleep(1)
        await reply(ws, ident, {"targetInfos": []})
    elif method == "Target.attachToTarget":
        await reply(ws, ident, {"sessionId": "S1"})
    else:
        await reply(ws, ident, {"echo": data})


async def handler(ws, path=None):
    try:
        async for message in ws:
            if isinstance(message, bytes):
                continue
            record(message)
            # One command after the other, as the client sends them; a slow
            # one runs on while the next is read.
            asyncio.ensure_future(command(ws, message))
    except websockets.ConnectionClosed:
        pass


serve_forever(handler, FOLDER)
