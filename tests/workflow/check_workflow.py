#!/usr/bin/python3
"""Runs the workflow (snakemake --cores 4) on small genomes of known relations and checks the
summary table against them and against per-pair zelk runs; then adds a genome and checks that
only its pairs run; then one reference against the others.

usage: check_workflow.py ZELK REPO   (exit 77 when snakemake or matplotlib is missing)
zelk comes from PATH and the companion tools from REPO/tools, as for a user who typed only
--config genomes=DIR out=DIR.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_genomes  # noqa: E402

ZELK, REPO = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def missing_tools():
    if not shutil.which("snakemake"):
        return "snakemake"
    try:
        import matplotlib  # noqa: F401
        import scipy  # noqa: F401
    except ImportError as e:
        return str(e)
    return None


def snakemake(work, *config, expect=0):
    env = dict(os.environ, PATH=os.path.dirname(ZELK) + os.pathsep + os.environ["PATH"])
    has_convert = os.access(os.path.join(REPO, "tools", "zelk-convert"), os.X_OK)
    flags = [c for c in config if c.startswith("-")]
    config = [c for c in config if not c.startswith("-")]
    args = ["snakemake", "-s", os.path.join(REPO, "workflow", "Snakefile"), "--cores", "4", *flags,
            "--config", *config] + ([] if has_convert else ["paf=false"])
    p = subprocess.run(args, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if (p.returncode != 0) != (expect != 0):
        print(p.stdout[-6000:])
    check((p.returncode != 0) == (expect != 0), f"snakemake {' '.join(config)}: exit {p.returncode}")
    # Each job block names its rule and then its wildcards.
    ran = re.findall(r"^rule zelk:\n(?:    .*\n)*?    wildcards: first=(\S+), second=(\S+)\n", p.stdout, re.M)
    return set(ran), p.stdout, has_convert


def read_table(path):
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        return {(r["first"], r["second"]): r for r in
                (dict(zip(header, line.rstrip("\n").split("\t"))) for line in f)}


def bed_union(bed):
    """First-file letters covered by zelk's BED intervals (-d 4), and the interval count."""
    spans = sorted((f[0], int(f[1]), int(f[2])) for f in
                   (line.split("\t") for line in open(bed)) if len(f) > 3 and not f[0].startswith(("#", "track")))
    total, last = 0, None
    for name, a, b in spans:
        if last and name == last[0] and a <= last[2]:
            last[2] = max(last[2], b)
            continue
        total += last[2] - last[1] if last else 0
        last = [name, a, b]
    return total + (last[2] - last[1] if last else 0), len(spans)


def check_relations(table, out, has_convert):
    rel = {}
    for (a, b), r in table.items():
        rel[frozenset((a, b))] = r
        f1, f2, ident = float(r["first_fraction"]), float(r["second_fraction"]), r["identity"]
        kinds = {a, b}
        label = f"{a}__{b}"
        if "unrelated" in kinds:
            check(r["alignments"] == "0" and f1 == 0 and f2 == 0 and ident == "NA", f"{label}: {r}")
        elif kinds <= {"alpha", "copy"}:
            check(f1 == 1 and f2 == 1 and ident == "100.00" and r["inversions"] == "0", f"{label}: {r}")
        elif "mutated" in kinds and "partial" not in kinds:
            check(f1 >= 0.99 and f2 >= 0.99 and 93 <= float(ident) <= 97, f"{label}: {r}")
            check(r["inversions"] == ("1" if "inverted" in kinds else "0"), f"{label} inversions: {r}")
        elif "inverted" in kinds and "partial" not in kinds:
            check(f1 >= 0.999 and f2 >= 0.999 and float(ident) >= 99.9, f"{label}: {r}")
            check(r["inversions"] == "1" and abs(int(r["inverted_length"]) - 6000) <= 50,
                  f"{label} inversions: {r}")
        check(r["first_length"] == str(20000 if a == "unrelated" else 10000 if a == "partial" else
                                       36000 if a != "mutated" else r["first_length"]), f"{label} length: {r}")
        for sub, suffix in (("dotplots", "png"), ("paf", "paf") if has_convert else ("psl", "psl")):
            path = f"{out}/{sub}/{label}.{suffix}"
            check(os.path.isfile(path), f"{path} missing")
        with open(f"{out}/dotplots/{label}.png", "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", f"{label}.png is no PNG")
        if has_convert:
            with open(f"{out}/paf/{label}.paf") as f:
                check(sum(1 for _ in f) == int(r["alignments"]), f"{label}.paf: not one line per alignment")
    return rel


