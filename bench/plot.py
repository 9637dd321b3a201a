#!/usr/bin/python3
"""A PNG chart of the benchmark's CSV: median MB/s of every contender, by text, one panel per
direction, on a log scale.

  bench/plot.py vuk_bench.csv docs/speed.png ["machine, date"]
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

CONTENDERS = ["module basic", "module default", "glibc iconv", "ICU", "table loop", "memcpy"]
COLOURS = ["#1f77b4", "#2ca02c", "#d62728", "#ff7f0e", "#7f7f7f", "#c7c7c7"]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1], newline="") as f:
        rows = list(csv.DictReader(f))
    directions = list(dict.fromkeys(r["direction"] for r in rows))
    texts = list(dict.fromkeys(r["text"] for r in rows))
    rate = {(r["direction"], r["text"], r["contender"]): float(r["median_mb_s"]) for r in rows}
    fig, axes = plt.subplots(len(directions), 1, figsize=(12, 3.2 * len(directions)), sharex=True)
    if len(directions) == 1:
        axes = [axes]
    width = 0.8 / len(CONTENDERS)
    for ax, direction in zip(axes, directions):
        for k, (who, colour) in enumerate(zip(CONTENDERS, COLOURS)):
            xs = [i + (k - (len(CONTENDERS) - 1) / 2) * width for i in range(len(texts))]
            ys = [rate.get((direction, t, who), 0) for t in texts]
            ax.bar(xs, ys, width, label=who, color=colour)
        ax.set_yscale("log")
        ax.set_ylabel("MB/s")
        ax.set_title(direction, loc="left")
        ax.grid(axis="y", which="both", alpha=0.3)
    axes[-1].set_xticks(range(len(texts)))
    axes[-1].set_xticklabels(texts, rotation=15)
    axes[0].legend(ncol=len(CONTENDERS), loc="lower left", bbox_to_anchor=(0, 1.12), fontsize=9)
    title = "Median MB/s of interleaved rounds (input bytes per second)"
    if len(sys.argv) > 3:
        title += "\n" + sys.argv[3]
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=90)
    print("wrote", sys.argv[2])


if __name__ == "__main__":
    main()
