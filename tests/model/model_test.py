#!/usr/bin/env python3
"""Randomized model test of folderpurge-cli: seeded random trees beneath a base folder and
random lists, run through the real program; an independent model of the rules (the README's
list format and safety rules) predicts each line's status and the whole tree afterwards,
which must match to the byte: path, kind, mode, size, content and link target.

usage: model_test.py CLI [--trials N] [--seed S] [--jobs-list 1,4,64,0] [--dry-run-every K]
                     [--timeout SECONDS]
A failing trial prints its seed; `--trials 1 --seed S` replays it. Every program a trial
starts runs in a process group of its own, killed whole when the trial gives up on it (a
hang past --timeout, an error) and when the test itself is stopped, so that no process of
the test outlives it. FOLDERPURGE_MODEL_HANG=COMMAND (for testing the test) makes every
trial of an odd seed run the shell command COMMAND in place of the program.
"""
import argparse
import ctypes
import hashlib
import multiprocessing
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
from fractions import Fraction

NAME_MAX = 255

# ---------------------------------------------------------------- the list file, read as the
# README says: a byte-order mark picks UTF-8 or UTF-16; the text ends at the first NUL; lines
# end at CR LF, a lone CR or a lone LF; a line end at the very end adds no empty line.


def split_lines(text):
    cut = text.find(b"\0")
    if cut >= 0:
        text = text[:cut]
    lines, start, i = [], 0, 0
    while i < len(text):
        c = text[i:i + 1]
        if c in (b"\r", b"\n"):
            lines.append(text[start:i])
            if c == b"\r" and text[i + 1:i + 2] == b"\n":
                i += 1
            start = i + 1
        i += 1
    if start < len(text):
        lines.append(text[start:])
    return lines


def decode_utf16(body, big):
    """Lines of a UTF-16 text: UTF-8 bytes, or None for a line that does not decode (a lone
    surrogate, or the odd last byte of the file)."""
    units, ended = [], False
    for i in range(0, len(body) - 1, 2):
        u = (body[i] << 8 | body[i + 1]) if big else (body[i + 1] << 8 | body[i])
        if u == 0:
            ended = True
            break
        units.append(u)
    odd = not ended and len(body) % 2 == 1
    lines, cur, i = [], [], 0
    while i < len(units):
        u = units[i]
        if u in (0x0D, 0x0A):
            lines.append(cur)
            cur = []
            if u == 0x0D and i + 1 < len(units) and units[i + 1] == 0x0A:
                i += 1
        else:
            cur.append(u)
        i += 1
    if cur or odd:
        lines.append(cur)
    out = []
    for k, line in enumerate(lines):
        bad = odd and k == len(lines) - 1
        s, j = [], 0
        while j < len(line):
            u = line[j]
            if 0xD800 <= u <= 0xDBFF and j + 1 < len(line) and 0xDC00 <= line[j + 1] <= 0xDFFF:
                s.append(chr(0x10000 + ((u - 0xD800) << 10) + (line[j + 1] - 0xDC00)))
                j += 2
                continue
            if 0xD800 <= u <= 0xDFFF:
                bad = True
            else:
                s.append(chr(u))
            j += 1
        out.append(None if bad else "".join(s).encode("utf-8"))
    return out


def parse_list(data):
    if data.startswith(b"\xef\xbb\xbf"):
        return split_lines(data[3:])
    if data.startswith(b"\xff\xfe"):
        return decode_utf16(data[2:], False)
    if data.startswith(b"\xfe\xff"):
        return decode_utf16(data[2:], True)
    return split_lines(data)


def trim(line):
    a, b = 0, len(line)
    while a < b and line[a] <= 0x20:
        a += 1
    while b > a and line[b - 1] <= 0x20:
        b -= 1
    return line[a:b]


# ---------------------------------------------------------------- the tree, as a dictionary
# path (bytes, "/"-separated, relative to the sandbox) -> entry tuple:
#   ("d", mode) | ("f", mode, content) | ("l", target) | ("p", mode)


def extended(v):
    """`v` (a positive Fraction) rounded to the x87's 64-bit significand, ties to even."""
    e = v.numerator.bit_length() - v.denominator.bit_length()
    if Fraction(2) ** e > v:
        e -= 1
    scale = Fraction(2) ** (63 - e)
    m = v * scale
    whole = m.numerator // m.denominator
    rest = m - whole
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and whole % 2):
        whole += 1
    return whole / scale


