"""The decode floor: bench/floor/ (a bare page whose worker decodes the
daemon's frames at the tiles' size, and nothing else) in bench/bare-shell,
the smallest WebKitGTK host, beside the development daemon under the deck's
load. What it costs the engine is the least the cockpit's deck can cost."""

import json
import os
import shutil
import subprocess
import time

from .common import BENCH, BRIDGE_PORT
from .desktop import in_desktop_session, scratch_env
from .network import wait_for_port
from .processes import descendants, process_table, reap_orphans, stop_pids, stop_tag
from .sampling import Snapshot, webkit_part
from .standins import DaemonLog, daemon_pids_under, start_bridge
from .webdriver import log_tails

REPORT_PATH = "/__floor"


def add_floor_page(page_folder):
    """Puts bench/floor/ beside the served copy of the page, under floor/."""
    shutil.copytree(os.path.join(BENCH, "floor"), os.path.join(page_folder, "floor"))


def build_shell(workdir):
    out = os.path.join(workdir, "bare-shell")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"],
                           capture_output=True, text=True, check=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", out, os.path.join(BENCH, "bare-shell.c"), *flags], check=True)
    return out


class Floor:
    """bare-shell showing bench/floor/ from `base` (the bench's page server,
    whose POSTs land in `posts`), with the daemon `bridge` started here on
    the bridge's port. `tile` is the size the deck's tiles decode to."""

    kind = "floor"

    def __init__(self, shell, base, posts, tile, software, display, scratch, tag, private, bridge, devices):
        self.shell, self.posts, self.software, self.private = shell, posts, software, private
        self.url = f"{base}floor/?bridge=ws://127.0.0.1:{BRIDGE_PORT}&w={tile[0]}&h={tile[1]}"
        self.bridge, self.devices, self.tag = bridge, devices, tag
        self.env = scratch_env(scratch, display, tag, {})
        self.daemon_log = DaemonLog(os.path.join(scratch, "daemon.log"))
        self.log_path = os.path.join(scratch, "shell.log")
        self.session = self.daemon = None
        self.wd = None
        self.signed_in = False
        self.started_at = None

    def report(self):
        body = self.posts.get(REPORT_PATH)
        return json.loads(body) if body else None

    def open(self):
        self.posts.pop(REPORT_PATH, None)
        if not self.private and not wait_for_port(BRIDGE_PORT, 600):
            raise RuntimeError(f"port {BRIDGE_PORT} stayed taken")
        self.daemon = start_bridge(self.bridge, self.daemon_log.path, self.env)
        self.started_at = time.monotonic()
        with open(self.log_path, "w") as out:
            argv = [self.shell, *(["--no-acceleration"] if self.software else []), self.url]
            self.session = subprocess.Popen(in_desktop_session(argv), stdout=out, stderr=subprocess.STDOUT,
                                            env=self.env, stdin=subprocess.DEVNULL)

    def live(self):
        r = self.report()
        return r if r and r["devices"] >= self.devices and r["shown"] >= self.devices else None

    def snapshot(self):
        table = process_table()
        pids = descendants(self.session.pid, table)
        daemon = daemon_pids_under([self.daemon.pid], table) if self.daemon else set()
        parts = {pid: webkit_part(table[pid][1], "bare-shell") for pid in pids}
        parts.update({pid: "daemon" for pid in daemon})
        return Snapshot(parts)

    def daemon_stats(self):
        return self.daemon_log.stats([self.daemon.pid]) if self.daemon else None

    def rendering(self):
        return "software (hardware acceleration policy NEVER)" if self.software else "engine default"

    def web_env(self, names):
        return {}

    def host_env(self, names):
        return {}

    def own_pids(self):
        return []

    def problems(self):
        return log_tails((self.log_path, self.daemon_log.path))

    def lost_lines(self):
        return []

    def close(self):
        stop_tag(self.tag, keep={self.session.pid} if self.session else ())
        for proc in (self.session, self.daemon):
            if proc:
                stop_pids([proc.pid])
                proc.wait()
        reap_orphans()
