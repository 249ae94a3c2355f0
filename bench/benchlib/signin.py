"""The development sign-in service, started once for the whole bench and
approving every request, and its authorization page followed to the app's
callback as a browser follows it."""

import base64
import hashlib
import json
import os
import secrets
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request
import uuid

from .common import BUILD_SETTINGS, DEV_AUTH
from .network import wait_for_port
from .processes import ACTIVE_TAGS, MARKER, stop_pids, tagged_pids


class SignIn:
    """The development sign-in service at the address the build points the
    page at, started once for the whole bench and approving every request:
    a cockpit run signs in through it the way the desktop does when the page
    shows its sign-in gate, and a Chromium run takes a session from it."""

    def __init__(self, workdir):
        self.proc = None
        self.tag = uuid.uuid4().hex
        self.problem = None
        self.port = None
        try:
            with open(BUILD_SETTINGS) as f:
                settings = json.load(f)
            base = urllib.parse.urlsplit(settings["authApiBaseUrl"])
            self.base = settings["authApiBaseUrl"].rstrip("/")
            self.port, self.client_id = base.port, settings["clientId"]
            if base.hostname != "127.0.0.1" or not self.port:
                self.problem = f"the build signs in at {settings['authApiBaseUrl']}, not on loopback"
        except (OSError, ValueError, KeyError) as e:
            self.problem = f"no usable {BUILD_SETTINGS} ({e})"
        if not os.access(DEV_AUTH, os.X_OK):
            self.problem = f"{DEV_AUTH} is missing"
        self.log_path = os.path.join(workdir, "dev-auth.log")

    def ensure(self, private):
        """Starts the service unless it runs; returns an error text or None."""
        if self.problem:
            return self.problem
        if self.proc and self.proc.poll() is None:
            return None
        if not private and not wait_for_port(self.port, 600):
            return f"port {self.port} stayed taken"
        out = open(self.log_path, "w")
        self.proc = subprocess.Popen(
            [DEV_AUTH, "--port", str(self.port), "--client-id", self.client_id, "--auto-approve"],
            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env={**os.environ, MARKER: self.tag})
        ACTIVE_TAGS.add(self.tag)
        deadline = time.monotonic() + 45
        while time.monotonic() < deadline and self.proc.poll() is None:
            with open(self.log_path, errors="replace") as f:
                if "auth service listening" in f.read():
                    return None
            time.sleep(0.2)
        with open(self.log_path, errors="replace") as f:
            return "the development sign-in service did not start: " + " | ".join(f.read().strip().splitlines()[-3:])

    def session(self):
        """A real session from the service's authorization code flow with
        PKCE (approved at once), in the form the page keeps it."""
        verifier = base64.urlsafe_b64encode(secrets.token_bytes(48)).rstrip(b"=").decode()
        state = base64.urlsafe_b64encode(secrets.token_bytes(16)).rstrip(b"=").decode()
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        query = urllib.parse.urlencode({
            "client_id": self.client_id, "response_type": "code", "redirect_uri": "veloran://callback",
            "scope": "openid email profile offline_access", "state": state,
            "code_challenge": challenge, "code_challenge_method": "S256"})
        callback = urllib.parse.urlsplit(follow_to_callback(f"{self.base}/oauth/authorize?{query}"))
        params = urllib.parse.parse_qs(callback.query)
        if params.get("state") != [state] or not params.get("code"):
            raise RuntimeError(f"the sign-in service answered with {callback.geturl()[:120]}")
        req = urllib.request.Request(f"{self.base}/oauth/token", method="POST",
                                     headers={"content-type": "application/json"},
                                     data=json.dumps({
                                         "grant_type": "authorization_code", "code": params["code"][0],
                                         "redirect_uri": "veloran://callback", "client_id": self.client_id,
                                         "code_verifier": verifier}).encode())
        with urllib.request.urlopen(req, timeout=20) as resp:
            tokens = json.loads(resp.read())
        return {"accessToken": tokens["access_token"], "refreshToken": tokens["refresh_token"],
                "expiresAt": int(time.time() * 1000) + int(tokens["expires_in"]) * 1000, "user": None}

    def stop(self):
        if self.proc:
            stop_pids(tagged_pids(self.tag))
            self.proc.wait()
            ACTIVE_TAGS.discard(self.tag)
            self.proc = None


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def follow_to_callback(url):
    """Loads the authorization URL as a browser would and returns the first
    address its redirects lead to outside the web (the app's callback)."""
    opener = urllib.request.build_opener(_NoRedirect)
    for _ in range(10):
        try:
            with opener.open(url, timeout=20) as resp:
                location = resp.headers.get("location")
        except urllib.error.HTTPError as e:
            location = e.headers.get("location")
        if not location:
            raise RuntimeError(f"the sign-in page at {url} did not redirect")
        url = urllib.parse.urljoin(url, location)
        if not url.startswith(("http:", "https:")):
            return url
    raise RuntimeError("too many redirects on the way to the sign-in callback")