def bar_position(index, lines):
    """The bar after the non-blank line at `index` of `lines`: trunc(i / (c - 1) * 100 + 1),
    each operation rounded as the x87 rounds it; 101 for a one-line list (0 / 0)."""
    if lines <= 1:
        return 101
    if index == 0:
        return 1
    v = extended(extended(extended(Fraction(index, lines - 1)) * 100) + 1)
    return v.numerator // v.denominator


def is_drive(part):
    return len(part) >= 2 and part[1:2] == b":" and chr(part[0]).isalpha() and part[0] < 128


def children(tree, folder):
    pre = folder + b"/"
    return [p for p in tree if p.startswith(pre) and b"/" not in p[len(pre):]]


def remove_tree(tree, top):
    """Removes `top` (a real folder) and all it may: read-only regular files stay, and every
    folder above them. Returns (gone, entries left, read-only paths kept)."""
    kept = []

    def walk(folder):
        empty = True
        for c in sorted(children(tree, folder)):
            e = tree[c]
            if e[0] == "d":
                if not walk(c):
                    empty = False
            elif e[0] == "f" and e[1] & 0o222 == 0:
                kept.append(c)
                empty = False
            else:
                del tree[c]
        if empty:
            del tree[folder]
        return empty

    gone = walk(top)
    left = sum(1 for p in tree if p == top or p.startswith(top + b"/"))
    return gone, left, kept


def model_line(tree, base, line):
    """Status of one trimmed line (bytes, or None: not valid UTF-16) and its effect on
    `tree`. Returns (status, entries left, first read-only path relative to the base)."""
    if line is None:
        return "rejected", 0, None
    parts = [p for p in line.replace(b"\\", b"/").split(b"/") if p not in (b"", b".")]
    if not parts or b".." in parts or is_drive(parts[0]):
        return "rejected", 0, None
    if any(len(p) > NAME_MAX for p in parts):
        return "rejected", 0, None
    at = base
    for p in parts[:-1]:
        at = at + b"/" + p
        e = tree.get(at)
        if e is None or e[0] in ("f", "p"):
            return "missing", 0, None
        if e[0] == "l":
            return "rejected", 0, None
    target = at + b"/" + parts[-1]
    e = tree.get(target)
    if e is None:
        return "missing", 0, None
    if e[0] == "l":
        del tree[target]
        return "removed", 0, None
    if e[0] in ("f", "p"):
        return "not-a-folder", 0, None
    gone, left, kept = remove_tree(tree, target)
    if gone:
        return "removed", 0, None
    first = min(kept)[len(base) + 1:] if kept else None
    return "left", left, first


def dry_line(tree, base, line):
    """What a dry run says of a line, judged against the tree as it stands."""
    status, left, first = model_line(dict(tree), base, line)
    if status == "removed":
        return "would-remove", 0, None
    if status == "left":
        return "would-leave", left, first
    return status, left, first


# ---------------------------------------------------------------- random trees and lists

NAMES = [b"a", b"b", b"c", b"dir", b"logs", b"2025", b".hidden", b"..x", b"x..", b"...",
         b" spaced ", b"with space", b"\tlead", "中文".encode(), "目录 二".encode(),
         b"raw\xff\xfe", b"caf\xe9", b"C:", b"c:x", b"back\\slash", b"trail.", b"-n",
         b"x" * NAME_MAX, b"q"]


def make_tree(rng):
    tree = {b"base": ("d", 0o755), b"outside": ("d", 0o755)}
    folders = [b"base"]
    outside = [b"outside"]

    def add(parent, kind, name, pool):
        path = parent + b"/" + name
        if path in tree:
            return None
        if kind == "d":
            tree[path] = ("d", 0o755)
            pool.append(path)
        elif kind == "f":
            mode = rng.choice([0o644, 0o644, 0o600, 0o444, 0o400, 0o640])
            tree[path] = ("f", mode, bytes(rng.randrange(256) for _ in range(rng.randrange(9))))
        elif kind == "p":
            tree[path] = ("p", 0o644)
        return path

    for _ in range(rng.randrange(3, 8)):
        add(rng.choice(outside), rng.choice("ddff"), rng.choice(NAMES), outside)
    for _ in range(rng.randrange(6, 40)):
        parent = rng.choice(folders)
        if parent.count(b"/") >= 5:
            continue
        add(parent, rng.choice("dddffffp"), rng.choice(NAMES), folders)
    # Links: inside and outside the base, to folders and files, dangling, relative or not.
    for _ in range(rng.randrange(0, 6)):
        parent = rng.choice(folders)
        name = rng.choice(NAMES)[:NAME_MAX - 2] + b"-l"
        path = parent + b"/" + name
        if path in tree:
            continue
        to = rng.choice([rng.choice(outside), rng.choice(list(tree)), b"nowhere/at/all",
                         rng.choice(folders)])
        tree[path] = ("l", to)  # resolved to an absolute target when built
    return tree


