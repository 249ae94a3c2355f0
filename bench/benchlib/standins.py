"""What stands in the daemon's place beside the cockpit: a launcher in a copy
of the cockpit's folder that runs the development daemon or a bridge peer,
finding that among a program's processes, and asking it for its counts."""

import os
import re
import shutil
import signal
import subprocess
import time

from .common import BRIDGE_PORT, COCKPIT, DEV_DAEMON
from .network import port_listening
from .processes import cmdline_of, descendants
from .webdriver import poll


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


def start_bridge(command, log_path, env):
    """Starts the bridge `command` (its stderr appended to `log_path`) and
    waits until it listens on the bridge's port."""
    with open(log_path, "a") as err:
        daemon = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.PIPE, env=env)
    poll("the bridge on port 7878", lambda: True if port_listening(BRIDGE_PORT) else None, 30)
    return daemon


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
