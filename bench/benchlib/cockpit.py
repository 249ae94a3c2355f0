"""The cockpit measured: a copy of the built host started by WebKitWebDriver
(--automation) in a scratch desktop, signed in the way the desktop does it
when the page asks."""

import os
import subprocess
import time

from .desktop import in_desktop_session, register_browser, scratch_env
from .network import free_port
from .page import SCREEN
from .processes import descendants, exe_of, pick_env, process_table, reap_orphans, stop_pids, stop_tag, tagged_pids
from .sampling import Snapshot, webkit_part
from .signin import follow_to_callback
from .standins import DaemonLog, daemon_pids_under
from .webdriver import WebDriver, log_tails, lost_page_lines, poll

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
        return Snapshot({pid: "daemon" if pid in daemon else webkit_part(table[pid][1], "veloran-cockpit")
                         for pid in pids})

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
