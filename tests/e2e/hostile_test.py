"""Hostile and unlucky clients against the built program over wss: a client that stops reading, a
thousand connections through a tune broadcast with some of them dropping, malformed and oversized
input, handshakes that never finish, and Ctrl+C with many clients. After each, the server must still
answer a well-behaved client at once."""

import asyncio
import json
import os
import random
import resource
import socket
import ssl
import struct
import time
import unittest

from kovrel_e2e import ServiceCase, wait_port_free
from ws_client import AsyncWebSocket, Closed, client_tls_context, frame

HOST, PORT = "127.0.0.1", 5395
READY = "[INFO] Bridge prêt — wss://127.0.0.1:5395"


def is_status(message):
    return message.endswith('"type": "status"}')


async def ws(**kwargs):
    return await AsyncWebSocket.connect(HOST, PORT, **kwargs)


async def recv_within(client, seconds):
    return await asyncio.wait_for(client.recv(), seconds)


async def closed_within(client, seconds):
    """Reads until the connection ends; gives the Closed it ended with."""
    async def drain():
        while True:
            try:
                await client.recv()
            except Closed as e:
                return e
    return await asyncio.wait_for(drain(), seconds)


async def eof_within(reader, seconds):
    """Reads raw bytes until the server ends the connection; gives the time that took."""
    start = time.monotonic()
    async def drain():
        while True:
            try:
                if not await reader.read(65536):
                    return
            except (ConnectionError, ssl.SSLError):
                return
    await asyncio.wait_for(drain(), seconds)
    return time.monotonic() - start


def raise_own_file_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < needed:
        raise unittest.SkipTest(f"this test needs {needed} open files; the hard limit is {hard}")
    if soft != resource.RLIM_INFINITY and soft < needed:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


async def stalled_client():
    """A client that takes little into its receive buffer, asks for far more status replies than the
    buffers hold, and never reads."""
    raw = socket.socket()
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    raw.connect((HOST, PORT))
    client = await AsyncWebSocket.connect(HOST, PORT, sock=raw)
    return client


def flood(client, one=frame(0x1, b'{"cmd": "status"}')):
    """Sends `one` frame 100,000 times in one write and stops reading."""
    client.writer.transport.pause_reading()
    client.writer.write(one * 100000)


