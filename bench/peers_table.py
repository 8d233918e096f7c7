#!/usr/bin/env python3
"""Prints the table of bench/peers.sh from the runs it left in bench/out/.

Each manifest line is: pair, tool, output format, first genome, steps, and for a simulated pair
the file of its true aligned pairs (make_divergent_pair.py). A step's files are
<pair>/<tool>.<step>.{time,rc,err} (or <pair>/<step>.* when the step names its own tool, as the
shared BLAST database does); a tool's time is the sum of its steps, its memory the largest.
Coverage is the union of the alignments' first-genome intervals over the first genome's length,
counting only E <= 1e-5 where the tool reports E-values. Sensitivity (simulated pairs only) is
the share of the true aligned pairs that lie inside the first-genome x second-genome box of some
forward-strand alignment of the same filter: one measure for every tool, whatever its format.
Usage: peers_table.py bench/out/manifest.tsv
"""
import bisect
import os
import sys

E_MAX = 1e-5
PAIR_LABELS = {
    "dwv-vs-vdv1": "DWV / VDV-1",
    "hpylori_g27-vs-hpylori_sjm180": "H.pylori G27 / SJM180",
    "saureus_col-vs-saureus_rf122": "S.aureus COL / RF122",
    "ecoli_mg1655-vs-ecoli_dh1": "E.coli MG1655 / DH1",
    "klebsiella_mgh78578-vs-klebsiella_ntuh_k2044": "K.pneumoniae MGH78578 / NTUH-K2044",
    "sim75_first-vs-sim75_second": "simulated 75% / 8% indels",
}


def read_time(path):
    """(wall, cpu, peak KiB) from a /usr/bin/time -v report, or None."""
    wall = cpu = mem = None
    try:
        with open(path) as f:
            for line in f:
                key, _, value = line.strip().rpartition(": ")
                if key.startswith("Elapsed (wall clock)"):
                    wall = 0.0
                    for part in value.split(":"):
                        wall = wall * 60 + float(part)
                elif key in ("User time (seconds)", "System time (seconds)"):
                    cpu = (cpu or 0.0) + float(value)
                elif key == "Maximum resident set size (kbytes)":
                    mem = int(value)
    except OSError:
        return None
    if wall is None or cpu is None or mem is None:
        return None
    return wall, cpu, mem


def read_rc(path):
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def genome_length(path):
    n = 0
    with open(path, "rb") as f:
        for line in f:
            if not line.startswith((b">", b"#", b";")):
                n += len(line.strip().replace(b" ", b"").replace(b"\t", b""))
    return n


def intervals(fmt, path):
    """Yields (record, start0, end0 exclusive, evalue or None) on the first genome."""
    with open(path) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            if fmt == "blasttab":   # query = first genome, 1-based inclusive, ascending q
                a, b = int(c[6]), int(c[7])
                yield c[0], min(a, b) - 1, max(a, b), float(c[10])
            elif fmt == "lastz":    # target = first genome, always its + strand, 0-based half-open
                yield c[0], int(c[1]), int(c[2]), None
            elif fmt == "paf":      # target = first genome, columns 6-9
                yield c[5], int(c[7]), int(c[8]), None
            elif fmt == "lasttab":  # query = first genome (second row); '-' starts count on the
                start, size, strand, total = int(c[7]), int(c[8]), c[9], int(c[10])  # reverse strand
                if strand == "-":
                    start = total - start - size
                e = None
                for extra in c[12:]:
                    if extra.startswith("E="):
                        e = float(extra[2:])
                yield c[6], start, start + size, e


def boxes(fmt, path):
    """Yields (first start0, first end0, second start0, second end0, evalue or None) of the
    forward-strand alignments."""
    with open(path) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            if fmt == "blasttab":   # reverse strand: second-file positions descend
                a, b, s, t = int(c[6]), int(c[7]), int(c[8]), int(c[9])
                if s <= t:
                    yield a - 1, b, s - 1, t, float(c[10])
            elif fmt == "lastz":
                if c[6] == "+":
                    yield int(c[1]), int(c[2]), int(c[7]), int(c[8]), None
            elif fmt == "paf":
                if c[4] == "+":
                    yield int(c[7]), int(c[8]), int(c[2]), int(c[3]), None
            elif fmt == "lasttab":  # the second genome is LAST's reference, rows 2-5
                if c[9] == "+" and c[4] == "+":
                    e = next((float(x[2:]) for x in c[12:] if x.startswith("E=")), None)
                    yield int(c[7]), int(c[7]) + int(c[8]), int(c[2]), int(c[2]) + int(c[3]), e


