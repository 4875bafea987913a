"""A private desktop for one scenario: a virtual X server, a window manager, a
session bus with the accessibility bus on it, and the processes started there.

Everything started here is a child of this process, which makes itself the
subreaper of its descendants, so helpers that daemonise (the accessibility bus
and its registry) are still found and stopped when the desktop closes.
"""
import ctypes
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36

SCREEN = "1280x1024x24"

# A busy X server turns away some of the connections opened at the same moment (the
# program starting while xdotool asks for a window). A client whose connection was
# turned away says so and ends; it is started again after these pauses, ten tries
# within five seconds in all, as the program itself does.
DISPLAY_PAUSES = (0.05, 0.1, 0.2, 0.4, 0.8, 0.8, 0.8, 0.8, 0.8)
# How xdotool, xprop, ImageMagick's import and openbox say it.
_DISPLAY_REFUSED = re.compile(r"can't open display|unable to open (display|X server)|failed to open the display",
                              re.IGNORECASE)


def display_refused(message):
    """True when a client's error output says its display connection was turned away."""
    if isinstance(message, bytes):
        message = message.decode(errors="replace")
    return bool(_DISPLAY_REFUSED.search(message))


# A line GTK, GDK, GLib, GObject or Pango writes when a program asks of them what they
# cannot do ("(relayprober:123): Gtk-CRITICAL **: ...").
TOOLKIT_WARNING = re.compile(r"-(WARNING|CRITICAL) \*\*")


class StepFailed(AssertionError):
    """A condition the scenario waited for or checked did not hold."""


def _libc():
    return ctypes.CDLL("libc.so.6", use_errno=True)


def _die_with_parent():
    # Runs in the child before exec: if the suite is killed, its children go too.
    _libc().prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    os.setpgid(0, 0)


def wait_until(condition, timeout, what, interval=0.05):
    """Polls condition() until it returns a true value, which is returned.
    Raises StepFailed naming `what` when `timeout` seconds pass first."""
    start = time.monotonic()
    deadline = start + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                waited = time.monotonic() - start
                if waited > 2:
                    print(f"  (waited {waited:.1f} s for {what})", flush=True)
                return value
        except StepFailed:
            raise
        except Exception as error:  # the window may be changing under the query
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise StepFailed(f"timed out after {timeout:g} s waiting for {what}{detail}")
        time.sleep(interval)


def _descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


