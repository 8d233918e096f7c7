"""The heatmap of summary.tsv: per genome pair the aligned fraction (of the row genome, so
the matrix is not symmetric) and the identity column, genomes in the order of an average-linkage
clustering on 1 - mean aligned fraction x identity."""

import math


def read_summary(path):
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        return [dict(zip(header, line.rstrip("\n").split("\t"))) for line in f if line.strip()]


def matrices(rows):
    names = sorted({r["first"] for r in rows} | {r["second"] for r in rows})
    index = {n: k for k, n in enumerate(names)}
    n = len(names)
    nan = float("nan")
    fraction = [[1.0 if i == j else nan for j in range(n)] for i in range(n)]
    identity = [[100.0 if i == j else nan for j in range(n)] for i in range(n)]
    for r in rows:
        a, b = index[r["first"]], index[r["second"]]
        fraction[a][b] = float(r["first_fraction"])
        fraction[b][a] = float(r["second_fraction"])
        ident = float(r["identity"]) if r["identity"] != "NA" else nan
        identity[a][b] = identity[b][a] = ident
    return names, fraction, identity


def distances(fraction, identity):
    n = len(fraction)
    d = [[0.0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i + 1, n):
            f = (fraction[i][j] + fraction[j][i]) / 2
            x = identity[i][j]
            similarity = 0.0 if math.isnan(f) or math.isnan(x) else f * x / 100
            d[i][j] = d[j][i] = 1.0 - similarity
    return d


def leaf_order(d):
    n = len(d)
    if n < 3:
        return list(range(n)), None
    from scipy.cluster.hierarchy import leaves_list, linkage
    from scipy.spatial.distance import squareform
    tree = linkage(squareform(d, checks=False), method="average", optimal_ordering=True)
    return [int(k) for k in leaves_list(tree)], tree


def draw(path, names, fraction, identity, order, tree):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    n = len(names)
    side = min(max(4.0, 0.35 * n + 2.5), 40.0)
    fig = plt.figure(figsize=(2 * side + 1.5, side + 1.2))
    left = fig.add_axes([0.02, 0.22, 0.08, 0.68]) if tree is not None else None
    panels = [fig.add_axes([0.16, 0.22, 0.30, 0.68]), fig.add_axes([0.63, 0.22, 0.30, 0.68])]
    if tree is not None:
        from scipy.cluster.hierarchy import dendrogram
        dendrogram(tree, orientation="left", ax=left, no_labels=True, color_threshold=0,
                   above_threshold_color="#555555")
        left.invert_yaxis()
        left.axis("off")
    labels = [names[k] for k in order]
    font = 8 if n <= 30 else max(3, int(240 / n))
    for ax, values, title, vmin, vmax, fmt in (
            (panels[0], fraction, "aligned fraction of the row genome", 0.0, 1.0, "{:.2f}"),
            (panels[1], identity, "identity (%), best alignment per aligned letter", None, 100.0, "{:.1f}")):
        m = np.array([[values[i][j] for j in order] for i in order], dtype=float)
        if vmin is None:
            finite = m[np.isfinite(m)]
            vmin = math.floor(min(finite.min(), 99.0)) if finite.size else 0.0
        cmap = matplotlib.colormaps["viridis"].copy()
        cmap.set_bad("#dddddd")
        image = ax.imshow(np.ma.masked_invalid(m), cmap=cmap, vmin=vmin, vmax=vmax,
                          aspect="auto", interpolation="nearest")
        ax.set_xticks(range(n), labels, rotation=90, fontsize=font)
        ax.set_yticks(range(n), labels, fontsize=font)
        ax.set_title(title, fontsize=10)
        fig.colorbar(image, ax=ax, fraction=0.046, pad=0.02)
        if n <= 20:
            for i in range(n):
                for j in range(n):
                    if np.isfinite(m[i, j]):
                        shade = (m[i, j] - vmin) / ((vmax - vmin) or 1)
                        ax.text(j, i, fmt.format(m[i, j]), ha="center", va="center", fontsize=font - 1,
                                color="black" if shade > 0.6 else "white")
    fig.savefig(path, dpi=120)
    plt.close(fig)


def main(summary, out):
    names, fraction, identity = matrices(read_summary(summary))
    order, tree = leaf_order(distances(fraction, identity))
    draw(out, names, fraction, identity, order, tree)


if __name__ == "__main__" and "snakemake" in globals():
    main(snakemake.input[0], snakemake.output[0])  # noqa: F821 (given by Snakemake)
