"""The network a run uses: a private loopback where the bench can make one,
and free or taken ports on 127.0.0.1."""

import ctypes
import fcntl
import socket
import struct
import time

from .common import log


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
