"""The screen server's connections under load, faults and abuse: a live runtime (serve) spoken to over raw
sockets, HTTP and WebSocket, with the runtime's answers on standard input as the witness that it goes on."""
import argparse
import http.client
import os
import select
import re
import shutil
import signal
import subprocess
import socket
import ssl
import sys
import tempfile
import time
import unittest
import urllib.parse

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

    def login(self, s, password, source="127.0.0.1"):
        """(status, seconds until answered) of a login of anna from `source`."""
        c = http.client.HTTPConnection("127.0.0.1", s.port, timeout=60, source_address=(source, 0))
        started = time.time()
        c.request("POST", "/login", urllib.parse.urlencode({"user": "anna", "password": password}),
                  {"Host": "127.0.0.1:%d" % s.port, "Content-Type": "application/x-www-form-urlencoded",
                   "Origin": s.origin})
        r = c.getresponse()
        r.read()
        c.close()
        return r.status, time.time() - started

    def test_a_failed_login_waits_itself_and_holds_no_place_of_another_address(self):
        subprocess.run([screens.RUNTIME, "user", "add", "anna", "--level", "1", "--state", self.state],
                       input="right one\n", text=True, check=True, capture_output=True)
        s = self.serve()
        status, seconds = self.login(s, "wrong")
        self.assertEqual(status, 401)
        self.assertGreaterEqual(seconds, 0.95)  # the first failure is answered after 1 s
        # Four more at once from that address: one is checked (and waits 2 s), the others are refused.
        body = urllib.parse.urlencode({"user": "anna", "password": "wrong"})
        request = ("POST /login HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: %s\r\nConnection: close\r\n"
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s"
                   % (s.port, s.origin, len(body), body)).encode()
        attempts = [self.connect(port=s.port, send=request) for _ in range(4)]
        for sock in attempts:
            wait_until_read(sock)
        # While that failure waits, a correct login from another address gets in.
        self.assertEqual(self.login(s, "right one", source="127.0.0.2")[0], 303)
        statuses = []
        for sock in attempts:
            answer = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                answer += chunk
            statuses.append(int(answer.split(b" ", 2)[1]))
        self.assertEqual(sorted(statuses), [401, 429, 429, 429])
        self.assertEqual(self.login(s, "right one")[0], 303)  # nothing under way: the right one gets in

    def test_tls_offers_forward_secret_aead_suites_only_in_the_servers_order(self):
        if not shutil.which("openssl"):
            self.skipTest("no openssl to make a certificate and to try the suites")
        tls = os.path.join(self.project, "tls")
        os.mkdir(tls)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=localhost", "-keyout", os.path.join(tls, "key.pem"), "-out",
                        os.path.join(tls, "cert.pem")], check=True, capture_output=True)
        with open(os.path.join(self.project, "Runtime.ini"), "a", encoding="utf-8") as f:
            f.write("\n[Screen]\nCertificate=tls/cert.pem\nPrivateKey=tls/key.pem\n")
        proc = subprocess.Popen([screens.RUNTIME, "serve", "--project", self.project, "--state", self.state,
                                 "--listen", "0.0.0.0:0"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        try:
            port = None
            for line in proc.stderr:
                m = re.search(r"screen at https://0\.0\.0\.0:(\d+)/", line)
                if m:
                    port = int(m.group(1))
                    break
            self.assertIsNotNone(port)

            def offer(*options):
                """The suite the server chose for what the client offers; None when it refused."""
                run = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-brief",
                                      *options], input="", capture_output=True, text=True, timeout=60)
                m = re.search(r"Ciphersuite: (\S+)", run.stderr)
                return m.group(1) if run.returncode == 0 and m else None

            for options, chosen in (
                    (["-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"], "ECDHE-RSA-AES128-GCM-SHA256"),
                    (["-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"], "ECDHE-RSA-AES256-GCM-SHA384"),
                    (["-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"], "ECDHE-RSA-CHACHA20-POLY1305"),
                    # The server's order, not the client's.
                    (["-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256"],
                     "ECDHE-RSA-AES128-GCM-SHA256"),
                    # No static RSA key exchange, no CBC, no finite-field Diffie-Hellman.
                    (["-tls1_2", "-cipher", "AES128-GCM-SHA256:AES256-SHA:AES128-SHA"], None),
                    (["-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA384"], None),
                    (["-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-CHACHA20-POLY1305"], None),
                    (["-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"], None),
                    (["-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"], "TLS_CHACHA20_POLY1305_SHA256"),
                    (["-tls1_3", "-ciphersuites", "TLS_AES_128_CCM_SHA256"], None)):
                self.assertEqual(offer(*options), chosen, options)

            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            c = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=20)
            c.request("GET", "/login", headers={"Host": "127.0.0.1:%d" % port})
            r = c.getresponse()
            r.read()
            self.assertEqual(r.status, 200)
            self.assertEqual(r.getheader("Strict-Transport-Security"), "max-age=63072000")
            c.close()
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=20)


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
