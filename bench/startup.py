#!/usr/bin/env python3
"""Start-up on a small file: vukconv against glibc's iconv program, as whole processes.

    bench/startup.py [--vukconv PATH] [--runs N] [--from NAME] [--to NAME] [FILE]

Runs `vukconv -f FROM -t TO FILE` and `iconv -f FROM -t TO FILE` in turn, A B A B ..., after a
few runs of each that are not counted, the output to /dev/null; the two programs' output is
first compared byte for byte. Prints, for each, the median and the range of wall time and of CPU
time (user + system, the kernel's accounting of the finished process), and the median and range
of the ratio vukconv / iconv taken pair by pair, so that a machine whose speed drifts during the
run still compares like with like. Defaults: build-release/cli/vukconv, 200 pairs, SHIFT_JIS to
EUC-JP, data/samples/sample.sj. Judges no figure; outputs that differ make the exit status 1.
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def run_once(argv, null_fd):
    """Wall and CPU seconds of one run of argv, its output to null_fd."""
    start = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, null_fd, 1)])
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter_ns() - start) / 1e9
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"startup.py: {argv[0]} ended with status {os.waitstatus_to_exitcode(status)}")
    return wall, usage.ru_utime + usage.ru_stime


def spread(values, scale=1.0, digits=3):
    return (f"{statistics.median(values) * scale:.{digits}f} "
            f"({min(values) * scale:.{digits}f} to {max(values) * scale:.{digits}f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vukconv", default=str(ROOT / "build-release" / "cli" / "vukconv"))
    parser.add_argument("--runs", type=int, default=200, help="counted pairs")
    parser.add_argument("--warmup", type=int, default=10)
    parser.add_argument("--from", dest="source", default="SHIFT_JIS")
    parser.add_argument("--to", dest="target", default="EUC-JP")
    parser.add_argument("file", nargs="?", default=str(ROOT / "data" / "samples" / "sample.sj"))
    args = parser.parse_args()

    commands = {
        "vukconv": [args.vukconv, "-f", args.source, "-t", args.target, args.file],
        "iconv": ["iconv", "-f", args.source, "-t", args.target, args.file],
    }
    outputs = {name: subprocess.run(argv, capture_output=True, check=True).stdout
               for name, argv in commands.items()}
    same = outputs["vukconv"] == outputs["iconv"]

    times = {name: {"wall": [], "cpu": []} for name in commands}
    ratios = {"wall": [], "cpu": []}
    with open(os.devnull, "wb") as null:
        for _ in range(args.warmup):
            for argv in commands.values():
                run_once(argv, null.fileno())
        for i in range(args.runs):
            # Each pair in the other order from the last, so neither always runs first.
            order = list(commands) if i % 2 == 0 else list(reversed(commands))
            got = {name: run_once(commands[name], null.fileno()) for name in order}
            for name, (wall, cpu) in got.items():
                times[name]["wall"].append(wall)
                times[name]["cpu"].append(cpu)
            ratios["wall"].append(got["vukconv"][0] / got["iconv"][0])
            if got["iconv"][1] > 0:
                ratios["cpu"].append(got["vukconv"][1] / got["iconv"][1])

    size = pathlib.Path(args.file).stat().st_size
    print(f"start-up: {args.source} -> {args.target} on {args.file} ({size} bytes), "
          f"{args.runs} alternated pairs after {args.warmup} of each; load average "
          f"{os.getloadavg()[0]:.1f}")
    print(f"outputs {'identical' if same else 'DIFFER'} "
          f"({len(outputs['vukconv'])} and {len(outputs['iconv'])} bytes)")
    for name in commands:
        print(f"  {name:8} wall ms {spread(times[name]['wall'], 1e3)}   "
              f"cpu ms {spread(times[name]['cpu'], 1e3)}")
    print(f"  vukconv / iconv, pair by pair: wall {spread(ratios['wall'], digits=2)}   "
          f"cpu {spread(ratios['cpu'], digits=2) if ratios['cpu'] else 'n/a'}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
