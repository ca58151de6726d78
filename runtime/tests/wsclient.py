"""A small WebSocket client (RFC 6455) for the tests: text frames, masked as a client must, over TCP or
TLS. Enough to speak to the screen server; not a general library."""
import base64
import json
import os
import socket
import struct


class HandshakeRefused(Exception):
    def __init__(self, status, body):
        super().__init__("handshake refused: %s %s" % (status, body))
        self.status = status
        self.body = body


class WebSocket:
    def __init__(self, host, port, path="/ws", origin=None, cookie=None, host_header=None, timeout=10, tls=None,
                 receive_buffer=None, source=None):
        if receive_buffer is None and source is None:
            self.sock = socket.create_connection((host, port), timeout=timeout)
        else:  # a small receive window (set before the connection), or another local address
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if receive_buffer is not None:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
                # Small segments keep the sender's buffer small too (on loopback it grows with the segment size).
                self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
            if source is not None:
                self.sock.bind((source, 0))
            self.sock.settimeout(timeout)
            self.sock.connect((host, port))
        if tls is not None:  # an ssl.SSLContext
            self.sock = tls.wrap_socket(self.sock, server_hostname=host)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = ["GET %s HTTP/1.1" % path, "Host: %s" % (host_header or "%s:%d" % (host, port)),
                 "Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: " + key,
                 "Sec-WebSocket-Version: 13"]
        if origin is not None:
            lines.append("Origin: " + origin)
        if cookie:
            lines.append("Cookie: " + cookie)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.buffer = b""
        head = self._read_until(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1])
        if status != 101:
            body = self.buffer
            try:
                self.sock.settimeout(1)
                body += self.sock.recv(4096)
            except OSError:
                pass
            self.sock.close()
            raise HandshakeRefused(status, body.decode(errors="replace"))
        self.bytes_received = 0

    def _read_until(self, mark):
        while mark not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("closed during the handshake")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(mark, 1)
        return head

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("connection closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        self.bytes_received += n
        return out

    def send_text(self, text, opcode=1):
        data = text.encode() if isinstance(text, str) else text
        mask = os.urandom(4)
        head = bytes([0x80 | opcode])
        if len(data) < 126:
            head += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(head + mask + masked)

    def send(self, **message):
        self.send_text(json.dumps(message))

    def frame(self):
        """(opcode, payload) of the next message (fragments joined); pings are answered."""
        opcode, payload = None, b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            data = self._read(n)
            code = b0 & 0x0F
            if code == 9:  # ping
                self.send_text(data, opcode=10)
                continue
            if code != 0:
                opcode = code
            payload += data
            if b0 & 0x80:
                return opcode, payload

    def receive(self, timeout=10):
        """The next text message as JSON; None when the server closed the socket."""
        self.sock.settimeout(timeout)
        opcode, payload = self.frame()
        if opcode == 8:
            return None
        return json.loads(payload.decode())

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
