#!/usr/bin/python3
"""Websocket test client on Python's `websockets`, driven line by line.

Reads one JSON instruction per line on standard input and answers each with
one JSON line on standard output. Messages travel as hex, so that any bytes
(invalid UTF-8 included) can be sent and compared exactly.
  {"op":"open","name":N,"port":P,"headers":{...}}
      optional "host" (127.0.0.1; "::1" for IPv6) and "source" (local address)
  {"op":"send","name":N,"hex":H,"binary":B}   (a text frame may hold any bytes)
  {"op":"recv","name":N,"timeout":S}
  {"op":"pause","name":N}                     (stops reading from the socket)
  {"op":"drain","name":N,"n":K,"timeout":S}   (up to K messages: count and heads)
  {"op":"close","name":N}
  {"op":"raw","port":P,"steps":[{"send":H} or {"until":H,"timeout":S}, ...]}
      a plain TLS connection: sends bytes as they stand, reads until the
      bytes received so far hold H (without "until": until the server
      closes), or the timeout; answers every byte received and whether the
      server closed
  {"op":"quit"}
Loopback only; every wait is bounded.
"""
import asyncio
import json
import socket
import ssl
import sys

import websockets
from websockets.frames import Opcode


# Leaves the local port to connect, which never takes a port another test
# process has reserved for its server; bind() to port 0 could.
IP_BIND_ADDRESS_NO_PORT = getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24)


def connected_from(source, host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
    sock.bind((source, 0))
    sock.settimeout(10)
    sock.connect((host, port))
    sock.setblocking(False)
    return sock


async def main():
    loop = asyncio.get_running_loop()
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    tls.check_hostname = False
    tls.verify_mode = ssl.CERT_NONE
    conns = {}

    def answer(obj):
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()

    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        cmd = json.loads(line)
        op = cmd["op"]
        name = cmd.get("name", "")
        try:
            if op == "quit":
                answer({"ok": True})
                break
            if op == "open":
                host = cmd.get("host", "127.0.0.1")
                where = "[%s]" % host if ":" in host else host
                extra = {}
                if "source" in cmd:
                    extra["sock"] = connected_from(cmd["source"], host, cmd["port"])
                    extra["server_hostname"] = host
                try:
                    ws = await websockets.connect(
                        "wss://%s:%d/" % (where, cmd["port"]), ssl=tls,
                        extra_headers=list(cmd.get("headers", {}).items()),
                        compression=None, max_size=None, ping_interval=None,
                        open_timeout=10, close_timeout=2, **extra)
                    conns[name] = ws
                    answer({"ok": True})
                except websockets.exceptions.InvalidStatusCode as e:
                    answer({"ok": False, "status": e.status_code})
            elif op == "send":
                data = bytes.fromhex(cmd["hex"])
                ws = conns[name]
                if cmd.get("binary"):
                    await ws.send(data)
                else:
                    await ws.write_frame(True, Opcode.TEXT, data)
                answer({"ok": True})
            elif op == "recv":
                ws = conns[name]
                try:
                    msg = await asyncio.wait_for(ws.recv(), cmd.get("timeout", 5))
                    binary = isinstance(msg, bytes)
                    data = msg if binary else msg.encode("utf-8")
                    answer({"ok": True, "binary": binary, "hex": data.hex()})
                except asyncio.TimeoutError:
                    answer({"ok": False, "error": "timeout"})
                except websockets.exceptions.ConnectionClosed as e:
                    answer({"ok": False, "error": "closed", "code": e.code})
            elif op == "pause":
                conns[name].transport.pause_reading()
                answer({"ok": True})
            elif op == "drain":
                # Up to n messages within the timeout: their count and heads.
                ws = conns[name]
                heads = []
                deadline = loop.time() + cmd.get("timeout", 10)
                closed = False
                while len(heads) < cmd["n"] and loop.time() < deadline:
                    try:
                        msg = await asyncio.wait_for(ws.recv(), deadline - loop.time())
                    except (asyncio.TimeoutError, websockets.exceptions.ConnectionClosed):
                        closed = ws.closed
                        break
                    data = msg if isinstance(msg, bytes) else msg.encode("utf-8")
                    heads.append(data[:cmd.get("head", 16)].decode("utf-8", "replace"))
                answer({"ok": True, "count": len(heads), "heads": heads, "closed": closed})
            elif op == "raw":
                reader, writer = await asyncio.wait_for(
                    asyncio.open_connection("127.0.0.1", cmd["port"], ssl=tls), 10)
                received = b""
                closed = False
                for step in cmd["steps"]:
                    if "send" in step:
                        writer.write(bytes.fromhex(step["send"]))
                        await writer.drain()
                        continue
                    needle = bytes.fromhex(step["until"]) if "until" in step else None
                    deadline = loop.time() + step.get("timeout", 10)
                    while (not closed and (needle is None or needle not in received)
                           and loop.time() < deadline):
                        try:
                            chunk = await asyncio.wait_for(reader.read(65536),
                                                           deadline - loop.time())
                        except asyncio.TimeoutError:
                            break
                        except (ConnectionError, ssl.SSLError):
                            chunk = b""
                        if not chunk:
                            closed = True
                        received += chunk
                writer.close()
                answer({"ok": True, "hex": received.hex(), "closed": closed})
            elif op == "close":
                ws = conns.pop(name)
                await asyncio.wait_for(ws.close(), 5)
                answer({"ok": True})
            else:
                answer({"ok": False, "error": "unknown op"})
        except Exception as e:  # reported to the test, which decides
            answer({"ok": False, "error": "%s: %s" % (type(e).__name__, e)})
    for ws in conns.values():
        try:
            await asyncio.wait_for(ws.close(), 2)
        except Exception:
            pass


asyncio.run(main())
