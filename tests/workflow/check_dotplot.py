#!/usr/bin/python3
"""Checks zelk-dotplot on a planted inversion: the reverse-strand segment of the SVG and the
red pixels of the PNG lie where the inversion was planted, from PSL, PAF and tabular input;
record names are thinned on a set of 300 records; the cuts and the input errors behave.

usage: check_dotplot.py ZELK ZELK-DOTPLOT   (exit 77 when matplotlib is missing)
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

try:
    import matplotlib.image
except ImportError:
    print("matplotlib not available (python3-matplotlib)")
    sys.exit(1 if os.environ.get("ZELK_CONSUMERS_REQUIRED") == "1" else 77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_genomes  # noqa: E402

ZELK, DOTPLOT = sys.argv[1], sys.argv[2]
A, B = make_genomes.INVERSION
FIRST_SIZE = SECOND_SIZE = 36000  # alpha and inverted: 24 kb + 12 kb records
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def run(args, expect=0):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check(p.returncode == expect, f"{' '.join(args)}: exit {p.returncode}, expected {expect}: {p.stderr.strip()}")
    return p


SVG = "{http://www.w3.org/2000/svg}"


def numbers(d):
    return [float(v) for v in re.findall(r"-?\d+(?:\.\d+)?", d)]


def svg_segments(path, sizes=(FIRST_SIZE, SECOND_SIZE)):
    """Segments of the 'forward' and 'reverse' groups in data coordinates, through the plot
    area's corners and the two files' sizes."""
    root = ET.parse(path).getroot()
    groups = {g.get("id"): g for g in root.iter(f"{SVG}g") if g.get("id")}
    area = numbers(next(groups["plot-area"].iter(f"{SVG}path")).get("d"))
    xs, ys = area[0::2], area[1::2]
    left, right, bottom, top = min(xs), max(xs), max(ys), min(ys)

    def data(px, py):
        return ((px - left) / (right - left) * sizes[0], (bottom - py) / (bottom - top) * sizes[1])

    out = {}
    for strand in ("forward", "reverse"):
        segs = []
        for gid in (strand, strand + "-short"):  # long and short alignments, drawn apart
            for p in groups[gid].iter(f"{SVG}path"):
                v = numbers(p.get("d"))
                segs.append((data(v[0], v[1]), data(v[2], v[3])))
        out[strand] = segs
    return out, root


def near(p, q, tolerance=60):
    return abs(p[0] - q[0]) <= tolerance and abs(p[1] - q[1]) <= tolerance


def check_planted(svg, label):
    segs, _ = svg_segments(svg)
    rev = segs["reverse"]
    check(len(rev) == 1, f"{label}: {len(rev)} reverse segments, expected the planted one")
    if rev:
        (x0, y0), (x1, y1) = sorted(rev[0])
        # The inverted piece pairs first-file A..B with second-file B..A: a falling segment.
        check(near((x0, y0), (A, B)) and near((x1, y1), (B, A)),
              f"{label}: reverse segment {rev[0]} is not ({A},{B})-({B},{A})")
    fwd = segs["forward"]
    check(len(fwd) == 3, f"{label}: {len(fwd)} forward segments, expected 3")
    for p, q in fwd:
        check(abs(p[0] - p[1]) < 60 and abs(q[0] - q[1]) < 60, f"{label}: forward segment {p}-{q} off the diagonal")
    covered = sorted((min(p[0], q[0]), max(p[0], q[0])) for p, q in fwd)
    check(covered and near(covered[0], (0, A)) and any(near(c, (B, 24000)) for c in covered)
          and any(near(c, (24000, 36000)) for c in covered), f"{label}: forward segments {covered}")


def check_png(png, svg):
    # The SVG of the same plot gives the plot area in points (1/72 inch); the PNG has 150 dpi.
    _, root = svg_segments(svg)
    groups = {g.get("id"): g for g in root.iter(f"{SVG}g") if g.get("id")}
    area = [v * 150 / 72 for v in numbers(next(groups["plot-area"].iter(f"{SVG}path")).get("d"))]
    left, right, bottom, top = min(area[0::2]), max(area[0::2]), max(area[1::2]), min(area[1::2])
    image = matplotlib.image.imread(png)
    height, width = image.shape[:2]
    check((width, height) == (round(float(root.get("width")[:-2]) * 150 / 72),
                              round(float(root.get("height")[:-2]) * 150 / 72)),
          f"{png}: {width} x {height} pixels, not the SVG's size")
    red = [(x, y) for y in range(height) for x in range(0, width)
           if image[y, x, 0] > 0.7 and image[y, x, 1] < 0.35 and image[y, x, 2] < 0.3]
    check(len(red) > 100, f"{png}: {len(red)} red pixels")
    if not red:
        return

    def data(px, py):
        return ((px - left) / (right - left) * FIRST_SIZE, (bottom - py) / (bottom - top) * SECOND_SIZE)

    pts = [data(x, y) for x, y in red]
    # The legend's red line sits in the upper left corner; every other red pixel is the segment.
    seg = [p for p in pts if p[1] < 24000]
    xs, ys = [p[0] for p in seg], [p[1] for p in seg]
    check(abs(min(xs) - A) < 250 and abs(max(xs) - B) < 250 and abs(min(ys) - A) < 250
          and abs(max(ys) - B) < 250, f"{png}: red pixels span x {min(xs):.0f}-{max(xs):.0f}, y {min(ys):.0f}-{max(ys):.0f}")
    falling = sum(1 for x, y in seg if abs((x - A) - (B - y)) < 300)
    check(falling > 0.9 * len(seg), f"{png}: {len(seg) - falling} red pixels off the falling diagonal")


def psl_to_paf(psl, paf):
    """A PAF as the standard reads: the first file in the target columns, the second in the
    query columns; matches and columns from the PSL counts."""
    with open(psl) as src, open(paf, "w") as out:
        for line in src:
            if line.startswith("track"):
                continue
            f = line.rstrip("\n").split("\t")
            columns = int(f[0]) + int(f[1]) + int(f[5]) + int(f[7])
            # The test genomes' FASTA IDs are the first two '_' parts of zelk's names.
            first_id, second_id = ("_".join(name.split("_")[:2]) for name in (f[9], f[13]))
            out.write("\t".join([second_id, f[14], f[15], f[16], f[8], first_id, f[10], f[11], f[12],
                                 f[0], str(columns), "255", f"cg:Z:{columns}M"]) + "\n")


def main():
    tmp = tempfile.mkdtemp()
    try:
        make_genomes.main_into(tmp)
        first, second = f"{tmp}/alpha.fa", f"{tmp}/inverted.fna"
        run([ZELK, "-d", "5", "-E", "1e-10", "-o", f"{tmp}/pair.psl", first, second])
        run([ZELK, "-d", "2", "-E", "1e-10", "-o", f"{tmp}/pair.tab", first, second])
        psl_to_paf(f"{tmp}/pair.psl", f"{tmp}/pair.paf")
        # gzip FASTA and standard input give the same picture.
        with open(first, "rb") as f, gzip.open(f"{tmp}/alpha.fa.gz", "wb") as g:
            g.write(f.read())
        for label, args in (("psl", [first, second, f"{tmp}/pair.psl"]),
                            ("paf", [first, second, f"{tmp}/pair.paf"]),
                            ("tabular", [first, second, f"{tmp}/pair.tab"]),
                            ("gzip", [f"{tmp}/alpha.fa.gz", second, f"{tmp}/pair.psl"])):
            run([DOTPLOT, *args, "-o", f"{tmp}/{label}.svg"])
            check_planted(f"{tmp}/{label}.svg", label)
        with open(f"{tmp}/pair.psl") as f:
            p = subprocess.run([DOTPLOT, first, second, "-", "-o", f"{tmp}/stdin.svg"], stdin=f)
        check(p.returncode == 0, "standard input refused")
        check_planted(f"{tmp}/stdin.svg", "stdin")
        run([DOTPLOT, first, second, f"{tmp}/pair.psl", "-o", f"{tmp}/pair.png"])
        check_png(f"{tmp}/pair.png", f"{tmp}/psl.svg")
        run([DOTPLOT, first, second, f"{tmp}/pair.psl", "-o", f"{tmp}/again.svg"])
        check(open(f"{tmp}/again.svg").read() == open(f"{tmp}/psl.svg").read(), "two runs give different SVG")

        # Cuts: the planted pair is identical, so an identity cut of 100 keeps everything but
        # the inverted segment's ends; an E-value cut works on tabular input only.
        run([DOTPLOT, "--min-length", "7000", first, second, f"{tmp}/pair.psl", "-o", f"{tmp}/long.svg"])
        segs, _ = svg_segments(f"{tmp}/long.svg")
        check(len(segs["reverse"]) == 0 and len(segs["forward"]) == 3, f"--min-length 7000 kept {segs}")
        run([DOTPLOT, "--min-identity", "99.99", first, second, f"{tmp}/pair.paf", "-o", f"{tmp}/ident.svg"])
        segs, _ = svg_segments(f"{tmp}/ident.svg")
        check(len(segs["reverse"]) == 0 and len(segs["forward"]) == 3, f"--min-identity 99.99 kept {segs}")
        with open(f"{tmp}/pair.tab") as f, open(f"{tmp}/ev.tab", "w") as out:
            for k, line in enumerate(f):  # E-values 1e-1, 1e-2, ... in the zelk -d 2 lines
                fields = line.split("\t")
                out.write(line if line.startswith("#") else "\t".join(fields[:10] + [f"1e-{k}"] + fields[11:]))
        run([DOTPLOT, "--max-evalue", "0.005", first, second, f"{tmp}/ev.tab", "-o", f"{tmp}/ev.svg"])
        segs, _ = svg_segments(f"{tmp}/ev.svg")
        check(len(segs["forward"]) + len(segs["reverse"]) == 2, f"--max-evalue 0.005 kept {segs}")
        p = run([DOTPLOT, "--max-evalue", "1", first, second, f"{tmp}/pair.psl", "-o", f"{tmp}/x.svg"], expect=1)
        check("E-value" in p.stderr, f"--max-evalue on PSL: {p.stderr!r}")

        # Input errors: a clear sentence and exit 1, never a traceback.
        with open(f"{tmp}/bad.psl", "w") as f:
            f.write(open(f"{tmp}/pair.psl").read().replace("inverted_2", "no_such_record"))
        with open(f"{tmp}/garbage.txt", "w") as f:
            f.write("hello\tworld\n")
        for args in ([first, second, f"{tmp}/bad.psl"], [first, second, f"{tmp}/garbage.txt"],
                     [first, second, f"{tmp}/missing.psl"], [second, first, f"{tmp}/pair.tab"]):
            p = run([DOTPLOT, *args, "-o", f"{tmp}/x.png"], expect=1)
            check(p.stderr.startswith("zelk-dotplot: error:") and "Traceback" not in p.stderr,
                  f"{args}: {p.stderr!r}")
        run([DOTPLOT, first, second, f"{tmp}/pair.psl"], expect=1)

        # Two records of one name: the sizes in the PAF tell them apart.
        with open(f"{tmp}/dup.fa", "w") as f:
            f.write(">dup\n" + "ACGT" * 100 + "\n>dup\n" + "ACGT" * 200 + "\n")
        with open(f"{tmp}/dup.paf", "w") as f:
            f.write("dup\t800\t0\t800\t+\tdup\t800\t0\t800\t800\t800\t255\n"
                    "dup\t400\t0\t400\t+\tdup\t400\t0\t400\t400\t400\t255\n")
        run([DOTPLOT, f"{tmp}/dup.fa", f"{tmp}/dup.fa", f"{tmp}/dup.paf", "-o", f"{tmp}/dup.svg"])
        segs, _ = svg_segments(f"{tmp}/dup.svg", (1200, 1200))
        spans = sorted((round(p[0]), round(q[0])) for p, q in segs["forward"])
        check(spans == [(0, 400), (400, 1200)], f"records of one name drawn at {spans}")

        # 300 records: the names beside the plot are thinned and never overlap.
        with open(f"{tmp}/contigs.fa", "w") as f:
            for k in range(300):
                f.write(f">contig{k:03d} piece\n" + "ACGT" * (25 + (k * 37) % 400) + "\n")
        with open(f"{tmp}/contigs.paf", "w") as f:
            for k in range(300):
                n = 4 * (25 + (k * 37) % 400)
                f.write(f"contig{k:03d}\t{n}\t0\t{n}\t+\tcontig{k:03d}\t{n}\t0\t{n}\t{n}\t{n}\t255\n")
        run([DOTPLOT, f"{tmp}/contigs.fa", f"{tmp}/contigs.fa", f"{tmp}/contigs.paf", "-o", f"{tmp}/contigs.svg"])
        root = ET.parse(f"{tmp}/contigs.svg").getroot()
        top, side = [], []
        for t in root.iter(f"{SVG}text"):
            if t.text and re.fullmatch(r"contig\d{3}", t.text):
                turned = re.search(r"translate\(([-\d.]+) [-\d.]+\) rotate\(-90\)", t.get("transform", ""))
                if turned:
                    top.append(float(turned.group(1)))
                else:
                    side.append(float(t.get("y")))
        check(0 < len(top) <= 40 and 0 < len(side) <= 40, f"{len(top)} and {len(side)} names for 300 records")
        for axis, spots in (("top", sorted(top)), ("right", sorted(side))):
            closest = min((b - a for a, b in zip(spots, spots[1:])), default=99)
            check(closest >= 7, f"names on the {axis} only {closest:.1f} px apart: they overlap")
    finally:
        shutil.rmtree(tmp)
    print(f"{'FAILED' if failures else 'ok'}: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