def psl_line(matches, mismatches, strand, f0, f1, s0, s1):
    return (f"{matches}\t{mismatches}\t0\t0\t0\t0\t0\t0\t{strand}\tchr\t24000\t{f0}\t{f1}\t"
            f"ctg\t24000\t{s0}\t{s1}\t1\t{f1 - f0},\t0,\t{s0},\n")


# Hand-made PSL: (lines, identity, identity_all, inversions, inverted_length).
SUMMARY_CASES = [
    # A 3 kb inverted repeat copy inside a colinear record: its letters belong to the colinear
    # alignment, so no inversion.
    ([(24000, 0, "+", 0, 24000, 0, 24000), (3000, 0, "-", 2000, 5000, 18000, 21000)],
     "100.00", "100.00", 0, 0),
    # A planted inversion between two colinear pieces.
    ([(9000, 0, "+", 0, 9000, 0, 9000), (9000, 0, "+", 15000, 24000, 15000, 24000),
      (6000, 0, "-", 9000, 15000, 9000, 15000)], "100.00", "100.00", 1, 6000),
    # A record given reversed: the forward piece is the inversion.
    ([(10000, 0, "-", 0, 10000, 14000, 24000), (11000, 0, "-", 13000, 24000, 0, 11000),
      (3000, 0, "+", 10000, 13000, 10000, 13000)], "100.00", "100.00", 1, 3000),
    # A weak paralogous hit counts in identity_all only; a 1.5 kb inversion is below the cut.
    ([(9900, 100, "+", 0, 10000, 0, 10000), (800, 200, "+", 0, 1000, 5000, 6000),
      (1500, 0, "-", 10000, 11500, 10000, 11500)], "99.13", "97.60", 0, 0),
]


def check_pair_summary(work):
    sys.path.insert(0, os.path.join(REPO, "workflow", "scripts"))
    import pair_summary
    for k, (lines, ident, ident_all, count, length) in enumerate(SUMMARY_CASES):
        with open(f"{work}/case.psl", "w") as f:
            f.write('track name="chr" description="empty"\n' + "".join(psl_line(*l) for l in lines))
        row = dict(zip(pair_summary.COLUMNS, pair_summary.summarize(
            f"{work}/case.psl", "a", "b", 24000, 24000, 2000, "1e-10")))
        check((row["identity"], row["identity_all"], row["inversions"], row["inverted_length"])
              == (ident, ident_all, count, length), f"summary case {k}: {row}")


