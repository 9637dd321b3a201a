"""What the generators in tools/ share: the generated part of a hand-written file, and writing
the outputs or, with --check, telling which of them differ from the committed ones.

Standard library only.
"""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def add_check_option(parser):
    parser.add_argument("--check", action="store_true",
                        help="compare with the committed outputs instead of writing them")


def splice(text, begin, end, section, path, tool):
    """`text` with what stands from the marker `begin` to the marker `end` replaced by
    `section` (which holds the markers again)."""
    if begin not in text or end not in text:
        raise SystemExit(f"{tool}: {os.path.relpath(path, ROOT)} has no generated section markers")
    return text[:text.index(begin)] + section + text[text.index(end) + len(end):]


def write_or_check(tool, outputs, check):
    """Writes each (path, text) of `outputs` whose file differs; with `check`, writes nothing and
    names those that differ. Returns the exit status: 1 when `check` finds one, else 0."""
    stale = []
    for path, text in outputs:
        try:
            with open(path, encoding="utf-8") as f:
                current = f.read()
        except FileNotFoundError:
            current = None
        if current != text:
            stale.append(os.path.relpath(path, ROOT))
            if not check:
                with open(path, "w", encoding="utf-8", newline="\n") as f:
                    f.write(text)
    if check:
        if stale:
            print(f"{tool}: out of date: " + ", ".join(stale), file=sys.stderr)
            print(f"{tool}: run python3 tools/{tool}.py", file=sys.stderr)
            return 1
        return 0
    for s in stale:
        print(f"{tool}: wrote {s}")
    return 0
