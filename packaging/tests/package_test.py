"""The Debian package as a panel PC gets it: built with cpack from a build folder, unpacked into a throw-away
root, and its runtime started there on the installed sample with the service's own command line. The
screen's page and every asset it loads are fetched, an operator entry goes through the WebSocket and is
found in the audit trail and on the screen after a restart; the unit passes systemd-analyze and the
package lintian."""
import argparse
import fcntl
import http.client
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runtime", "tests"))
from screens import Screen  # noqa: E402
from wsclient import WebSocket  # noqa: E402

BUILD = None
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
INSTANCE = "line"
INPUT_ROW = 21  # EX1 page 1: heating zone setpoint, limits 0..300


def run(cmd, **kw):
    return subprocess.run(cmd, check=False, capture_output=True, text=True, timeout=600, **kw)


class Package:
    """The package built once for every test, and its control data."""

    tmp = None
    deb = None

    @classmethod
    def build(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tolvaric-package-")
        out = os.path.join(cls.tmp, "cpack")
        r = run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")], cwd=BUILD)
        if r.returncode != 0:
            raise AssertionError("cpack failed:\n" + r.stdout + r.stderr)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError("cpack made %s" % debs)
        cls.deb = os.path.join(out, debs[0])

    @classmethod
    def field(cls, name):
        return run(["dpkg-deb", "-f", cls.deb, name]).stdout.strip()

    @classmethod
    def unpack(cls, root):
        r = run(["dpkg-deb", "-x", cls.deb, root])
        if r.returncode != 0:
            raise AssertionError("dpkg-deb -x: " + r.stderr)


class Drain:
    """Reads a process's standard output and error to their end in threads, so that a chatty browser never
    blocks on a full pipe; the error output is kept."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = []
        self.threads = [threading.Thread(target=self._read, args=(proc.stdout, None), daemon=True),
                        threading.Thread(target=self._read, args=(proc.stderr, self.lines), daemon=True)]

    def _read(self, stream, keep):
        for line in stream:
            if keep is not None:
                keep.append(line)

    def start(self):
        for t in self.threads:
            t.start()

    def join(self):
        for t in self.threads:
            if t.is_alive() or t.ident is not None:
                t.join(timeout=30)

    def stderr(self):
        return "".join(self.lines)


class DevToolsPipe:
    """Chromium's DevTools protocol over --remote-debugging-pipe: the browser reads commands from its file
    descriptor 3 and writes answers and events to 4, each message JSON ended by a NUL byte."""

    FDS = (3, 4)

    def __init__(self):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # Above any descriptor the child could already hold at 3 or 4 when they are put there.
        self.child_ends = [fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10), fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)]
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.answers = {}
        self.lock = threading.Condition()
        self.ended = False
        self.reader = threading.Thread(target=self._read, daemon=True)

    def in_child(self):
        os.dup2(self.child_ends[0], 3)
        os.dup2(self.child_ends[1], 4)

    def started(self):
        for fd in self.child_ends:
            os.close(fd)
        self.child_ends = []
        self.reader.start()

    def _read(self):
        buffer = b""
        while True:
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                break
            buffer += chunk
            while b"\0" in buffer:
                message, buffer = buffer.split(b"\0", 1)
                m = json.loads(message)
                if "id" in m:
                    with self.lock:
                        self.answers[m["id"]] = m
                        self.lock.notify_all()
        with self.lock:
            self.ended = True
            self.lock.notify_all()

    def call(self, method, params=None, session=None, timeout=60):
        with self.lock:
            self.next_id += 1
            ident = self.next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        if method == "Browser.close":
            return None  # the browser may end before it answers
        deadline = time.monotonic() + timeout
        with self.lock:
            while ident not in self.answers:
                left = deadline - time.monotonic()
                if self.ended or left <= 0:
                    raise AssertionError("the browser did not answer %s" % method)
                self.lock.wait(left)
            answer = self.answers.pop(ident)
        if "error" in answer:
            raise AssertionError("%s: %r" % (method, answer["error"]))
        return answer["result"]

    def page(self, timeout):
        """A session on the browser's page, once it has one."""
        deadline = time.monotonic() + timeout
        while True:
            pages = [t for t in self.call("Target.getTargets")["targetInfos"] if t["type"] == "page"]
            if pages:
                return self.call("Target.attachToTarget", {"targetId": pages[0]["targetId"], "flatten": True})["sessionId"]
            if time.monotonic() > deadline:
                raise AssertionError("the browser opened no page")
            time.sleep(0.1)

    def evaluate_until(self, session, expression, done, timeout):
        """The value of `expression` in the page once `done` holds for it (the last value after `timeout`)."""
        deadline = time.monotonic() + timeout
        while True:
            result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session)
            value = result["result"].get("value", "")
            if done(value) or time.monotonic() > deadline:
                return value
            time.sleep(0.1)

    def close(self):
        for fd in self.child_ends + [self.to_browser, self.from_browser]:
            try:
                os.close(fd)
            except OSError:
                pass
        self.child_ends = []
        if self.reader.is_alive():
            self.reader.join(timeout=30)


