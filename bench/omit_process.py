#!/usr/bin/python3
"""vukconv -c against iconv -c as whole processes, run in turn: 8 MiB of 0xFF bytes, and the
generated mix where a tenth of the characters cannot be converted (written by
vuk_call_size_bench --write-mix), from EUC-JP to SHIFT_JIS and from EUC-JP-MS to CP932, to
/dev/null. Prints the median wall time of each and the median of the ratios paired run by run,
and whether the outputs are the same bytes.

  bench/omit_process.py [--build DIR] [--runs N]   (build-release, 11)
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def timed(argv, path):
    with open(path, "rb") as f:
        start = time.perf_counter()
        subprocess.run(argv, stdin=f, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build-release")
    p.add_argument("--runs", type=int, default=11)
    a = p.parse_args()
    vukconv = os.path.join(a.build, "cli", "vukconv")
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([os.path.join(a.build, "bench", "vuk_call_size_bench"), "--write-mix", tmp],
                       check=True)
        ff = os.path.join(tmp, "ff")
        with open(ff, "wb") as f:
            f.write(b"\xff" * (8 << 20))
        cases = [("8 MiB of 0xFF", "EUC-JP", "SHIFT_JIS", ff),
                 ("a tenth unconvertible", "EUC-JP", "SHIFT_JIS", os.path.join(tmp, "unconvertible.uj")),
                 ("a tenth unconvertible", "EUC-JP-MS", "CP932", os.path.join(tmp, "unconvertible.ujms"))]
        print("| input | direction | bytes | vukconv -c, s | iconv -c, s | ÷ iconv | output |")
        print("|---|---|---:|---:|---:|---:|---|")
        status = 0
        for name, f, t, path in cases:
            ours = [vukconv, "-c", "-f", f, "-t", t]
            theirs = ["iconv", "-c", "-f", f, "-t", t]
            same = (subprocess.run(ours, stdin=open(path, "rb"), capture_output=True).stdout ==
                    subprocess.run(theirs, stdin=open(path, "rb"), capture_output=True).stdout)
            status |= 0 if same else 1
            v, i = [], []
            for _ in range(a.runs):
                v.append(timed(ours, path))
                i.append(timed(theirs, path))
            ratio = statistics.median(x / y for x, y in zip(i, v))
            print(f"| {name} | {f} → {t} | {os.path.getsize(path)} | {statistics.median(v):.4f} | "
                  f"{statistics.median(i):.4f} | {ratio:.2f}× | {'= iconv' if same else 'DIFFERS'} |")
        return status


if __name__ == "__main__":
    sys.exit(main())
