"""Processes of a run: everything the bench starts carries a tag in its
environment (MARKER=tag), so it can be found again and stopped by PID, also
after an interruption; the process table from /proc, trees, command lines
and environments."""

import ctypes
import os
import signal
import time

MARKER = "VELORAN_DECK_BENCH_TAG"
ACTIVE_TAGS = set()  # runs not yet cleaned up, for an interrupted bench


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
