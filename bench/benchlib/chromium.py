"""What the deck benchmarks share: processes and their memory and CPU, a
private loopback, Xvfb, a small WebDriver client, the development sign-in
service, a static server for the built page, and the two programs measured:
the cockpit (started by WebKitWebDriver) and Chromium in app mode (attached to
by chromedriver).

Everything started here carries a tag in its environment (MARKER=tag), so it
can be found again and stopped by PID, also after an interruption.
"""

import base64
import ctypes
import fcntl
import hashlib
import http.server
import json
import os
import re
import secrets
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import uuid

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BENCH = os.path.join(REPO, "bench")
PROBE = os.path.join(BENCH, "deck-probe.js")
PAGE_BUILD = os.path.join(REPO, "page", "build")
COCKPIT = os.environ.get("VELORAN_COCKPIT", os.path.join(REPO, "build", "host", "veloran-cockpit"))
DEV_DAEMON = os.path.join(REPO, "tools", "dev-daemon", "veloran-daemon")
DEV_AUTH = os.path.join(REPO, "tools", "dev-auth", "veloran-dev-auth")
BUILD_SETTINGS = os.path.join(os.path.dirname(os.path.dirname(COCKPIT)), "build-settings.json")
BRIDGE_PORT = 7878  # fixed in the host and in the page

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
CHROMIUM_FLAGS = [
    "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
]
WINDOW = (1240, 820)  # the cockpit's default window size

# Where earlier builds of the page kept the session; the page takes it over.
SESSION_RECORD = "veloran.auth.v2"

# Settings that would change what a configuration means if the caller's
# environment carried them.
CONFIG_VARS = ("VELORAN_RENDERING", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER")

MARKER = "VELORAN_DECK_BENCH_TAG"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
ENTER = "\ue007"
ACTIVE_TAGS = set()  # runs not yet cleaned up, for an interrupted bench
CLK_TCK = os.sysconf("SC_CLK_TCK")

# The parts of a process tree, in the order reports show them.
PARTS = ("main", "web", "network", "gpu", "other", "daemon")


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- network

def private_loopback():
    """Moves this process into a network namespace of its own with just a
    loopback, so the bridge port is ours alone: the bench neither waits for
    nor disturbs anybody else's cockpit on 127.0.0.1:7878. Needs the right
    to unshare (root here); returns False when it cannot."""
    CLONE_NEWNET = 0x40000000
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return False
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        req = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s, SIOCGIFFLAGS, req))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH22x", b"lo", flags | IFF_UP))
    return True


def port_free(port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, limit_s):
    """On the shared loopback: wait (politely) until nobody holds the port."""
    deadline = time.monotonic() + limit_s
    said = False
    while not port_free(port):
        if time.monotonic() > deadline:
            return False
        if not said:
            log(f"  port {port} is taken by someone else; waiting for it to be free")
            said = True
        time.sleep(5)
    return True


def port_listening(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


# ---------------------------------------------------------------- processes

def become_subreaper():
    """Orphans of what we start (services of the session bus) would
    otherwise go to PID 1, which does not reap them here."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except OSError:
        pass


def reap_orphans():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def read_stat(pid):
    """(ppid, comm, state, cpu ticks) or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    comm = stat[stat.index("(") + 1:stat.rindex(")")]
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[1]), comm, fields[0], int(fields[11]) + int(fields[12])


def process_table():
    """{pid: (ppid, comm, cpu ticks)} for every live process."""
    table = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = read_stat(int(name))
            if st and st[2] != "Z":
                table[int(name)] = (st[0], st[1], st[3])
    return table


def descendants(root, table):
    children = {}
    for pid, (ppid, *_rest) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, stack = [], [root]
    while stack:
        pid = stack.pop()
        if pid in table:
            found.append(pid)
        stack.extend(children.get(pid, []))
    return found