def unit_command(root, instance, environment):
    """The service's ExecStart for an instance, with its paths moved into the root the way the package's
    files were: %i expanded, ${VAR} from the unit's Environment= and the instance's EnvironmentFile=."""
    with open(os.path.join(root, "usr/lib/systemd/system/tolvaric@.service"), encoding="utf-8") as f:
        unit = f.read()
    env = {}
    for line in unit.splitlines():
        if line.startswith("Environment="):
            k, v = line[len("Environment="):].split("=", 1)
            env[k] = v
    env.update(environment)
    exec_start = re.search(r"^ExecStart=(.*)$", unit, re.M).group(1).replace("%i", instance)
    words = [re.sub(r"\$\{(\w+)\}", lambda m: env[m.group(1)], w) for w in shlex.split(exec_start)]
    return [root + w if w.startswith("/") else w for w in words]


class Serve:
    """The installed runtime run as the service runs it: standard input /dev/null, stderr its journal."""

    def __init__(self, command):
        self.err = tempfile.TemporaryFile(mode="w+", encoding="utf-8")
        # No variable of the build leaks in: the binary finds its library and files by itself.
        env = {k: v for k, v in os.environ.items() if not k.startswith("LD_")}
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.err,
                                     env=env)
        deadline = time.time() + 30
        while True:
            m = re.search(r"screen at http://127\.0\.0\.1:(\d+)/", self.journal())
            if m:
                self.port = int(m.group(1))
                break
            if self.proc.poll() is not None or time.time() > deadline:
                raise AssertionError("no screen address (exit %s): %s" % (self.proc.poll(), self.journal()))
            time.sleep(0.05)
        self.origin = "http://127.0.0.1:%d" % self.port

    def journal(self):
        self.err.seek(0)
        return self.err.read()

    def get(self, path):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        c.request("GET", path, headers={"Host": "127.0.0.1:%d" % self.port})
        r = c.getresponse()
        body = r.read()
        c.close()
        return r.status, r.getheader("Content-Type", ""), body

    def screen(self):
        ws = WebSocket("127.0.0.1", self.port, origin=self.origin, timeout=20)
        first = ws.receive(timeout=20)
        assert first["t"] == "view", first
        return Screen(ws, first["v"])

    def wait_for_journal(self, text, timeout=20):
        deadline = time.time() + timeout
        while text not in self.journal():
            if time.time() > deadline:
                raise AssertionError("%r not in the journal: %s" % (text, self.journal()))
            time.sleep(0.05)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(timeout=30)
        return rc


def enter(s, value):
    """One operator entry: the keypad of a setpoint, a value, OK, and the footer's accept key."""
    sc = s.screen()
    sc.send(t="press", child="Wert", index=INPUT_ROW)
    sc.until(lambda m, v: "keypad" in v, timeout=20)
    sc.send(t="mask", value=value)
    sc.until(lambda m, v: "keypad" not in v, timeout=20)
    sc.send(t="key", index=10)
    sc.until(lambda m, v: not v["frame"]["pending"], timeout=20)
    sc.ws.close()


class InstalledPackageTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="root-", dir=Package.tmp)
        Package.unpack(self.root)
        self.runs = []

    def tearDown(self):
        for s in self.runs:
            if s.proc.poll() is None:
                s.stop()
            s.err.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def put_project_in_place(self):
        """What the integrator does: the sample copied to /etc/tolvaric/<instance>, a free port for it."""
        shutil.copytree(os.path.join(self.root, "usr/share/tolvaric/examples/line"),
                        os.path.join(self.root, "etc/tolvaric", INSTANCE))
        os.makedirs(os.path.join(self.root, "var/lib/tolvaric"), exist_ok=True)
        return unit_command(self.root, INSTANCE, {"TOLVARIC_LISTEN": "127.0.0.1:0"})

    def serve(self, command):
        s = Serve(command)
        self.runs.append(s)
        return s

    def test_the_package_declares_its_dependencies_and_conffiles(self):
        depends = [d.strip().split(" ")[0] for d in Package.field("Depends").split(",")]
        self.assertIn("libjs-chart.js", depends)  # the trend's Chart.js, served from Debian's package
        # Each library the binaries need comes with its Debian package (dpkg-shlibdeps).
        root = tempfile.mkdtemp(prefix="control-", dir=Package.tmp)
        Package.unpack(root)
        needed = set()
        for binary in ("usr/bin/tolvaric-runtime", "usr/bin/tolvaric-presets"):
            dynamic = run(["readelf", "-d", os.path.join(root, binary)]).stdout
            needed |= set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
        self.assertIn("Tolvaric.so", needed)
        for library in sorted(needed - {"Tolvaric.so"}):
            owner = run(["dpkg", "-S", "*/" + library])
            self.assertEqual(owner.returncode, 0, library)
            packages = {line.split(":")[0] for line in owner.stdout.splitlines()}
            self.assertTrue(packages & set(depends), "%s (%s) not in %s" % (library, packages, depends))
        conffiles = run(["dpkg-deb", "-I", Package.deb, "conffiles"]).stdout.split()
        self.assertEqual(conffiles, ["/etc/default/tolvaric"])
        files = run(["dpkg-deb", "-c", Package.deb]).stdout
        self.assertRegex(files, r"\./usr/lib/[a-z0-9_]+-linux-[a-z0-9_]+/tolvaric/Tolvaric\.so\n")
        for path in ("./usr/bin/tolvaric-runtime", "./usr/bin/tolvaric-presets", "./usr/share/tolvaric/web/index.html",
                     "./usr/share/tolvaric/examples/line/Runtime.ini", "./usr/share/doc/tolvaric/deploy.md",
                     "./usr/lib/systemd/system/tolvaric@.service", "./usr/lib/systemd/system/tolvaric-kiosk@.service",
                     "./usr/libexec/tolvaric/kiosk", "./usr/lib/sysusers.d/tolvaric.conf",
                     "./usr/lib/tmpfiles.d/tolvaric.conf", "./usr/share/doc/tolvaric/copyright"):
            self.assertIn(path, files)
        # Nothing of a project or of its state is shipped, so no upgrade can replace them.
        self.assertNotIn("./var/lib/tolvaric/", files)
        self.assertNotRegex(files, r"\./etc/tolvaric/.")

    def test_the_installed_runtime_serves_the_sample_with_the_units_command_line(self):
        command = self.put_project_in_place()
        self.assertEqual(command[:2], [self.root + "/usr/bin/tolvaric-runtime", "serve"])
        # A mark in the installed page shows that the screen comes from the installed files.
        index = os.path.join(self.root, "usr/share/tolvaric/web/index.html")
        with open(index, "a", encoding="utf-8") as f:
            f.write("<!-- installed copy -->\n")
        s = self.serve(command)
        # The component is the installed one, found through the binary's own run path.
        with open("/proc/%d/maps" % s.proc.pid, encoding="utf-8") as f:
            components = {line.split()[-1] for line in f if line.rstrip().endswith("/Tolvaric.so")}
        self.assertEqual(len(components), 1, components)
        self.assertRegex(components.pop(), "^" + re.escape(os.path.realpath(self.root)) + r"/usr/lib/[^/]+/tolvaric/")

        status, kind, page = s.get("/")
        self.assertEqual((status, kind.split(";")[0]), (200, "text/html"))
        self.assertIn(b"<!-- installed copy -->", page)
        # Every asset the page loads, and every module those import.
        wanted = re.findall(rb'(?:src|href)="(/[^"]+)"', page)
        seen = set()
        while wanted:
            path = wanted.pop().decode()
            if path in seen:
                continue
            seen.add(path)
            status, _, body = s.get(path)
            self.assertEqual(status, 200, path)
            if path.endswith(".js"):
                base = path.rsplit("/", 1)[0]
                for name in re.findall(rb'(?:import|from)\s*\(?\s*"\./([^"]+)"', body):
                    wanted.append(("%s/%s" % (base, name.decode())).encode())
                for name in re.findall(rb'src:\s*"(/[^"]+)"', body):
                    wanted.append(name)
        self.assertIn("/assets/main.js", seen)
        self.assertIn("/vendor/chart.js", seen)  # the trend's library, from libjs-chart.js
        self.assertGreater(len(seen), 5)

        enter(s, "123.5")
        self.assertEqual(s.stop(), 0)
        self.assertEntryKept(command, "123.5")

    def assertEntryKept(self, command, value):
        """The unit's state folder holds the entry: the audit trail has it, and the runtime started again
        shows it."""
        state = self.root + "/var/lib/tolvaric/" + INSTANCE
        audit = run([self.root + "/usr/bin/tolvaric-runtime", "audit", "--state", state, "--csv"])
        self.assertEqual(audit.returncode, 0, audit.stderr)
        self.assertRegex(audit.stdout, r"write.*" + re.escape(value))
        s = self.serve(command)
        self.assertEqual(s.screen().box(INPUT_ROW)["Display"].strip(), value)
        self.assertEqual(s.stop(), 0)

    def test_sighup_reads_the_users_file_again_and_the_runtime_goes_on(self):
        command = self.put_project_in_place()
        s = self.serve(command)
        self.assertIn("no users yet", s.journal())
        state = self.root + "/var/lib/tolvaric/" + INSTANCE
        add = run([self.root + "/usr/bin/tolvaric-runtime", "user", "add", "anna", "--level", "3", "--state", state],
                  input="secret-password\n")
        self.assertEqual(add.returncode, 0, add.stderr)
        s.proc.send_signal(signal.SIGHUP)
        s.wait_for_journal("users file read again: 1 user")
        with open(state + "/users", "a", encoding="utf-8") as f:
            f.write("not a user line\n")
        s.proc.send_signal(signal.SIGHUP)
        s.wait_for_journal("the level must be 0 to 5; the sessions stay as they are")
        self.assertIsNone(s.proc.poll())
        self.assertEqual(s.screen().view["screen"]["id"], 1)  # still serving

    def test_a_relocated_install_serves_from_its_own_prefix(self):
        dest = os.path.join(self.root, "staged")
        r = run(["cmake", "--install", BUILD, "--prefix", "/opt/tolvaric"], env=dict(os.environ, DESTDIR=dest))
        self.assertEqual(r.returncode, 0, r.stderr)
        prefix = dest + "/opt/tolvaric"
        for path in ("etc/default/tolvaric", "lib/systemd/system/tolvaric@.service", "libexec/tolvaric/kiosk"):
            self.assertTrue(os.path.exists(os.path.join(prefix, path)), path)
        with open(prefix + "/lib/systemd/system/tolvaric@.service", encoding="utf-8") as f:
            self.assertIn("ExecStart=/opt/tolvaric/bin/tolvaric-runtime serve", f.read())
        s = self.serve([prefix + "/bin/tolvaric-runtime", "serve", "--project",
                        prefix + "/share/tolvaric/examples/line", "--state", os.path.join(self.root, "state"),
                        "--listen", "127.0.0.1:0"])
        self.assertEqual(s.get("/assets/screen.css")[0], 200)
        # Without its files the binary says so at the start instead of serving a screen that cannot load.
        shutil.rmtree(prefix + "/share/tolvaric/web")
        s.stop()
        r = run([prefix + "/bin/tolvaric-runtime", "serve", "--project", prefix + "/share/tolvaric/examples/line",
                 "--state", os.path.join(self.root, "state"), "--listen", "127.0.0.1:0"], stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 2)
        self.assertIn("screen's files are missing", r.stderr)

    def kiosk(self, environment, **kw):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TOLVARIC_")}
        env.update(environment)
        return subprocess.Popen([self.root + "/usr/libexec/tolvaric/kiosk"], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)

    def test_the_kiosk_launcher_shows_the_kiosk_form_of_a_loopback_screen_only(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        port = listener.getsockname()[1]
        with listener:
            for listen, url, expected in (
                    ("127.0.0.1:%d" % port, None, "http://127.0.0.1:%d/?kiosk=1" % port),
                    ("localhost:%d" % port, None, "http://localhost:%d/?kiosk=1" % port),
                    ("0.0.0.0:%d" % port, None, "not loopback"),
                    ("0.0.0.0:%d" % port, "https://localhost:%d/?kiosk=1" % port, "https://localhost:%d/?kiosk=1" % port),
                    ("127.0.0.1:port", None, "is no ADDRESS:PORT")):
                env = {"TOLVARIC_LISTEN": listen, "TOLVARIC_KIOSK_BROWSER": "echo"}
                if url:
                    env["TOLVARIC_KIOSK_URL"] = url
                out, err = self.kiosk(env).communicate(timeout=60)
                if expected.startswith("http"):
                    words = out.split()
                    self.assertEqual(words[-1], expected, listen)
                    self.assertIn("--kiosk", words)
                    self.assertIn("--touch-events=enabled", words)
                else:
                    self.assertIn(expected, err, listen)
                    self.assertEqual(out, "", listen)

    def test_the_kiosk_browser_waits_for_the_runtime_and_shows_its_screen(self):
        chromium = shutil.which("chromium")
        if chromium is None:
            self.fail("chromium not found (scripts/deps installs it)")
        with socket.socket() as probe:  # a port nobody listens on yet
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        command = self.put_project_in_place()
        command[command.index("--listen") + 1] = "127.0.0.1:%d" % port
        # The browser is asked for its page over its DevTools pipe until the screen's first view is drawn: the
        # view comes over the page's WebSocket, which a virtual-time budget does not wait for.
        flags = ["--headless", "--window-size=1280,800", "--remote-debugging-pipe",
                 "--user-data-dir=" + os.path.join(self.root, "kiosk-profile")]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # chromium refuses root otherwise; the kiosk user is no root
        devtools = DevToolsPipe()
        browser = self.kiosk({"TOLVARIC_LISTEN": "127.0.0.1:%d" % port, "TOLVARIC_KIOSK_FLAGS": " ".join(flags),
                              "TOLVARIC_KIOSK_BROWSER": chromium}, start_new_session=True,
                             pass_fds=DevToolsPipe.FDS, preexec_fn=devtools.in_child)
        devtools.started()
        drained = Drain(browser)
        try:
            self.assertIn("waiting for the screen", browser.stderr.readline())
            self.assertIsNone(browser.poll())  # no browser before the runtime answers
            drained.start()
            self.serve(command)
            page = devtools.page(timeout=120)

            # The control drawn from the screen's view: the page title and the first setpoint of the sample;
            # the kiosk form shows the control alone.
            def shown(dom):
                return ("Prozess" in dom and ">185<" in dom
                        and re.search(r'<body[^>]*class="[^"]*\bkiosk\b', dom) is not None)

            dom = devtools.evaluate_until(page, "document.documentElement.outerHTML", shown, timeout=120)
            devtools.call("Browser.close")
            browser.wait(timeout=60)
        finally:
            if browser.poll() is None:
                os.killpg(browser.pid, signal.SIGTERM)
                browser.wait(timeout=30)
            devtools.close()
            drained.join()
        err = drained.stderr()
        self.assertEqual(browser.returncode, 0, err)
        self.assertIn("showing http://127.0.0.1:%d/?kiosk=1" % port, err)
        self.assertIn("Prozess", dom)
        self.assertIn(">185<", dom)
        self.assertRegex(dom, r'<body[^>]*class="[^"]*\bkiosk\b')

    def test_an_upgrade_keeps_the_state_users_definitions_audit_trail_and_settings(self):
        # A root with a dpkg database of its own; the maintainer scripts run on it (DPKG_ROOT), not on this
        # machine.
        dpkg_root = os.path.join(self.root, "panel")
        for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "etc"):
            os.makedirs(os.path.join(dpkg_root, folder))
        open(os.path.join(dpkg_root, "var/lib/dpkg/status"), "w").close()
        newer = os.path.join(Package.tmp, "newer")
        if not os.path.isdir(newer):
            r = run(["cpack", "-G", "DEB", "-B", newer, "-D", "CPACK_PACKAGE_VERSION=%s.1" % Package.field("Version"),
                     "--config", os.path.join(BUILD, "CPackConfig.cmake")], cwd=BUILD)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        newer_deb = [os.path.join(newer, f) for f in os.listdir(newer) if f.endswith(".deb")][0]

        def dpkg(*args):
            r = run(["dpkg", "--root", dpkg_root, "--force-script-chrootless", "--force-depends", *args])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            return r.stdout

        dpkg("-i", Package.deb)
        self.assertTrue(os.path.isdir(os.path.join(dpkg_root, "var/lib/tolvaric")))  # postinst's folders
        self.root = dpkg_root
        command = self.put_project_in_place()
        state = dpkg_root + "/var/lib/tolvaric/" + INSTANCE
        add = run([dpkg_root + "/usr/bin/tolvaric-runtime", "user", "add", "anna", "--level", "3", "--state", state],
                  input="secret-password\n")
        self.assertEqual(add.returncode, 0, add.stderr)
        s = self.serve(command)
        enter(s, "123.5")
        self.assertEqual(s.stop(), 0)
        settings = dpkg_root + "/etc/default/tolvaric"
        with open(settings, "a", encoding="utf-8") as f:
            f.write("TOLVARIC_LISTEN=127.0.0.1:8490\n")  # the integrator's change of a conffile

        def kept():
            contents = {}
            for path in (settings, state + "/users", state + "/audit.db",
                         dpkg_root + "/etc/tolvaric/%s/Tolvaric/Tolvaric.mdb" % INSTANCE):
                with open(path, "rb") as f:
                    contents[path] = f.read()
            return contents

        before = kept()
        out = dpkg("-i", newer_deb)
        self.assertIn("Unpacking tolvaric (%s.1) over (%s)" % ((Package.field("Version"),) * 2), out)
        self.assertEqual(kept(), before)
        self.assertEntryKept(command, "123.5")

        # Even a purge keeps the projects and their state.
        dpkg("--purge", "tolvaric")
        self.assertFalse(os.path.exists(dpkg_root + "/usr/bin/tolvaric-runtime"))
        for path in (state + "/users", state + "/audit.db", dpkg_root + "/etc/tolvaric/%s/Runtime.ini" % INSTANCE):
            self.assertTrue(os.path.exists(path), path)

    def test_the_users_and_folders_the_package_makes(self):
        # What postinst runs, in the throw-away root: the system users and the folders with their owners.
        for tool in ("systemd-sysusers", "systemd-tmpfiles"):
            self.assertIsNotNone(shutil.which(tool), tool)
        os.makedirs(os.path.join(self.root, "etc"), exist_ok=True)
        r = run(["systemd-sysusers", "--root", self.root, "tolvaric.conf"])
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run(["systemd-tmpfiles", "--root", self.root, "--create", "tolvaric.conf"])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.root, "etc/passwd"), encoding="utf-8") as f:
            users = {line.split(":")[0]: line.rstrip("\n").split(":") for line in f}
        with open(os.path.join(self.root, "etc/group"), encoding="utf-8") as f:
            groups = {line.split(":")[0]: line.rstrip("\n").split(":") for line in f}
        for user in ("tolvaric", "tolvaric-kiosk"):
            self.assertEqual(users[user][5], "/var/lib/" + user)
            self.assertEqual(users[user][6], "/usr/sbin/nologin")
            self.assertLess(int(users[user][2]), 1000)  # a system user
            folder = os.stat(os.path.join(self.root, "var/lib", user))
            self.assertEqual((folder.st_uid, oct(folder.st_mode & 0o777)), (int(users[user][2]), "0o750"), user)
        # The kiosk's browser may use the display and the touch screen, never the runtime's state.
        for group in ("video", "input", "render"):
            self.assertIn("tolvaric-kiosk", groups[group][3].split(","))
        self.assertNotIn("tolvaric-kiosk", groups["tolvaric"][3].split(","))
        self.assertTrue(os.path.isdir(os.path.join(self.root, "etc/tolvaric")))
        for script in ("postinst", "postrm"):
            self.assertEqual(run(["sh", "-n", os.path.join(SOURCE, "packaging", script)]).returncode, 0, script)

    def test_systemd_analyze_verifies_the_units(self):
        if shutil.which("systemd-analyze") is None:
            self.fail("systemd-analyze not found (scripts/deps installs systemd)")
        # The root gets what a panel's system has around the package: merged /usr, systemd's own units, kill
        # (the unit's reload) and, when this machine has it, the kiosk's compositor.
        for link in ("bin", "lib"):
            os.symlink("usr/" + link, os.path.join(self.root, link))
        units = os.path.join(self.root, "usr/lib/systemd/system")
        host_units = "/usr/lib/systemd/system"
        for name in os.listdir(host_units):
            source, target = os.path.join(host_units, name), os.path.join(units, name)
            if os.path.lexists(target):
                continue
            if os.path.isdir(source) and not os.path.islink(source):
                shutil.copytree(source, target, symlinks=True)
            else:
                shutil.copy2(source, target, follow_symlinks=False)
        to_verify = ["tolvaric@%s.service" % INSTANCE]
        for tool in ("kill", "cage"):
            if shutil.which(tool):
                shutil.copy2(shutil.which(tool), os.path.join(self.root, "usr/bin", tool))
        if os.path.exists(os.path.join(self.root, "usr/bin/cage")):
            to_verify.append("tolvaric-kiosk@%s.service" % INSTANCE)
        os.makedirs(os.path.join(self.root, "etc/tolvaric", INSTANCE))
        for unit in to_verify:
            r = run(["systemd-analyze", "verify", "--root", self.root, "--man=no", os.path.join(units, unit)])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertEqual(r.stderr.strip(), "", unit)

    def test_lintian_reports_no_error(self):
        if shutil.which("lintian") is None:
            self.fail("lintian not found (scripts/deps installs it)")
        r = run(["lintian", "--allow-root", "--tag-display-limit", "0", Package.deb])
        errors = [line for line in r.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], r.stdout)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


def main():
    global BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build folder (CPackConfig.cmake)")
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    BUILD = os.path.abspath(args.build)
    try:
        Package.build()
        loader = unittest.TestLoader()
        module = sys.modules[__name__]
        suite = loader.loadTestsFromNames(args.tests, module) if args.tests else loader.loadTestsFromModule(module)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        if Package.tmp:
            shutil.rmtree(Package.tmp, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
