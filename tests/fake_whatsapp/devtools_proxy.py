#!/usr/bin/python3
"""A DevTools endpoint on loopback that passes everything on to a browser's,
changing one thing on the way, for the sender's tests.

Usage: devtools_proxy.py FOLDER UPSTREAM MODE

UPSTREAM is the browser's endpoint ("ws://127.0.0.1:PORT/devtools/browser/ID");
the proxy serves the same path. Writes FOLDER/port once it listens. MODE:

  nodeid    "Page.fileChooserOpened" events carry their "backendNodeId" as a text
  objectid  replies to "DOM.resolveNode" lose "object"."objectId"
"""
import asyncio
import json
import sys

import websockets

from websocket_serving import serve_forever

FOLDER, UPSTREAM, MODE = sys.argv[1:4]


async def handler(client, path=None):
    resolve_ids = set()
    async with websockets.connect(UPSTREAM, max_size=None, ping_interval=None) as browser:

        async def to_browser():
            async for message in client:
                data = json.loads(message)
                if data.get("method") == "DOM.resolveNode":
                    resolve_ids.add(data.get("id"))
                await browser.send(message)

        async def to_client():
            async for message in browser:
                data = json.loads(message)
                if MODE == "nodeid" and data.get("method") == "Page.fileChooserOpened":
                    data["params"]["backendNodeId"] = str(data["params"].get("backendNodeId"))
                    message = json.dumps(data)
                elif MODE == "objectid" and data.get("id") in resolve_ids and "result" in data:
                    data["result"].get("object", {}).pop("objectId", None)
                    message = json.dumps(data)
                await client.send(message)

        tasks = [asyncio.ensure_future(to_browser()), asyncio.ensure_future(to_client())]
        try:
            await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
        except websockets.ConnectionClosed:
            pass
        for task in tasks:
            task.cancel()


serve_forever(handler, FOLDER)