def tagged_pids(tag):
    needle = f"{MARKER}={tag}".encode()
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    pids.append(int(name))
        except OSError:
            pass
    return pids


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def cmdline_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def env_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
    except OSError:
        return {}


def pick_env(pid, names):
    """{name: value or None} of a process's environment."""
    env = env_of(pid)
    return {n: (env.get(n.encode()) or b"").decode() or None for n in names}


def stop_pids(pids, grace=3.0):
    """TERM each PID, wait a little, KILL what is left, reap what is ours."""
    pids = [p for p in pids if p != os.getpid()]
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        reap_orphans()
        alive = process_table()
        if not any(p in alive for p in pids):
            return
        time.sleep(0.05)
    alive = process_table()
    for pid in pids:
        if pid in alive:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    time.sleep(0.1)
    reap_orphans()


def stop_tag(tag, keep=()):
    """Stops every process of a run by PID, but for those in `keep`."""
    table = process_table()
    stop_pids([p for p in tagged_pids(tag) if p in table and p not in keep])


def cpu_ticks():
    """(busy, total) jiffies of the whole machine."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    idle = v[3] + v[4]
    return sum(v) - idle, sum(v)


def our_ticks(tag, extra_pids):
    """CPU jiffies of this run's processes, Xvfb and this script."""
    t = os.times()
    ticks = (t.user + t.system) * CLK_TCK
    for pid in set(tagged_pids(tag)) | set(extra_pids):
        st = read_stat(pid)
        if st:
            ticks += st[3]
    return ticks


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


# ---------------------------------------------------------------- X server

def start_xvfb(workdir):
    for n in range(57, 200):
        if n == 99 or os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        xlog = open(os.path.join(workdir, f"xvfb-{n}.log"), "w")
        proc = subprocess.Popen(
            ["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
            stdout=xlog, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and proc.poll() is None:
            s = socket.socket(socket.AF_UNIX)
            try:
                s.connect(f"/tmp/.X11-unix/X{n}")
                return proc, n
            except OSError:
                time.sleep(0.05)
            finally:
                s.close()
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    raise RuntimeError("could not start Xvfb on any display from :57 up")


# ---------------------------------------------------------------- WebDriver


def log_tails(paths):
    """The last five lines of each log, named after its file."""
    out = []
    for path in paths:
        try:
            with open(path, errors="replace") as f:
                out.extend(f"{os.path.basename(path)}: {line}" for line in f.read().strip().splitlines()[-5:])
        except OSError:
            pass
    return out


def lost_page_lines(path):
    """The last lines of a driver or browser log that tell of a page lost to a crash or hang."""
    try:
        with open(path, errors="replace") as f:
            return [line for line in f
                    if any(w in line.lower() for w in ("crash", "terminat", "memory", "unresponsive", "kill"))][-5:]
    except OSError:
        return []

class WebDriverError(Exception):
    pass


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"content-type": "application/json"} if data else {})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read()).get("value") or {}
            except ValueError:
                value = {}
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None

    def ready(self):
        try:
            self.request("GET", "/status", timeout=2)
            return True
        except (OSError, WebDriverError):
            return False

    def new_session(self, capabilities, timeout=90):
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}}, timeout=timeout)
        self.session = value["sessionId"]

    def call(self, method, path, body=None, timeout=30):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)

    def execute(self, script, *args, timeout=30):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)}, timeout)

    def end(self):
        if self.session:
            try:
                self.call("DELETE", "", timeout=15)
            except (OSError, WebDriverError):
                pass  # the browser may already be gone
            self.session = None


def poll(what, probe, timeout_s, interval=0.2):
    deadline = time.monotonic() + timeout_s
    last = None
    while time.monotonic() < deadline:
        try:
            value = probe()
            if value is not None:
                return value
        except (OSError, WebDriverError) as e:
            last = e
        time.sleep(interval)
    raise RuntimeError(f"timed out waiting for {what}" + (f" ({last})" if last else ""))


# ---------------------------------------------------------------- sign-in

