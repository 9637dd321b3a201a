#!/usr/bin/python3
"""Real Japanese text for the benchmark, from Debian's dictionary packages.

Three corpora: edict (ASCII-heavy: English glosses beside the headwords), the SKK dictionary
(kanji-dense: readings and their kanji) and the mecab IPA dictionary (mixed CSV). Each is
written in SHIFT_JIS (.sj), CP932 (.ms), EUC-JP (.uj) and EUC-JP-MS (.ujms), converted with
glibc's iconv. A line that iconv refuses in any of the four is left out of all four, so every
file holds the same lines and every input is valid for every direction the benchmark runs.
Lines are taken evenly from the whole dictionary up to --max-bytes. Nothing here is committed.

  bench/prepare_corpora.py [--max-bytes N] [OUTPUT_DIR]   (default build-release/bench/corpora)
"""
import argparse
import ctypes
import ctypes.util
import glob
import os
import subprocess
import sys

PACKAGES = ["edict", "skkdic", "mecab-ipadic"]
TARGETS = {"sj": "SHIFT_JIS", "ms": "CP932", "uj": "EUC-JP", "ujms": "EUC-JP-MS"}
# Name, what it shows, its files; all three packages ship EUC-JP.
CORPORA = [
    ("edict", "ASCII-heavy", lambda: ["/usr/share/edict/edict"]),
    ("skk", "kanji-dense", lambda: ["/usr/share/skk/SKK-JISYO.L"]),
    ("ipadic", "mixed", lambda: sorted(glob.glob("/usr/share/mecab/dic/ipadic/*.csv"))),
]


def install_missing():
    missing = [
        p
        for p in PACKAGES
        if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True)
        .stdout.find("install ok installed") < 0
    ]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print("installing:", " ".join(missing), flush=True)
    subprocess.run(sudo + ["apt-get", "update", "-q"], check=True)
    subprocess.run(
        sudo + ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q"] + missing,
        check=True,
    )


class Iconv:
    """glibc's iconv(3) through ctypes: one conversion descriptor, whole strings."""

    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    libc.iconv_open.restype = ctypes.c_void_p
    libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    libc.iconv.restype = ctypes.c_size_t
    libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4

    def __init__(self, to, frm):
        self.cd = self.libc.iconv_open(to.encode(), frm.encode())
        if self.cd in (None, ctypes.c_void_p(-1).value):
            sys.exit(f"glibc iconv cannot convert {frm} to {to}")

    def convert(self, data):
        """The converted bytes, or None when iconv refuses any of the input."""
        self.libc.iconv(self.cd, None, None, None, None)  # back to the initial state
        src = ctypes.create_string_buffer(data, len(data))
        dst = ctypes.create_string_buffer(4 * len(data) + 16)
        in_ptr = ctypes.c_char_p(ctypes.addressof(src))
        out_ptr = ctypes.c_char_p(ctypes.addressof(dst))
        in_left = ctypes.c_size_t(len(data))
        out_left = ctypes.c_size_t(len(dst))
        r = self.libc.iconv(
            self.cd, ctypes.byref(in_ptr), ctypes.byref(in_left), ctypes.byref(out_ptr),
            ctypes.byref(out_left))
        if r == ctypes.c_size_t(-1).value or in_left.value != 0:
            return None
        return dst.raw[: len(dst) - out_left.value]


def read_lines(files):
    lines = []
    for path in files:
        with open(path, "rb") as f:
            lines.extend(f.read().split(b"\n"))
    return [line for line in lines if line]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", default="build-release/bench/corpora")
    parser.add_argument("--max-bytes", type=int, default=4 << 20,
                        help="size of each corpus in SHIFT_JIS, about (default 4 MiB)")
    args = parser.parse_args()
    install_missing()
    os.makedirs(args.output, exist_ok=True)
    to_utf8 = Iconv("UTF-8", "EUC-JP")
    from_utf8 = {suffix: Iconv(name, "UTF-8") for suffix, name in TARGETS.items()}
    for name, kind, files in CORPORA:
        lines = read_lines(files())
        total = sum(len(line) + 1 for line in lines)
        stride = max(1, -(-total // args.max_bytes))
        kept = {suffix: [] for suffix in TARGETS}
        dropped = 0
        for line in lines[::stride]:
            text = to_utf8.convert(line)
            converted = None if text is None else {s: c.convert(text) for s, c in from_utf8.items()}
            if converted is None or None in converted.values():
                dropped += 1
                continue
            for suffix, data in converted.items():
                kept[suffix].append(data)
        for suffix, out_lines in kept.items():
            with open(os.path.join(args.output, f"{name}.{suffix}"), "wb") as f:
                f.write(b"\n".join(out_lines) + b"\n")
        size = os.path.getsize(os.path.join(args.output, f"{name}.sj"))
        print(f"{name} ({kind}): {len(kept['sj'])} lines, {size} bytes in SHIFT_JIS, "
              f"1 line in {stride} of {' '.join(files())[:60]}; {dropped} refused by iconv, left out")


if __name__ == "__main__":
    main()
