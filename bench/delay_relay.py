#!/usr/bin/env python3
"""A delayed link on loopback: relays each connection accepted on
127.0.0.1:<listen port> to 127.0.0.1:<target port>, holding every byte
<one-way ms> in each direction, as a network path of twice that round-trip
time would. Order is kept, and an end of stream is passed on as delayed as
the bytes before it. Only setting up the TCP connection itself is not
delayed (the relay accepts at once), so a run through it pays the round
trips of TLS and HTTP only.

    delay_relay.py <listen port> <target port> <one-way ms>
"""
import asyncio
import sys
import time


async def carry(reader, writer, delay):
    queue = asyncio.Queue()

    async def take():
        while True:
            data = await reader.read(65536)
            await queue.put((time.monotonic() + delay, data))
            if not data:
                return

    async def give():
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    try:
        await asyncio.gather(take(), give())
    except (ConnectionError, OSError):
        pass


async def main():
    listen, target, delay = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]) / 1000

    async def relay(client_reader, client_writer):
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", target)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(carry(client_reader, up_writer, delay),
                             carry(up_reader, client_writer, delay))
        for w in (up_writer, client_writer):
            w.close()

    server = await asyncio.start_server(relay, "127.0.0.1", listen)
    print(f"relaying {listen} -> {target}", flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