class SignIn:
    """The development sign-in service at the address the build points the
    page at, started once for the whole bench and approving every request:
    a cockpit run signs in through it the way the desktop does when the page
    shows its sign-in gate, and a Chromium run takes a session from it."""

    def __init__(self, workdir):
        self.proc = None
        self.tag = uuid.uuid4().hex
        self.problem = None
        self.port = None
        try:
            with open(BUILD_SETTINGS) as f:
                settings = json.load(f)
            base = urllib.parse.urlsplit(settings["authApiBaseUrl"])
            self.base = settings["authApiBaseUrl"].rstrip("/")
            self.port, self.client_id = base.port, settings["clientId"]
            if base.hostname != "127.0.0.1" or not self.port:
                self.problem = f"the build signs in at {settings['authApiBaseUrl']}, not on loopback"
        except (OSError, ValueError, KeyError) as e:
            self.problem = f"no usable {BUILD_SETTINGS} ({e})"
        if not os.access(DEV_AUTH, os.X_OK):
            self.problem = f"{DEV_AUTH} is missing"
        self.log_path = os.path.join(workdir, "dev-auth.log")

    def ensure(self, private):
        """Starts the service unless it runs; returns an error text or None."""
        if self.problem:
            return self.problem
        if self.proc and self.proc.poll() is None:
            return None
        if not private and not wait_for_port(self.port, 600):
            return f"port {self.port} stayed taken"
        out = open(self.log_path, "w")
        self.proc = subprocess.Popen(
            [DEV_AUTH, "--port", str(self.port), "--client-id", self.client_id, "--auto-approve"],
            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env={**os.environ, MARKER: self.tag})
        ACTIVE_TAGS.add(self.tag)
        deadline = time.monotonic() + 45
        while time.monotonic() < deadline and self.proc.poll() is None:
            with open(self.log_path, errors="replace") as f:
                if "auth service listening" in f.read():
                    return None
            time.sleep(0.2)
        with open(self.log_path, errors="replace") as f:
            return "the development sign-in service did not start: " + " | ".join(f.read().strip().splitlines()[-3:])

    def session(self):
        """A real session from the service's authorization code flow with
        PKCE (approved at once), in the form the page keeps it."""
        verifier = base64.urlsafe_b64encode(secrets.token_bytes(48)).rstrip(b"=").decode()
        state = base64.urlsafe_b64encode(secrets.token_bytes(16)).rstrip(b"=").decode()
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        query = urllib.parse.urlencode({
            "client_id": self.client_id, "response_type": "code", "redirect_uri": "veloran://callback",
            "scope": "openid email profile offline_access", "state": state,
            "code_challenge": challenge, "code_challenge_method": "S256"})
        callback = urllib.parse.urlsplit(follow_to_callback(f"{self.base}/oauth/authorize?{query}"))
        params = urllib.parse.parse_qs(callback.query)
        if params.get("state") != [state] or not params.get("code"):
            raise RuntimeError(f"the sign-in service answered with {callback.geturl()[:120]}")
        req = urllib.request.Request(f"{self.base}/oauth/token", method="POST",
                                     headers={"content-type": "application/json"},
                                     data=json.dumps({
                                         "grant_type": "authorization_code", "code": params["code"][0],
                                         "redirect_uri": "veloran://callback", "client_id": self.client_id,
                                         "code_verifier": verifier}).encode())
        with urllib.request.urlopen(req, timeout=20) as resp:
            tokens = json.loads(resp.read())
        return {"accessToken": tokens["access_token"], "refreshToken": tokens["refresh_token"],
                "expiresAt": int(time.time() * 1000) + int(tokens["expires_in"]) * 1000, "user": None}

    def stop(self):
        if self.proc:
            stop_pids(tagged_pids(self.tag))
            self.proc.wait()
            ACTIVE_TAGS.discard(self.tag)
            self.proc = None