def sub_paths(tree):
    return [p[len(b"base/"):] for p in tree if p.startswith(b"base/")]


def overlapping(rng, known, links, lines):
    """A line that overlaps others: a folder's parent or a path inside it (a prefix of a line
    before or after), a path beneath a link, or a line already in the list. Lines run side by
    side must give what they give one at a time."""
    r = rng.random()
    if r < 0.3 and lines:
        return rng.choice(lines)
    if r < 0.5 and links:
        return rng.choice(links) + rng.choice([b"/", b"\\"]) + rng.choice([b"a", b"sub/x", b"q"])
    if known:
        parts = rng.choice(known).split(b"/")
        return b"/".join(parts[:rng.randrange(1, len(parts) + 1)])
    return b"a"


def make_list(rng, tree):
    known = sub_paths(tree)
    links = [p[len(b"base/"):] for p, e in tree.items() if p.startswith(b"base/") and e[0] == "l"]
    lines = []
    # Some lists long enough, and full enough of lines inside one another, that many of them
    # are in flight at once.
    many = rng.random() < 0.4
    for _ in range(rng.randrange(1, 40 if many else 12)):
        r = rng.random()
        if many and r < 0.5:
            line = overlapping(rng, known, links, lines)
        elif r < 0.55 and known:
            parts = rng.choice(known).split(b"/")
            sep = rng.choice([b"/", b"\\"])
            line = sep.join(parts)
            if rng.random() < 0.15:
                line = rng.choice([b"/", b"\\", b"./", b".\\", b"//"]) + line
            if rng.random() < 0.1:
                line += rng.choice([b"/", b"\\", b"/."])
        elif r < 0.75:
            line = rng.choice([b"..", b".", b"./", b"\\", b"/", b"C:\\x", b"c:", b"../outside",
                               b"a/../b", b"a\\..\\..\\outside", b"never", b"a/never",
                               b"x" * (NAME_MAX + 1), b"D:x", b"outside"])
        elif r < 0.85 and lines:
            line = rng.choice(lines)  # a duplicate
        else:
            line = b""
        if rng.random() < 0.2:
            line = rng.choice([b" ", b"\t", b"  \t"]) + line + rng.choice([b"", b" ", b"\t "])
        lines.append(line)
    return lines


def encode_list(rng, lines):
    kind = rng.choice(["bytes", "bytes", "bom8", "utf16le", "utf16be"])
    ends = [rng.choice([b"\r\n", b"\n", b"\r"]) for _ in lines]
    if rng.random() < 0.3:
        ends[-1] = b""
    if kind in ("bytes", "bom8"):
        body = b"".join(l + e for l, e in zip(lines, ends))
        return (b"\xef\xbb\xbf" if kind == "bom8" else b"") + body
    big = kind == "utf16be"
    out = bytearray(b"\xfe\xff" if big else b"\xff\xfe")
    for line, end in zip(lines, ends):
        try:
            text = (line + end).decode("utf-8")
        except UnicodeDecodeError:
            continue  # raw bytes have no UTF-16 form
        enc = text.encode("utf-16-be" if big else "utf-16-le")
        if rng.random() < 0.03 and text.strip():
            lone = b"\xd8\x00" if big else b"\x00\xd8"
            enc = lone + enc
        out += enc
    return bytes(out)


# ---------------------------------------------------------------- the real tree


def build(root, tree):
    for path in sorted(tree, key=lambda p: (p.count(b"/"), p)):
        e = tree[path]
        full = os.path.join(root, path)
        if e[0] == "d":
            os.mkdir(full)
        elif e[0] == "f":
            with open(full, "wb") as f:
                f.write(e[2])
        elif e[0] == "p":
            os.mkfifo(full)
        elif e[0] == "l":
            target = e[1]
            if not target.startswith(b"nowhere"):
                target = os.path.join(root, target)
            os.symlink(target, full)
            tree[path] = ("l", target)
    for path, e in tree.items():
        if e[0] in ("f", "p"):
            os.chmod(os.path.join(root, path), e[1])


