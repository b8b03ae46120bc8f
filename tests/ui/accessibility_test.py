#!/usr/bin/python3
"""The program as a screen reader sees it, over AT-SPI.

    accessibility_test.py PROGRAM

Starts, on private sockets in a temporary folder: a virtual X server (Xvfb,
on a display it picks itself), a D-Bus session bus (our own configuration:
nothing of the machine's can be activated on it), the accessibility bus with
its registry (at-spi-bus-launcher), and then PROGRAM with Qt's accessibility
bridge on. A pyatspi client then reads the main window's role, the relations
between the labels and their fields, and the progress dialog's status as it
changes. Every process is stopped by its pid at the end; every wait is
bounded.
"""

import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

START_TIMEOUT_S = 15
STOP_TIMEOUT_S = 5
POLL_S = 0.05

PROGRAM = None  # set from the command line

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir={dir}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/>
</policy></busconfig>
"""

TITLE = "Quorvane で電子メール受信ソフトを作りませんか？"


def wait_until(what, predicate, timeout_s=START_TIMEOUT_S):
    """Polls `predicate` until it gives a true value, which it returns."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(POLL_S)


def read_line(stream, what):
    """One line from a pipe, waiting at most START_TIMEOUT_S for it."""
    line = b""
    deadline = time.monotonic() + START_TIMEOUT_S
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise TimeoutError("timed out waiting for " + what)
        chunk = os.read(stream.fileno(), 1)
        if not chunk:
            raise RuntimeError(what + ": the pipe closed")
        line += chunk
    return line.decode().strip()


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().split(") ", 1)[1][0] not in "ZX"
    except (OSError, IndexError):
        return False