def register_browser(env, scratch):
    """Stands in for the system browser: a handler for web URLs in the run's
    own XDG folders that writes down each URL it is started with."""
    opened = os.path.join(scratch, "opened.log")
    script = os.path.join(scratch, "browser")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
    os.chmod(script, 0o755)
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "veloran-bench-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Bench browser\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=veloran-bench-browser.desktop\n"
                "x-scheme-handler/https=veloran-bench-browser.desktop\n")
    return opened


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def follow_to_callback(url):
    """Loads the authorization URL as a browser would and returns the first
    address its redirects lead to outside the web (the app's callback)."""
    opener = urllib.request.build_opener(_NoRedirect)
    for _ in range(10):
        try:
            with opener.open(url, timeout=20) as resp:
                location = resp.headers.get("location")
        except urllib.error.HTTPError as e:
            location = e.headers.get("location")
        if not location:
            raise RuntimeError(f"the sign-in page at {url} did not redirect")
        url = urllib.parse.urljoin(url, location)
        if not url.startswith(("http:", "https:")):
            return url
    raise RuntimeError("too many redirects on the way to the sign-in callback")


# ---------------------------------------------------------------- page server

def copy_page(workdir):
    """A copy of the built page, so that a rebuild during the run changes
    nothing under the browser."""
    folder = os.path.join(workdir, "page")
    shutil.copytree(PAGE_BUILD, folder)
    return folder


def start_page_server(folder):
    """Serves the built page on 127.0.0.1 (a free port) the way the page
    expects: files by path, index.html for other paths without an
    extension, 404 for a missing asset, .js as text/javascript."""

    class Handler(http.server.SimpleHTTPRequestHandler):
        extensions_map = {
            **http.server.SimpleHTTPRequestHandler.extensions_map,
            ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css",
            ".svg": "image/svg+xml", ".json": "application/json", ".html": "text/html",
            ".woff2": "font/woff2",
        }

        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=folder, **kwargs)

        def send_head(self):
            path = urllib.parse.urlsplit(self.path).path
            if not os.path.exists(self.translate_path(self.path)) and not os.path.splitext(path)[1]:
                self.path = "/index.html"  # a client-side route
            return super().send_head()

        def end_headers(self):
            self.send_header("Cache-Control", "no-store")
            super().end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# ---------------------------------------------------------------- process trees

class Snapshot:
    """A program's processes at one moment, each given a part (PARTS):
    PSS and CPU by part, and totals with and without the daemon."""

    def __init__(self, parts):
        table = process_table()
        self.pids = [p for p in parts if p in table]
        self.pss, self.cpu, self.count = {}, {}, {}
        self.web = []
        for pid in self.pids:
            part = parts[pid]
            if part == "web":
                self.web.append(pid)
            self.pss[part] = self.pss.get(part, 0) + pss_kib(pid) / 1024
            self.cpu[part] = self.cpu.get(part, 0) + table[pid][2]
            self.count[part] = self.count.get(part, 0) + 1
        self.total = sum(self.pss.values())
        self.app = self.total - self.pss.get("daemon", 0)
        self.cpu_app = sum(v for k, v in self.cpu.items() if k != "daemon")
        self.at = time.monotonic()
        # Other copies of the engine running elsewhere on the machine share
        # library pages with ours and make our PSS look smaller.
        engine = {exe_of(pid) for pid in self.pids if parts[pid] in ("web", "network")}
        engine.discard(None)
        ours = set(self.pids)
        self.shared_with = sum(1 for pid in table if pid not in ours and exe_of(pid) in engine)


def daemon_pids_under(pids, table):
    """The development daemon (or the bridge peer standing in for it) among
    these processes, with whatever runs under it."""
    found = set()
    for pid in pids:
        if pid in found:
            continue
        cmd = b" ".join(cmdline_of(pid))
        if b"dev-daemon" in cmd or b"frame-peer" in cmd:
            found.update(descendants(pid, table))
    return found


