"""Chromium in app mode on the built page served over http, attached to by
chromedriver, with a real session from the development sign-in service."""

import json
import os
import shutil
import subprocess
import time

from .common import BRIDGE_PORT
from .desktop import in_desktop_session, scratch_env
from .network import free_port, port_listening, wait_for_port
from .page import SCREEN
from .processes import cmdline_of, descendants, exe_of, process_table, reap_orphans, stop_pids, stop_tag
from .sampling import Snapshot
from .standins import DaemonLog, daemon_pids_under, start_bridge
from .webdriver import WebDriver, log_tails, lost_page_lines, poll

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
CHROMIUM_FLAGS = [
    "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
]
WINDOW = (1240, 820)  # the cockpit's default window size

# Where earlier builds of the page kept the session; the page takes it over.
SESSION_RECORD = "veloran.auth.v2"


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
        self.daemon = start_bridge(self.bridge, self.daemon_log.path, self.env)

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
