"""What the benchmarks share, one module per job:

  common     where things are (repository, built host, tools), the bridge's
             fixed port, the log line
  processes  the run's tag (MARKER=tag in the environment of everything the
             bench starts, so it can be found again and stopped by PID, also
             after an interruption), the process table, trees, stopping
  sampling   PSS and CPU per process, of the machine and of a run; a
             program's processes at one moment, sorted into parts
  network    a private loopback where the bench can make one; ports
  desktop    a scratch desktop: Xvfb, HOME/XDG_*, a private session bus with
             an unlocked keyring, a browser stand-in
  webdriver  a small WebDriver client, polling, what a driver's log tells
  signin     the development sign-in service and its authorization flow
  page       the built page: a copy, a static server, which screen it shows
  standins   the launcher beside the cockpit that runs the development daemon
             or a bridge peer in the daemon's place; finding it, its counts
  cockpit    the cockpit, started by WebKitWebDriver and signed in
  chromium   Chromium in app mode, attached to by chromedriver
  floor      the decode floor: bench/floor/ in bench/bare-shell

The benches import the names from the package itself (`from benchlib import
poll`), so each is passed on here, by module.
"""

from .chromium import (  # noqa: F401
    CHROMEDRIVER, CHROMIUM, CHROMIUM_FLAGS, SESSION_RECORD, WINDOW, Chromium, chromium_part, chromium_version,
)
from .cockpit import RENDERING_LINE, Cockpit  # noqa: F401
from .floor import REPORT_PATH, Floor, add_floor_page, build_shell  # noqa: F401
from .common import (  # noqa: F401
    BENCH, BRIDGE_PORT, BUILD_SETTINGS, COCKPIT, DEV_AUTH, DEV_DAEMON, PAGE_BUILD, PROBE, REPO, log,
)
from .desktop import CONFIG_VARS, in_desktop_session, register_browser, scratch_env, start_xvfb  # noqa: F401
from .network import free_port, port_free, port_listening, private_loopback, wait_for_port  # noqa: F401
from .page import SCREEN, copy_page, start_page_server  # noqa: F401
from .processes import (  # noqa: F401
    ACTIVE_TAGS, MARKER, become_subreaper, cmdline_of, descendants, env_of, exe_of, pick_env, process_table,
    read_stat, reap_orphans, stop_pids, stop_tag, tagged_pids,
)
from .sampling import CLK_TCK, PARTS, Snapshot, cpu_ticks, loadavg, our_ticks, pss_kib  # noqa: F401
from .signin import SignIn, follow_to_callback  # noqa: F401
from .standins import DaemonLog, daemon_command, daemon_pids_under, stage_install  # noqa: F401
from .webdriver import ELEMENT, ENTER, WebDriver, WebDriverError, log_tails, lost_page_lines, poll  # noqa: F401