class DaemonLog:
    """The daemon's stderr in a file: asks the daemon for its counts
    (SIGUSR2) and reads the line it answers with."""

    STATS = re.compile(r"stats: (\d+) frames sent \((\d+) bytes\), (\d+) capture requests, (\d+) skipped")

    def __init__(self, path):
        self.path = path

    def stats(self, pids, timeout_s=5):
        try:
            offset = os.path.getsize(self.path)
        except OSError:
            return None
        for pid in pids:
            try:
                os.kill(pid, signal.SIGUSR2)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            with open(self.path, errors="replace") as f:
                f.seek(offset)
                m = self.STATS.search(f.read())
            if m:
                sent, size, requests, skipped = (int(x) for x in m.groups())
                return {"sent": sent, "bytes": size, "requests": requests, "skipped": skipped}
            time.sleep(0.05)
        return None  # a daemon that does not count yet

    def tail(self, n=5):
        try:
            with open(self.path, errors="replace") as f:
                return f.read().strip().splitlines()[-n:]
        except OSError:
            return []


def scratch_env(scratch, display, tag, extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "DBUS_", "WAYLAND_")) and k not in ("DISPLAY", "HOME")
           and k not in CONFIG_VARS}
    dirs = {"HOME": "home", "XDG_CONFIG_HOME": "config", "XDG_CACHE_HOME": "cache",
            "XDG_DATA_HOME": "data", "XDG_STATE_HOME": "state", "XDG_RUNTIME_DIR": "runtime"}
    for var, sub in dirs.items():
        path = os.path.join(scratch, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[var] = path
    env["DISPLAY"] = f":{display}"
    env[MARKER] = tag
    env.update(extra)
    return env


def in_desktop_session(argv):
    """The command inside a private session bus with an unlocked keyring, as
    after a desktop login."""
    keyring = shutil.which("gnome-keyring-daemon")
    if keyring:
        argv = ["sh", "-c", 'printf %s veloran-bench | "$0" --unlock --components=secrets >/dev/null 2>&1; exec "$@"',
                keyring] + argv
    return ["dbus-run-session", "--"] + argv


# ---------------------------------------------------------------- the cockpit

def stage_install(workdir, bridge_command, name="install"):
    """The cockpit copied into a folder of its own, beside a launcher that
    runs `bridge_command` (shell words) in place of the daemon, with the
    host's arguments first (a later value of an option wins). The daemon's
    stderr goes to daemon.log in that folder."""
    folder = os.path.join(workdir, name)
    os.makedirs(folder)
    binary = os.path.join(folder, "veloran-cockpit")
    shutil.copy2(COCKPIT, binary)
    launcher = os.path.join(folder, "veloran-daemon")
    with open(launcher, "w") as f:
        f.write("#!/bin/sh\n"
                "# The daemon the bench wants beside the cockpit.\n"
                f'exec {bridge_command} 2>>"$(dirname "$0")/daemon.log"\n')
    os.chmod(launcher, 0o755)
    return binary, folder


def daemon_command(load):
    """The development daemon's launcher line for stage_install."""
    return f'"{DEV_DAEMON}" "$@" ' + " ".join(load)


# Which screen the page shows: the deck, the sign-in gate (whose button it
# presses when asked to), or neither yet.
SCREEN = """
if (document.querySelector('section[aria-label="Sessions"]')) return 'deck';
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Sign in with'));
if (!button) return null;
if (arguments[0]) button.click();
return 'sign-in';
"""

RENDERING_LINE = "[cockpit] rendering:"


class Cockpit:
    """A copy of the built host started by WebKitWebDriver (--automation) in a
    fresh HOME/XDG_* with its own dbus-run-session, signed in if the page asks
    for it. `open()` leaves it showing the deck."""

    kind = "cockpit"

    def __init__(self, install, display, scratch, tag, extra_env, signin, private):
        self.binary, self.folder = install
        self.scratch, self.tag, self.signin, self.private = scratch, tag, signin, private
        self.env = scratch_env(scratch, display, tag, extra_env)
        self.opened = register_browser(self.env, scratch)
        self.driver_log = os.path.join(scratch, "driver.log")
        self.daemon_log = DaemonLog(os.path.join(self.folder, "daemon.log"))
        self.session = None
        self.pid = None
        self.wd = None
        self.signed_in = False
        self.started_at = None

    def open(self):
        out = open(self.driver_log, "w")
        port = free_port()
        self.session = subprocess.Popen(in_desktop_session(["WebKitWebDriver", f"--port={port}"]),
                                        stdout=out, stderr=subprocess.STDOUT, env=self.env, stdin=subprocess.DEVNULL)
        out.close()
        self.wd = WebDriver(port)
        poll("WebKitWebDriver", lambda: True if self.wd.ready() else None, 15)
        self.pid, self.signed_in, self.started_at = self._open_deck()

    def _launch(self, args, earlier):
        """A new session with a new cockpit; its PID once its page can call the host."""
        self.wd.new_session({"browserName": "veloran-cockpit", "webkitgtk:browserOptions": {
            "binary": self.binary, "args": ["--automation", *args]}})
        pid = poll("the cockpit process", lambda: next(
            (p for p in tagged_pids(self.tag) if exe_of(p) == self.binary and p not in earlier), None), 15)
        poll("the page", lambda: True if self.wd.execute(
            "return document.readyState === 'complete' && typeof window.__veloranIpc === 'object';") else None, 30)
        return pid

    def _close(self, pid):
        """Ends the session and waits until the cockpit and all it started are
        gone (the next one's daemon needs the bridge port)."""
        tree = descendants(pid, process_table())
        self.wd.end()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(p in process_table() for p in tree):
            reap_orphans()
            time.sleep(0.1)
        stop_pids([p for p in tree if p in process_table()])

    def _open_deck(self):
        """Starts the cockpit until it shows the deck: (pid, signed in first,
        monotonic time of the last launch). A page that asks for a sign-in is
        signed in the way the desktop does it: its button opens the browser
        stand-in on the authorization page, the callback that page redirects
        to starts a second cockpit, which completes the sign-in. Then a third
        one is started plainly; it restores the stored session, as every
        later start does, and is the one measured."""
        wd = self.wd
        t = time.monotonic()
        pid = self._launch([], set())
        if poll("the deck or the sign-in gate", lambda: wd.execute(SCREEN, False), 30) == "deck":
            return pid, False, t
        problem = self.signin.ensure(self.private)
        if problem:
            raise RuntimeError(f"the page asks for a sign-in, and {problem}")
        wd.execute(SCREEN, True)
        opened = self.opened
        url = poll("the browser to be asked for the sign-in page",
                   lambda: (open(opened).readline().strip() or None) if os.path.exists(opened) else None, 20)
        callback = follow_to_callback(url)
        self._close(pid)
        second = self._launch([callback], {pid})
        poll("the deck after the sign-in", lambda: True if wd.execute(SCREEN, False) == "deck" else None, 30)
        self._close(second)
        t = time.monotonic()
        third = self._launch([], {pid, second})
        poll("the deck with the stored session", lambda: True if wd.execute(SCREEN, False) == "deck" else None, 30)
        return third, True, t

    def snapshot(self):
        table = process_table()
        pids = descendants(self.pid, table)
        daemon = daemon_pids_under(pids, table)
        parts = {}
        for pid in pids:
            comm = table[pid][1]
            if pid in daemon:
                parts[pid] = "daemon"
            elif comm.startswith("WebKitWebProces"):
                parts[pid] = "web"
            elif comm.startswith("WebKitNetworkPr"):
                parts[pid] = "network"
            elif comm.startswith("WebKitGPUProces"):
                parts[pid] = "gpu"
            elif comm.startswith("veloran-cockpit"):
                parts[pid] = "main"
            else:
                parts[pid] = "other"
        return Snapshot(parts)

    def daemon_stats(self):
        table = process_table()
        pids = descendants(self.pid, table)
        daemon = daemon_pids_under(pids, table)
        # The Node process itself: the launchers exec into it.
        return self.daemon_log.stats([p for p in daemon if b"node" in os.path.basename(exe_of(p) or "").encode()])

    def rendering(self):
        """The host's own line about its rendering choice, if it printed one
        (the last cockpit started is the measured one)."""
        try:
            with open(self.driver_log, errors="replace") as f:
                lines = [line.strip() for line in f if RENDERING_LINE in line]
        except OSError:
            return None
        return lines[-1][lines[-1].index(RENDERING_LINE):] if lines else None

    def web_env(self, names):
        for pid in self.snapshot().web:
            return pick_env(pid, names)
        return {}

    def host_env(self, names):
        return pick_env(self.pid, names)

    def own_pids(self):
        return []  # WebKit keeps the environment: the tag finds them all

    def problems(self):
        return log_tails((self.driver_log, self.daemon_log.path))

    def lost_lines(self):
        return lost_page_lines(self.driver_log)

    def close(self):
        if self.wd:
            self.wd.end()
        stop_tag(self.tag, keep={self.session.pid} if self.session else ())
        if self.session:
            stop_pids([self.session.pid])
            self.session.wait()
        reap_orphans()


# ---------------------------------------------------------------- Chromium

def chromium_version():
    try:
        out = subprocess.run([CHROMIUM, "--version"], capture_output=True, text=True, timeout=20).stdout
        lines = [line for line in out.strip().splitlines() if "Chromium" in line]
        return lines[-1] if lines else "?"
    except (OSError, subprocess.SubprocessError):
        return "?"


def chromium_part(pid):
    """The part of Chromium a process is, from its command line."""
    # Chromium rewrites its title into one string: split at spaces too.
    cmd = b" ".join(cmdline_of(pid)).split()
    kind = next((a.split(b"=", 1)[1] for a in cmd if a.startswith(b"--type=")), None)
    if kind is None:
        return "main"
    if kind == b"renderer":
        return "web"
    if kind == b"gpu-process":
        return "gpu"
    if kind == b"utility" and any(b"NetworkService" in a for a in cmd):
        return "network"
    return "other"  # zygotes, the crash handler, other utilities


class Chromium:
    """Chromium in app mode on the built page served over http, started
    plainly with the bench's flags in a fresh HOME/XDG_* with its own
    dbus-run-session; chromedriver attaches to it through its DevTools port.
    A real session from the development sign-in service is put into local
    storage by a script that runs before the page's own in every new
    document, then the page is loaded again. `bridge` is the command that
    serves the bridge on 127.0.0.1:7878 beside it (started here)."""

    kind = "chromium"

    def __init__(self, url, display, scratch, tag, signin, private, bridge):
        self.url, self.scratch, self.tag, self.signin, self.private = url, scratch, tag, signin, private
        self.bridge = bridge
        self.env = scratch_env(scratch, display, tag, {})
        self.profile = os.path.join(scratch, "profile")
        self.daemon_log = DaemonLog(os.path.join(scratch, "daemon.log"))
        self.log_path = os.path.join(scratch, "chromium.log")
        self.session = self.daemon = self.driver = None
        self.wd = None
        self.signed_in = True
        self.started_at = None

    def open(self):
        problem = self.signin.ensure(self.private)
        if problem:
            raise RuntimeError(f"Chromium needs a session, and {problem}")
        record = self.signin.session()
        if not self.private and not wait_for_port(BRIDGE_PORT, 600):
            raise RuntimeError(f"port {BRIDGE_PORT} stayed taken")
        with open(self.daemon_log.path, "a") as err:
            self.daemon = subprocess.Popen(self.bridge, stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.PIPE,
                                           env=self.env)
        poll("the bridge on port 7878", lambda: True if port_listening(BRIDGE_PORT) else None, 30)

        devtools = free_port()
        out = open(self.log_path, "w")
        self.started_at = time.monotonic()
        self.session = subprocess.Popen(in_desktop_session([
            CHROMIUM, f"--app={self.url}", *CHROMIUM_FLAGS, f"--user-data-dir={self.profile}",
            f"--window-size={WINDOW[0]},{WINDOW[1]}", f"--remote-debugging-port={devtools}"]),
            stdout=out, stderr=subprocess.STDOUT, env=self.env, stdin=subprocess.DEVNULL)
        driver_port = free_port()
        self.driver = subprocess.Popen([CHROMEDRIVER, f"--port={driver_port}"], stdout=out, stderr=subprocess.STDOUT,
                                       env=self.env, stdin=subprocess.DEVNULL)
        out.close()
        self.wd = WebDriver(driver_port)
        poll("chromedriver", lambda: True if self.wd.ready() else None, 15)
        poll("Chromium's DevTools port", lambda: True if port_listening(devtools) else None, 30)
        self.wd.new_session({"goog:chromeOptions": {"debuggerAddress": f"127.0.0.1:{devtools}"}})
        seed = (f"try {{ localStorage.setItem({json.dumps(SESSION_RECORD)}, {json.dumps(json.dumps(record))}); }}"
                " catch (e) {}")
        self.wd.call("POST", "/goog/cdp/execute", {"cmd": "Page.addScriptToEvaluateOnNewDocument",
                                                   "params": {"source": seed}})
        self.started_at = time.monotonic()
        self.wd.call("POST", "/url", {"url": self.url}, timeout=60)
        screen = poll("the deck", lambda: self.wd.execute(SCREEN, False), 30)
        if screen != "deck":
            poll("the deck", lambda: True if self.wd.execute(SCREEN, False) == "deck" else None, 15)

    def _pids(self):
        """(Chromium's processes, the daemon's). Chromium rewrites its
        processes' title over their environment, so the run's tag cannot
        find them: they are what runs under the run's session bus, and
        whatever of Chromium names the run's profile (its crash handler
        leaves the tree)."""
        table = process_table()
        found = set(descendants(self.session.pid, table)) if self.session else set()
        profile = self.profile.encode()
        for pid in table:
            if pid not in found and (exe_of(pid) or "").startswith("/usr/lib/chromium/") \
                    and any(profile in a for a in cmdline_of(pid)):
                found.update(descendants(pid, table))
        browser = [p for p in found if (exe_of(p) or "").startswith("/usr/lib/chromium/")
                   and not (exe_of(p) or "").endswith("chromedriver")]
        daemon = daemon_pids_under([self.daemon.pid], table) if self.daemon else set()
        return browser, daemon

    def own_pids(self):
        """Processes of the run that its tag does not find."""
        browser, _ = self._pids()
        return browser + ([self.driver.pid] if self.driver else [])

    def snapshot(self):
        browser, daemon = self._pids()
        parts = {pid: chromium_part(pid) for pid in browser}
        parts.update({pid: "daemon" for pid in daemon})
        return Snapshot(parts)

    def daemon_stats(self):
        return self.daemon_log.stats([self.daemon.pid]) if self.daemon else None

    def rendering(self):
        return None

    def web_env(self, names):
        return {}

    def host_env(self, names):
        return {}

    def problems(self):
        return log_tails((self.log_path, self.daemon_log.path))

    def lost_lines(self):
        return lost_page_lines(self.log_path)

    def close(self):
        if self.wd:
            self.wd.end()
        # The browser first (its window goes), then everything else of the run.
        browser, _ = self._pids()
        main = [p for p in browser if chromium_part(p) == "main"]
        stop_pids(main, grace=5)
        stop_pids([p for p in browser if p in process_table()])
        stop_tag(self.tag, keep={self.session.pid} if self.session else ())
        for proc in (self.session, self.daemon, self.driver):
            if proc:
                stop_pids([proc.pid])
                proc.wait()
        reap_orphans()
