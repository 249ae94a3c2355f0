"""A scratch desktop for each run: an Xvfb of the bench's own, a fresh
HOME/XDG_* carrying the run's tag, a private session bus with an unlocked
keyring, and a browser stand-in registered in the scratch XDG folders."""

import os
import shutil
import socket
import subprocess
import time

from .processes import MARKER

# Settings that would change what a configuration means if the caller's
# environment carried them.
CONFIG_VARS = ("VELORAN_RENDERING", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER")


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