def upgrade(origin="http://localhost", hosts=(f"{HOST}:{PORT}",)):
    lines = ["GET / HTTP/1.1", *(f"Host: {h}" for h in hosts), "Upgrade: websocket", "Connection: Upgrade",
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"]
    if origin is not None:
        lines.append(f"Origin: {origin}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def get(target, *fields):
    return ("\r\n".join([f"GET {target} HTTP/1.1", f"Host: {HOST}:{PORT}", *fields]) + "\r\n\r\n").encode()


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(next(line for line in f if line.startswith("VmRSS:")).split()[1])


class HostileClientsTest(ServiceCase):
    def start(self, **kwargs):
        run = super().start(**kwargs)
        run.wait_for(READY)
        self.run_ = run
        return run

    async def assert_answers_at_once(self):
        """A well-behaved client is served within a second."""
        start = time.monotonic()
        client = await ws()
        try:
            await client.send('{"cmd": "ping"}')
            while (reply := await recv_within(client, 1.0)) != '{"type": "pong"}':
                self.assertTrue(is_status(reply), reply)
        finally:
            client.close()
        self.assertLess(time.monotonic() - start, 1.0)

    async def settled(self, clients):
        """Waits until the log shows `clients` clients connected so far and all of them gone (the
        output is read with some delay)."""
        for _ in range(100):
            messages = self.run_.messages()
            if (sum(m.startswith("[INFO] Client connecté") for m in messages) == clients
                    and sum(m.startswith("[INFO] Client déconnecté") for m in messages) == clients):
                return
            await asyncio.sleep(0.05)
        self.fail(f"the log never showed {clients} clients come and go")

    def assert_no_failures_logged(self):
        bad = [m for m in self.run_.messages() if m.startswith(("[ERROR]", "[CRITICAL]"))]
        self.assertEqual(bad, [])

    def test_client_that_stops_reading_is_dropped_while_the_others_keep_their_rhythm(self):
        self.start()

        async def scenario():
            readers = [await ws() for _ in range(3)]
            arrivals = [[] for _ in readers]

            async def listen(i):
                while True:
                    if is_status(await readers[i].recv()):
                        arrivals[i].append(time.monotonic())
            listeners = [asyncio.create_task(listen(i)) for i in range(len(readers))]

            stalled = await stalled_client()
            await asyncio.to_thread(self.run_.wait_for, "(4 total)", 5)
            flood_at = time.monotonic()
            flood(stalled)

            await asyncio.to_thread(self.run_.wait_for, "[INFO] Client déconnecté  (3 restants)", 30)
            dropped_after = time.monotonic() - flood_at
            await asyncio.sleep(7.0)  # three more poller cycles
            for task in listeners:
                task.cancel()
            stalled.close()
            for client in readers:
                client.close()
            return flood_at, dropped_after, arrivals

        flood_at, dropped_after, arrivals = asyncio.run(scenario())
        # Filling the buffers takes a moment; then a send waits at most 5 s before the drop.
        self.assertLess(dropped_after, 10.0)
        for times in arrivals:
            times = [flood_at, *times]
            gaps = [b - a for a, b in zip(times, times[1:])]
            # One broadcast may wait out the stalled send, none longer; after the drop the 2-second
            # rhythm holds.
            self.assertLess(max(gaps), 2.0 + 5.0 + 1.0, gaps)
            steady = [b - a for a, b in zip(times, times[1:]) if a > flood_at + dropped_after]
            self.assertGreaterEqual(len(steady), 2, gaps)
            self.assertLess(max(steady), 3.0, gaps)
        asyncio.run(self.assert_answers_at_once())
        self.assert_no_failures_logged()

    def test_four_stalled_clients_cost_a_reader_one_send_limit(self):
        self.start()

        async def scenario():
            reader = await ws()
            arrivals = []

            async def listen():
                while True:
                    if is_status(await reader.recv()):
                        arrivals.append(time.monotonic())
            listener = asyncio.create_task(listen())
            stalled = [await stalled_client() for _ in range(4)]
            await asyncio.to_thread(self.run_.wait_for, "(5 total)", 5)
            flood_at = time.monotonic()
            # Pings: their pongs fill the buffers while the connection's own handler waits for a
            # message, so only the broadcast's sends meet the stalled connections.
            for client in stalled:
                flood(client, frame(0x9, b"x" * 125))
            await asyncio.to_thread(self.run_.wait_for, "[INFO] Client déconnecté  (1 restants)", 60)
            dropped_after = time.monotonic() - flood_at
            await asyncio.sleep(5.0)
            listener.cancel()
            for client in [reader, *stalled]:
                client.close()
            return flood_at, dropped_after, arrivals

        flood_at, dropped_after, arrivals = asyncio.run(scenario())
        times = [flood_at, *arrivals]
        gaps = [round(b - a, 1) for a, b in zip(times, times[1:])]
        print(f"\nfour stalled clients: all dropped after {dropped_after:.1f} s; reader's gaps {gaps}", flush=True)
        # The broadcast waits for the stalled clients side by side, not one after another.
        self.assertLess(dropped_after, 10.0)
        self.assertLess(max(gaps), 2.0 + 5.0 + 1.5, gaps)
        asyncio.run(self.assert_answers_at_once())
        self.assert_no_failures_logged()

    def test_web_facing_requests(self):
        """What a page of another site, or a careless client, sends: each row is what was sent over
        wss and what must come back (HTTP status; for an upgrade, what the WebSocket then does; the
        log line)."""
        self.start()
        no_cors = ("access-control-allow-origin", None)
        cases = [
            # name, bytes, status, then: "served", a close code or None; a log line or None; a header
            ("Origin null", upgrade(origin="null"), 101, 1008, "[WARNING] Rejected: null", None),
            ("Origin NULL", upgrade(origin="NULL"), 101, 1008, "[WARNING] Rejected: NULL", None),
            ("no Origin (a program)", upgrade(origin=None), 101, "served", "[INFO] Client connecté [null]  (1 total)",
             None),
            ("foreign Host on the upgrade", upgrade(hosts=["evil.example:5395"]), 421, None, None, None),
            ("two Host fields on the upgrade", upgrade(hosts=[f"{HOST}:{PORT}"] * 2), 400, None, None, None),
            ("a command right behind the upgrade", upgrade() + frame(0x1, b'{"cmd": "ping"}'), 101, "pong",
             "[INFO] Client connecté [http://localhost]  (1 total)", None),
            ("the page", get("/"), 200, None, None, ("content-security-policy", "frame-ancestors 'none'")),
            ("the page, framing", get("/"), 200, None, None, ("x-frame-options", "DENY")),
            ("/health from a null origin", get("/health", "Origin: null"), 200, None, None, no_cors),
            ("/health preflight from a null origin",
             get("/health", "Origin: null", "Access-Control-Request-Method: GET").replace(b"GET", b"OPTIONS", 1),
             204, None, None, no_cors),
            ("URL too long", get("/" + "a" * 20000), 414, None, None, None),
            ("header fields too large", get("/", "X-Big: " + "b" * 20000), 431, None, None, None),
            ("malformed request line", b"G\x01T / HTTP/1.1\r\n\r\n", 400, None, None, None),
            ("field without a colon", get("/", "no colon"), 400, None, None, None),
        ]

        async def exchange(data):
            reader, writer = await asyncio.open_connection(HOST, PORT, ssl=client_tls_context(), server_hostname=HOST)
            writer.write(data)
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 5)
            status_line, *fields = head.decode("latin-1").split("\r\n")
            headers = {}
            for field in fields:
                if ":" in field:
                    name, value = field.split(":", 1)
                    headers[name.strip().lower()] = value.strip()
            client = AsyncWebSocket()
            client.reader, client.writer = reader, writer
            return int(status_line.split()[1]), headers, client

        async def scenario():
            clients = 0  # served so far, by the log
            for name, data, status, then, line, header in cases:
                with self.subTest(name):
                    before = len(self.run_.messages())
                    got, headers, client = await exchange(data)
                    try:
                        self.assertEqual(got, status)
                        if header:
                            self.assertEqual(headers.get(header[0]), header[1])
                        if then == "served":
                            await client.send('{"cmd": "ping"}')
                        if then in ("served", "pong"):
                            self.assertEqual(await recv_within(client, 2), '{"type": "pong"}')
                        elif isinstance(then, int):
                            self.assertEqual((await closed_within(client, 5)).code, then)
                        elif status >= 400:
                            await eof_within(client.reader, 5)  # the answer, then the end of the connection
                    finally:
                        client.close()
                    if line:
                        await asyncio.to_thread(self.run_.wait_for, line, 5)
                    else:
                        await asyncio.sleep(0.2)
                        self.assertEqual(self.run_.messages()[before:], [])
                    clients += then in ("served", "pong")
                    await self.settled(clients)
                    await self.assert_answers_at_once()
                    clients += 1
                    await self.settled(clients)

        asyncio.run(scenario())
        self.assert_no_failures_logged()

    def test_idle_clients_give_back_the_buffers_of_a_large_message(self):
        run = self.start()
        count, pad = 100, (1 << 20) - 100

        async def scenario():
            conns = [await ws() for _ in range(count)]
            await asyncio.to_thread(run.wait_for, f"({count} total)", 15)
            before = rss_kib(run.proc.pid)
            message = '{"cmd": "ping", "pad": "' + "x" * pad + '"}'
            for client in conns:
                await client.send(message)
                while (reply := await recv_within(client, 10)) != '{"type": "pong"}':
                    self.assertTrue(is_status(reply), reply)
            after = rss_kib(run.proc.pid)
            await self.assert_answers_at_once()
            for client in conns:
                client.close()
            return before, after

        before, after = asyncio.run(scenario())
        print(f"\n{count} clients after one 1 MiB message each: {before} KiB -> {after} KiB", flush=True)
        # Each idle connection keeps at most 64 KiB of buffers between messages.
        self.assertLess(after - before, count * 64 + 16 * 1024)
        self.assert_no_failures_logged()

    def test_connections_beyond_the_limit_are_closed_before_tls(self):
        limit = 1024
        raise_own_file_limit(limit + 200)
        run = self.start()

        async def scenario():
            # Plain TCP connections that never start TLS: each holds a place until the handshake limit.
            idle = [await asyncio.open_connection(HOST, PORT) for _ in range(limit)]
            await asyncio.sleep(0.5)
            reader, writer = await asyncio.open_connection(HOST, PORT)
            start = time.monotonic()
            self.assertEqual(await asyncio.wait_for(reader.read(1), 2), b"")  # closed, nothing sent
            refused_within = time.monotonic() - start
            writer.transport.abort()
            await asyncio.to_thread(run.wait_for, f"[WARNING] Connection limit reached ({limit} open)", 5)
            for _, w in idle[:10]:
                w.transport.abort()
            await asyncio.sleep(0.3)
            await self.assert_answers_at_once()
            for _, w in idle[10:]:
                w.transport.abort()
            return refused_within

        self.assertLess(asyncio.run(scenario()), 1.0)
        self.assert_no_failures_logged()

    def test_thousand_clients_through_a_tune_broadcast_with_abrupt_disconnects(self):
        clients, dropped = 1000, 200
        raise_own_file_limit(clients + 200)
        # Kovrel starts with a soft limit far below what it needs and raises it itself.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        low = 256 if hard == resource.RLIM_INFINITY else min(256, hard)
        run = self.start(preexec=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (low, hard)))
        with open(f"/proc/{run.proc.pid}/limits") as f:
            line = next(row for row in f if row.startswith("Max open files"))
        raised_soft, its_hard = line.split()[3:5]
        self.assertEqual(raised_soft, its_hard, line)

        async def scenario():
            # A few dozen handshakes at a time, as clients arrive in practice: a thousand at once
            # would queue the last ones up to the handshake limit on a slow machine.
            gate = asyncio.Semaphore(50)
            async def arrive():
                async with gate:
                    return await ws()
            conns = await asyncio.wait_for(asyncio.gather(*(arrive() for _ in range(clients))), 60)
            await asyncio.to_thread(run.wait_for, f"({clients} total)", 30)
            tuner, rest = conns[0], conns[1:]
            victims, keepers = rest[:dropped], rest[dropped:]

            async def new_frequency(client):
                while True:
                    message = await client.recv()
                    if is_status(message) and json.loads(message)["freqHz"] == 7074000:
                        return time.monotonic(), message

            waits = [asyncio.create_task(new_frequency(c)) for c in keepers]
            await tuner.send('{"cmd": "qsy", "freq": 7074000, "mode": "LSB"}')
            while (reply := await recv_within(tuner, 10)) != '{"type": "qsy_result", "ok": true}':
                self.assertTrue(is_status(reply), reply)
            # The follow-up broadcast starts 0.3 s after the result: drop clients, one by one, from
            # before it starts until after it is over.
            aborted_at = []
            for victim in victims:
                victim.abort()
                aborted_at.append(time.monotonic())
                await asyncio.sleep(1.0 / dropped)
            received = await asyncio.wait_for(asyncio.gather(*waits), 30)
            self.assertEqual(len({message for _, message in received}), 1)
            first_arrival = min(at for at, _ in received)
            self.assertTrue(aborted_at[0] < first_arrival < aborted_at[-1], "the drops missed the broadcast")
            await asyncio.to_thread(run.wait_for, f"[INFO] Client déconnecté  ({clients - dropped} restants)", 30)
            await self.assert_answers_at_once()
            for c in conns:
                c.close()
            await asyncio.to_thread(run.wait_for, "[INFO] Client déconnecté  (0 restants)", 30)

        asyncio.run(scenario())
        self.assert_no_failures_logged()

    def test_hostile_input_leaves_the_server_serving(self):
        self.start()

        async def silent(tls):
            """Connects and never finishes the handshake; gives how long until the server hung up."""
            reader, writer = await asyncio.open_connection(HOST, PORT, ssl=client_tls_context() if tls else None,
                                                           server_hostname=HOST if tls else None)
            try:
                return await eof_within(reader, 20)
            finally:
                writer.transport.abort()

        async def raw_bytes(data):
            reader, writer = await asyncio.open_connection(HOST, PORT)
            writer.write(data)
            try:
                return await eof_within(reader, 5)
            finally:
                writer.transport.abort()

        async def close_code(payload_frames):
            client = await ws()
            try:
                client.writer.write(payload_frames)
                return (await closed_within(client, 10)).code
            finally:
                client.close()

        async def ping_flood():
            client = await ws()
            try:
                client.writer.write(frame(0x9, b"x" * 100) * 20000 + frame(0x1, b'{"cmd": "ping"}'))
                start = time.monotonic()
                while (reply := await recv_within(client, 30)) != '{"type": "pong"}':
                    self.assertTrue(is_status(reply), reply)
                return time.monotonic() - start
            finally:
                client.close()

        async def scenario():
            # The handshakes that never finish run alongside everything else.
            handshakes = [asyncio.create_task(silent(False)), asyncio.create_task(silent(True))]
            await asyncio.sleep(0.2)
            await self.assert_answers_at_once()

            with self.subTest("plain HTTP on the TLS port"):
                await raw_bytes(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:5395\r\n\r\n")
                await self.assert_answers_at_once()
            with self.subTest("garbage bytes"):
                await raw_bytes(random.Random(5395).randbytes(8192))
                await self.assert_answers_at_once()

            cases = [
                ("message over 1 MiB", frame(0x1, b" " * ((1 << 20) + 1)), 1009),
                ("message over 1 MiB in fragments",
                 frame(0x1, b" " * (1 << 19), fin=False) + frame(0x0, b" " * ((1 << 19) + 1)), 1009),
                ("text with invalid UTF-8", frame(0x1, b'{"cmd": "\xc3\x28"}'), 1007),
                ("text with a lone surrogate", frame(0x1, b'{"cmd": "\xed\xa0\x80"}'), 1007),
                ("a reserved opcode", frame(0x3, b"x"), 1002),
                ("an unmasked frame", struct.pack("!BB", 0x81, 2) + b"{}", 1002),
            ]
            for name, data, code in cases:
                with self.subTest(name):
                    self.assertEqual(await close_code(data), code)
                    await self.assert_answers_at_once()

            with self.subTest("a flood of pings"):
                self.assertLess(await ping_flood(), 10)
                await self.assert_answers_at_once()

            with self.subTest("handshakes that never finish"):
                for took in await asyncio.gather(*handshakes):
                    self.assertGreater(took, 9.0)
                    self.assertLess(took, 12.0)
                await self.assert_answers_at_once()

        asyncio.run(scenario())
        self.assert_no_failures_logged()

    def test_interrupt_with_a_hundred_clients(self):
        run = self.start()

        async def scenario():
            conns = await asyncio.gather(*(ws() for _ in range(100)))
            await asyncio.to_thread(run.wait_for, "(100 total)", 15)
            run.interrupt()
            ends = await asyncio.gather(*(closed_within(c, 10) for c in conns))
            for c in conns:
                c.close()
            return ends

        ends = asyncio.run(scenario())
        self.assertEqual({e.code for e in ends}, {1001})
        self.assertEqual(run.wait(), 0)
        messages = run.messages()
        self.assertEqual(messages[-1], "[INFO] Stopped (Ctrl+C)")
        self.assertEqual(sum(m.startswith("[INFO] Client déconnecté") for m in messages), 100)
        self.assertIn("[INFO] Client déconnecté  (0 restants)", messages)

    # Text from outside (a mode, an origin, a binary message's bytes) never forges a log line, never
    # grows without bound, and never passes in an encoding that a text frame would be refused in.
    LOG_LIMIT = 32 << 20

    def test_outside_text_in_messages_and_origins(self):
        run = self.start()

        def qsy(mode):
            return frame(0x1, json.dumps({"cmd": "qsy", "freq": 14074000, "mode": mode}).encode())

        forged = "USB\n04:00:00 [CRITICAL] forged"  # 30 characters
        # What was sent; the close code and reason it must end with (None: served); the log message
        # that must then be there.
        cases = [
            ("a mode with a line end", qsy(forged), None,
             "[INFO] QSY → 14074.000 kHz  mode=USB\\n04:00:00 [CRITICAL] FORGED  cat=None"),
            ("a mode with a terminal control", qsy("\x1b[2J\x7f"), None, "[INFO] QSY → 14074.000 kHz  mode=\\x1b[2J\\x7f  cat=None"),
            ("a mode of 32 characters", qsy("u" * 32), None, f"[INFO] QSY → 14074.000 kHz  mode={'U' * 32}  cat=None"),
            ("a mode of 33 characters", qsy("u" * 33), (1008, "mode: 33 characters, more than 32"), None),
            ("a mode of 33 accented characters", qsy("é" * 33), (1008, "mode: 33 characters, more than 32"), None),
            ("binary UTF-16 with a lone surrogate",
             frame(0x2, b"\xff\xfe" + '{"cmd": "ping"}'.encode("utf-16-le") + b"\x00\xd8"),
             (1008, "binary message is not valid text"), None),
            ("binary UTF-32 with a surrogate code point",
             frame(0x2, b'"\0\0\0\x00\xdc\0\0"\0\0\0'), (1008, "binary message is not valid text"), None),
            ("binary UTF-8 with an encoded surrogate", frame(0x2, b'{"cmd": "ping", "x": "\xed\xa0\x80"}'),
             (1008, "binary message is not valid text"), None),
        ]

        async def send(data, closes):
            client = await ws()
            try:
                client.writer.write(data)
                if closes:
                    ended = await closed_within(client, 10)
                    return ended.code, ended.reason
                while (reply := await recv_within(client, 10)) != '{"type": "qsy_result", "ok": true}':
                    self.assertTrue(is_status(reply), reply)
                return None
            finally:
                client.close()

        def logged_since(before, message):
            deadline = time.monotonic() + 10
            while message not in run.messages()[before:]:
                self.assertLess(time.monotonic(), deadline, f"no record {message!r}")
                time.sleep(0.05)

        for name, data, closes, logged in cases:
            with self.subTest(name):
                before = len(run.messages())
                self.assertEqual(asyncio.run(send(data, closes)), closes)
                if logged:
                    logged_since(before, logged)
                else:  # the connection ended before the controller was called
                    self.assertFalse([m for m in run.messages()[before:] if m.startswith("[INFO] QSY")])
                asyncio.run(self.assert_answers_at_once())

        with self.subTest("an origin with a tab and a byte that is not UTF-8"):
            async def upgrade(origin):
                reader, writer = await asyncio.open_connection(HOST, PORT, ssl=client_tls_context(), server_hostname=HOST)
                writer.write(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:5395\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                             b"Origin: " + origin + b"\r\n\r\n")
                try:
                    await eof_within(reader, 10)
                finally:
                    writer.transport.abort()
            before = len(run.messages())
            asyncio.run(upgrade(b"https://evil\tx\xff.example"))
            logged_since(before, "[WARNING] Rejected: https://evil\\tx\ufffd.example")

        run.interrupt()
        self.assertEqual(run.wait(), 0)
        with open(run.log_file, encoding="utf-8") as f:
            log_lines = f.read().splitlines()
        # Every line of the file is a record of its own: no record was split, none forged.
        self.assertEqual(log_lines, run.lines)
        self.assertFalse([line for line in log_lines if "[CRITICAL]" in line[:20]])
        self.assert_no_failures_logged()

    def test_log_turns_over_at_its_limit(self):
        # A file just below the limit, and one far below it (only appended to).
        for prefill, turns_over in [(self.LOG_LIMIT - 100, True), (1000, False)]:
            with self.subTest(prefill=prefill):
                data_dir = os.path.join(self.home, ".config", "kovrel")
                os.makedirs(data_dir, exist_ok=True)
                log_file, older = os.path.join(data_dir, "kovrel.log"), os.path.join(data_dir, "kovrel.log.1")
                for leftover in (log_file, older):
                    if os.path.exists(leftover):
                        os.remove(leftover)
                earlier = b"x" * (prefill - 1) + b"\n"
                with open(log_file, "wb") as f:
                    f.write(earlier)

                run = self.start()
                run.interrupt()
                self.assertEqual(run.wait(), 0)
                records = "".join(line + "\n" for line in run.lines).encode("utf-8")
                with open(log_file, "rb") as f:
                    current = f.read()
                if turns_over:
                    with open(older, "rb") as f:
                        kept = f.read()
                    self.assertTrue(kept.startswith(earlier))
                    self.assertLessEqual(len(kept), self.LOG_LIMIT)
                    self.assertEqual(kept + current, earlier + records)  # nothing lost, nothing twice
                    self.assertLess(len(current), len(records))
                else:
                    self.assertFalse(os.path.exists(older))
                    self.assertEqual(current, earlier + records)
                self.run_.cleanup()
                wait_port_free()


if __name__ == "__main__":
    unittest.main()