def main():
    missing = missing_tools()
    if missing:
        print(f"{missing} not available: skipped")
        return 1 if os.environ.get("ZELK_CONSUMERS_REQUIRED") == "1" else 77
    work = tempfile.mkdtemp()
    try:
        check_pair_summary(work)
        genomes, out = f"{work}/genomes", f"{work}/out"
        os.mkdir(genomes)
        make_genomes.main_into(genomes)
        ran, log, has_convert = snakemake(work, f"genomes={genomes}", f"out={out}")
        names = ["alpha", "copy", "inverted", "mutated", "unrelated"]
        # Fewer records first (unrelated and partial have one, the others two), ties by name.
        order = lambda n: (1 if n in ("unrelated", "partial") else 2, n)
        expected = {tuple(sorted((m, n), key=order)) for i, m in enumerate(names) for n in names[i + 1:]}
        check(ran == expected, f"first run ran {sorted(ran)}, expected {sorted(expected)}")
        table = read_table(f"{out}/summary.tsv")
        check(set(table) == expected, f"summary pairs {sorted(table)}")
        check_relations(table, out, has_convert)
        check(os.path.isfile(f"{out}/heatmap.png"), "no heatmap.png")

        # The table against zelk run by hand on two pairs.
        for a, b in (("alpha", "mutated"), ("alpha", "inverted")):
            fa, fb = f"{genomes}/{a}.fa", f"{genomes}/{b}" + (".fasta" if b == "mutated" else ".fna")
            subprocess.run([ZELK, "-d", "5", "-E", "1e-10", "-o", f"{work}/hand.psl", fa, fb],
                           stderr=subprocess.DEVNULL, check=True)
            check(open(f"{work}/hand.psl").read() == open(f"{out}/psl/{a}__{b}.psl").read(),
                  f"{a}__{b}.psl differs from zelk's own run")
            subprocess.run([ZELK, "-d", "4", "-E", "1e-10", "-o", f"{work}/hand.bed", fa, fb],
                           stderr=subprocess.DEVNULL, check=True)
            covered, count = bed_union(f"{work}/hand.bed")
            r = table[(a, b)]
            check(int(r["first_aligned"]) == covered and int(r["alignments"]) == count,
                  f"{a}__{b}: table says {r['first_aligned']} letters in {r['alignments']} alignments, "
                  f"zelk -d 4 covers {covered} in {count}")
            tab = [line.split("\t") for line in subprocess.run(
                [ZELK, "-d", "2", "-E", "1e-10", fa, fb], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                text=True, check=True).stdout.splitlines() if not line.startswith("#")]
            weighted = sum(float(f[2]) * int(f[3]) for f in tab) / sum(int(f[3]) for f in tab)
            check(abs(float(r["identity_all"]) - weighted) < 0.01,
                  f"{a}__{b}: identity_all {r['identity_all']}, zelk -d 2 gives {weighted:.3f}")

        # One genome more: only its five pairs run, the others' PSL stay untouched.
        before = {p: os.stat(f"{out}/psl/{p}").st_mtime_ns for p in os.listdir(f"{out}/psl")}
        make_genomes.main_into(genomes, extra=True)
        ran, log, _ = snakemake(work, f"genomes={genomes}", f"out={out}")
        new = {tuple(sorted(("partial", n), key=order)) for n in names}
        check(ran == new, f"rerun ran {sorted(ran)}, expected only {sorted(new)}")
        after = {p: os.stat(f"{out}/psl/{p}").st_mtime_ns for p in before}
        check(after == before, "the rerun rewrote PSL files of earlier pairs")
        table = read_table(f"{out}/summary.tsv")
        check(set(table) == expected | new, f"summary after the rerun: {sorted(table)}")
        check_relations(table, out, has_convert)
        r = table[("partial", "alpha")]
        check(r["first_fraction"] == "1.0000" and r["second_fraction"] == f"{10000 / 36000:.4f}"
              and r["identity"] == "100.00", f"partial__alpha: {r}")
        ran, log, _ = snakemake(work, f"genomes={genomes}", f"out={out}")
        check(not ran and "Nothing to be done" in log, "a third run did work")

        # --threads goes to a zelk that takes it, and only to such a zelk.
        for takes, stub in ((True, 'if [ "$1" = --threads ]; then shift 2; fi\n'),
                            (False, 'if [ "$1" = --threads ]; then echo \'* Error : "--threads"\' >&2; fi\n')):
            with open(f"{work}/stub-zelk", "w") as f:
                f.write(f"#!/bin/sh\n{stub}exec {ZELK} \"$@\"\n")
            os.chmod(f"{work}/stub-zelk", 0o755)
            _, log, _ = snakemake(work, f"genomes={genomes}", f"out={work}/stub", f"zelk={work}/stub-zelk",
                                  "threads=3", "-n", "-p")
            commands = [line for line in log.splitlines() if line.startswith(f"{work}/stub-zelk ")]
            check(len(commands) == 15 and all(("--threads 3 " in c) == takes for c in commands),
                  f"zelk {'with' if takes else 'without'} --threads: {commands[:1]}")

        # Settings that cannot work end the run before any job, with a sentence that says why.
        os.mkdir(f"{work}/single")
        shutil.copy(f"{genomes}/alpha.fa", f"{work}/single/alpha.fa")
        shutil.copy(f"{genomes}/alpha.fa", f"{work}/single/alpha.fasta")
        for config, message in (([f"genomes={genomes}", "refrence=alpha"], "unknown setting refrence"),
                                ([f"genomes={genomes}", "mode=reference", "reference=beta"], "'beta' is not one"),
                                ([f"genomes={genomes}", "mode=pairs"], "neither all nor reference"),
                                ([f"genomes={work}/single"], "are both called alpha"),
                                ([f"genomes={work}/nothing"], "neither a folder nor a file"),
                                ([f"genomes={genomes}", f"zelk={work}/nothing"], "is not an executable")):
            _, log, _ = snakemake(work, *config, f"out={work}/bad", "-n", expect=1)
            check(message in log, f"{config}: no {message!r} in {log[-500:]!r}")
        os.remove(f"{work}/single/alpha.fasta")
        _, log, _ = snakemake(work, f"genomes={work}/single", f"out={work}/bad", "-n", expect=1)
        check("a comparison needs two" in log, f"one genome: {log[-500:]!r}")

        # One reference against the others, given as a list of files.
        with open(f"{work}/list.txt", "w") as f:
            f.write("# the genomes\n" + "".join(f"genomes/{n}\n" for n in sorted(os.listdir(genomes))))
        ran, log, _ = snakemake(work, f"genomes={work}/list.txt", f"out={work}/ref", "mode=reference",
                                "reference=inverted")
        check(ran == {("inverted", n) for n in names + ["partial"] if n != "inverted"},
              f"reference mode ran {sorted(ran)}")
        table = read_table(f"{work}/ref/summary.tsv")
        check(table.get(("inverted", "copy"), {}).get("inversions") == "1", "reference mode: inverted__copy")
    finally:
        shutil.rmtree(work)
    print(f"{'FAILED' if failures else 'ok'}: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
