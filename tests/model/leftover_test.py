#!/usr/bin/env python3
"""The model test leaves no process behind. Run with trials that hang (FOLDERPURGE_MODEL_HANG:
each such trial runs a command that never ends, and that starts a process of its own) and a
short time limit, it fails and names the hung trials; stopped with SIGTERM (as ctest stops a
test past its time) or killed with SIGKILL while trials hang, it ends as well. After each, not
one process it started is left: they are found by a mark in their environment.

usage: leftover_test.py MODEL_TEST CLI DRIVER
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MARK = "FOLDERPURGE_LEFTOVER_MARK"


def marked(token):
    """Pids of the processes whose environment holds this run's mark."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue  # ended meanwhile, or not ours to read
        if ("%s=%s" % (MARK, token)).encode() in env:
            found.append(int(pid))
    return found


def command(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read()
    except OSError:
        return b""


def wait_until(check, seconds):
    """Polls `check` until it holds; a hang guard only."""
    limit = time.monotonic() + seconds
    while not check():
        if time.monotonic() > limit:
            return False
        time.sleep(0.02)
    return True


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    model_test, cli, driver = sys.argv[1:]
    failures = []
    # The runs' trees, in a folder of this test's own: a killed run cannot remove its own.
    scratch = tempfile.mkdtemp(prefix="fp-leftover-")
    for how in ("timeout", "SIGTERM", "SIGKILL"):
        token = "%d-%s" % (os.getpid(), how)
        # A hang that leaves a process of its own; killed with SIGKILL, the test can do
        # nothing, and only the programs it started itself die with it.
        hang = "exec sleep 3600" if how == "SIGKILL" else "sleep 3600 & sleep 3600"
        env = dict(os.environ, FOLDERPURGE_MODEL_HANG=hang, TMPDIR=scratch, **{MARK: token})
        # Long enough a limit that the stopped runs are stopped while their trials hang.
        limit = "1" if how == "timeout" else "60"
        cmd = [sys.executable, model_test, cli, "--driver", driver, "--trials", "16",
               "--timeout", limit]
        p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
        try:
            if how != "timeout":
                # Once a hanging command runs (its sleep started), stop the test.
                def hanging():
                    return any(b"sleep" in command(pid) for pid in marked(token))
                if not wait_until(hanging, 60):
                    failures.append("%s: no trial was seen hanging" % how)
                p.send_signal(getattr(signal, how))
            out, _ = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            failures.append("%s: the model test did not end" % how)
            out = b""
        if how == "timeout":
            text = out.decode(errors="replace")
            if p.returncode != 1 or "no end within 1 s: killed with its process group" not in text:
                failures.append("hung trials: exit %s, output %r" % (p.returncode, text[-600:]))
        # Killed children are reaped by the kernel's init at once, a moment after the kill.
        if not wait_until(lambda: not marked(token), 10):
            left = marked(token)
            rows = ["%d %s" % (pid, command(pid).replace(b"\0", b" ").decode(errors="replace"))
                    for pid in left]
            failures.append("%s: %d processes left: %s" % (how, len(left), "; ".join(rows)))
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        try:
            os.killpg(p.pid, signal.SIGKILL)  # whatever else the stopped run left in its group
        except OSError:
            pass
    shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f)
    print("model test leftovers: %d problems" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
