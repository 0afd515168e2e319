#!/usr/bin/env python3
"""Refusals the kernel makes to an ordinary user, met by folderpurge-cli run as `nobody`
(dropped to with setpriv from root): folders without read, write or search permission, a
file of another owner in a sticky folder, a read-only bind mount (in a private mount
namespace), folders that may be searched but not listed on a line's way and as the base
folder, and another process deleting the same tree. Each line that meets a refusal is
`left` with its reason, exactly the refused entries stay, and the run goes on.

usage: unprivileged_test.py CLI        (as root; otherwise it says why it is skipped)
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

NOBODY = 65534
SKIP = 77  # ctest's SKIP_RETURN_CODE


class Hung(Exception):
    pass


def kill_group(p):
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    p.wait()


def start(argv, **kwargs):
    """A program in a process group of its own, for kill_group."""
    return subprocess.Popen(argv, process_group=0, **kwargs)


def run_program(argv, timeout=120):
    """Runs a program in a process group of its own, killed whole when the test gives up on
    it (past `timeout`: Hung) or has its answer: nothing it started outlives the test."""
    p = start(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = p.communicate(timeout=timeout)
        return subprocess.CompletedProcess(argv, p.returncode, out, err)
    except subprocess.TimeoutExpired:
        raise Hung("%s: no end within %d s, killed with its process group" % (argv[0], timeout))
    finally:
        kill_group(p)


def as_nobody(argv):
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + argv


def make(root, rel, content=None):
    path = os.path.join(root, rel)
    if content is None:
        os.makedirs(path, exist_ok=True)
    else:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(content)
    return path


def tree(root):
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            out.append(os.path.relpath(os.path.join(dirpath, n), root))
    return sorted(out)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if os.geteuid() != 0:
        print("skipped: needs root to drop to nobody and to make a bind mount")
        return SKIP
    if not shutil.which("setpriv") or not shutil.which("unshare"):
        print("skipped: setpriv and unshare (util-linux) are needed")
        return SKIP
    failures = []
    top = tempfile.mkdtemp(prefix="fp-unpriv-")
    try:
        os.chmod(top, 0o755)
        cli = shutil.copy(sys.argv[1], os.path.join(top, "folderpurge-cli"))
        os.chmod(cli, 0o755)
        base = make(top, "base")
        for name in ("noread", "nowrite", "nosearch"):
            make(base, name + "/f", "x")
        make(base, "sticky/mine", "x")
        make(base, "sticky/theirs", "x")
        make(base, "ro/inner/f", "x")
        make(base, "ro/g", "x")
        make(base, "after/f", "x")
        for dirpath, dirnames, filenames in os.walk(base):
            for n in [dirpath] + [os.path.join(dirpath, f) for f in filenames]:
                os.chown(n, NOBODY, NOBODY)
        # Another owner's sticky folder, open to all, holding one file of each owner.
        os.chown(os.path.join(base, "sticky"), 0, 0)
        os.chmod(os.path.join(base, "sticky"), 0o1777)
        os.chown(os.path.join(base, "sticky/theirs"), 0, 0)
        os.chmod(os.path.join(base, "noread"), 0o300)
        os.chmod(os.path.join(base, "nowrite"), 0o500)
        os.chmod(os.path.join(base, "nosearch"), 0o600)
        list_path = make(top, "list.txt",
                         "noread\nnowrite\nnosearch\nsticky\nro\nro/inner\nafter\n")
        ro = os.path.join(base, "ro")
        script = ("mount --bind '%s' '%s' && mount -o remount,bind,ro '%s' && exec %s"
                  % (ro, ro, ro, " ".join("'%s'" % a for a in as_nobody(
                      [cli, "--quiet", "--jobs", "4", "--base", base, list_path]))))
        p = run_program(["unshare", "-m", "--propagation", "private", "sh", "-c", script])
        if p.returncode not in (0, 1):
            print("skipped: the run could not be started here (%d): %s"
                  % (p.returncode, p.stderr.decode(errors="replace")))
            return SKIP
        want = [
            ("left", "noread", "Permission denied"),
            ("left", "nowrite", "Permission denied"),
            ("left", "nosearch", "Permission denied"),
            ("left", "sticky", "Operation not permitted"),
            ("left", "ro", "another file system"),
            ("left", "ro/inner", "another file system"),
            ("removed", "after", None),
        ]
        got = [l.split("\t") for l in p.stdout.decode(errors="replace").splitlines()]
        for k, (status, line, reason) in enumerate(want):
            g = got[k] if k < len(got) else ["(none)"]
            if g[0] != status or (len(g) > 1 and g[1] != line) or (
                    reason and (len(g) < 3 or reason not in g[2])):
                failures.append("line %r: got %r, want %s with %r" % (line, g, status, reason))
        if p.returncode != 1:
            failures.append("exit %d, want 1" % p.returncode)
        for name in ("noread", "nowrite", "nosearch"):
            os.chmod(os.path.join(base, name), 0o755)
        want_tree = ["base", "base/noread", "base/noread/f", "base/nosearch", "base/nosearch/f",
                     "base/nowrite", "base/nowrite/f", "base/ro", "base/ro/g", "base/ro/inner",
                     "base/ro/inner/f", "base/sticky", "base/sticky/theirs", "folderpurge-cli",
                     "list.txt"]
        have = tree(top)
        if have != want_tree:
            failures.append("tree afterwards %r, want %r" % (have, want_tree))

        # Folders that may be searched but not listed (0311), on a line's way and as the
        # base folder: nothing there needs listing, so they are passed through, as rm -rf
        # passes them; the dry run says the same.
        for mode in (0o311,):
            for name in ("way/inner/f", "way/keep", "base2/x/f", "base2/keep"):
                make(top, name, "x")
            for name in ("way", "way/inner", "way/inner/f", "way/keep", "base2", "base2/x",
                         "base2/x/f", "base2/keep"):
                os.chown(os.path.join(top, name), NOBODY, NOBODY)
            os.chmod(os.path.join(top, "way"), mode)
            os.chmod(os.path.join(top, "base2"), mode)
            runs = [(top, "way/inner"), (os.path.join(top, "base2"), "x")]
            for base_dir, line in runs:
                with open(list_path, "w") as f:
                    f.write(line + "\n")
                for dry in (True, False):
                    argv = ([cli, "--quiet"] + (["--dry-run"] if dry else []) +
                            ["--base", base_dir, list_path])
                    p = subprocess.run(as_nobody(argv), stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=120)
                    out = p.stdout.decode(errors="replace")
                    want = ("would-remove" if dry else "removed") + "\t" + line + "\n"
                    if out != want or p.returncode != 0:
                        failures.append("mode %o, %sline %r: %r (exit %d) %r" % (
                            mode, "dry run, " if dry else "", line, out, p.returncode,
                            p.stderr[-300:]))
            os.chmod(os.path.join(top, "way"), 0o755)
            os.chmod(os.path.join(top, "base2"), 0o755)
            left = sorted(tree(os.path.join(top, "way")) + tree(os.path.join(top, "base2")))
            if left != ["keep", "keep"]:
                failures.append("mode %o: afterwards %r, want only the two keep files" % (mode, left))
            shutil.rmtree(os.path.join(top, "way"))
            shutil.rmtree(os.path.join(top, "base2"))

        # Another process removes the same tree at the same time: whoever gets an entry, the
        # line ends removed, and nothing else goes.
        for run in range(20):
            for d in range(20):
                for f in range(20):
                    make(base, "shared/d%d/f%d" % (d, f), "x")
            make(base, "keep/f", "x")
            subprocess.run(["chown", "-R", "%d:%d" % (NOBODY, NOBODY), os.path.join(base, "shared"),
                            os.path.join(base, "keep")], check=True)
            with open(list_path, "w") as f:
                f.write("shared\n")
            rm = start(as_nobody(["rm", "-rf", os.path.join(base, "shared")]),
                       stderr=subprocess.DEVNULL)
            try:
                p = run_program(as_nobody([cli, "--quiet", "--base", base, list_path]))
                rm.wait(timeout=120)
            except subprocess.TimeoutExpired:
                raise Hung("rm -rf: no end within 120 s, killed with its process group")
            finally:
                kill_group(rm)
            out = p.stdout.decode(errors="replace")
            if out not in ("removed\tshared\n", "missing\tshared\n") or p.returncode != 0:
                failures.append("concurrent deleter, run %d: %r (exit %d) %r"
                                % (run, out, p.returncode, p.stderr[-300:]))
            if os.path.exists(os.path.join(base, "shared")) or not os.path.exists(
                    os.path.join(base, "keep/f")):
                failures.append("concurrent deleter, run %d: tree %r" % (run, tree(base)))
    except Hung as e:
        failures.append(str(e))
    finally:
        for dirpath, dirnames, _ in os.walk(top):
            for d in dirnames:
                try:
                    os.chmod(os.path.join(dirpath, d), 0o755)
                except OSError:
                    pass
        shutil.rmtree(top, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f)
    print("unprivileged faults: %d problems" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
