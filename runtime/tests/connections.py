"""The screen server's connections under load, faults and abuse: a live runtime (serve) spoken to over raw
sockets, HTTP and WebSocket, with the runtime's answers on standard input as the witness that it goes on."""
import argparse
import os
import select
import shutil
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screens  # noqa: E402
from wsclient import WebSocket  # noqa: E402

INPUT_EX1 = screens.INPUT_EX1


def tcp_queues():
    """(local, remote) -> (send queue, receive queue) in bytes of every IPv4 TCP socket of the machine."""
    out = {}
    with open("/proc/net/tcp", encoding="ascii") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            tx, rx = (int(x, 16) for x in fields[4].split(":"))
            out[(fields[1], fields[2])] = (tx, rx)
    return out


def proc_address(address):
    host, port = address
    return "%08X:%04X" % (int.from_bytes(socket.inet_aton(host), "little"), port)


def wait_until_read(sock, timeout=30):
    """Waits until the peer process has read everything sent on `sock` (nothing unacknowledged on our side,
    nothing unread on the server's)."""
    ours, theirs = proc_address(sock.getsockname()), proc_address(sock.getpeername())
    deadline = time.time() + timeout
    while time.time() < deadline:
        queues = tcp_queues()
        if queues.get((ours, theirs), (1, 0))[0] == 0 and queues.get((theirs, ours), (0, 1))[1] == 0:
            return
        time.sleep(0.02)
    raise AssertionError("the server did not read what was sent")


class ConnectionTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tolvaric-connections-")
        self.project = os.path.join(self.tmp, "line")
        shutil.copytree(screens.SAMPLE, self.project)
        self.state = os.path.join(self.tmp, "state")
        self.runs = []
        self.sockets = []

    def tearDown(self):
        for sock in self.sockets:
            sock.close()
        for s in self.runs:
            if s.proc.poll() is None:
                s.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def serve(self, **kw):
        s = screens.Serve(self.project, self.state, **kw)
        self.runs.append(s)
        return s

    def assertAlive(self, s):
        """The runtime still answers on standard input and no sanitizer has spoken."""
        self.assertTrue(s.command("get", var=INPUT_EX1)["ok"])
        self.assertIsNone(s.proc.poll())
        self.assertNotIn("Sanitizer", s.stderr())

    def test_a_screen_that_reads_nothing_is_closed_and_what_it_was_sent_arrives_whole(self):
        s = self.serve()
        slow = WebSocket("127.0.0.1", s.port, origin=s.origin, receive_buffer=2048)
        # Views (each tens of KiB) fill the socket's buffers so that one write stays in flight; the errors
        # for messages above the rate then overflow the queue behind it.
        for i in range(78):
            slow.send(t="choose", language=("en", "de")[i % 2])
        slow.send(t="key", index=6)  # the next page: seen once every choice before it is done
        deadline = time.time() + 60
        # The screen's open reaches the user-interface thread from the network thread, the command from
        # standard input: until the open is taken, the instance does not exist yet.
        while s.command("state", instance="screen-1").get("control", {}).get("Seite") != 2:
            self.assertLess(time.time(), deadline)
            time.sleep(0.05)
        for i in range(600):
            slow.send(t="ping", id=i)
        wait_until_read(slow.sock)
        s.command("get", var=INPUT_EX1)  # a moment for the last messages read to be handled
        messages, end = 0, None
        while end is None:
            opcode, payload = slow.frame()
            if opcode == 8:
                end = payload
            else:
                self.assertEqual(opcode, 1)
                message = screens.json.loads(payload.decode())  # a freed tail would not parse
                self.assertIn(message["t"], ("view", "patch", "error", "pong"))
                messages += 1
        self.assertGreater(messages, 0)
        self.assertEqual(int.from_bytes(end[:2], "big"), 1001)  # going away: closed by the server
        slow.close()
        self.assertAlive(s)
        s.screen().send(t="key", index=6)  # another screen opens and works

    def connect(self, source="127.0.0.1", port=None, send=b""):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sockets.append(sock)
        sock.bind((source, 0))
        sock.settimeout(20)
        sock.connect(("127.0.0.1", port))
        if send:
            sock.sendall(send)
        return sock

    def test_silent_and_half_sent_requests_do_not_lock_a_new_screen_out(self):
        s = self.serve()
        working = s.screen()
        partial = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAccept: text/html\r\n" % s.port).encode()
        for i in range(200):
            self.connect(port=s.port, send=partial if i % 2 else b"")
        fresh = s.screen()  # accepted after all of them, from the same address
        fresh.send(t="key", index=6)
        fresh.until(lambda m, v: v["children"]["Fußzeile"]["Keys"]["5"]["Enabled"])
        working.send(t="key", index=6)
        working.until(lambda m, v: v["children"]["Fußzeile"]["Keys"]["5"]["Enabled"])
        self.assertEqual(s.http("GET", "/")[0], 200)
        self.assertAlive(s)

    def test_silent_connections_of_one_address_leave_room_for_another(self):
        s = self.serve()
        silent = [self.connect(port=s.port) for _ in range(65)]
        other = WebSocket("127.0.0.1", s.port, origin=s.origin, source="127.0.0.2")
        self.assertEqual(other.receive()["t"], "view")
        # Accepted after the silent ones: every one the server closed for the others is closed by now.
        still_open = 0
        for sock in silent:
            readable, _, _ = select.select([sock], [], [], 0)
            if not readable:
                still_open += 1
            else:
                self.assertEqual(sock.recv(1), b"")
        self.assertGreater(still_open, 0)
        self.assertLessEqual(still_open, 16)  # the share of one address
        other.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    screens.RUNTIME = os.path.abspath(args.runtime)
    screens.SAMPLE = os.path.abspath(args.sample)
    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    suite = loader.loadTestsFromNames(args.tests, module) if args.tests else loader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
