"""A small WebSocket client (RFC 6455) on the standard library alone, for black-box tests: text and
binary messages, pings answered, close frames reported."""

import base64
import os
import socket
import ssl
import struct


class Closed(Exception):
    """The connection ended; `code` and `reason` from the close frame (None without one)."""

    def __init__(self, code=None, reason=""):
        super().__init__(f"closed: {code} {reason!r}")
        self.code = code
        self.reason = reason


def client_tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE  # Kovrel's certificate is self-signed
    return context


def upgrade_request(host, port, path, origin):
    key = base64.b64encode(os.urandom(16)).decode()
    lines = [f"GET {path} HTTP/1.1", f"Host: {host}:{port}", "Upgrade: websocket", "Connection: Upgrade",
             f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
    if origin is not None:
        lines.append(f"Origin: {origin}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


class WebSocket:
    def __init__(self, host, port, path="/", tls=False, origin=None, timeout=10.0):
        raw = socket.create_connection((host, port), timeout=timeout)
        if tls:
            raw = client_tls_context().wrap_socket(raw, server_hostname=host)
        self.sock = raw
        self._buffer = b""
        self.sock.sendall(upgrade_request(host, port, path, origin))
        head = self._read_until(b"\r\n\r\n").decode("latin-1")
        status_line, *fields = head.split("\r\n")
        if " 101 " not in status_line + " ":
            raise ConnectionError(f"handshake refused: {status_line}")
        self.headers = {}
        for field in fields:
            if ":" in field:
                name, value = field.split(":", 1)
                self.headers[name.strip().lower()] = value.strip()

    def _read_exact(self, n):
        while len(self._buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Closed()
            self._buffer += chunk
        data, self._buffer = self._buffer[:n], self._buffer[n:]
        return data

    def _read_until(self, marker):
        while marker not in self._buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Closed()
            self._buffer += chunk
        at = self._buffer.index(marker) + len(marker)
        data, self._buffer = self._buffer[:at], self._buffer[at:]
        return data

    def _send_frame(self, opcode, payload):
        self.sock.sendall(frame(opcode, payload))

    def send(self, text):
        self._send_frame(0x1, text.encode("utf-8"))

    def send_binary(self, data):
        self._send_frame(0x2, data)

    def recv(self, timeout=10.0):
        """The next text message (str) or binary message (bytes); raises Closed when the connection ends
        and socket.timeout when nothing comes in time."""
        self.sock.settimeout(timeout)
        message, kind = b"", None
        while True:
            b0, b1 = self._read_exact(2)
            opcode, n = b0 & 0x0F, b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._read_exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._read_exact(8))[0]
            payload = self._read_exact(n)
            if opcode == 0x8:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                try:
                    self._send_frame(0x8, payload[:2])
                except OSError:
                    pass
                raise Closed(code, payload[2:].decode("utf-8", "replace"))
            if opcode == 0x9:
                self._send_frame(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            if opcode in (0x1, 0x2):
                kind = opcode
            message += payload
            if b0 & 0x80:
                return message.decode("utf-8") if kind == 0x1 else message

    def close(self):
        try:
            self._send_frame(0x8, struct.pack("!H", 1000))
            self.sock.settimeout(2.0)
            while True:
                self.recv(2.0)
        except (Closed, OSError):
            pass
        finally:
            self.sock.close()


def frame(opcode, payload, fin=True):
    """One masked client frame."""
    mask = os.urandom(4)
    n = len(payload)
    first = (0x80 if fin else 0) | opcode
    if n < 126:
        header = struct.pack("!BB", first, 0x80 | n)
    elif n < 65536:
        header = struct.pack("!BBH", first, 0x80 | 126, n)
    else:
        header = struct.pack("!BBQ", first, 0x80 | 127, n)
    if not payload:
        return header + mask
    # Masking through one big integer: fast enough for megabytes.
    key = (mask * (n // 4 + 1))[:n]
    masked = (int.from_bytes(payload, "big") ^ int.from_bytes(key, "big")).to_bytes(n, "big")
    return header + mask + masked


class AsyncWebSocket:
    """The same client on asyncio streams, for many connections at once."""

    @classmethod
    async def connect(cls, host, port, tls=True, origin="http://localhost", timeout=20.0, sock=None):
        """`sock`: an already connected socket to speak over."""
        import asyncio
        context = client_tls_context() if tls else None
        self = cls()
        self.reader, self.writer = await asyncio.wait_for(
            asyncio.open_connection(*((None, None) if sock else (host, port)), sock=sock, ssl=context,
                                    server_hostname=host if tls else None), timeout)
        self.writer.write(upgrade_request(host, port, "/", origin))
        head = await asyncio.wait_for(self.reader.readuntil(b"\r\n\r\n"), timeout)
        if b" 101 " not in head.split(b"\r\n")[0] + b" ":
            raise ConnectionError(f"handshake refused: {head[:40]!r}")
        return self

    async def send_frame(self, opcode, payload):
        self.writer.write(frame(opcode, payload))
        await self.writer.drain()

    async def send(self, text):
        await self.send_frame(0x1, text.encode("utf-8"))

    async def recv(self):
        """The next data message; raises Closed when the connection ends (pings are answered)."""
        import asyncio
        message = b""
        while True:
            try:
                b0, b1 = await self.reader.readexactly(2)
                n = b1 & 0x7F
                if n == 126:
                    n = struct.unpack("!H", await self.reader.readexactly(2))[0]
                elif n == 127:
                    n = struct.unpack("!Q", await self.reader.readexactly(8))[0]
                payload = await self.reader.readexactly(n)
            except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError) as e:
                raise Closed() from e
            opcode = b0 & 0x0F
            if opcode == 0x8:
                raise Closed(struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None,
                             payload[2:].decode("utf-8", "replace"))
            if opcode == 0x9:
                await self.send_frame(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            message += payload
            if b0 & 0x80:
                return message.decode("utf-8", "replace")

    def abort(self):
        """Drops the connection without a closing handshake (a reset, not a FIN)."""
        sock = self.writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.writer.transport.abort()

    def close(self):
        self.writer.transport.abort()
