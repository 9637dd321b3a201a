#!/usr/bin/env python3
"""Writes data/samples/sample.<code set> for the six code sets from data/samples/sample.txt,
and data/samples/vendor.ms from data/samples/vendor.txt.

Each sample is the same Japanese text (JIS X 0208 characters, half-width kana and ASCII) encoded
by the Python codec that holds the code set's repertoire for that text: Shift_JIS for sj and sh,
CP932 for ms, EUC-JP for uj, so and uh. The text keeps out of the rows where the code sets
differ (vendor rows, the user-defined area, JIS X 0212), so every direction of vukconv turns one
sample into the other exactly, which the tool's tests check.

vendor.ms holds characters of CP932 that only ms has (NEC row 13, IBM extension kanji): the
examples of the substitution policies convert it toward so, which has none of them.

    tools/make_samples.py           write the samples
    tools/make_samples.py --check   exit 1 if a committed sample differs from what it would write
"""
import pathlib
import sys

CODECS = {
    "ms": "cp932",
    "sh": "shift_jis",
    "sj": "shift_jis",
    "so": "euc_jp",
    "uh": "euc_jp",
    "uj": "euc_jp",
}

SAMPLES = pathlib.Path(__file__).resolve().parent.parent / "data" / "samples"


def main(argv):
    check = argv[1:] == ["--check"]
    if argv[1:] and not check:
        sys.exit(__doc__)
    text = (SAMPLES / "sample.txt").read_text(encoding="utf-8")
    vendor = (SAMPLES / "vendor.txt").read_text(encoding="utf-8")
    outputs = {f"sample.{code_set}": text.encode(codec) for code_set, codec in CODECS.items()}
    outputs["vendor.ms"] = vendor.encode("cp932")
    stale = []
    for name, data in outputs.items():
        path = SAMPLES / name
        if check:
            if not path.exists() or path.read_bytes() != data:
                stale.append(path.name)
        else:
            path.write_bytes(data)
    if stale:
        print("stale samples (run tools/make_samples.py): " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