def sensitivity(fmt, path, truth_path):
    """Share of the true aligned pairs inside some forward alignment's box."""
    runs = []   # (first start, second start, length), ascending and disjoint on the first
    with open(truth_path) as f:
        for line in f:
            i, j, n = map(int, line.split())
            runs.append((i, j, n))
    starts = [r[0] for r in runs]
    hit = [[] for _ in runs]
    for q0, q1, t0, t1, e in boxes(fmt, path):
        if e is not None and e > E_MAX:
            continue
        k = max(bisect.bisect_right(starts, q0) - 1, 0)
        while k < len(runs) and runs[k][0] < q1:
            i, j, n = runs[k]
            lo, hi = max(q0 - i, t0 - j, 0), min(q1 - i, t1 - j, n)
            if lo < hi:
                hit[k].append((lo, hi))
            k += 1
    found = sum(union_length(h) for h in hit if h)
    return found / max(sum(r[2] for r in runs), 1)


def union_length(spans):
    total, end = 0, -1
    for a, b in sorted(spans):
        if b <= end:
            continue
        total += b - max(a, end)
        end = b
    return total


def coverage(fmt, path, length):
    """(alignments, alignments with E <= E_MAX or None, share of the first genome)."""
    by_record = {}
    n = n_e = 0
    has_e = False
    for rec, a, b, e in intervals(fmt, path):
        n += 1
        if e is not None:
            has_e = True
            if e > E_MAX:
                continue
            n_e += 1
        by_record.setdefault(rec, []).append((a, b))
    covered = sum(union_length(s) for s in by_record.values())
    return n, (n_e if has_e else None), covered / length


def measure(out, pair, tool, fmt, first, steps, truth=None):
    """A row's numbers, or a failure text."""
    wall = cpu = 0.0
    mem = 0
    for s in steps.split(","):
        base = os.path.join(out, pair, s if "." in s else f"{tool}.{s}")
        rc = read_rc(base + ".rc")
        if rc is None:
            return f"{s}: did not run"
        if rc != 0:
            return f"{s}: {'timeout' if rc == 124 else f'exit status {rc}'}, see {base}.err"
        t = read_time(base + ".time")
        if t is None:
            return f"{s}: no time report"
        wall, cpu, mem = wall + t[0], cpu + t[1], max(mem, t[2])
    row = {"wall": wall, "cpu": cpu, "mem": mem / 1024.0}
    if fmt != "none":
        try:
            row["n"], row["n_e"], row["cov"] = coverage(fmt, os.path.join(out, pair, f"{tool}.out"),
                                                        genome_length(first))
            if truth:
                row["sens"] = sensitivity(fmt, os.path.join(out, pair, f"{tool}.out"), truth)
        except (OSError, ValueError, IndexError) as err:
            return f"unreadable output: {err}"
    return row


def ratio(x, y):
    return f"{x / y:.2f}" if y > 0 else "-"


def main():
    manifest = sys.argv[1]
    out = os.path.dirname(os.path.abspath(manifest))
    rows, notes = [], []
    with open(manifest) as f:
        entries = [(line.rstrip("\n").split("\t") + [""])[:6] for line in f if line.strip()]
    results = {}
    for pair, tool, fmt, first, steps, truth in entries:
        results[(pair, tool)] = measure(out, pair, tool, fmt, first, steps, truth)
    head = ("pair", "tool", "wall_s", "cpu_s", "peak_MiB", "alns", "alns_E<=1e-5", "cover_1st_%",
            "sens_%", "zelk/x_wall", "zelk/x_cpu", "zelk/x_mem")
    for pair, tool, _, _, _, _ in entries:
        r = results[(pair, tool)]
        # One-thread rows are compared with zelk on one thread, all-core rows with zelk on all.
        z = results.get((pair, "zelk-all" if tool.endswith("-all") else "zelk"))
        label = PAIR_LABELS.get(pair, pair)
        if isinstance(r, str):
            rows.append((label, tool, "failed") + ("-",) * 9)
            notes.append(f"{label} {tool}: {r}")
            continue
        zr = isinstance(z, dict) and not tool.startswith("zelk")
        rows.append((label, tool, f"{r['wall']:.2f}", f"{r['cpu']:.2f}", f"{r['mem']:.1f}",
                     str(r["n"]) if "n" in r else "-",
                     str(r["n_e"]) if r.get("n_e") is not None else "-",
                     f"{100 * r['cov']:.2f}" if "cov" in r else "-",
                     f"{100 * r['sens']:.2f}" if "sens" in r else "-",
                     ratio(z["wall"], r["wall"]) if zr else "-",
                     ratio(z["cpu"], r["cpu"]) if zr else "-",
                     ratio(z["mem"], r["mem"]) if zr else "-"))
    widths = [max(len(str(x[i])) for x in rows + [head]) for i in range(len(head))]
    line = lambda cells: "  ".join(str(c).ljust(w) if i < 2 else str(c).rjust(w)
                                   for i, (c, w) in enumerate(zip(cells, widths)))
    print(line(head))
    previous = None
    for r in rows:
        if previous is not None and r[0] != previous:
            print()
        previous = r[0]
        print(line(r))
    for n in notes:
        print("failed:", n)


if __name__ == "__main__":
    main()
