#!/usr/bin/env python3
"""Clients that hold connections of a local HTTP server without ever finishing a
request: each sends a request line and then one header byte per interval (well
within the server's read time-out), and comes back on a new connection after a
pause when the server closes it. Runs until stopped; prints how often the
server closed a trickler and what it answered.

    trickle.py PORT [--clients 100] [--interval 0.2] [--pause 0.1]
"""
import argparse
import asyncio
import collections
import signal

START = b"GET /trickle HTTP/1.1\nHost: 127.0.0.1\nX-Pad: "


async def trickler(port, interval, pause, stats):
    while True:
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            stats["refused"] += 1
            await asyncio.sleep(pause)
            continue
        stats["connections"] += 1
        reply = asyncio.ensure_future(reader.read(64))
        try:
            for byte in (START[i:i + 1] for i in range(len(START))):
                writer.write(byte)
                await writer.drain()
                done, _ = await asyncio.wait({reply}, timeout=interval)
                if done:
                    break
            while not reply.done():
                writer.write(b"x")
                await writer.drain()
                await asyncio.wait({reply}, timeout=interval)
            answer = reply.result()
        except (ConnectionError, OSError):
            answer = b""
        status = answer.split(b"\n", 1)[0].decode("latin-1") if answer else "closed without reply"
        stats[status] += 1
        writer.close()
        await asyncio.sleep(pause)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--clients", type=int, default=100)
    parser.add_argument("--interval", type=float, default=0.2)
    parser.add_argument("--pause", type=float, default=0.1)
    args = parser.parse_args()
    stats = collections.Counter()
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    tasks = [asyncio.ensure_future(trickler(args.port, args.interval, args.pause, stats)) for _ in range(args.clients)]
    await stop.wait()
    for task in tasks:
        task.cancel()
    print("tricklers:", dict(stats), flush=True)


asyncio.run(main())
