#!/usr/bin/env python3
"""How often `vukconv --guess` names the right code set, beside `nkf --guess` and `uchardet`.

    python3 tools/guess_accuracy.py --vukconv build/cli/vukconv [--per-row 200] [--markdown]

The corpora are Debian's dictionary packages (edict, skkdic, mecab-ipadic), all EUC-JP. Each is
made into SHIFT_JIS, CP932, EUC-JP, EUC-JP-MS, UTF-8 and ISO-2022-JP by glibc iconv (characters a
code set lacks left out, iconv -c), and into CP50221 by nkf from its CP932 copy. Two kinds of rows:

- whole files: each corpus in each code set, in UTF-16 (with a byte order mark, and without one
  in either byte order) and with CRLF line ends in CP932, EUC-JP and UTF-16, guessed whole
  (vukconv reads its default prefix); and `vukconv -f auto -t UTF-8` of the file compared with
  `iconv -f X -t UTF-8` of it;
- snippets: lines with at least one non-ASCII character, taken at random (fixed seed) from the
  corpora and cut to at most 10, 30 or 100 bytes at a character boundary, in each code set.

Standard library only.
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_default_tables import Charset  # noqa: E402  (the committed glibc dumps)

CORPORA = [
    ("edict", "/usr/share/edict/edict"),
    ("SKK-JISYO.L", "/usr/share/skk/SKK-JISYO.L"),
    ("mecab-ipadic Noun.csv", "/usr/share/mecab/dic/ipadic/Noun.csv"),
]
CODE_SETS = ["SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS", "UTF-8"]
# Stateful: written by a program (the dumps hold no escape sequences), read back by it.
STATEFUL = {
    "ISO-2022-JP": (["iconv", "-c", "-f", "UTF-8", "-t", "ISO-2022-JP"],
                    ["iconv", "-f", "ISO-2022-JP", "-t", "UTF-8"]),
    "CP50221": (["nkf", "--ic=UTF-8", "--oc=CP50221"], ["nkf", "--ic=CP50221", "-w"]),
}
LENGTHS = [10, 30, 100]
# The whole files beyond CODE_SETS: (code set, CRLF line ends).
WHOLE_MORE = [("UTF-16", False), ("UTF-16LE", False), ("UTF-16BE", False), ("CP932", True),
              ("EUC-JP", True), ("UTF-16", True)]

# What each tool's names mean in glibc's terms.
PEER_NAMES = {
    "shift_jis": "SHIFT_JIS", "sjis": "SHIFT_JIS", "cp932": "CP932", "windows-31j": "CP932",
    "euc-jp": "EUC-JP", "eucjp-ms": "EUC-JP-MS", "cp51932": "EUC-JP-MS", "utf-8": "UTF-8",
    "ascii": "ASCII", "iso-2022-jp": "ISO-2022-JP", "cp50221": "CP50221",
    "utf-16": "UTF-16", "utf-16le": "UTF-16LE", "utf-16be": "UTF-16BE",
    "utf-16 le": "UTF-16LE", "utf-16 be": "UTF-16BE",
}
# A name that reads the same bytes as the file's: with a byte order mark (glibc's UTF-16 writes
# FF FE), a peer that names the byte order it found names the file.
SAME_READING = {"UTF-16": {"UTF-16LE"}}


def stateful_bytes(text, name):
    """The text written in a stateful code set; for CP50221 as CP932 holds it."""
    data = text.encode()
    if name == "CP50221":
        cp932 = subprocess.run(["iconv", "-c", "-f", "UTF-8", "-t", "CP932"], input=data,
                               capture_output=True).stdout
        data = subprocess.run(["iconv", "-f", "CP932", "-t", "UTF-8"], input=cp932,
                              capture_output=True).stdout
    return subprocess.run(STATEFUL[name][0], input=data, capture_output=True).stdout


def read_back(path, name):
    """The file as UTF-8, read as `name` by glibc iconv (or nkf for CP50221)."""
    command = STATEFUL[name][1] if name in STATEFUL else ["iconv", "-f", name, "-t", "UTF-8"]
    return subprocess.run(command + [path], capture_output=True, check=True).stdout


def normal(name):
    name = name.strip().split(" (")[0].split(",")[0].strip()
    return PEER_NAMES.get(name.lower(), name or "none")


class Encoder:
    """Text to bytes of a code set by the committed dumps (what glibc iconv does)."""

    def __init__(self):
        self.cs = {n: Charset(n) for n in CODE_SETS if n != "UTF-8"}

    def chars(self, text, name):
        """The bytes of each character, or None for a character the code set lacks."""
        if name == "UTF-8":
            return [ch.encode("utf-8") for ch in text]
        if name == "ASCII":
            return [ch.encode() if ord(ch) < 0x80 else None for ch in text]
        enc = self.cs[name].encode
        return [enc.get(ord(ch)) for ch in text]

    def encode(self, text, name):
        parts = self.chars(text, name)
        return None if any(p is None for p in parts) else b"".join(parts)


def right(guess, truth, text, data, enc):
    if guess == truth:
        return True
    if guess in STATEFUL:
        return stateful_bytes(text, guess) == data
    if guess not in CODE_SETS and guess != "ASCII":
        return False
    return enc.encode(text, guess) == data


def run_guessers(paths, vukconv):
    """{tool: [name per path]}, each tool run over all the files at once."""
    out = {"vukconv": [], "nkf": [], "uchardet": []}
    for start in range(0, len(paths), 500):
        chunk = paths[start:start + 500]
        v = subprocess.run([vukconv, "--guess", *chunk], capture_output=True, text=True).stdout
        n = subprocess.run(["nkf", "--guess", *chunk], capture_output=True, text=True).stdout
        u = subprocess.run(["uchardet", *chunk], capture_output=True, text=True).stdout
        for tool, text in (("vukconv", v), ("nkf", n), ("uchardet", u)):
            lines = text.splitlines()
            if len(chunk) == 1 and tool != "vukconv":
                lines = [f"{chunk[0]}: {lines[0] if lines else ''}"]
            by_path = {}
            for line in lines:
                path, _, rest = line.partition(": ")
                guess = rest
                if tool == "vukconv":
                    guess = "none" if rest.startswith("no guess") else rest.split(",")[0]
                by_path[path] = normal(guess)
            out[tool] += [by_path.get(p, "none") for p in chunk]
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--vukconv", required=True)
    ap.add_argument("--per-row", type=int, default=200, help="snippets per code set and length")
    ap.add_argument("--show-misses", action="store_true",
                    help="list the snippets vukconv gets wrong on standard error")
    args = ap.parse_args()
    enc = Encoder()
    rng = random.Random(15)
    tmp = tempfile.mkdtemp(prefix="guess-accuracy-")
    texts = {}
    for label, path in CORPORA:
        if not os.path.exists(path):
            sys.exit(f"guess_accuracy: {path} is missing (Debian packages edict, skkdic, "
                     "mecab-ipadic)")
        texts[label] = subprocess.run(["iconv", "-f", "EUC-JP", "-t", "UTF-8", path],
                                      capture_output=True, check=True).stdout.decode("utf-8")

    # Whole files.
    whole = []  # (corpus, code set, CRLF, path)
    for i, (label, _) in enumerate(CORPORA):
        for cs, crlf in [(cs, False) for cs in CODE_SETS + list(STATEFUL)] + WHOLE_MORE:
            path = os.path.join(tmp, f"whole-{i}.{cs}{'-crlf' if crlf else ''}")
            text = texts[label].replace("\n", "\r\n") if crlf else texts[label]
            with open(path, "wb") as f:
                f.write(stateful_bytes(text, cs) if cs in STATEFUL else
                        subprocess.run(["iconv", "-c", "-f", "UTF-8", "-t", cs],
                                       input=text.encode(), capture_output=True).stdout)
            whole.append((label, cs, crlf, path))
    guesses = run_guessers([w[3] for w in whole], args.vukconv)
    made = {(label, cs, crlf): open(path, "rb").read() for label, cs, crlf, path in whole}

    def made_as(label, name, crlf):
        """The text in `name` as glibc writes it (None for a name glibc lacks)."""
        if (label, name, crlf) not in made:
            text = texts[label].replace("\n", "\r\n") if crlf else texts[label]
            r = subprocess.run(["iconv", "-c", "-f", "UTF-8", "-t", name], input=text.encode(),
                               capture_output=True)
            made[(label, name, crlf)] = r.stdout if r.stdout or not text else None
        return made[(label, name, crlf)]

    whole_rows = []
    for k, (label, cs, crlf, path) in enumerate(whole):
        data = made[(label, cs, crlf)]
        # Right: the guessed code set makes these very bytes of the same text.
        ok = {t: guesses[t][k] == cs or (t != "vukconv" and guesses[t][k] in SAME_READING.get(cs, ()))
              or (guesses[t][k] in CODE_SETS and made_as(label, guesses[t][k], crlf) == data)
              or (guesses[t][k] in STATEFUL and made.get((label, guesses[t][k], crlf)) == data)
              for t in guesses}
        read_as = guesses["vukconv"][k] if ok["vukconv"] else cs
        text = read_back(path, read_as)
        auto = subprocess.run([args.vukconv, "-f", "auto", "-t", "UTF-8", path],
                              capture_output=True)
        whole_rows.append((label, cs + (" CRLF" if crlf else ""), len(data),
                           {t: guesses[t][k] for t in guesses}, ok,
                           auto.returncode == 0 and auto.stdout == text))

    # Snippets.
    lines = {label: [ln for ln in t.splitlines() if any(ord(ch) > 0x7F for ch in ln)]
             for label, t in texts.items()}
    snippet_rows = []
    for n in LENGTHS:
        for cs in CODE_SETS + list(STATEFUL):
            items = []
            while len(items) < args.per_row:
                label = CORPORA[len(items) % len(CORPORA)][0]
                line = rng.choice(lines[label])
                # A stateful snippet is cut as its CP932 text would be, then written.
                parts = enc.chars(line, "CP932" if cs in STATEFUL else cs)
                if any(p is None for p in parts):
                    continue
                cut, size = "", 0
                for ch, p in zip(line, parts):
                    if size + len(p) > n:
                        break
                    cut += ch
                    size += len(p)
                if not any(ord(ch) > 0x7F for ch in cut):
                    continue
                items.append((cut, stateful_bytes(cut, cs) if cs in STATEFUL else
                              enc.encode(cut, cs)))
            paths = []
            for j, (_, data) in enumerate(items):
                paths.append(os.path.join(tmp, f"s{n}-{cs}-{j}"))
                with open(paths[-1], "wb") as f:
                    f.write(data)
            g = run_guessers(paths, args.vukconv)
            score = {t: sum(right(g[t][j], cs, items[j][0], items[j][1], enc)
                            for j in range(len(items))) for t in g}
            nones = sum(1 for x in g["vukconv"] if x == "none")
            if args.show_misses:
                for j, (text, data) in enumerate(items):
                    if not right(g["vukconv"][j], cs, text, data, enc):
                        print(f"miss {cs} {n}: {g['vukconv'][j]} nkf {g['nkf'][j]} "
                              f"{data.hex(' ')} {text!r}", file=sys.stderr)
            snippet_rows.append((n, cs, len(items), score, nones))
            for p in paths:
                os.remove(p)
    for _, _, _, path in whole:
        os.remove(path)
    os.rmdir(tmp)

    tools = ["vukconv", "nkf", "uchardet"]
    mark = lambda ok: "right" if ok else "wrong"  # noqa: E731
    print("| Whole file | Code set | Bytes | vukconv --guess | nkf --guess | uchardet | "
          "-f auto -t UTF-8 |")
    print("|---|---|---|---|---|---|---|")
    for label, cs, size, g, ok, auto in whole_rows:
        cells = " | ".join(f"{g[t]} ({mark(ok[t])})" for t in tools)
        print(f"| {label} | {cs} | {size:,} | {cells} | {'same as iconv' if auto else 'DIFFERS'} |")
    print()
    print(f"| Snippet | Code set | Snippets | vukconv --guess | nkf --guess | uchardet |")
    print("|---|---|---|---|---|---|")
    for n, cs, count, score, nones in snippet_rows:
        best_peer = max(score["nkf"], score["uchardet"])
        cells = []
        for t in tools:
            pct = 100.0 * score[t] / count
            cell = f"{pct:.1f}%"
            if t == "vukconv":
                if score[t] >= best_peer:
                    cell = f"**{cell}**"
                if nones:
                    cell += f" ({nones} no guess)"
            cells.append(cell)
        print(f"| {n} bytes | {cs} | {count} | " + " | ".join(cells) + " |")
    whole_ok = all(r[4]["vukconv"] and r[5] for r in whole_rows)
    rows_ok = all(s["vukconv"] >= max(s["nkf"], s["uchardet"]) for _, _, _, s, _ in snippet_rows)
    print()
    print(f"every whole file right and converted: {'yes' if whole_ok else 'no'}; "
          f"at least the better peer on every snippet row: {'yes' if rows_ok else 'no'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