def manifest(root):
    """The tree as it is: the same form as the model's."""
    out = {}
    for top in (b"base", b"outside"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            rel_dir = os.path.relpath(dirpath, root)
            out[rel_dir] = ("d", stat.S_IMODE(os.lstat(dirpath).st_mode))
            for name in dirnames + filenames:
                full = os.path.join(dirpath, name)
                rel = os.path.join(rel_dir, name)
                st = os.lstat(full)
                if stat.S_ISLNK(st.st_mode):
                    out[rel] = ("l", os.readlink(full))
                elif stat.S_ISDIR(st.st_mode):
                    pass  # walked in turn
                elif stat.S_ISFIFO(st.st_mode):
                    out[rel] = ("p", stat.S_IMODE(st.st_mode))
                else:
                    with open(full, "rb") as f:
                        content = f.read()
                    out[rel] = ("f", stat.S_IMODE(st.st_mode), content)
    # Links inside followed by os.walk are not: followlinks is False.
    return out


def describe(tree):
    rows = []
    for p in sorted(tree):
        e = tree[p]
        extra = hashlib.sha1(e[2]).hexdigest()[:8] if e[0] == "f" else e[1]
        rows.append("%r %s %s" % (p, e[0], oct(extra) if isinstance(extra, int) else extra))
    return "\n".join(rows)


def utf8_length(field, i):
    """Bytes of the valid UTF-8 sequence at i, or 0 (surrogates and overlong forms are not)."""
    b = field[i]
    if b < 0x80:
        return 1
    n = 2 if 0xC2 <= b <= 0xDF else 3 if 0xE0 <= b <= 0xEF else 4 if 0xF0 <= b <= 0xF4 else 0
    if n == 0:
        return 0
    try:
        field[i:i + n].decode("utf-8")
    except UnicodeDecodeError:
        return 0
    return n


def plain_length(field, i):
    """Bytes of the character at i when it is plain text, 0 when it is a control (C0, DEL,
    C1) or not UTF-8."""
    n = utf8_length(field, i)
    if n == 0:
        return 0
    c = ord(field[i:i + n].decode("utf-8"))
    return 0 if c < 0x20 or c == 0x7F or 0x80 <= c <= 0x9F else n


def quote(field):
    """A field as the report writes it: between double quotes, as git quotes paths, when it
    holds a control (C0, DEL, C1) or bytes that are not UTF-8, or begins with a double quote;
    as it is otherwise."""
    i, plain = 0, not field.startswith(b'"')
    while plain and i < len(field):
        n = plain_length(field, i)
        plain, i = n > 0, i + n
    if plain:
        return field
    out, i = bytearray(b'"'), 0
    while i < len(field):
        c, n = field[i], plain_length(field, i)
        if n:
            out += (b"\\" if c in (0x22, 0x5C) else b"") + field[i:i + n]
            i += n
        elif c in (0x09, 0x0A, 0x0D):
            out += {0x09: b"\\t", 0x0A: b"\\n", 0x0D: b"\\r"}[c]
            i += 1
        else:
            for b in field[i:i + (utf8_length(field, i) or 1)]:
                out += b"\\%03o" % b
            i += utf8_length(field, i) or 1
    return bytes(out + b'"')


def unquote(field):
    """A report field back to bytes: quoted fields as git quotes them."""
    if not field.startswith(b'"'):
        return field
    out, i = bytearray(), 1
    while i < len(field) - 1:
        c = field[i]
        if c == 0x5C:
            n = field[i + 1:i + 2]
            if n in (b"0", b"1", b"2", b"3"):
                out.append(int(field[i + 1:i + 4], 8))
                i += 4
                continue
            out += {b"t": b"\t", b"n": b"\n", b"r": b"\r", b'"': b'"', b"\\": b"\\",
                    b"a": b"\a", b"b": b"\b", b"f": b"\f", b"v": b"\v"}.get(n, n)
            i += 2
            continue
        out.append(c)
        i += 1
    return bytes(out)


DRIVER = None
TIMEOUT = 120  # seconds: a hang guard only, never a judgement of speed

# The process group of the program each worker runs, if any, in memory shared with the main
# process, which kills them all when it stops early; SLOT is this worker's place.
SLOTS = None
SLOT = 0
WORKER_PID = 0  # the worker's own process id, to tell in a child whether it still lives


def kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def kill_running():
    """In the main process: kills the group of every program a worker runs."""
    for pgid in SLOTS:
        if pgid > 0:
            kill_group(pgid)


LIBC = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def die_with_parent():
    """In a child before it starts the program, already leading its own group: killed when
    the worker that started it dies, whatever kills the worker; and its group known to the
    main process before the program runs, so that no stop can come before it is."""
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != WORKER_PID:
        os._exit(1)  # the worker died before the line above could tie this child to it
    SLOTS[SLOT] = os.getpid()


def init_worker(slots, counter, main_pid):
    """A worker: ends when the main process does, the program it runs with it; left to the
    main process on Ctrl+C."""
    global SLOTS, SLOT, WORKER_PID
    SLOTS = slots
    WORKER_PID = os.getpid()
    with counter.get_lock():
        SLOT = counter.value % len(slots)
        counter.value += 1
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    if os.getppid() != main_pid:
        os._exit(1)  # the main process died before the line above could tie this worker to it


def run_program(cmd):
    """Runs `cmd` in a new process group; (exit status, stdout, stderr), or status None when
    it did not end within TIMEOUT (then killed with its whole group). The group is killed
    in any case when the program has ended or the trial stops early: nothing it started
    lives on."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         process_group=0, preexec_fn=die_with_parent)
    SLOTS[SLOT] = p.pid  # as the child wrote it
    try:
        try:
            out, err = p.communicate(timeout=TIMEOUT)
            return p.returncode, out, err
        except subprocess.TimeoutExpired:
            kill_group(p.pid)
            out, err = p.communicate()
            return None, out, err
    finally:
        kill_group(p.pid)
        p.kill()
        p.wait()
        SLOTS[SLOT] = 0


def run_trial(args):
    cli, seed, jobs, dry = args
    if isinstance(jobs, str):
        dry = False
    rng = random.Random(seed)
    tree = make_tree(rng)
    lines = make_list(rng, tree)
    data = encode_list(rng, lines)
    root = tempfile.mkdtemp(prefix="fp-model-")
    try:
        build(root.encode(), tree)
        list_path = os.path.join(root, "list.txt")
        with open(list_path, "wb") as f:
            f.write(data)
        want_lines, want_tree = [], dict(tree)
        for line in parse_list(data):
            t = trim(line) if line is not None else None
            if t is not None and not t:
                continue
            if dry:
                want_lines.append((t,) + dry_line(tree, b"base", t))
            else:
                want_lines.append((t,) + model_line(want_tree, b"base", t))
        if dry:
            want_tree = tree
        if isinstance(jobs, str):  # "pool4": the core with a pool busy from the first entry
            cmd = [DRIVER, jobs[4:], os.path.join(root, "base"), list_path]
        else:
            cmd = [cli, "--quiet", "--base", os.path.join(root, "base"), list_path]
            if jobs:
                cmd[1:1] = ["--jobs", str(jobs)]
            if dry:
                cmd[1:1] = ["--dry-run"]
        if os.environ.get("FOLDERPURGE_MODEL_HANG") and seed % 2:
            cmd = ["sh", "-c", os.environ["FOLDERPURGE_MODEL_HANG"]]
        returncode, stdout, stderr = run_program(cmd)
        if returncode is None:
            return (seed, jobs, dry, ["no end within %d s: killed with its process group"
                                      % TIMEOUT], data, stdout, stderr)
        problems = []
        got = stdout.split(b"\n")
        if got and got[-1] == b"":
            got.pop()
        if isinstance(jobs, str):
            # The driver prints each position as it comes: 0, then as k lines have ended,
            # in any order, the position after the k-th non-blank line, each new one once.
            reports = [g for g in got if not g.startswith(b"position\t")]
            values = [int(g.split(b"\t")[1]) for g in got if g.startswith(b"position\t")]
            listed = parse_list(data)
            want = [0]
            for k, line in enumerate(listed):
                if line is None or trim(line):
                    p = bar_position(k, len(listed))
                    if p != want[-1]:
                        want.append(p)
            if values != want:
                problems.append("positions %r, the lines give %r" % (values, want))
            got = reports
        if len(got) != len(want_lines):
            problems.append("%d report lines, model says %d" % (len(got), len(want_lines)))
        for k, (g, w) in enumerate(zip(got, want_lines)):
            fields = g.split(b"\t")
            status = fields[0].decode(errors="replace")
            line, want_status, want_left, want_first = w
            if status != want_status:
                problems.append("line %d %r: %s, model says %s" % (k, line, status, want_status))
                continue
            if line is not None and len(fields) > 1 and unquote(fields[1]) != line:
                problems.append("line %d: reported as %r, model says %r" % (k, fields[1], line))
            if want_status in ("left", "would-leave"):
                reason = fields[2] if len(fields) > 2 else b""
                head = b"%d entr" % want_left
                tail = b"read-only file (" + quote(want_first) + b")"
                if not reason.startswith(head) or not reason.endswith(tail):
                    problems.append("line %d %r: reason %r, model says %d entries left, "
                                    "read-only file (%r)" % (k, line, reason, want_left,
                                                             want_first))
        bad = [w for w in want_lines if w[1] not in ("removed", "missing", "would-remove")]
        if returncode != (1 if bad else 0):
            problems.append("exit %d, model says %d" % (returncode, 1 if bad else 0))
        have = manifest(root.encode())
        if have != want_tree:
            gone = sorted(set(want_tree) - set(have))
            extra = sorted(set(have) - set(want_tree))
            changed = sorted(k for k in set(have) & set(want_tree) if have[k] != want_tree[k])
            problems.append("tree differs: missing %r, unexpected %r, changed %r"
                            % (gone[:8], extra[:8], changed[:8]))
        if problems:
            return seed, jobs, dry, problems, data, stdout, stderr
        return None
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    global DRIVER, TIMEOUT, SLOTS
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("--trials", type=int, default=0, help="0: 500 per core, at least 1000")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--jobs-list", default="1,4,64,0,pool4,pool64",
                    help="runner --jobs values (0: its default); poolN: the driver, N threads")
    ap.add_argument("--driver", help="the model driver program (for poolN)")
    ap.add_argument("--dry-run-every", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=TIMEOUT,
                    help="seconds a program may run before its trial gives up on it")
    a = ap.parse_args()
    cores = len(os.sched_getaffinity(0)) or 1  # the cores this process may use, as nproc says
    trials = a.trials or max(1000, 500 * cores)
    base_seed = a.seed if a.seed is not None else random.SystemRandom().randrange(1 << 31)
    jobs_list = [j if j.startswith("pool") else int(j) for j in a.jobs_list.split(",")]
    if any(isinstance(j, str) for j in jobs_list) and not a.driver:
        ap.error("poolN needs --driver")
    DRIVER = a.driver
    TIMEOUT = a.timeout
    work = []
    for k in range(trials):
        seed = base_seed + k
        dry = a.dry_run_every > 0 and k % a.dry_run_every == a.dry_run_every - 1
        work.append((a.cli, seed, jobs_list[k % len(jobs_list)], dry))
    print("model test: %d trials from seed %d, jobs %s, a dry run every %d"
          % (trials, base_seed, a.jobs_list, a.dry_run_every), flush=True)
    failures = 0
    # Stopped (by ctest's timeout, say): the loop below is left, as on an error.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    # Every trial's tree in one folder of this run, removed at its end however it ends.
    tempfile.tempdir = tempfile.mkdtemp(prefix="fp-model-run-")
    ctx = multiprocessing.get_context("fork")
    SLOTS = ctx.Array("i", 64, lock=False)
    pool = ctx.Pool(max(1, min(cores, 8)), initializer=init_worker,
                    initargs=(SLOTS, ctx.Value("i", 0), os.getpid()))
    try:
        for result in pool.imap_unordered(run_trial, work, chunksize=4):
            if result is None:
                continue
            failures += 1
            if failures <= 5:
                seed, jobs, dry, problems, data, out, err = result
                print("FAILED trial seed %d (jobs %s%s): replay with --trials 1 --seed %d "
                      "--jobs-list %s --dry-run-every %d"
                      % (seed, jobs, ", dry run" if dry else "", seed, jobs, 1 if dry else 0))
                for pr in problems:
                    print("  " + pr)
                print("  list bytes: %r" % data)
                print("  stdout: %r" % out)
                print("  stderr: %r" % err[-400:])
    finally:
        # However the loop ends (an error, SIGTERM, Ctrl+C): every program a worker runs,
        # then the workers, then what a worker started as it was stopped.
        kill_running()
        pool.terminate()
        pool.join()
        kill_running()
        shutil.rmtree(tempfile.tempdir, ignore_errors=True)
    print("model test: %d of %d trials failed" % (failures, trials))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
