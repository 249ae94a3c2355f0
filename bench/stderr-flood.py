#!/usr/bin/env python3
"""Stands in the daemon's place for bench/soak: floods the host's pipe for
the daemon's standard error with junk, then (and meanwhile) lets the real
daemon run.

    stderr-flood.py --bytes N --trigger FILE --report FILE [--fd 3] -- DAEMON ARGS...

The pipe to the host comes in on --fd (the launcher beside the cockpit sends
fd 2 to a file). A writer process of its own, detached from the daemon,
waits until FILE names the host that started us, then writes N bytes to the
pipe as fast as the host takes them and puts {"bytes", "seconds"} as JSON
into the report file. Meanwhile this process becomes the real daemon with its
standard error on the same pipe, so the daemon's own lines pass through the
flood as they would from a daemon that spews.

The junk repeats one pattern: lines of random bytes longer than the host's
64 KiB cut, short random lines, invalid UTF-8 (stray continuation bytes,
overlong forms, surrogates, code points past U+10FFFF, sequences cut short,
0xFF), carriage returns, and long valid multibyte text ending mid-character.
"""

import argparse
import json
import os
import random
import select
import sys
import time

CHUNK = 64 * 1024

INVALID = [b"\xff", b"\xfe", b"\x80", b"\xbf\xbf", b"\xc0\xaf", b"\xe0\x80\xaf", b"\xed\xa0\x80", b"\xed\xbf\xbf",
           b"\xf4\x90\x80\x80", b"\xf8\x88\x80\x80\x80", b"\xe2\x82", b"\xf0\x9f\x98", b"\xc3", b"\r", b"\x00"]
VALID = ["é", "€", "😀", "ß", "日本", "ok "]


def pattern():
    """About 5 MiB of junk, made once (random bytes cost CPU the host should have)."""
    rng = random.Random(7)
    no_breaks = bytes.maketrans(b"\n\r", b"\xff\xfe")
    parts = [
        rng.randbytes(2 * 1024 * 1024).translate(no_breaks) + b"\n",  # one line far past the cut
        rng.randbytes(1024 * 1024),  # random lines, a line end every 256 bytes or so
        b"".join(rng.choice(INVALID) + (b"\n" if rng.random() < 0.01 else b"") for _ in range(300_000)),
        ("".join(rng.choice(VALID) for _ in range(200_000))).encode()[:1024 * 1024 - 1] + b"\n",
    ]
    return b"".join(parts)


def write_all(fd, data):
    """Writes everything, waiting while the pipe is full: the daemon (Node)
    makes the pipe it shares with us non-blocking."""
    view = memoryview(data)
    while view:
        try:
            view = view[os.write(fd, view):]
        except BlockingIOError:
            select.select([], [fd], [])


def flood(fd, total, trigger, report, host):
    """Waits for the trigger naming `host`, floods, reports. Gives up when the host is gone."""
    while True:
        try:
            with open(trigger) as f:
                if f.read().strip() == str(host):
                    break
        except OSError:
            pass
        if not os.path.exists(f"/proc/{host}"):
            return
        time.sleep(0.05)
    junk = pattern()
    sent, start = 0, time.monotonic()
    try:
        while sent < total:
            piece = junk[sent % len(junk):][:min(CHUNK, total - sent)]
            write_all(fd, piece)
            sent += len(piece)
    except OSError:
        pass  # the host is gone
    seconds = time.monotonic() - start
    tmp = report + ".tmp"
    with open(tmp, "w") as f:
        json.dump({"bytes": sent, "seconds": seconds, "host": host}, f)
    os.rename(tmp, report)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bytes", type=int, required=True)
    parser.add_argument("--trigger", required=True)
    parser.add_argument("--report", required=True)
    parser.add_argument("--fd", type=int, default=3)
    parser.add_argument("daemon", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    daemon = args.daemon[1:] if args.daemon[:1] == ["--"] else args.daemon
    host = os.getppid()

    # The writer is detached (double fork): it is no child of the daemon and
    # not in the host's process tree, so its memory is not counted there.
    first = os.fork()
    if first == 0:
        if os.fork() == 0:
            os.setsid()
            os.dup2(os.open(os.devnull, os.O_RDWR), 0)  # the daemon alone watches the host's stdin
            flood(args.fd, args.bytes, args.trigger, args.report, host)
        os._exit(0)
    os.waitpid(first, 0)

    os.dup2(args.fd, 2)
    os.close(args.fd)
    sys.stdout.flush()
    os.execv(daemon[0], daemon)


if __name__ == "__main__":
    main()
