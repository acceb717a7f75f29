"""Serving a WebSocket handler on a free loopback port for the sender's
tests: the port goes into FOLDER/port (written whole, by a rename) once the
server listens."""
import asyncio
import os

import websockets


def serve_forever(handler, folder):
    async def main():
        async with websockets.serve(handler, "127.0.0.1", 0, ping_interval=None, max_size=None) as server:
            port = server.sockets[0].getsockname()[1]
            with open(os.path.join(folder, "port.tmp"), "w") as f:
                f.write(str(port))
            os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
            await asyncio.Future()

    asyncio.run(main())
