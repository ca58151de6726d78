"""Integration tests of the screens: a live runtime (serve) spoken to over HTTP and WebSocket as a browser
would, with the runtime's own answers on standard input as the witness of what reached the machine."""
import argparse
import atexit
import http.client
import json
import random
import select
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wsclient import HandshakeRefused, WebSocket  # noqa: E402

RUNTIME = None
SAMPLE = None
INPUT_EX1 = "Ch1.EX1_T_kx<.mEX1_kx_input>"


class Serve:
    """One `serve` process on a free loopback port."""

    def __init__(self, project, state, stdin=subprocess.PIPE, extra=(), env=None):
        # The runtime appends to its own descriptor of the file (O_APPEND), so that reading it here never
        # moves where the runtime writes: a shared offset would let a line land over the file's start.
        fd, self.err_path = tempfile.mkstemp(prefix="tolvaric-serve-", suffix=".err")
        os.close(fd)
        self.err = open(self.err_path, "a", encoding="utf-8")
        self.log = None
        self.proc = subprocess.Popen([RUNTIME, "serve", "--project", project, "--state", state,
                                      "--listen", "127.0.0.1:0", *extra],
                                     stdin=stdin, stdout=subprocess.PIPE, stderr=self.err, text=True,
                                     env=dict(os.environ, **(env or {})))
        deadline = time.time() + 20
        while time.time() < deadline:
            m = re.search(r"screen at http://127\.0\.0\.1:(\d+)/", self.stderr())
            if m:
                self.port = int(m.group(1))
                break
            if self.proc.poll() is not None:
                self.fail_start("serve ended: ")
            time.sleep(0.05)
        else:
            self.fail_start("no address printed: ")
        self.origin = "http://127.0.0.1:%d" % self.port

    def fail_start(self, why):
        log = self.stderr()
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.err.close()
        os.unlink(self.err_path)
        raise AssertionError(why + log)

    def stderr(self):
        if self.log is not None:
            return self.log
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def command(self, cmd, **fields):
        fields["cmd"] = cmd
        self.proc.stdin.write(json.dumps(fields) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def screen(self, **kw):
        kw.setdefault("origin", self.origin)
        ws = WebSocket("127.0.0.1", self.port, **kw)
        first = ws.receive()
        assert first["t"] == "view", first
        return Screen(ws, first["v"])

    def http(self, method, path, body=None, headers=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        h = {"Host": "127.0.0.1:%d" % self.port}
        h.update(headers or {})
        c.request(method, path, body=body, headers=h)
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, dict(r.getheaders()), data

    def browser(self):
        """The cookie a browser gets with the screen's page: what makes it the same browser later."""
        status, headers, _ = self.http("GET", "/")
        assert status == 200, status
        return headers["Set-Cookie"].split(";")[0]

    def login(self, user, password, cookie, **fields):
        """POST /login as that browser; returns the status and the cookies to send from then on."""
        fields.update(user=user, password=password)
        status, headers, body = self.http("POST", "/login", urllib.parse.urlencode(fields),
                                          {"Content-Type": "application/x-www-form-urlencoded",
                                           "Origin": self.origin, "Accept": "application/json", "Cookie": cookie})
        browser = [c for c in cookie.split("; ") if c.startswith("tolvaric_browser=")]
        session = headers.get("Set-Cookie", "").split(";")[0]
        return status, "; ".join(browser + ([session] if session else []))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(timeout=20)
        log = self.stderr()
        self.log = log
        self.err.close()
        os.unlink(self.err_path)
        # With TOLVARIC_VIEW_CHECK=1 every view sent was compared with a whole build.
        differed = [line for line in log.splitlines() if "view check: screen" in line]
        if differed:
            raise AssertionError("a view sent differs from a whole build:\n" + "\n".join(differed[:5]))
        return rc

    def view_counts(self):
        """(built, compared, differed) of the view check, after the run ended."""
        m = re.search(r"view check: (\d+) views built, (\d+) compared with a whole build, (\d+) differed",
                      self.stderr())
        assert m, "no view check counts: " + self.stderr()[-2000:]
        return tuple(int(g) for g in m.groups())


def merge(target, patch):
    for k, v in patch.items():
        if v is None:
            target.pop(k, None)
        elif isinstance(v, dict) and isinstance(target.get(k), dict):
            merge(target[k], v)
        else:
            target[k] = v


class Screen:
    """A screen's socket and the view it has, kept up to date from the patches."""

    def __init__(self, ws, view):
        self.ws = ws
        self.view = view

    def send(self, **m):
        self.ws.send(**m)

    def until(self, test, timeout=5):
        """Reads messages, applying patches, until test(message, view) holds; returns that message."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            m = self.ws.receive(timeout=max(0.1, deadline - time.time()))
            if m is None:
                raise AssertionError("socket closed")
            if m["t"] == "patch":
                merge(self.view, m["v"])
            elif m["t"] == "view":
                self.view = m["v"]
            if test(m, self.view):
                return m
        raise AssertionError("timed out; view keys: %s" % list(self.view))

    def box(self, i):
        return self.view["children"]["Wert"][str(i)]

    def waiting(self):
        """The messages already received, without waiting for more (patches applied)."""
        out = []
        while self.ws.buffer or select.select([self.ws.sock], [], [], 0)[0]:
            try:
                m = self.ws.receive(timeout=0.5)  # a ping is answered and may be all there was
            except TimeoutError:
                break
            if m is None:
                raise AssertionError("socket closed")
            if m["t"] == "patch":
                merge(self.view, m["v"])
            elif m["t"] == "view":
                self.view = m["v"]
            out.append(m)
        return out

    def quiet(self, seconds=1.0, limit=120):
        """Reads, applying patches, until nothing came for `seconds`."""
        deadline = time.time() + limit
        while time.time() < deadline:
            try:
                m = self.ws.receive(timeout=seconds)
            except (TimeoutError, OSError):
                return
            if m is None:
                raise AssertionError("socket closed")
            if m["t"] == "patch":
                merge(self.view, m["v"])
            elif m["t"] == "view":
                self.view = m["v"]
        raise AssertionError("the screen never went quiet")

    def patches_until_answer(self):
        """An ordered round trip: a message the server answers with an error, and the patches (and views)
        that came before its answer."""
        ref = "round-trip-%d" % id(self)
        self.send(t="no_such_message", id=ref)
        seen = []
        self.until(lambda m, v: (m["t"] in ("patch", "view") and seen.append(m)) or
                   (m["t"] == "error" and m.get("ref") == ref))
        return seen


_SETTLED = None


def settle_actual_values(s, project):
    """Gives every actual value of the simulated controller the setpoint it follows (output element e the
    setpoint ActualOffset elements before it), the value it would reach after some 25 s of approaching it."""
    with open(os.path.join(project, "Runtime.ini"), encoding="utf-8") as f:
        ini = f.read()
    machines = re.search(r"(?m)^Machines=(.*)$", ini).group(1).strip().split(",")
    offset = re.search(r"(?m)^ActualOffset=(\d+)$", ini)
    offset = int(offset.group(1)) if offset else 0
    for t in machines:
        for suffix in ("", "2"):
            prefix = "Ch1.%s_T_kx<.m%s_kx_" % (t, t)
            setpoints = s.command("get", var=prefix + "input%s>" % suffix)["value"]
            reply = s.command("get", var=prefix + "output%s>" % suffix)
            assert reply["ok"], reply
            actual = reply["value"]
            for e in range(offset, min(len(actual), len(setpoints) + offset)):
                actual[e] = setpoints[e - offset]
            reply = s.command("set", var=prefix + "output%s>" % suffix, value=actual)
            assert reply["ok"], reply


def settled_state():
    """A state folder of the sample whose controller has reached its setpoints, so that nothing moves on
    its screens any more. Made once per run; each test copies it."""
    global _SETTLED
    if _SETTLED is None:
        base = tempfile.mkdtemp(prefix="tolvaric-settled-")
        atexit.register(shutil.rmtree, base, True)
        shutil.copytree(SAMPLE, os.path.join(base, "line"))
        s = Serve(os.path.join(base, "line"), os.path.join(base, "state"))
        try:
            settle_actual_values(s, os.path.join(base, "line"))
            # Nothing moves any more: neither screen is sent anything for 3 s.
            first, second = s.screen(path="/ws?frame=keyed"), s.screen(path="/ws?frame=keyed")
            second.send(t="choose", machine=2)
            second.until(lambda m, v: m["t"] == "view" and v["screen"]["machine"] == 2)
            deadline = time.time() + 180
            while time.time() < deadline:
                started = time.time()
                first.quiet(3)
                second.quiet(3)
                if time.time() - started < 6.5:  # neither got anything for 3 s
                    break
            else:
                raise AssertionError("the sample's values never settled")
        finally:
            s.stop()
        _SETTLED = os.path.join(base, "state")
    return _SETTLED


class ScreenTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tolvaric-screens-")
        self.project = os.path.join(self.tmp, "line")
        shutil.copytree(SAMPLE, self.project)
        self.state = os.path.join(self.tmp, "state")
        self.runs = []

    def tearDown(self):
        for s in self.runs:
            if s.proc.poll() is None:
                s.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def serve(self, level=None, **kw):
        if level is not None:  # the level of a screen without a login
            ini = os.path.join(self.project, "Runtime.ini")
            with open(ini, encoding="utf-8") as f:
                text = f.read()
            text, n = re.subn(r"LevelWithoutLogin=\d+", "LevelWithoutLogin=%d" % level, text)
            assert n == 1, "the sample's Runtime.ini sets LevelWithoutLogin"
            with open(ini, "w", encoding="utf-8") as f:
                f.write(text)
        s = Serve(self.project, self.state, **kw)
        self.runs.append(s)
        return s

    def test_an_entry_on_the_keypad_reaches_the_machine_and_out_of_limit_entries_change_nothing(self):
        s = self.serve()
        sc = s.screen()
        self.assertEqual(sc.view["screen"]["width"], 1280)
        self.assertEqual(sc.box(21)["Display"], "185")
        sc.send(t="press", child="Wert", index=21)
        sc.until(lambda m, v: "keypad" in v)
        self.assertEqual(sc.view["keypad"]["index"], 21)
        self.assertEqual(sc.view["keypad"]["max"].strip(), "300")
        sc.send(t="mask", value="301")
        refusal = sc.until(lambda m, v: m["t"] == "refused")
        self.assertEqual(refusal["what"], "mask")
        self.assertIn("300", refusal["error"])
        self.assertEqual(s.command("get", var=INPUT_EX1)["value"][0], 185)
        sc.send(t="mask", value="123.5")
        sc.until(lambda m, v: "keypad" not in v and v["children"]["Fußzeile"]["Keys"]["10"]["TextNumber"] == 10000)
        self.assertEqual(sc.box(21)["TextColour"], 0x008000)
        sc.send(t="key", index=10)
        sc.until(lambda m, v: not v["frame"]["pending"])
        self.assertEqual(s.command("get", var=INPUT_EX1)["value"][0], 123.5)

    def test_a_page_the_host_builds_under_an_open_keypad_closes_it_and_the_next_entry_is_written(self):
        s = self.serve()
        sc = s.screen()
        sc.send(t="press", child="Wert", index=21)
        sc.until(lambda m, v: "keypad" in v)
        sc.send(t="mask", value="301")
        self.assertEqual(sc.until(lambda m, v: m["t"] == "refused")["what"], "mask")
        self.assertTrue(s.command("call", instance="screen-1", method="SeiteWechseln")["ok"])
        sc.until(lambda m, v: "keypad" not in v and not v["frame"]["pending"])
        sc.send(t="press", child="Wert", index=21)
        sc.until(lambda m, v: "keypad" in v)
        sc.send(t="mask", value="250")
        sc.until(lambda m, v: "keypad" not in v and v["children"]["Fußzeile"]["Keys"]["10"]["TextNumber"] == 10000)
        sc.send(t="key", index=10)
        sc.until(lambda m, v: not v["frame"]["pending"])
        self.assertEqual(s.command("get", var=INPUT_EX1)["value"][0], 250)

    def test_a_level_0_screen_cannot_open_a_row_above_its_level_even_by_hand(self):
        s = self.serve(level=0)
        sc = s.screen()
        self.assertEqual(sc.view["screen"]["level"], 0)
        self.assertFalse(sc.box(21)["Enabled"])
        for message in ({"t": "press", "child": "Wert", "index": 21, "id": 1},
                        {"t": "press", "child": "Beschriftung", "index": 1, "id": 2},
                        {"t": "key", "index": 4, "id": 3}):
            sc.send(**message)
        for _ in range(2):
            err = sc.until(lambda m, v: m["t"] == "error")
            # In the screen's language (the sample's is German), with the text's key.
            self.assertIn(err["key"], ("error_not_enabled", "error_key_disabled"))
            self.assertIn("nicht freigegeben", err["error"])
        sc.send(t="mask", value="100")
        self.assertEqual(sc.until(lambda m, v: m["t"] == "refused")["what"], "mask")
        state = s.command("state", instance="screen-1")
        self.assertFalse(state["children"]["Eingabemaske"]["Active"])
        self.assertFalse(state["control"]["EditierModus"])
        self.assertNotIn("keypad", sc.view)
        self.assertEqual(s.command("get", var=INPUT_EX1)["value"][0], 185)

    def test_two_screens_have_their_own_pages_and_the_bound_refuses_more(self):
        s = self.serve()
        a, b = s.screen(), s.screen()
        a.send(t="key", index=6)
        a.until(lambda m, v: v["children"]["Fußzeile"]["Keys"]["5"]["Enabled"])
        self.assertEqual(s.command("state", instance="screen-1")["control"]["Seite"], 2)
        self.assertEqual(s.command("state", instance="screen-2")["control"]["Seite"], 1)
        b.send(t="key", index=9)  # next machine: that screen alone
        b.until(lambda m, v: m["t"] == "view")
        self.assertEqual(b.view["screen"]["machine"], 2)
        self.assertEqual(s.command("state", instance="screen-2")["control"]["MaschinenName"], "WI1")
        self.assertEqual(s.command("state", instance="screen-1")["control"]["MaschinenName"], "EX1")
        more = [s.screen() for _ in range(6)]
        with self.assertRaises(HandshakeRefused) as refused:
            s.screen()
        self.assertEqual(refused.exception.status, 503)
        more[0].ws.close()
        deadline = time.time() + 5
        while s.command("state", instance="screen-3")["ok"] and time.time() < deadline:
            time.sleep(0.05)
        self.assertFalse(s.command("state", instance="screen-3")["ok"])  # closed tab: instance gone
        s.screen()

    def test_serving_goes_on_without_standard_input_and_ends_on_sigterm(self):
        s = self.serve(stdin=subprocess.DEVNULL)
        time.sleep(0.5)
        sc = s.screen()
        sc.send(t="key", index=6)
        sc.until(lambda m, v: v["children"]["Fußzeile"]["Keys"]["5"]["Enabled"])
        self.assertEqual(s.stop(), 0)

    def test_pictures_only_through_the_file_names_and_assets_only_from_their_folder(self):
        s = self.serve()
        status, headers, body = s.http("GET", "/pictures/Standard/F_Help.gif")
        self.assertEqual((status, headers["Content-Type"]), (200, "image/gif"))
        self.assertTrue(body.startswith(b"GIF8"))
        status, headers, body = s.http("GET", "/pictures/standard/ok.wmf")
        self.assertEqual((status, headers["Content-Type"]), (200, "image/svg+xml"))
        for path in ("/pictures/../Runtime.ini", "/pictures/%2e%2e/Runtime.ini", "/pictures/Runtime.ini",
                     "/pictures/Parameter/Program.ini", "/pictures/..%2fRuntime.ini", "/pictures/%2fetc%2fpasswd",
                     "/assets/../main.cpp", "/assets/%2e%2e/main.cpp", "/etc/passwd"):
            status, _, body = s.http("GET", path)
            self.assertEqual(status, 404, path)
            self.assertNotIn(b"Languages", body)

    def test_a_message_box_waits_for_the_screens_ok_and_other_work_waits_with_it(self):
        s = self.serve()
        s.command("permission", value=0)  # a control created now shows the "entry not permitted" box
        sc = s.screen()
        sc.send(t="press", child="Wert", index=21)
        box = sc.until(lambda m, v: m["t"] == "message")
        self.assertTrue(box["text"])
        sc.send(t="key", index=6)
        err = sc.until(lambda m, v: m["t"] == "error")
        self.assertEqual((err["key"], err["error"]), ("error_box_open", "Eine Meldung ist offen."))
        s.proc.stdin.write(json.dumps({"cmd": "state", "instance": "screen-1"}) + "\n")
        s.proc.stdin.flush()
        time.sleep(0.5)
        sc.send(t="message_ok", id=box["id"])
        state = json.loads(s.proc.stdout.readline())  # answered once the box is confirmed
        self.assertEqual(state["control"]["Seite"], 1)  # the key pressed during the box did nothing
        self.assertIn('"kind": "message"', json.dumps(s.command("log")["events"]))

        # A screen that closes confirms its box; the runtime goes on.
        sc.send(t="press", child="Wert", index=21)
        sc.until(lambda m, v: m["t"] == "message")
        sc.ws.close()
        self.assertTrue(s.command("get", var=INPUT_EX1)["ok"])

    def test_a_message_box_on_one_screen_holds_that_screen_alone(self):
        s = self.serve()
        b = s.screen()  # created while entries are permitted
        s.command("permission", value=0)
        a = s.screen()  # its press shows the "entry not permitted" box
        a.send(t="press", child="Wert", index=21)
        box = a.until(lambda m, v: m["t"] == "message")
        # A line for the waiting screen waits, and so does the line after it: answers keep their order.
        s.proc.stdin.write(json.dumps({"cmd": "state", "instance": "screen-2"}) + "\n")
        s.proc.stdin.write(json.dumps({"cmd": "get", "var": INPUT_EX1}) + "\n")
        s.proc.stdin.flush()

        # The other screen enters a value and writes it while the box stays open.
        b.send(t="press", child="Wert", index=21)
        b.until(lambda m, v: "keypad" in v)
        b.send(t="mask", value="123.5")
        b.until(lambda m, v: "keypad" not in v and v["children"]["Fußzeile"]["Keys"]["10"]["TextNumber"] == 10000)
        b.send(t="key", index=10)
        b.until(lambda m, v: not v["frame"]["pending"])
        a.send(t="key", index=6)
        err = a.until(lambda m, v: m["t"] == "error")
        self.assertEqual((err["key"], err["error"]), ("error_box_open", "Eine Meldung ist offen."))
        # A resolution change would create the waiting control anew: refused while the box is open.
        b.send(t="choose", resolution=1024, id=7)
        err = b.until(lambda m, v: m["t"] == "error")
        self.assertEqual(err["key"], "error_box_elsewhere")
        self.assertIn("anderen Bildschirm ist eine Meldung offen", err["error"])

        a.send(t="message_ok", id=box["id"])
        state = json.loads(s.proc.stdout.readline())
        self.assertEqual(state["control"]["Seite"], 1)
        self.assertEqual(json.loads(s.proc.stdout.readline())["value"][0], 123.5)  # b's write, in order
        rows = s.command("audit")["rows"]
        self.assertEqual([(r["instance"], r["variable"], r["after"]) for r in rows], [("screen-1", INPUT_EX1, "123.5")])
        a.send(t="key", index=6)  # the box is gone: a's keys work again
        a.until(lambda m, v: v["children"]["Fußzeile"]["Keys"]["5"]["Enabled"])

    def test_message_boxes_on_two_screens_nest_and_each_waits_for_its_own_ok(self):
        s = self.serve()
        s.command("permission", value=0)
        a, b = s.screen(), s.screen()
        a.send(t="press", child="Wert", index=21)
        box_a = a.until(lambda m, v: m["t"] == "message")
        b.send(t="press", child="Wert", index=21)
        box_b = b.until(lambda m, v: m["t"] == "message")
        a.send(t="message_ok", id=box_a["id"])
        self.assertTrue(s.command("get", var=INPUT_EX1)["ok"])  # standard input is served throughout
        b.send(t="message_ok", id=box_b["id"])
        for sc in (a, b):
            sc.send(t="key", index=6)
            sc.until(lambda m, v: v["children"]["Fußzeile"]["Keys"]["5"]["Enabled"])
        self.assertEqual(s.command("state", instance="screen-1")["control"]["Seite"], 2)
        self.assertEqual(s.command("state", instance="screen-2")["control"]["Seite"], 2)

    def test_a_machine_change_with_pending_entries_asks_first(self):
        s = self.serve()
        sc = s.screen()
        sc.send(t="press", child="Schalter", index=9)
        sc.until(lambda m, v: v["frame"]["pending"])
        sc.send(t="choose", machine=2)
        question = sc.until(lambda m, v: m["t"] == "confirm")
        sc.send(t="confirm_answer", id=question["id"], yes=False)
        sc.send(t="choose", language="en")
        question = sc.until(lambda m, v: m["t"] == "confirm")
        self.assertEqual(s.command("state", instance="screen-1")["control"]["MaschinenName"], "EX1")
        sc.send(t="confirm_answer", id=question["id"], yes=True)
        sc.until(lambda m, v: m["t"] == "view")
        self.assertEqual(sc.view["screen"]["language"], "en")
        self.assertFalse(sc.view["frame"]["pending"])

    def test_the_resolution_is_the_process_s_and_every_screen_follows_it(self):
        s = self.serve()
        a, b = s.screen(), s.screen()
        a.send(t="choose", resolution=800)
        a.until(lambda m, v: m["t"] == "view")
        b.until(lambda m, v: m["t"] == "view")
        for sc in (a, b):
            self.assertEqual((sc.view["screen"]["width"], sc.view["screen"]["height"]), (800, 600))
            self.assertEqual(sc.view["children"]["UserControl"]["Width"], 12000)
        self.assertEqual(s.command("get", var="parameter<.aufloesung>")["value"], 800)
        b.send(t="press", child="Schalter", index=9)
        b.until(lambda m, v: v["frame"]["pending"])
        a.send(t="choose", resolution=1280, id=5)
        refusal = a.until(lambda m, v: m["t"] == "error")
        self.assertEqual(refusal["ref"], 5)
        self.assertEqual(refusal["key"], "error_other_pending")
        self.assertIn("anderer Bildschirm", refusal["error"])

    def test_a_resolution_change_answered_later_keeps_entries_another_screen_made_meanwhile(self):
        s = self.serve()
        a, b = s.screen(), s.screen()
        a.send(t="press", child="Schalter", index=9)
        a.until(lambda m, v: v["frame"]["pending"])
        a.send(t="choose", resolution=800)
        question = a.until(lambda m, v: m["t"] == "confirm")  # b has nothing pending yet
        b.send(t="press", child="Schalter", index=9)
        b.until(lambda m, v: v["frame"]["pending"])
        a.send(t="confirm_answer", id=question["id"], yes=True)
        self.assertEqual(a.until(lambda m, v: m["t"] == "error")["key"], "error_other_pending")
        self.assertEqual(s.command("get", var="parameter<.aufloesung>")["value"], 1280)
        self.assertTrue(s.command("state", instance="screen-2")["control"]["WerteGeaendert"])

    def test_the_keyed_frame_sends_one_moved_element_as_one_element(self):
        s = self.serve()
        plain = s.screen()
        keyed = s.screen(path="/ws?frame=keyed")
        self.assertIsInstance(plain.view["frame"]["variables"], list)
        variables = keyed.view["frame"]["variables"]
        out = "Ch1.EX1_T_kx<.mEX1_kx_input2>"  # setpoints of pages 3 and 4: nothing moves them but a write
        self.assertEqual((variables[out]["kind"], len(variables[out]["value"])), ("input", 64))
        time.sleep(1)
        block = s.command("get", var=out)["value"]
        block[40] = 1234.5
        s.command("set", var=out, value=block)
        m = keyed.until(lambda m, v: m["t"] == "patch" and "40" in
                        m["v"].get("frame", {}).get("variables", {}).get(out, {}).get("value", {}))
        moved = m["v"]["frame"]["variables"][out]
        self.assertEqual(moved, {"value": {"40": 1234.5}})  # the element that moved, not the block
        self.assertEqual(keyed.view["frame"]["variables"][out]["value"]["40"], 1234.5)
        self.assertEqual(len(keyed.view["frame"]["variables"][out]["value"]), 64)
        m = plain.until(lambda m, v: m["t"] == "patch" and "variables" in m["v"].get("frame", {}))
        self.assertEqual(len(m["v"]["frame"]["variables"]), 9)  # the array form: the list anew


class LoginTest(unittest.TestCase):
    """Logins, sessions and who may connect to a screen (a process of its own beside ScreenTest's)."""
    setUp, tearDown, serve = ScreenTest.setUp, ScreenTest.tearDown, ScreenTest.serve

    def test_a_screen_without_a_login_has_the_configured_level_and_edits_no_definition(self):
        def level_of(sc):
            # An ordered round trip: a view sent before the answer has been applied when it comes.
            sc.ws.send_text("{bad")
            sc.until(lambda m, v: m["t"] == "error")
            return sc.view["screen"]["user"], sc.view["screen"]["level"]

        # The sample's level, and the default where a project sets none.
        ini = os.path.join(self.project, "Runtime.ini")
        with open(ini, encoding="utf-8") as f:
            sample = f.read()
        without, n = re.subn(r"(?m)^LevelWithoutLogin=\d+\n", "", sample)
        self.assertEqual(n, 1)
        for label, text, expected in (("the sample's", sample, 3), ("the default", without, 1)):
            with open(ini, "w", encoding="utf-8") as f:
                f.write(text)
            s = self.serve()
            self.assertEqual(level_of(s.screen()), (None, expected), label)
            s.stop()
        with open(ini, "w", encoding="utf-8") as f:
            f.write(sample)

        subprocess.run([RUNTIME, "user", "add", "anna", "--level", "5", "--state", self.state],
                       input="pw of anna\n", text=True, check=True, capture_output=True)
        s = self.serve(level=5)
        browser = s.browser()
        sc = s.screen(cookie=browser)
        self.assertEqual(level_of(sc), (None, 5))
        key4 = sc.view["children"]["Fußzeile"]["Keys"]["4"]
        self.assertEqual((key4["Enabled"], key4["Acts"]), (True, False))  # shown disabled
        sc.send(t="key", index=4, id=4)
        err = sc.until(lambda m, v: m["t"] == "error")
        self.assertEqual((err["key"], err["ref"]), ("error_login_for_definitions", 4))
        self.assertIn("anmelden", err["error"])
        self.assertFalse(s.command("state", instance="screen-1")["control"]["EditierModus"])
        # A row of level 5 is open at that level all the same.
        sc.send(t="press", child="Wert", index=21)
        sc.until(lambda m, v: "keypad" in v)
        sc.send(t="mask_cancel")
        sc.until(lambda m, v: "keypad" not in v)

        # After a login the screen has the user's level and key 4 switches definition editing on.
        status, _ = s.login("anna", "pw of anna", browser, screen=1)
        self.assertEqual(status, 200)
        sc.until(lambda m, v: m["t"] == "view" and v["screen"]["user"] == "anna")
        self.assertEqual(level_of(sc), ("anna", 5))
        self.assertTrue(sc.view["children"]["Fußzeile"]["Keys"]["4"]["Acts"])
        sc.send(t="key", index=4, id=5)
        level_of(sc)
        self.assertTrue(s.command("state", instance="screen-1")["control"]["EditierModus"])

    def test_a_foreign_origin_or_host_is_refused_and_bad_messages_get_errors(self):
        s = self.serve()
        for kw in ({"origin": "http://evil.example"}, {"origin": None}, {"origin": "http://127.0.0.1:1"},
                   {"origin": "http://evil.example:%d" % s.port, "host_header": "evil.example:%d" % s.port}):
            with self.assertRaises(HandshakeRefused) as refused:
                WebSocket("127.0.0.1", s.port, **kw)
            self.assertEqual(refused.exception.status, 403, kw)
        status, _, _ = s.http("GET", "/", headers={"Host": "evil.example:%d" % s.port})
        self.assertEqual(status, 403)
        sc = s.screen()
        for text, error in (("{bad", "malformed JSON"), ('{"t":"write","var":"Ch1.x","id":9}', "unknown message"),
                            ('{"t":"press","child":"Wert","index":99}', "21 to 52")):
            sc.ws.send_text(text)
            self.assertIn(error, sc.until(lambda m, v: m["t"] == "error")["error"])
        sc.ws.send_text("x" * 5000)  # above the message limit: the socket ends
        with self.assertRaises((ConnectionError, OSError, AssertionError)):
            sc.until(lambda m, v: False, timeout=3)
        self.assertEqual(s.screen().view["screen"]["id"], 2)  # the server lives on

    def test_login_with_a_users_file_and_the_one_time_link(self):
        subprocess.run([RUNTIME, "user", "add", "anna", "--level", "1", "--state", self.state],
                       input="s3cret pass\n", text=True, check=True, capture_output=True)
        s = self.serve()
        self.assertNotIn("login?token=", s.stderr())  # users exist: no link
        form = {"Content-Type": "application/x-www-form-urlencoded", "Origin": s.origin}
        started = time.time()
        status, _, _ = s.http("POST", "/login", urllib.parse.urlencode({"user": "anna", "password": "wrong"}), form)
        self.assertEqual(status, 401)
        status, _, _ = s.http("POST", "/login", urllib.parse.urlencode({"user": "anna", "password": "wrong"}), form)
        self.assertEqual(status, 401)
        self.assertGreaterEqual(time.time() - started, 0.9)  # the second failure waited
        evil = dict(form, Origin="http://evil.example")
        status, _, _ = s.http("POST", "/login", urllib.parse.urlencode({"user": "anna", "password": "s3cret pass"}),
                              evil)
        self.assertEqual(status, 403)
        status, headers, _ = s.http("POST", "/login",
                                    urllib.parse.urlencode({"user": "anna", "password": "s3cret pass"}), form)
        self.assertEqual(status, 303)
        cookie = headers["Set-Cookie"]
        for flag in ("HttpOnly", "SameSite=Strict", "Path=/"):
            self.assertIn(flag, cookie)
        sc = s.screen(cookie=cookie.split(";")[0])
        self.assertEqual((sc.view["screen"]["user"], sc.view["screen"]["level"]), ("anna", 1))
        self.assertEqual(s.command("state", instance="screen-1")["control"]["PasswortStufe"], 1)
        status, _, _ = s.http("POST", "/login", urllib.parse.urlencode({"user": "s3cret pass", "password": "x"}),
                              form)
        self.assertEqual(status, 401)
        self.assertNotIn("s3cret", s.stderr())  # not even a password typed as the user name
        s.stop()

        os.remove(os.path.join(self.state, "users"))
        s = self.serve()
        link = re.search(r"(/login\?token=[0-9a-f]+)", s.stderr()).group(1)
        status, headers, _ = s.http("GET", link)
        self.assertEqual(status, 303)
        sc = s.screen(cookie=headers["Set-Cookie"].split(";")[0])
        self.assertEqual(sc.view["screen"]["level"], 5)
        self.assertEqual(s.http("GET", link)[0], 401)  # valid once

    def test_sighup_brings_the_sessions_in_line_with_the_users_file(self):
        def add(name, level):
            subprocess.run([RUNTIME, "user", "add", name, "--level", str(level), "--state", self.state],
                           input="s3cret pass\n", text=True, check=True, capture_output=True)

        def hangup_and_wait(text):
            s.proc.send_signal(signal.SIGHUP)
            deadline = time.time() + 20
            while s.stderr().count(text) < 1 + seen.count(text):
                self.assertLess(time.time(), deadline, s.stderr())
                time.sleep(0.05)
            seen.append(text)

        add("anna", 3)
        add("bert", 2)
        s = self.serve(level=0)
        seen = []
        form = {"Content-Type": "application/x-www-form-urlencoded", "Origin": s.origin}
        screens = {}
        for name in ("anna", "bert"):
            status, headers, _ = s.http("POST", "/login", urllib.parse.urlencode({"user": name,
                                                                                  "password": "s3cret pass"}), form)
            self.assertEqual(status, 303)
            screens[name] = s.screen(cookie=headers["Set-Cookie"].split(";")[0])
        self.assertEqual(screens["anna"].view["screen"]["level"], 3)

        add("anna", 1)  # a lower level takes effect on the open screen at the reload
        hangup_and_wait("users file read again: 2 users")
        screens["anna"].until(lambda m, v: v["screen"]["level"] == 1)
        self.assertEqual(s.command("state", instance="screen-1")["control"]["PasswortStufe"], 1)

        users = os.path.join(self.state, "users")
        with open(users, encoding="utf-8") as f:
            lines = f.readlines()
        with open(users, "w", encoding="utf-8") as f:
            f.write("bert 2 not-a-hash\n" + "".join(l for l in lines if not l.startswith("bert ")))
        os.chmod(users, 0o600)
        hangup_and_wait("no Argon2id hash; the sessions stay as they are")  # a damaged file changes no session
        with open(users, "w", encoding="utf-8") as f:
            f.writelines(l for l in lines if not l.startswith("bert "))
        hangup_and_wait("users file read again: 1 user")
        # bert's screen goes back to the project's level without a login; anna's stays as it is.
        screens["bert"].until(lambda m, v: v["screen"]["level"] == 0 and not v["screen"].get("user"))
        self.assertIn("user 'bert' is no longer a user", s.stderr())
        self.assertEqual(s.command("state", instance="screen-1")["control"]["PasswortStufe"], 1)
        self.assertIsNone(s.proc.poll())

    def test_any_other_address_needs_tls_and_a_login(self):
        run = subprocess.run([RUNTIME, "serve", "--project", self.project, "--state", self.state, "--listen",
                              "0.0.0.0:0"], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 2)
        self.assertIn("needs TLS", run.stderr)
        if not shutil.which("openssl"):
            self.skipTest("no openssl to make a certificate")
        tls = os.path.join(self.project, "tls")
        os.mkdir(tls)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=localhost", "-keyout", os.path.join(tls, "key.pem"), "-out",
                        os.path.join(tls, "cert.pem")], check=True, capture_output=True)
        ini = os.path.join(self.project, "Runtime.ini")
        with open(ini, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("\n[Screen]\n", text)
        with open(ini, "w", encoding="utf-8") as f:
            f.write(text.replace("\n[Screen]\n", "\n[Screen]\nCertificate=tls/cert.pem\nPrivateKey=tls/key.pem\n", 1))
        proc = subprocess.Popen([RUNTIME, "serve", "--project", self.project, "--state", self.state, "--listen",
                                 "0.0.0.0:0"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        try:
            port = None
            for line in proc.stderr:
                m = re.search(r"screen at https://0\.0\.0\.0:(\d+)/", line)
                if m:
                    port = int(m.group(1))
                    break
            self.assertIsNotNone(port)
            # No users yet: a screen on the network offers no one-time link, only the way to add a user.
            first_user = proc.stderr.readline()
            self.assertIn("no one-time link", first_user)
            self.assertNotIn("token=", first_user)
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            c = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=20)
            c.request("GET", "/", headers={"Host": "127.0.0.1:%d" % port})
            r = c.getresponse()
            r.read()
            self.assertEqual((r.status, r.getheader("Location")), (303, "/login"))
            for path in ("/pictures/Standard/F_Help.gif", "/api/reports"):
                c.request("GET", path, headers={"Host": "127.0.0.1:%d" % port})
                r = c.getresponse()
                r.read()
                self.assertEqual(r.status, 401, path)
            c.close()
            with self.assertRaises(HandshakeRefused) as refused:
                WebSocket("127.0.0.1", port, origin="https://127.0.0.1:%d" % port, tls=context)
            self.assertEqual(refused.exception.status, 401)
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=20)

    def test_a_login_on_a_screen_creates_its_control_anew_and_the_trend_follows_its_machine(self):
        subprocess.run([RUNTIME, "user", "add", "otto", "--level", "2", "--state", self.state],
                       input="pw of otto\n", text=True, check=True, capture_output=True)
        s = self.serve(level=0)
        browser = s.browser()
        sc = s.screen(cookie=browser)
        self.assertEqual(sc.view["screen"]["level"], 0)
        status, headers, body = s.http("POST", "/login",
                                       urllib.parse.urlencode({"user": "otto", "password": "pw of otto", "screen": 1}),
                                       {"Content-Type": "application/x-www-form-urlencoded", "Origin": s.origin,
                                        "Accept": "application/json", "Cookie": browser})
        self.assertEqual((status, json.loads(body)), (200, {"ok": True, "user": "otto", "level": 2}))
        sc.until(lambda m, v: m["t"] == "view")
        self.assertEqual((sc.view["screen"]["user"], sc.view["screen"]["level"]), ("otto", 2))
        self.assertTrue(sc.box(21)["Enabled"])  # a row of level 2 opens now
        cookie = browser + "; " + headers["Set-Cookie"].split(";")[0]
        status, _, body = s.http("GET", "/api/reports?screen=1", headers={"Cookie": cookie})
        self.assertEqual(status, 200)
        self.assertIsInstance(json.loads(body)["reports"], list)
        status, _, body = s.http("POST", "/logout", "screen=1",
                                 {"Content-Type": "application/x-www-form-urlencoded", "Origin": s.origin,
                                  "Accept": "application/json", "Cookie": cookie})
        self.assertEqual(status, 200)
        sc.until(lambda m, v: m["t"] == "view")
        self.assertEqual((sc.view["screen"]["user"], sc.view["screen"]["level"]), (None, 0))

        # Samples are taken about once a second: wait for two at least, and for one taken after the entry
        # above (a sample newer than the first answer).
        deadline = time.monotonic() + 20
        first = None
        while True:
            status, _, body = s.http("GET", "/api/trend?seconds=60&screen=1", headers={"Cookie": browser})
            trend = json.loads(body)
            self.assertEqual(status, 200)
            first = len(trend["t"]) if first is None else first
            if len(trend["t"]) >= 2 and len(trend["t"]) > first or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertGreaterEqual(len(trend["t"]), 2)
        kinds = {series["kind"] for series in trend["series"]}
        self.assertEqual(kinds, {"setpoint", "actual"})
        first = next(series for series in trend["series"] if series["index"] == 21)
        self.assertEqual((first["kind"], first["values"][-1]), ("setpoint", 185))
        self.assertEqual(len(first["values"]), len(trend["t"]))
        status, _, _ = s.http("GET", "/api/reports?screen=1", headers={"Cookie": browser})
        self.assertEqual(status, 403)  # level 0 after the logout

    def test_a_session_s_rights_reach_every_tab_of_its_browser_and_no_other_browser(self):
        for user, level in (("otto", 2), ("anna", 5)):
            subprocess.run([RUNTIME, "user", "add", user, "--level", str(level), "--state", self.state],
                           input="pw of %s\n" % user, text=True, check=True, capture_output=True)
        s = self.serve(level=0)
        bx, by = s.browser(), s.browser()
        x1, x2, y = s.screen(cookie=bx), s.screen(cookie=bx), s.screen(cookie=by)

        def level_of(sc):
            # An ordered round trip: a view sent before the answer has been applied when it comes.
            sc.ws.send_text("{bad")
            sc.until(lambda m, v: m["t"] == "error")
            return sc.view["screen"]["user"], sc.view["screen"]["level"]

        # A login names another browser's screen: only the caller's own screen gets the user.
        status, cy = s.login("otto", "pw of otto", by, screen=1)
        self.assertEqual(status, 200)
        y.until(lambda m, v: m["t"] == "view")
        self.assertEqual(level_of(y), ("otto", 2))
        self.assertEqual((level_of(x1), level_of(x2)), ((None, 0), (None, 0)))

        # Every API names its screen, one of the caller's own.
        for path, cookie, expected in (("/api/trend", cy, 400), ("/api/trend?screen=1", cy, 404),
                                       ("/api/trend?screen=3", cy, 200), ("/api/trend?screen=3", bx, 404),
                                       ("/api/trend?screen=2", bx, 200), ("/api/audit?screen=1", bx, 403),
                                       ("/api/reports?screen=2", bx, 403), ("/api/audit?screen=3", cy, 200),
                                       ("/api/trend?screen=x", cy, 400)):
            self.assertEqual(s.http("GET", path, headers={"Cookie": cookie})[0], expected, (path, cookie))

        # A login in one tab reaches both tabs of that browser; its logout takes both back.
        status, cx = s.login("anna", "pw of anna", bx, screen=1)
        self.assertEqual(status, 200)
        for sc in (x1, x2):
            sc.until(lambda m, v: m["t"] == "view")
            self.assertEqual(level_of(sc), ("anna", 5))
        self.assertEqual(s.http("GET", "/api/audit?screen=2", headers={"Cookie": cx})[0], 200)
        status, _, _ = s.http("POST", "/logout", "screen=1",
                              {"Content-Type": "application/x-www-form-urlencoded", "Origin": s.origin,
                               "Accept": "application/json", "Cookie": cx})
        self.assertEqual(status, 200)
        for sc in (x1, x2):
            sc.until(lambda m, v: m["t"] == "view")
            self.assertEqual(level_of(sc), (None, 0))
        self.assertEqual(level_of(y), ("otto", 2))
        # The second tab's control itself is back at level 0, not only its view.
        self.assertEqual(s.command("state", instance="screen-2")["control"]["PasswortStufe"], 0)


class ViewTest(unittest.TestCase):
    """The view of each screen is built from what changed on it."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tolvaric-views-")
        self.project = os.path.join(self.tmp, "line")
        shutil.copytree(SAMPLE, self.project)
        self.state = os.path.join(self.tmp, "state")
        self.run = None

    def tearDown(self):
        if self.run and self.run.proc.poll() is None:
            self.run.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def counts(self, s):
        return {e["instance"]: (e["views_built"], e["patches_sent"]) for e in s.command("screens")["screens"]}

    def test_a_change_goes_to_the_screens_that_show_it_and_what_changes_nothing_builds_nothing(self):
        shutil.copytree(settled_state(), self.state)
        s = self.run = Serve(self.project, self.state)
        a, b, c = s.screen(), s.screen(path="/ws?frame=keyed"), s.screen()
        c.send(t="choose", machine=2)
        c.until(lambda m, v: m["t"] == "view" and v["screen"]["machine"] == 2)
        for sc in (a, b, c):
            sc.quiet(1.0)
        before = self.counts(s)
        self.assertEqual(sorted(before), ["screen-1", "screen-2", "screen-3"])

        # Reads, a write of the value a variable has, the controls' own refresh, a ping: nothing to build.
        name = "parameter<.maschinenbez_1>"
        value = s.command("get", var=name)["value"]
        for _ in range(40):
            s.command("get", var=INPUT_EX1)
        s.command("set", var=name, value=value)
        for n in (1, 2, 3):
            self.assertTrue(s.command("tick", instance="screen-%d" % n)["delivered"])
        s.command("state", instance="screen-1")
        for sc in (a, b, c):
            sc.send(t="ping")
        for sc in (a, b, c):
            self.assertEqual(sc.patches_until_answer(), [])
        self.assertEqual(self.counts(s), before)

        # A setpoint of machine 2 moves: its screen is sent it, the two screens of machine 1 nothing.
        setpoints = [v["name"] for v in c.view["frame"]["variables"] if v["kind"] == "input"][-1]
        self.assertIn("WI1", setpoints)
        block = s.command("get", var=setpoints)["value"]
        block[40] = 1234.5
        s.command("set", var=setpoints, value=block)
        c.until(lambda m, v: m["t"] == "patch" and
                any(x["name"] == setpoints and x["value"][40] == 1234.5 for x in v["frame"]["variables"]))
        for sc in (a, b):
            self.assertEqual(sc.patches_until_answer(), [])
        after = self.counts(s)
        self.assertEqual((after["screen-1"], after["screen-2"]), (before["screen-1"], before["screen-2"]))
        self.assertGreater(after["screen-3"][1], before["screen-3"][1])

        # An event on one screen: that screen alone is sent its change.
        a.send(t="key", index=6)
        a.until(lambda m, v: v["children"]["Fußzeile"]["Keys"]["5"]["Enabled"])
        self.assertEqual(b.patches_until_answer(), [])
        self.assertEqual(self.counts(s)["screen-2"], before["screen-2"])

        # A machine's name is shown on every screen: each is sent it.
        s.command("set", var=name, value="Extruder Nord")
        for sc in (a, b, c):
            sc.until(lambda m, v: v["screen"]["machines"][0]["name"] == "Extruder Nord")

    def test_views_built_from_what_changed_equal_whole_builds_after_random_actions(self):
        # A fresh state: the actual values still move, as a machine's do.
        s = self.run = Serve(self.project, self.state, env={"TOLVARIC_VIEW_CHECK": "1"})
        screens = [s.screen(), s.screen(path="/ws?frame=keyed"), s.screen()]
        rng = random.Random(int(os.environ.get("TOLVARIC_VIEW_SEED", "26")))

        def answer_boxes(sc):
            for m in sc.waiting():
                if m["t"] == "confirm":
                    sc.send(t="confirm_answer", id=m["id"], yes=rng.random() < 0.5)
                elif m["t"] == "message":
                    sc.send(t="message_ok", id=m["id"])

        def command(cmd, **fields):
            # A command naming a screen whose message box is open waits for it: the boxes are answered.
            fields["cmd"] = cmd
            s.proc.stdin.write(json.dumps(fields) + "\n")
            s.proc.stdin.flush()
            while not select.select([s.proc.stdout], [], [], 0.05)[0]:
                for sc in screens:
                    answer_boxes(sc)
            return json.loads(s.proc.stdout.readline())

        names = []
        for kind in ("switch", "input", "output"):
            names += [v["name"] for v in screens[0].view["frame"]["variables"] if v["kind"] == kind]
        names += [n.replace("EX1", "WI1") for n in names]
        languages = screens[0].view["screen"]["languages"]
        for step in range(150):
            sc = rng.choice(screens)
            n = screens.index(sc) + 1
            r = rng.random()
            if r < 0.2:
                sc.send(t="press", child="Wert", index=rng.randint(21, 52))
            elif r < 0.3:
                sc.send(t="press", child="Schalter", index=rng.randint(1, 16))
            elif r < 0.45:
                sc.send(t="key", index=rng.choice([5, 6, 6, 9, 10, 11, 4, 2, 8]))
            elif r < 0.52:
                sc.send(t="mask", value=rng.choice([0, 1, 42.5, 1e9, "abc"]))
            elif r < 0.56:
                sc.send(t="mask_cancel")
            elif r < 0.58:
                sc.send(t="definition_cancel")
            elif r < 0.61:
                sc.send(t="choose", language=rng.choice(languages))
            elif r < 0.64:
                sc.send(t="choose", machine=rng.randint(1, 2))
            elif r < 0.66:
                sc.send(t="ack_warning")
            elif r < 0.76:
                name = rng.choice(names)
                value = command("get", var=name)["value"]
                if isinstance(value, list):
                    value[rng.randrange(len(value))] = rng.choice([0, 7, 99.5, 250])
                else:
                    value = rng.randrange(0, 65536)
                command("set", var=name, value=value)
            elif r < 0.8:
                command("fail", var=rng.choice(names), on=rng.choice(["read", "none", "none"]))
            elif r < 0.86:
                command(rng.choice(["tick", "state"]), instance="screen-%d" % n)
            elif r < 0.9:
                command("key", instance="screen-%d" % n, index=rng.choice([5, 6]))
            elif r < 0.93:
                command("set", var="parameter<.maschinenbez_%d>" % rng.randint(1, 2), value="M%d" % step)
            elif r < 0.96:
                command("language", value=rng.choice(languages))
            else:
                command("get", var=rng.choice(names))
            for other in screens:
                answer_boxes(other)
        for sc in screens:  # an ordered round trip each: everything sent before is taken
            sc.send(t="no_such_message", id="end")
            deadline = time.time() + 30
            while True:
                self.assertLess(time.time(), deadline)
                m = sc.ws.receive(timeout=30)
                if m["t"] == "confirm":
                    sc.send(t="confirm_answer", id=m["id"], yes=False)
                elif m["t"] == "message":
                    sc.send(t="message_ok", id=m["id"])
                elif m["t"] == "error" and m.get("ref") == "end":
                    break
        s.stop()  # fails on a view that differed from a whole build
        built, compared, differed = s.view_counts()
        self.assertGreater(compared, 150)
        self.assertEqual(differed, 0)


class AuditTest(unittest.TestCase):
    setUp, tearDown, serve = ScreenTest.setUp, ScreenTest.tearDown, ScreenTest.serve

    def test_a_screens_changes_name_its_user_the_history_is_served_and_a_warning_waits_for_its_ack(self):
        subprocess.run([RUNTIME, "user", "add", "anna", "--level", "5", "--state", self.state],
                       input="s3cret pass\n", text=True, check=True, capture_output=True)
        s = self.serve()
        form = {"Content-Type": "application/x-www-form-urlencoded", "Origin": s.origin}
        status, _, _ = s.http("POST", "/login", urllib.parse.urlencode({"user": "anna", "password": "wrong"}), form)
        self.assertEqual(status, 401)
        status, headers, _ = s.http("POST", "/login",
                                    urllib.parse.urlencode({"user": "anna", "password": "s3cret pass"}), form)
        self.assertEqual(status, 303)
        cookie = headers["Set-Cookie"].split(";")[0]
        sc = s.screen(cookie=cookie)
        sc.send(t="press", child="Wert", index=21)
        sc.until(lambda m, v: "keypad" in v)
        sc.send(t="mask", value="301")
        sc.until(lambda m, v: m["t"] == "refused")
        sc.send(t="mask", value="123.5")
        sc.until(lambda m, v: "keypad" not in v)
        sc.send(t="key", index=10)
        sc.until(lambda m, v: not v["frame"]["pending"])

        def history(query):
            query += ("&" if query else "?") + "screen=1"
            status, headers, body = s.http("GET", "/api/audit" + query, headers={"Cookie": cookie})
            return status, json.loads(body)

        status, page = history("?user=anna")
        self.assertEqual(status, 200)
        rows = page["rows"]
        self.assertEqual([r["kind"] for r in rows], ["write", "refused", "login"], rows)
        self.assertEqual((rows[0]["instance"], rows[0]["element"], rows[0]["before"], rows[0]["after"]),
                         ("screen-1", 0, "185", "123.5"))
        self.assertIn("301", rows[1]["what"])
        refused_logins = [r for r in history("")[1]["rows"] if r["what"] == "login as 'anna'"]
        self.assertEqual(len(refused_logins), 1)
        self.assertEqual((refused_logins[0]["kind"], refused_logins[0]["why"]), ("refused", "user or password wrong"))
        self.assertEqual(history("?page=0")[0], 400)
        self.assertEqual(history("?machine=WI1")[1]["total"], 0)

        s.command("fail", var="Ch1.EX1_T_kx<.mEX1_kx_aender>", on="write")
        sc.send(t="press", child="Wert", index=21)
        sc.until(lambda m, v: "keypad" in v)
        sc.send(t="mask", value="124.5")
        sc.until(lambda m, v: "keypad" not in v)
        sc.send(t="key", index=10)
        sc.until(lambda m, v: v["frame"].get("warning"))
        self.assertIn("EX1", sc.view["frame"]["warning"])
        sc.send(t="ack_warning")
        sc.until(lambda m, v: v["frame"].get("warning") is None)  # a merge patch removes it
        s.stop()

    def test_a_warning_not_acknowledged_survives_its_screen_s_reconnect_on_its_machine(self):
        s = self.serve()
        s.command("fail", var="Ch1.EX1_T_kx<.mEX1_kx_aender>", on="write")  # the step fails at once
        sc = s.screen()
        sc.send(t="press", child="Wert", index=21)
        sc.until(lambda m, v: "keypad" in v)
        sc.send(t="mask", value="124.5")
        sc.until(lambda m, v: "keypad" not in v)
        sc.send(t="key", index=10)
        warning = sc.until(lambda m, v: v["frame"].get("warning"))["v"]["frame"]["warning"]
        sc.ws.close()
        deadline = time.time() + 10
        while s.command("state", instance="screen-1")["ok"] and time.time() < deadline:
            time.sleep(0.05)

        again = s.screen()  # the reconnect: a new screen of the same machine
        self.assertEqual(again.view["frame"]["warning"], warning)
        other = s.screen()
        other.send(t="key", index=9)  # the next machine: not its warning
        other.until(lambda m, v: m["t"] == "view")
        self.assertIsNone(other.view["frame"]["warning"])
        again.send(t="ack_warning")
        again.until(lambda m, v: v["frame"].get("warning") is None)
        self.assertIsNone(s.screen().view["frame"]["warning"])  # acknowledged for the machine


def main():
    global RUNTIME, SAMPLE
    parser = argparse.ArgumentParser()
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--sample", required=True)
    # Without test names: every test case class but those named with --except (the build runs the screen
    # tests as three processes at once, the last of them --except ScreenTest --except LoginTest).
    parser.add_argument("--except", dest="excluded", action="append", default=[])
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    RUNTIME = os.path.abspath(args.runtime)
    SAMPLE = os.path.abspath(args.sample)
    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    if args.tests:
        suite = loader.loadTestsFromNames(args.tests, module)
    else:
        classes = [c for c in vars(module).values()
                   if isinstance(c, type) and issubclass(c, unittest.TestCase) and c.__name__ not in args.excluded]
        suite = unittest.TestSuite(loader.loadTestsFromTestCase(c) for c in classes)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
