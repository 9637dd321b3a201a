#!/usr/bin/python3
"""The Python package against Python's own codecs on the dictionaries: MB/s of input.

For each corpus of bench/prepare_corpora.py (edict, the SKK dictionary, the mecab IPA
dictionary, each in SHIFT_JIS, CP932 and EUC-JP) it times, in rounds that interleave them:

  decode    bytes.decode('vukconv-cp932') against bytes.decode('cp932'), and so on
  encode    str.encode('vukconv-cp932') against str.encode('cp932')
  convert   vukconv.convert(data, 'SHIFT_JIS', 'EUC-JP') against Python's way,
            data.decode('shift_jis').encode('euc_jp'), for sj->uj, uj->sj, ms->uj, uj->ms
  ignore    errors='ignore' on text with bad bytes: 8 MB of FF bytes, and the SKK dictionary in
            EUC-JP with an FF byte at the start of each line; decoding to str against Python's
            codec with 'ignore', and convert() against Python's way with 'ignore' (--only
            ignore runs these alone)

and prints each one's median MB/s of input over the rounds, and the median of the ratios paired
within each round. Every output of vukconv is first checked against Python's (the corpora hold
only characters that every code set has); where they differ by design (SHIFT_JIS reads 5C and 7E
as the yen sign and overline, as glibc does; Python's shift_jis as ASCII) it says how many
characters differ and why. Nothing is asserted.

  bench/prepare_corpora.py                      # the corpora, once
  VUKCONV_LIBRARY=build-release/libvukhost.so PYTHONPATH=python bench/python_bench.py
"""

import argparse
import os
import platform
import statistics
import sys
import time
from typing import Callable, Dict, List, Optional, Tuple

try:
    import vukconv
except ImportError:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
    import vukconv

CORPORA = [("edict", "ASCII-heavy (edict)"), ("skk", "kanji-dense (SKK dictionary)"),
           ("ipadic", "mixed (mecab IPA dictionary)")]
# Suffix of the corpus file, vukconv's name, Python's codec.
CODE_SETS = [("sj", "SHIFT_JIS", "shift_jis"), ("ms", "CP932", "cp932"),
             ("uj", "EUC-JP", "euc_jp")]
CONVERSIONS = [("sj", "uj"), ("uj", "sj"), ("ms", "uj"), ("uj", "ms")]


def timed(call: Callable[[], object]) -> float:
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def mb_s(size: int, seconds: float) -> str:
    rate = size / seconds / 1e6
    return f"{rate:.0f}" if rate >= 10 else f"{rate:.2g}"


def differing_characters(a: str, b: str) -> int:
    if len(a) != len(b):
        return -1
    return sum(1 for x, y in zip(a, b) if x != y)


IGNORE_TEXTS = [("ff", "8 MB of FF bytes"), ("skk-ff", "SKK, FF at each line's start")]