class Desktop:
    """Xvfb + openbox + D-Bus session + AT-SPI, with a temporary home."""

    def __init__(self, artifacts):
        self.artifacts = artifacts
        os.makedirs(artifacts, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="relayprober-e2e-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self.processes = []
        self.env = None
        self.display = None
        self.step = 0
        _libc().prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    # -- start and stop -------------------------------------------------------

    def start(self):
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE", "GTK_A11Y",
                              "AT_SPI_BUS_ADDRESS", "XAUTHORITY", "WAYLAND_DISPLAY",
                              "GTK_MODULES", "SESSION_MANAGER")}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   LANG="C.UTF-8", LC_ALL="C.UTF-8", GDK_BACKEND="x11",
                   # The file dialogs would look for other file systems over the bus.
                   GIO_USE_VFS="local", GTK_USE_PORTAL="0")
        self.env = env
        self._start_x()
        self._start_bus()
        self._start_window_manager()
        return self

    def _start_x(self):
        read_end, write_end = os.pipe()
        xvfb = self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN,
                           "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), name="Xvfb")
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or xvfb.poll() is not None:
                raise StepFailed("the virtual X server did not start")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise StepFailed("the virtual X server did not report its display")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display

    def _start_bus(self):
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE, name="dbus-daemon")
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise StepFailed("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        # The accessibility bus, as a desktop session starts it; the registry is
        # started on it on demand by the first program that registers.
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                   name="at-spi-bus-launcher")
        wait_until(lambda: self._has_bus_name("org.a11y.Bus"), 20, "the accessibility bus")

    def _has_bus_name(self, name):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            env=self.env, capture_output=True, text=True, timeout=10)
        return "boolean true" in result.stdout

    def _start_window_manager(self):
        log = os.path.join(self.artifacts, "openbox.log")
        for pause in (*DISPLAY_PAUSES, None):
            seen = os.path.getsize(log) if os.path.exists(log) else 0
            openbox = self.spawn(["openbox", "--sm-disable"], name="openbox")
            wait_until(lambda: openbox.poll() is not None
                       or "_NET_SUPPORTING_WM_CHECK" in self._root_properties(), 20, "the window manager")
            if openbox.poll() is None:
                return
            with open(log, "rb") as said:
                said.seek(seen)
                message = said.read().decode(errors="replace").strip()
            if pause is None or not display_refused(message):
                raise StepFailed(f"the window manager ended with status {openbox.returncode}: {message}")
            time.sleep(pause)

    def _root_properties(self):
        return self.run_x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], timeout=10).stdout.decode().replace(
            "_NET_SUPPORTING_WM_CHECK:  not found", "")

    def run_x(self, argv, timeout=30):
        """Runs an X client on the desktop to its end and returns the completed process
        (output as bytes). A client turned away by the display is started again, a
        bounded number of times; any other failure is the caller's to judge."""
        for pause in (*DISPLAY_PAUSES, None):
            result = subprocess.run(argv, env=self.env, capture_output=True, timeout=timeout)
            if result.returncode == 0 or pause is None or not display_refused(result.stderr):
                return result
            time.sleep(pause)

    def spawn(self, argv, name=None, cwd=None, env=None, stdout=None, pass_fds=()):
        log = None
        if stdout is None:
            log = open(os.path.join(self.artifacts, f"{name or os.path.basename(argv[0])}.log"), "ab")
        process = subprocess.Popen(argv, cwd=cwd, env=env or self.env, stdin=subprocess.DEVNULL,
                                   stdout=stdout if stdout is not None else log,
                                   stderr=log if log else subprocess.DEVNULL,
                                   pass_fds=pass_fds, preexec_fn=_die_with_parent)
        if log:
            log.close()
        self.processes.append(process)
        return process

    def log_tail(self, name, lines=5):
        """The last lines of the log of a process started here under `name`."""
        try:
            with open(os.path.join(self.artifacts, f"{name}.log"), "rb") as log:
                return " | ".join(log.read().decode(errors="replace").strip().splitlines()[-lines:])
        except OSError:
            return ""

    def toolkit_warnings(self, name):
        """The toolkit's warning and critical lines in the log of the processes started
        here under `name`, so far."""
        try:
            with open(os.path.join(self.artifacts, f"{name}.log"), "rb") as log:
                lines = log.read().decode(errors="replace").splitlines()
        except OSError:
            return []
        return [line.strip() for line in lines if TOOLKIT_WARNING.search(line)]

    def stop(self):
        """Stops every process started here, newest first, then anything left
        below this process (daemons that detached), then removes the temporary home."""
        for process in reversed(self.processes):
            self._end(process.pid, process)
        for pid in reversed(_descendants(os.getpid())):
            self._end(pid, None)
        shutil.rmtree(self.root, ignore_errors=True)

    @staticmethod
    def _end(pid, process):
        for sig, grace in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 5.0)):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                break
            deadline = time.monotonic() + grace
            while time.monotonic() < deadline:
                if process is not None:
                    if process.poll() is not None:
                        return
                else:
                    try:
                        done, _ = os.waitpid(pid, os.WNOHANG)
                    except ChildProcessError:
                        done = pid if not os.path.exists(f"/proc/{pid}") else 0
                    if done:
                        return
                time.sleep(0.02)

    # -- input ----------------------------------------------------------------

    def xdotool(self, *args, timeout=30):
        result = self.run_x(["xdotool", *[str(a) for a in args]], timeout=timeout)
        # "search" ends with 1 when it finds nothing, but not when it never got to look.
        if result.returncode != 0 and (args[0] != "search" or display_refused(result.stderr)):
            raise StepFailed(f"xdotool {' '.join(map(str, args))} failed: {result.stderr.decode().strip()}")
        return result.stdout.decode()

    def windows(self, title_regex):
        out = self.xdotool("search", "--onlyvisible", "--name", title_regex)
        return [int(w) for w in out.split()]

    def activate(self, window):
        self.xdotool("windowactivate", "--sync", window)
        wait_until(lambda: int(self.xdotool("getactivewindow").strip() or 0) == window, 10,
                   f"window {window} to have the focus")

    def pointer(self):
        out = self.xdotool("getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"])

    def click(self, x, y, button=1):
        # Not "mousemove --sync": it waits for a motion event, and there is none
        # when the pointer is already there.
        target = (int(x), int(y))
        self.xdotool("mousemove", *target)
        wait_until(lambda: self.pointer() == target, 10, f"the pointer at {target}")
        self.xdotool("click", button)

    def double_click(self, x, y):
        target = (int(x), int(y))
        self.xdotool("mousemove", *target)
        wait_until(lambda: self.pointer() == target, 10, f"the pointer at {target}")
        self.xdotool("click", "--repeat", 2, "--delay", 80, 1)

    def key(self, *keys):
        self.xdotool("key", "--clearmodifiers", *keys)

    def type(self, text):
        self.xdotool("type", "--clearmodifiers", "--delay", 15, text)

    # -- pictures -------------------------------------------------------------

    def shot(self, name):
        """Saves the whole screen as the next numbered step picture."""
        self.step += 1
        safe = re.sub(r"[^A-Za-z0-9_.-]+", "-", name).strip("-")
        path = os.path.join(self.artifacts, f"{self.step:02d}-{safe}.png")
        self.run_x(["import", "-window", "root", path])
        return path

    def window_picture(self, window, path):
        """A picture of one top-level window with its title bar, for the docs."""
        self._checked(self.run_x(["import", "-frame", "-window", str(window), path]))

    @staticmethod
    def _checked(result):
        if result.returncode != 0:
            raise StepFailed(f"{' '.join(result.args)} failed: {result.stderr.decode(errors='replace').strip()}")
        return result

    def pixels(self, x, y, width, height):
        """The screen region as rows of (r, g, b)."""
        data = self._checked(self.run_x(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                                         "+repage", "-depth", "8", "rgb:-"])).stdout
        if len(data) != width * height * 3:
            raise StepFailed(f"screen region {width}x{height}+{x}+{y} came back as {len(data)} bytes")
        rows = []
        for row in range(height):
            line = data[row * width * 3:(row + 1) * width * 3]
            rows.append([tuple(line[i:i + 3]) for i in range(0, len(line), 3)])
        return rows
