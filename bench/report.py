"""Report of bench/run.sh: reads its raw per-run figures and prints, per tree and place, the
median time of every tool, the medians of its per-round ratios to rm -rf and to the floor,
its CPU time (user+sys: steadier than wall time on a busy machine) and busy CPUs, and the
peaks of the probe runs; then each speed target, met or not.

    python3 bench/report.py RAW_FILE [TIMELINE_MS]
"""

import statistics
import sys
from collections import defaultdict


def parse(path):
    runs = []
    with open(path) as f:
        next(f)
        for line in f:
            rnd, place, tree, tool, kv = line.rstrip("\n").split("\t", 4)
            fig = dict(p.split("=", 1) for p in kv.split() if "=" in p)
            runs.append((rnd, place, tree, tool, fig))
    return runs


def main():
    runs = parse(sys.argv[1])
    timeline_ms = sys.argv[2] if len(sys.argv) > 2 else ""
    timed = defaultdict(dict)  # (place, tree) -> tool -> round -> figures
    probes = defaultdict(dict)  # (place, tree) -> tool -> figures
    timelines = {}
    order = []
    for rnd, place, tree, tool, fig in runs:
        key = (place, tree)
        if key not in order:
            order.append(key)
        if rnd == "probe":
            probes[key][tool] = fig
        elif rnd == "timeline":
            timelines.setdefault(key, {})[tool] = fig
        else:
            timed[key].setdefault(tool, {})[rnd] = fig

    def ok(fig):
        return "wall" in fig and fig.get("exit") == "0" and "left" not in fig

    def ratio(key, tool, ref):
        """Median over rounds of tool's time / ref's time in the same round."""
        a, b = timed[key].get(tool, {}), timed[key].get(ref, {})
        rs = [
            float(a[r]["wall"]) / float(b[r]["wall"])
            for r in a
            if r in b and ok(a[r]) and ok(b[r])
        ]
        return statistics.median(rs) if rs else None

    def fmt(x, pattern="{:.3f}"):
        return "-" if x is None else pattern.format(x)

    for key in order:
        place, tree = key
        print(f"\n### {tree} on {place}\n")
        print("| tool | median s | × rm -rf | × floor | × floor1 | × xargs | CPU s | busy CPUs |"
              " vol. ctx sw | peak RSS KiB | peak fds | peak threads |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for tool, per_round in timed[key].items():
            good = [f for f in per_round.values() if ok(f)]
            failed = len(per_round) - len(good)
            walls = [float(f["wall"]) for f in good]
            cpu = [float(f["user"]) + float(f["sys"]) for f in good]
            busy = [c / float(f["wall"]) for c, f in zip(cpu, good)]
            csw = [int(f["vcsw"]) for f in good]
            pr = probes[key].get(tool, {})
            note = f" ({failed} of {len(per_round)} runs failed)" if failed else ""
            print(
                f"| {tool}{note} | {fmt(statistics.median(walls) if walls else None)} "
                f"| {fmt(ratio(key, tool, 'rm'))} | {fmt(ratio(key, tool, 'floor'))} "
                f"| {fmt(ratio(key, tool, 'floor1'))} | {fmt(ratio(key, tool, 'xargs'))} "
                f"| {fmt(statistics.median(cpu) if cpu else None)} "
                f"| {fmt(statistics.median(busy) if busy else None, '{:.1f}')} "
                f"| {fmt(statistics.median(csw) if csw else None, '{:.0f}')} "
                f"| {pr.get('maxrss_kib', '-')} | {pr.get('peak_fds', '-')} "
                f"| {pr.get('peak_threads', '-')} |"
            )
        for tool, pr in probes[key].items():
            if tool in timed[key]:
                continue
            state = "removed all" if ok(pr) else f"FAILED (exit {pr.get('exit')}, left {pr.get('left', 0)})"
            print(f"| {tool}: {state} | {pr.get('wall', '-')} | | | | | | | {pr.get('vcsw', '-')} "
                  f"| {pr.get('maxrss_kib', '-')} | {pr.get('peak_fds', '-')} "
                  f"| {pr.get('peak_threads', '-')} |")
        for tool, fig in timelines.get(key, {}).items():
            slices = fig.get("busy_per_slice", "")
            print(f"\n{tool} busy CPUs per {timeline_ms} ms: {slices}")

    print("\n### Targets (medians of per-round ratios)\n")
    print("| target | tree, place | ratio | limit | met |")
    print("|---|---|---|---|---|")

    def target(name, key, tool, ref, limit):
        if key not in timed or tool not in timed[key] or ref not in timed[key]:
            return
        r = ratio(key, tool, ref)
        met = "-" if r is None else ("yes" if r <= limit else "no")
        print(f"| {name} | {key[1]}, {key[0]} | {fmt(r)} | {limit:.2f} | {met} |")

    for prefix, label in (("fp", "folderpurge"), ("ref", "reference")):
        if not any(prefix in tools for tools in timed.values()):
            continue
        one = prefix + "1"
        target(f"{label} default / floor", ("tmpfs", "wide"), prefix, "floor", 1.10)
        for place in ("tmpfs", "disk"):
            target(f"{label} default / floor", (place, "node_modules"), prefix, "floor", 1.05)
        target(f"{label} default / rimraf --impl=posix", ("disk", "node_modules"), prefix,
               "rimraf-posix", 1.00)
        target(f"{label} default / xargs -P cores", ("tmpfs", "many"), prefix, "xargs", 1.10)
        target(f"{label} default / xargs -P cores", ("disk", "many"), prefix, "xargs", 1.00)
        target(f"{label} default / xargs -P 64", ("network", "many"), prefix, "xargs64", 1.00)
        for key in order:
            if not key[1].startswith("deep"):
                target(f"{label} --jobs 1 / floor1", key, one, "floor1", 1.10)
        for key in order:
            if key[1] == "deep10000":
                target(f"{label} default / {label} --jobs 1", key, prefix, one, 1.10)
    # A dry run (a preview, space counted) against du -s and against the reference's.
    for key in order:
        if key[1] in ("node_modules", "wide") and key[0] in ("tmpfs", "disk"):
            target("dry run / du -s", key, "dry", "du", 0.25)
            target("dry run / reference dry run", key, "dry", "refdry", 1.05)
    if any("ref" in tools and "fp" in tools for tools in timed.values()):
        print("\n### This build against the reference, same rounds\n")
        # Every jobs count both builds were timed at: fp against ref, fpN against refN.
        suffixes = [""]
        for tools in timed.values():
            for tool in tools:
                n = tool[2:]
                if tool.startswith("fp") and n.isdigit() and n not in suffixes:
                    if any("ref" + n in t for t in timed.values()):
                        suffixes.append(n)
        suffixes = [""] + sorted((s for s in suffixes if s), key=int)
        print("| tree, place | " + " | ".join(f"fp{s} / ref{s}" for s in suffixes) + " |")
        print("|---" * (len(suffixes) + 1) + "|")
        for key in order:
            cells = " | ".join(fmt(ratio(key, "fp" + s, "ref" + s)) for s in suffixes)
            print(f"| {key[1]}, {key[0]} | {cells} |")


if __name__ == "__main__":
    main()
