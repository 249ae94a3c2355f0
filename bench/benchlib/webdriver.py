"""A small WebDriver client (for WebKitWebDriver and chromedriver), polling
until the page answers, and the lines of a driver's or browser's log that
tell what went wrong."""

import json
import os
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
ENTER = "\ue007"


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
