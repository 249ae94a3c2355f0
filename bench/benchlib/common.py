"""Where the bench's parts are, the bridge's fixed port, and the log line
every part writes."""

import os
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BENCH = os.path.join(REPO, "bench")
PROBE = os.path.join(BENCH, "deck-probe.js")
PAGE_BUILD = os.path.join(REPO, "page", "build")
COCKPIT = os.environ.get("VELORAN_COCKPIT", os.path.join(REPO, "build", "host", "veloran-cockpit"))
DEV_DAEMON = os.path.join(REPO, "tools", "dev-daemon", "veloran-daemon")
DEV_AUTH = os.path.join(REPO, "tools", "dev-auth", "veloran-dev-auth")
BUILD_SETTINGS = os.path.join(os.path.dirname(os.path.dirname(COCKPIT)), "build-settings.json")
BRIDGE_PORT = 7878  # fixed in the host and in the page


def log(msg):
    print(msg, file=sys.stderr, flush=True)