def add_ignore_cases(corpora: str, cases: Dict, notes: List[str]) -> None:
    skk = open(os.path.join(corpora, "skk.uj"), "rb").read()
    # EUC-JP: Python's cp932 reads FD to FF as characters of the private use area.
    texts = {"ff": (b"\xff" * (8 << 20), "EUC-JP", "euc_jp", "SHIFT_JIS", "shift_jis"),
             "skk-ff": (b"\xff" + skk.replace(b"\n", b"\n\xff"), "EUC-JP", "euc_jp",
                        "SHIFT_JIS", "shift_jis")}
    for text, (raw, ours, theirs, ours_to, theirs_to) in texts.items():
        if raw.decode("vukconv-" + ours, "ignore") != raw.decode(theirs, "ignore"):
            notes.append(f"{text} {ours} decode with 'ignore': not Python's")
        cases[(text, "ignore", f"decode {ours}")] = (
            len(raw), lambda raw=raw, n="vukconv-" + ours: raw.decode(n, "ignore"),
            lambda raw=raw, n=theirs: raw.decode(n, "ignore"))
        cases[(text, "ignore", f"convert {ours}->{ours_to}")] = (
            len(raw), lambda raw=raw, a=ours, b=ours_to: vukconv.convert(raw, a, b,
                                                                         errors="ignore"),
            lambda raw=raw, a=theirs, b=theirs_to: raw.decode(a, "ignore").encode(b, "ignore"))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpora", nargs="?", default="build-release/bench/corpora")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", choices=["decode", "encode", "convert", "ignore"],
                        help="time only these cases")
    args = parser.parse_args()
    if not os.path.isdir(args.corpora):
        print(f"no corpora in {args.corpora}: run bench/prepare_corpora.py", file=sys.stderr)
        return 2
    names = {suffix: (ours, theirs) for suffix, ours, theirs in CODE_SETS}

    # (corpus, operation, direction) -> (input bytes, vukconv's call, Python's call)
    cases: Dict[Tuple[str, str, str],
                Tuple[int, Callable[[], object], Optional[Callable[[], object]]]] = {}
    notes: List[str] = []
    for corpus, _ in CORPORA if args.only in (None, "decode", "encode", "convert") else []:
        data = {s: open(os.path.join(args.corpora, f"{corpus}.{s}"), "rb").read()
                for s, _, _ in CODE_SETS}
        for suffix, ours, theirs in CODE_SETS:
            raw = data[suffix]
            text = raw.decode(theirs)
            mine = raw.decode("vukconv-" + ours)
            if mine != text:
                n = differing_characters(mine, text)
                yen, overline = raw.count(b"\x5c"), raw.count(b"\x7e")
                notes.append(f"{corpus} {ours} decode: {n} characters read otherwise "
                             f"(the corpus has {yen} bytes 5C and {overline} bytes 7E)")
            if mine.encode("vukconv-" + ours) != raw:
                notes.append(f"{corpus} {ours} encode: not the corpus")
            cases[(corpus, "decode", ours)] = (
                len(raw), lambda raw=raw, n="vukconv-" + ours: raw.decode(n),
                lambda raw=raw, n=theirs: raw.decode(n))
            cases[(corpus, "encode", ours)] = (
                len(raw), lambda t=mine, n="vukconv-" + ours: t.encode(n),
                lambda t=text, n=theirs: t.encode(n))
        for f, t in CONVERSIONS:
            (ours_f, theirs_f), (ours_t, theirs_t) = names[f], names[t]
            raw = data[f]
            mine = vukconv.convert(raw, ours_f, ours_t)
            peer: Optional[Callable[[], object]] = (
                lambda raw=raw, a=theirs_f, b=theirs_t: raw.decode(a).encode(b))
            try:
                if mine != raw.decode(theirs_f).encode(theirs_t):
                    notes.append(f"{corpus} {f}->{t}: output differs from Python's")
            except UnicodeError as e:
                # Through Unicode the wave dash and its kin change character on the way.
                notes.append(f"{corpus} {f}->{t}: Python's {theirs_f} then {theirs_t} fails: {e}")
                peer = None
            cases[(corpus, "convert", f"{f}->{t}")] = (
                len(raw), lambda raw=raw, a=ours_f, b=ours_t: vukconv.convert(raw, a, b), peer)

    if args.only in (None, "ignore"):
        add_ignore_cases(args.corpora, cases, notes)
    if args.only is not None:
        cases = {k: v for k, v in cases.items() if k[1] == args.only}

    times: Dict[Tuple[str, str, str], Tuple[List[float], List[float]]] = {
        k: ([], []) for k in cases}
    keys = list(cases)
    for r in range(args.rounds):
        # Each round runs every case once per contender, in an order rotated by the round.
        for k in keys[r % len(keys):] + keys[:r % len(keys)]:
            _, ours_call, theirs_call = cases[k]
            if theirs_call is None:
                times[k][0].append(timed(ours_call))
                continue
            first, second = (ours_call, theirs_call) if r % 2 == 0 else (theirs_call, ours_call)
            a, b = timed(first), timed(second)
            ours_t, theirs_t = (a, b) if r % 2 == 0 else (b, a)
            times[k][0].append(ours_t)
            times[k][1].append(theirs_t)

    print(f"Python {platform.python_version()} ({sys.executable}), vukconv {vukconv.__version__}"
          f" ({vukconv.library_path()}), {args.rounds} rounds, {os.cpu_count()} CPUs, load"
          f" average {os.getloadavg()[0]:.1f}")
    print()
    print("| text | what | direction | vukconv MB/s | Python MB/s | vukconv ÷ Python |")
    print("|---|---|---|---:|---:|---:|")
    titles = dict(CORPORA + IGNORE_TEXTS)
    for k in keys:
        size = cases[k][0]
        ours, theirs = times[k]
        rate = mb_s(size, statistics.median(ours))
        if not theirs:
            print(f"| {titles[k[0]]} | {k[1]} | {k[2]} | {rate} | fails | |")
            continue
        ratio = statistics.median(t / o for o, t in zip(ours, theirs))
        print(f"| {titles[k[0]]} | {k[1]} | {k[2]} | {rate} |"
              f" {mb_s(size, statistics.median(theirs))} | {ratio:.3g}× |")
    if notes:
        print()
        for n in notes:
            print("note:", n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
