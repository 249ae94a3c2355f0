"""The helpers the deck benchmarks share (see the modules of this package)."""

from .chromium import *  # noqa: F401,F403
