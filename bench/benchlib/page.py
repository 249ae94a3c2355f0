"""The built page: a copy of it served over http on 127.0.0.1, and which
screen it shows."""

import http.server
import os
import shutil
import threading
import urllib.parse

from .common import PAGE_BUILD

# Which screen the page shows: the deck, the sign-in gate (whose button it
# presses when asked to), or neither yet.
SCREEN = """
if (document.querySelector('section[aria-label="Sessions"]')) return 'deck';
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Sign in with'));
if (!button) return null;
if (arguments[0]) button.click();
return 'sign-in';
"""


def copy_page(workdir):
    """A copy of the built page, so that a rebuild during the run changes
    nothing under the browser."""
    folder = os.path.join(workdir, "page")
    shutil.copytree(PAGE_BUILD, folder)
    return folder


def start_page_server(folder, posts=None):
    """Serves the built page on 127.0.0.1 (a free port) the way the page
    expects: files by path, index.html for other paths without an
    extension, 404 for a missing asset, .js as text/javascript. With a
    dict `posts`, the body of each POST is kept there under its path (the
    latest one), for pages that report figures."""

    class Handler(http.server.SimpleHTTPRequestHandler):
        extensions_map = {
            **http.server.SimpleHTTPRequestHandler.extensions_map,
            ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css",
            ".svg": "image/svg+xml", ".json": "application/json", ".html": "text/html",
            ".woff2": "font/woff2",
        }

        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=folder, **kwargs)

        def send_head(self):
            path = urllib.parse.urlsplit(self.path).path
            if not os.path.exists(self.translate_path(self.path)) and not os.path.splitext(path)[1]:
                self.path = "/index.html"  # a client-side route
            return super().send_head()

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(min(length, 1 << 20))
            if posts is None:
                self.send_error(405)
                return
            posts[urllib.parse.urlsplit(self.path).path] = body
            self.send_response(204)
            self.end_headers()

        def end_headers(self):
            self.send_header("Cache-Control", "no-store")
            super().end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server