def stop_pids(pids):
    """TERM to each pid, then KILL to any still there after the grace time."""
    pids = [pid for pid in pids if pid and alive(pid)]
    for pid in pids:
        os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + STOP_TIMEOUT_S
    while any(alive(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(POLL_S)
    for pid in pids:
        if alive(pid):
            os.kill(pid, signal.SIGKILL)


def free_port():
    """A loopback port that nothing listens on (the run must fail to connect)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Desktop:
    """Xvfb, a session bus and the accessibility bus, all in `dir`."""

    def __init__(self, dir):
        self.dir = dir
        self.processes = []
        self.a11y_pids = []  # started by the accessibility bus, not by us
        self.env = dict(os.environ)
        for sub in ("home", "run", "config"):
            os.makedirs(os.path.join(dir, sub), mode=0o700)
        self.env.update(HOME=os.path.join(dir, "home"), XDG_RUNTIME_DIR=os.path.join(dir, "run"),
                        XDG_CONFIG_HOME=os.path.join(dir, "config"), GSETTINGS_BACKEND="memory",
                        NO_AT_BRIDGE="1")
        self.env.pop("AT_SPI_BUS_ADDRESS", None)
        try:
            self._start_x()
            self._start_bus()
            self._start_a11y_bus()
        except BaseException:
            self.stop()
            raise

    def _spawn(self, argv, **kwargs):
        log = open(os.path.join(self.dir, os.path.basename(argv[0]) + ".log"), "ab")
        process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stderr=log,
                                   stdout=kwargs.pop("stdout", log), bufsize=0, **kwargs)
        log.close()
        self.processes.append(process)
        return process

    def _start_x(self):
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                    pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end, "rb", buffering=0) as display:
            self.env["DISPLAY"] = ":" + read_line(display, "Xvfb's display number")

    def _start_bus(self):
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(dir=self.dir))
        bus = self._spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                           "--print-address"], stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus.stdout, "the session bus's address")
        bus.stdout.close()

    def _start_a11y_bus(self):
        self.launcher = self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        self.a11y_address = wait_until("the accessibility bus", self._a11y_address)
        self.note_a11y_pid("org.freedesktop.DBus")

    def _call(self, address, destination, path, interface, method, args=None):
        from gi.repository import Gio
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        try:
            return connection.call_sync(destination, path, interface, method, args, None,
                                        Gio.DBusCallFlags.NO_AUTO_START, 2000, None).unpack()[0]
        finally:
            connection.close_sync(None)

    def _a11y_address(self):
        try:
            return self._call(self.env["DBUS_SESSION_BUS_ADDRESS"], "org.a11y.Bus", "/org/a11y/bus",
                              "org.a11y.Bus", "GetAddress")
        except Exception:
            return None

    def note_a11y_pid(self, name):
        """Records the pid behind `name` on the accessibility bus (the bus
        itself, the registry), to stop it with the launcher."""
        from gi.repository import GLib
        self.a11y_pids.append(self._call(self.a11y_address, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                         GLib.Variant("(s)", (name,))))

    def start_program(self, settings):
        config = os.path.join(self.dir, "config", "quorvane")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "quorvane.conf"), "w") as f:
            f.write(settings)
        env = dict(self.env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.pop("NO_AT_BRIDGE", None)
        saved, self.env = self.env, env
        try:
            return self._spawn([PROGRAM])
        finally:
            self.env = saved

    def stop(self):
        # The program first, then the accessibility bus with what it started,
        # then the session bus and X.
        for process in reversed(self.processes):
            stop_pids([process.pid] + (self.a11y_pids if process is self.launcher else []))
            process.wait(timeout=STOP_TIMEOUT_S)
        self.processes = []


def setUpModule():
    global DESKTOP, APP_PID, pyatspi, STATUS_EVENTS
    DESKTOP = Desktop(tempfile.mkdtemp(prefix="quorvane-a11y-"))
    try:
        os.environ.update(DBUS_SESSION_BUS_ADDRESS=DESKTOP.env["DBUS_SESSION_BUS_ADDRESS"],
                          DISPLAY=DESKTOP.env["DISPLAY"], XDG_RUNTIME_DIR=DESKTOP.env["XDG_RUNTIME_DIR"])
        import pyatspi as module
        pyatspi = module
        STATUS_EVENTS = []
        pyatspi.Registry.registerEventListener(STATUS_EVENTS.append, "object:property-change:accessible-name")
        settings = ("[Form1]\nComboBox_Server=127.0.0.1\nLabeledEdit_Port=%d\n"
                    "LabeledEdit_UserID=a11y-user\nRadioGroup_Protocol=0\n" % free_port())
        APP_PID = DESKTOP.start_program(settings).pid
        wait_until("the program on the accessibility bus", lambda: find_application(APP_PID))
        DESKTOP.note_a11y_pid("org.a11y.atspi.Registry")
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    DESKTOP.stop()
    shutil.rmtree(DESKTOP.dir, ignore_errors=True)


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid and app.childCount > 0:
            return app
    return None


def descendants(root):
    stack = [root]
    while stack:
        node = stack.pop()
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield child
                stack.append(child)


def by_description(root, description):
    """The widget whose accessible description is its object name."""
    for node in descendants(root):
        if node.description == description:
            return node
    raise LookupError("no accessible described as " + description)


def relation_targets(node, relation_type):
    targets = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == relation_type:
            targets += [relation.getTarget(i) for i in range(relation.getNTargets())]
    return targets


def pump_until(what, predicate, timeout_s=START_TIMEOUT_S):
    """Runs the AT-SPI event loop until `predicate` holds or the time is up."""
    from gi.repository import GLib
    deadline = time.monotonic() + timeout_s

    def check():
        if predicate() or time.monotonic() > deadline:
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(int(POLL_S * 1000), check)
    pyatspi.Registry.start()
    if not predicate():
        raise TimeoutError("timed out waiting for " + what)


class MainWindow(unittest.TestCase):
    def setUp(self):
        self.app = find_application(APP_PID)
        self.window = by_description(self.app, "Form1")

    def test_main_window_is_a_frame_named_by_its_title(self):
        self.assertEqual(self.window.getRoleName(), "frame")
        self.assertEqual(self.window.name, TITLE)
        self.assertEqual(self.window.parent.getRole(), pyatspi.ROLE_APPLICATION)

    def test_each_field_is_labelled_by_its_label(self):
        rows = [("Label1", "ComboBox_Server", "POP3 Server:"),
                ("LabeledEdit_Port_EditLabel", "LabeledEdit_Port", "Port:"),
                ("LabeledEdit_UserID_EditLabel", "LabeledEdit_UserID", "User ID:")]
        for label_name, field_name, text in rows:
            with self.subTest(field_name):
                label = by_description(self.window, label_name)
                field = by_description(self.window, field_name)
                self.assertEqual(label.name, text)
                self.assertEqual([t.description for t in relation_targets(field, pyatspi.RELATION_LABELLED_BY)],
                                 [label_name])
                self.assertEqual([t.description for t in relation_targets(label, pyatspi.RELATION_LABEL_FOR)],
                                 [field_name])

    def test_the_remembered_fields_are_shown(self):
        server = by_description(self.window, "ComboBox_Server")
        user = by_description(self.window, "LabeledEdit_UserID")
        self.assertEqual(server.name, "127.0.0.1")
        self.assertEqual(user.queryText().getText(0, -1), "a11y-user")


class ProgressDialog(unittest.TestCase):
    def test_status_changes_are_announced_and_the_prompt_is_accessible(self):
        app = find_application(APP_PID)
        button = by_description(by_description(app, "Form1"), "Button_Update")
        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        del STATUS_EVENTS[:]
        action.doAction(names.index("Press"))

        def announced():
            return any(e.source is not None and e.source.description == "CommentLabel"
                       and e.source.name == "Password" for e in STATUS_EVENTS)

        pump_until("the progress dialog's status to be announced", announced)

        def prompt():
            try:
                return by_description(find_application(APP_PID), "PasswordDlg")
            except LookupError:
                return None

        dialog = wait_until("the password prompt", prompt)
        self.assertEqual(dialog.getRoleName(), "dialog")
        field = by_description(dialog, "PasswordEdit")
        self.assertEqual(field.getRole(), pyatspi.ROLE_PASSWORD_TEXT)
        self.assertEqual([t.description for t in relation_targets(field, pyatspi.RELATION_LABELLED_BY)],
                         ["PromptLabel"])
        box = by_description(dialog, "CheckBox_SaveToKeyring")
        self.assertEqual(box.name, "パスワードをキーリングに保存")
        # No Secret Service on this bus: offered but not usable.
        self.assertFalse(box.getState().contains(pyatspi.STATE_ENABLED))
        self.assertFalse(box.getState().contains(pyatspi.STATE_CHECKED))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    # pyatspi's own use of older libatspi calls, not ours.
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    warnings.filterwarnings("ignore", category=ImportWarning)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
