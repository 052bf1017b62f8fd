"""A real terminal for the end-to-end tests: a detached tmux session on a private server.

The program runs under a small shell wrapper that records the terminal modes (stty -g) before
and after it, its process id and its exit status, then keeps the pane open so the screen can
still be read.
"""

import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

def available():
    return shutil.which("tmux") is not None


class Session:
    def __init__(self, argv, width=80, height=25, env=None, cwd=None, background=False,
                 stdin=None, stdout=None, job_control=False, setup=None, pipe_to=None,
                 after=None):
        self.dir = Path(tempfile.mkdtemp(prefix="qp-tmux-"))
        # The server's socket sits in the session's own folder: kill-server leaves the file
        # behind, and removing the folder takes it away.
        self.socket = str(self.dir / "tmux")
        environment = {"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}
        environment.update(env or {})
        command = " ".join(shlex.quote(a) for a in argv)
        # The program's pid: a shell that records its own pid and then becomes the program.
        run = f"sh -c 'echo $$ > {self.dir}/pid; exec \"$0\" \"$@\"' {command}"
        if stdin:
            run += f" < {shlex.quote(str(stdin))}"
        if stdout:
            run += f" > {shlex.quote(str(stdout))}"
        if pipe_to:
            # The program's status, not the last one's, is the pipeline's: a file carries it.
            run = (f"{{ {run}; echo $? > {self.dir}/piped; }} | "
                   + " ".join(shlex.quote(a) for a in pipe_to)
                   + f"; read piped < {self.dir}/piped; (exit $piped)")
        if background:
            # Job control puts the program in a process group of its own, off the terminal.
            run = f"set -m; {run} & wait $!"
        elif job_control:
            # As an interactive shell runs it: a foreground job of its own, which the terminal's
            # Ctrl+C and Ctrl+Z reach alone. A stopped job waits for foreground() to get fg.
            d = self.dir
            run = (f"set -m; {run}; st=$?; "
                   f"while [ $st -ge 147 ] && [ $st -le 150 ]; do touch {d}/stopped; "
                   f"while [ ! -e {d}/fg ]; do sleep 0.02; done; rm -f {d}/fg {d}/stopped; "
                   f"fg > /dev/null; st=$?; done; (exit $st)")
        exports = " ".join(f"{k}={shlex.quote(v)}" for k, v in environment.items())
        script = (
            f"cd {shlex.quote(str(cwd or self.dir))}; "
            + (f"{setup}; " if setup else "")
            + f"stty -g > {self.dir}/before; "
            f"export {exports}; "
            f"{run}; "
            f"echo $? > {self.dir}/status.tmp; "
            + (f"{after}; " if after else "")
            + f"stty -g > {self.dir}/after; "
            f"mv {self.dir}/status.tmp {self.dir}/status; "
            "exec sleep 600"
        )
        # Rows above the prompt hold a marker, as a shell's earlier lines would.
        subprocess.run(
            self._tmux("new-session", "-d", "-s", "t", "-x", str(width), "-y", str(height),
                       "sh", "-c", f"echo EARLIER-LINE; {script}"),
            check=True)

    def _tmux(self, *args):
        return ["tmux", "-S", self.socket, "-f", "/dev/null", *args]

    def tty(self):
        """The pane's terminal device."""
        out = subprocess.run(self._tmux("display-message", "-p", "-t", "t", "#{pane_tty}"),
                             check=True, capture_output=True, text=True).stdout
        return out.strip()

    def keys(self, *keys, literal=False):
        args = ["send-keys", "-t", "t"] + (["-l"] if literal else []) + list(keys)
        subprocess.run(self._tmux(*args), check=True)

    def screen(self, history=False):
        """The pane's rows as text, trailing blanks cut."""
        args = ["capture-pane", "-p", "-t", "t"] + (["-S", "-"] if history else [])
        out = subprocess.run(self._tmux(*args), check=True, capture_output=True).stdout
        return [line.rstrip() for line in out.decode("utf-8").split("\n")[:-1]]

    def wait_for(self, predicate, timeout=15, what="the screen"):
        """Waits until predicate(screen rows) holds; returns the rows."""
        deadline = time.monotonic() + timeout
        while True:
            rows = self.screen()
            if predicate(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}:\n" + "\n".join(rows))
            time.sleep(0.05)

    def wait_for_text(self, text, timeout=15):
        return self.wait_for(lambda rows: any(text in r for r in rows), timeout, repr(text))

    def pid(self, timeout=10):
        path = self.dir / "pid"
        deadline = time.monotonic() + timeout
        while not path.exists() or not path.read_text().strip():
            if time.monotonic() > deadline:
                raise AssertionError("the program did not start")
            time.sleep(0.02)
        return int(path.read_text())

    def status(self, timeout=15):
        """The exit status, once the program ended; None if it did not in time."""
        path = self.dir / "status"
        deadline = time.monotonic() + timeout
        while not path.exists():
            if time.monotonic() > deadline:
                return None
            time.sleep(0.02)
        return int(path.read_text())

    def wait_stopped(self, timeout=15):
        """Waits until the job stopped and the shell took the terminal back."""
        deadline = time.monotonic() + timeout
        while not (self.dir / "stopped").exists():
            if time.monotonic() > deadline:
                raise AssertionError("the job did not stop:\n" + "\n".join(self.screen()))
            time.sleep(0.02)

    def foreground(self):
        """Brings the stopped job back (fg)."""
        (self.dir / "fg").touch()

    def ended(self):
        return (self.dir / "status").exists()

    def modes(self):
        """The terminal modes before the start and after the end (stty -g)."""
        return (self.dir / "before").read_text(), (self.dir / "after").read_text()

    def close(self):
        subprocess.run(self._tmux("kill-server"), capture_output=True)
        # A program in a background group gets no hangup from the closed pane: end it here,
        # should a failed test have left it running.
        if not self.ended():
            try:
                os.kill(int((self.dir / "pid").read_text()), signal.SIGKILL)
            except (OSError, ValueError):
                pass
        shutil.rmtree(self.dir, ignore_errors=True)
