"""Shared helpers of the end-to-end tests: where the binaries are, and running them."""

import atexit
import fcntl
import os
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import unittest
from pathlib import Path

BIN_DIR = Path(os.environ.get("QP_BIN_DIR", Path(__file__).resolve().parents[2] / "build" / "release"))
SOURCE_DIR = Path(os.environ.get("QP_SOURCE_DIR", Path(__file__).resolve().parents[2]))
# QP_LAUNCHER, for example an emulator of another processor, goes before each binary: the tests
# run a small script in the binary's place that starts it through the launcher.
LAUNCHER = shlex.split(os.environ.get("QP_LAUNCHER", ""))
# "thread" for a ThreadSanitizer build, which takes the crash signals for itself.
SANITIZER = os.environ.get("QP_SANITIZER", "")
_launch_dir = None


def launched(binary):
    """The path that runs binary, through the launcher when there is one."""
    global _launch_dir
    if not LAUNCHER:
        return binary
    if _launch_dir is None:
        _launch_dir = Path(tempfile.mkdtemp(prefix="qp-launch-"))
        atexit.register(shutil.rmtree, _launch_dir, ignore_errors=True)
    script = _launch_dir / binary.name
    command = " ".join(shlex.quote(a) for a in [*LAUNCHER, str(binary)])
    script.write_text(f'#!/bin/sh\nexec {command} "$@"\n')
    script.chmod(0o755)
    return script


QUADRIX = launched(BIN_DIR / "quadrix" / "quadrix")
PAGORA = launched(BIN_DIR / "pagora" / "pagora")
FRAME_PROBE = launched(BIN_DIR / "tests" / "frame_probe")


class Result:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr


def run(program, args=(), stdin=b"", env=None, cwd=None, timeout=120):
    """Runs program with redirected handles; returns its status and output bytes."""
    full_env = {k: v for k, v in os.environ.items() if k != "LPT1"}
    full_env.update(env or {})
    done = subprocess.run(
        [str(program), *args],
        input=stdin,
        capture_output=True,
        env=full_env,
        cwd=cwd,
        timeout=timeout,
    )
    return Result(done.returncode, done.stdout, done.stderr)


class TempDirTest(unittest.TestCase):
    """A test case with a fresh temporary folder in self.dir."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="qp-e2e-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def write(self, name, data):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data if isinstance(data, bytes) else data.encode())
        return path


def crlf_lines(lines):
    """The bytes of a file whose lines end in CR LF."""
    return b"".join((l if isinstance(l, bytes) else l.encode()) + b"\r\n" for l in lines)


def wait_until(condition, what="the condition", timeout=30):
    """Polls condition until it holds and returns its value; fails naming what was awaited
    after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def stty(tty):
    """The modes of a terminal, read from outside."""
    return subprocess.run(["stty", "-g", "-F", tty], capture_output=True, text=True).stdout.strip()


def process_state(pid):
    """The state letter of a process (R, S, T, Z, ...)."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


def group_members(group, timeout=30):
    """What is left of a process group once a run has ended: at once, a zombie too. Under a
    launcher, what still lives after a wait: qemu-user cannot make the program the subreaper
    that waits for the group, so a killed process dies, and init collects it, in its own time."""
    end = time.monotonic() + timeout
    while True:
        members = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue  # it ended while we looked
            if int(fields[2]) == group and (fields[0] != "Z" or not LAUNCHER):
                members.append(int(entry))
        if not LAUNCHER or not members or time.monotonic() > end:
            return members
        time.sleep(0.02)


def kill_group(group):
    """Ends what a failed test left of a process group."""
    try:
        os.killpg(group, signal.SIGKILL)
    except OSError:
        pass


def high_water_kib(pid):
    """The peak resident size of a running process since its exec; None once it has ended."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


def drain(fd, timeout=10):
    """Everything the FIFO holds and will get until its writer closes it."""
    got = bytearray()
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        select.select([fd], [], [], 0.2)
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            continue
        if not data:
            return bytes(got)
        got += data
    raise AssertionError("timed out waiting for the printer to be closed")


def bytes_waiting(fd):
    """What a pipe or FIFO holds, from either end."""
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"), "little")


def main_thread_waiting(pid):
    """Whether the program's main thread sleeps in the kernel for something other than a timer:
    a key, a reader, a writer or a signal."""
    try:
        with open(f"/proc/{pid}/task/{pid}/stat") as stat:
            state = stat.read().rsplit(")", 1)[1].split()[0]
        with open(f"/proc/{pid}/task/{pid}/wchan") as wchan:
            waits_in = wchan.read()
    except OSError:
        return False
    return state == "S" and "nanosleep" not in waits_in


def wait_until_waiting(pid, timeout=30):
    """Waits until the program's main thread is seen waiting, three looks in a row: it has
    settled into a wait rather than passing through one."""
    end = time.monotonic() + timeout
    seen = 0
    while seen < 3:
        seen = seen + 1 if main_thread_waiting(pid) else 0
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for the program to wait")
        select.select([], [], [], 0.01)


def press_until_ended(session, key, timeout=30):
    """Presses key until the run in session ends: a key pressed during the end's short pause
    does not count, so it is pressed again."""
    end = time.monotonic() + timeout
    while not session.ended():
        if time.monotonic() > end:
            raise AssertionError("the run did not end on " + key)
        session.keys(key)
        deadline = time.monotonic() + 0.1
        while time.monotonic() < deadline and not session.ended():
            select.select([], [], [], 0.01)


def main_thread_reads(pid):
    """The read calls the program's main thread has made: it drains its wakeups with one after
    a key or signal has woken it."""
    with open(f"/proc/{pid}/task/{pid}/io") as io:
        for line in io:
            if line.startswith("syscr:"):
                return int(line.split()[1])
    return 0


def taken_while_waiting(pid, press, timeout=30):
    """Calls press (a key that wakes the program where it waits) and waits until the main
    thread woke for it and went back to waiting: the key has taken effect."""
    before = main_thread_reads(pid)
    press()
    end = time.monotonic() + timeout
    while main_thread_reads(pid) == before:
        if time.monotonic() > end:
            raise AssertionError("the program did not wake for the key")
        select.select([], [], [], 0.01)
    wait_until_waiting(pid, timeout)
