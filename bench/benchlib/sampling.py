"""Process sampling: memory (PSS) and CPU per process, of the machine and of
a run, and a program's processes at one moment sorted into parts."""

import os
import time

from .processes import exe_of, process_table, read_stat, tagged_pids

CLK_TCK = os.sysconf("SC_CLK_TCK")

# The parts of a process tree, in the order reports show them.
PARTS = ("main", "web", "network", "gpu", "other", "daemon")


WEBKIT_PARTS = {"WebKitWebProces": "web", "WebKitNetworkPr": "network", "WebKitGPUProces": "gpu"}


def webkit_part(comm, main_comm):
    """The part a process of a WebKitGTK program is, by its command name:
    web, network or GPU process, the program itself (`main_comm`), or other."""
    for prefix, part in WEBKIT_PARTS.items():
        if comm.startswith(prefix):
            return part
    return "main" if comm.startswith(main_comm) else "other"


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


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
