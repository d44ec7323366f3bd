#!/usr/bin/python3
# A peer on python3-websockets (Debian's package) for websocket_interop_integration_test.cpp.
#   client URL  sends the message set and checks each echo, fragments a message, pings, then
#               closes with 4000 "done"; then shows that bad UTF-8 and an oversized message are
#               refused with 1007 and 1009. Prints "OK" or "FAIL <reason>".
#   server      listens on 127.0.0.1, prints "PORT <n>", echoes what it gets; on "fragments
#               please" answers in three fragments, on "ping me" pings and prints "PONG <payload>",
#               on "close please" closes with 4001 "server done"; prints "CLOSED <code> <reason>".
import asyncio
import sys

import websockets

MESSAGES = ["", "a" * 125, "b" * 126, "c" * 65535, "d" * 65536, "grüße ✓ 你好 🙂",
            "".join(chr(65 + i % 26) for i in range(5 * 1024 * 1024 + 3)), bytes(range(256))]


async def client(url):
    async with websockets.connect(url, max_size=None, compression=None) as ws:
        for message in MESSAGES:
            await ws.send(message)
            if await ws.recv() != message:
                return f"FAIL echo of a message of {len(message)}"
        await ws.send(["frag", "ment", "ed ✓"])
        if await ws.recv() != "fragmented ✓":
            return "FAIL echo of a fragmented message"
        pong = await ws.ping(b"ping-1")
        await asyncio.wait_for(pong, 5)
        await ws.close(4000, "done")
    for payload, code in ((b"ok \xc0\xaf", 1007), (b"x" * (9 * 1024 * 1024), 1009)):
        ws = await websockets.connect(url, max_size=None, compression=None)
        await ws.write_frame(True, 0x1, payload)
        await asyncio.wait_for(ws.wait_closed(), 10)
        if ws.close_code != code:
            return f"FAIL refused with {ws.close_code}, not {code}"
        print(f"REFUSED {code}", flush=True)
    return "OK"


async def serve():
    done = asyncio.get_running_loop().create_future()

    async def handler(ws):
        try:
            async for message in ws:
                if message == "fragments please":
                    await ws.send(["frag", "ment", "ed ✓"])
                elif message == "ping me":
                    await asyncio.wait_for(await ws.ping(b"srv"), 5)
                    print("PONG srv", flush=True)
                elif message == "close please":
                    await ws.close(4001, "server done")
                else:
                    await ws.send(message)
        finally:
            print(f"CLOSED {ws.close_code} {ws.close_reason}", flush=True)
            if not done.done():
                done.set_result(None)

    async with websockets.serve(handler, "127.0.0.1", 0, max_size=None, compression=None) as server:
        print(f"PORT {server.sockets[0].getsockname()[1]}", flush=True)
        await asyncio.wait_for(done, 60)


if sys.argv[1] == "client":
    print(asyncio.run(client(sys.argv[2])), flush=True)
else:
    asyncio.run(serve())
