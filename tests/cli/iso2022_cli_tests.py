#!/usr/bin/env python3
"""Tests of vukconv with ISO-2022-JP, CP50220 or CP50221 on a side: the dictionaries and every
character against glibc's iconv (ISO-2022-JP) and nkf (CP50220, CP50221), both ways; the shift
state across reads and threads; stops and their positions; the guess.

    iso2022_cli_tests.py --vukconv PATH --source-dir DIR --build-dir DIR [GROUP...]

Runs on the harness of run_cli_tests.py.
"""
import pathlib
import re
import subprocess
import sys
import unittest

import run_cli_tests as cli
from run_cli_tests import tool_case, vukconv

# Debian's dictionaries in EUC-JP (tools/test.sh installs them): SKK's kanji-dense, edict's with
# JIS X 0212 characters that ISO-2022-JP lacks.
SKK = pathlib.Path("/usr/share/skk/SKK-JISYO.L")
EDICT = pathlib.Path("/usr/share/edict/edict")


def peer(*args, stdin):
    return subprocess.run(list(args), input=stdin, capture_output=True, timeout=120)


def cp932_characters():
    """Every code of CP932 that glibc reads as one character, each on a line of its own, as
    UTF-8 (0x5C and 0x7E and the controls aside)."""
    lines = []
    for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)):
        for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
            lines.append(bytes([lead, trail]))
    # One call of iconv -c for all of them: the codes without a character drop out alone.
    text = b"\n".join(lines) + b"\n"
    r = peer("iconv", "-c", "-f", "CP932", "-t", "UTF-8", stdin=text)
    chars = [line for line in r.stdout.split(b"\n") if line]
    kana = [bytes([b]).decode("cp932").encode() for b in range(0xA1, 0xE0)]
    return b"\n".join(chars + kana) + b"\n"


class iso2022(tool_case):
    """ISO-2022-JP against glibc."""

    def assert_like_glibc(self, from_, to, data, *options):
        g = peer("iconv", *options, "-f", from_, "-t", to, stdin=data)
        r = vukconv(*options, "-f", from_, "-t", to, stdin=data)
        # Under -c either may say that it left something out.
        self.assertIn(g.returncode, (0, 1) if options else (0,), g.stderr)
        self.assertIn(r.returncode, (0, 1) if options else (0,), r.stderr)
        self.assertTrue(r.stdout == g.stdout, f"{from_} -> {to}: output differs from glibc's "
                        f"({len(r.stdout)} and {len(g.stdout)} bytes)")
        return r.stdout

    def test_dictionaries_both_ways_as_glibc(self):
        for corpus in (SKK, EDICT):
            self.assertTrue(corpus.exists(), f"{corpus} is missing: tools/test.sh installs it")
            data = corpus.read_bytes()
            # edict holds JIS X 0212 characters: left out alike (-c) on both sides.
            options = ("-c",) if corpus == EDICT else ()
            jis = self.assert_like_glibc("EUC-JP", "ISO-2022-JP", data, *options)
            self.assertIn(b"\x1b$B", jis)
            for target in ("EUC-JP", "UTF-8", "SHIFT_JIS", "CP932", "EUC-JP-MS"):
                with self.subTest(corpus=corpus.name, target=target):
                    out = self.assert_like_glibc("ISO-2022-JP", target, jis, *options)
                    # And back (CP932's U+FF5E and the like have no code in ISO-2022-JP: -c).
                    self.assert_like_glibc(target, "ISO-2022-JP", out, "-c")

    def test_every_jis_x_0208_character_and_ascii_as_glibc(self):
        lines = [bytes([j1, j2]) for j1 in range(0x21, 0x7F) for j2 in range(0x21, 0x7F)]
        jis = b"\x1b$B" + b"\n".join(lines) + b"\x1b(B\n"
        # glibc leaves out the empty codes with -c; the tool alike.
        utf8 = self.assert_like_glibc("ISO-2022-JP", "UTF-8", jis, "-c")
        self.assertGreater(len(utf8.split(b"\n")), 6800)
        ascii_and_roman = bytes(range(0x20, 0x7F)) + "\n¥‾\u3042¥a\u203e~\\\n".encode()
        self.assert_like_glibc("UTF-8", "ISO-2022-JP", utf8 + ascii_and_roman)
        self.assert_like_glibc("ISO-2022-JP", "EUC-JP", b"\x1b(J\\~a\x1b$@0!\x1b(B\n")

    def test_the_state_is_carried_across_reads_and_threads(self):
        data = SKK.read_bytes()[:300000]
        jis = peer("iconv", "-f", "EUC-JP", "-t", "ISO-2022-JP", stdin=data).stdout
        path = self.write("skk.jis", jis)
        back = self.write("skk.txt", peer("iconv", "-f", "ISO-2022-JP", "-t", "UTF-8",
                                          stdin=jis).stdout)
        for size in (1, 2, 3, 4, 7, 4093):
            with self.subTest(size=size):
                self.assert_run(vukconv("--buffer-size", size, "-f", "ISO-2022-JP", "-t", "EUC-JP",
                                        path), 0, data)
                self.assert_run(vukconv("--buffer-size", size, "-f", "UTF-8", "-t", "ISO-2022-JP",
                                        back), 0, jis)
        # Lines that end inside JIS X 0208 (newlines are controls in any set): a piece cut after
        # a newline cannot be read apart from what came before.
        lines = self.write("lines.jis", b"\x1b$B" + b"0!0!\n" * 600000 + b"\x1b(B")
        self.assert_run(vukconv("-j", 4, "-f", "ISO-2022-JP", "-t", "EUC-JP", lines), 0,
                        b"\xb0\xa1\xb0\xa1\n" * 600000)
        for jobs in (1, 4):
            self.assert_run(vukconv("-j", jobs, "-f", "ISO-2022-JP", "-t", "UTF-8", path), 0,
                            back.read_bytes())
            self.assert_run(vukconv("-j", jobs, "-f", "UTF-8", "-t", "ISO-2022-JP", back), 0, jis)

    def test_stops_name_the_input_position(self):
        cases = [  # input, where it stops and why, what is written before
            (b"ab\x1b$B0!\x1b(Ixy", r"at byte 7 .*1B 28 49", "ab\u4e9c"),
            (b"ab\x1bQ\n", r"at byte 2 .*1B 51", "ab"),  # a stray ESC
            (b"a\x1b$B0!\xa4\xa2\x1b(B", r"at byte 6 .*A4", "a\u4e9c"),  # 8-bit bytes
            (b"\x1b$Bu!\x1b(B", r"at byte 3 .*75 21", ""),  # a code JIS X 0208 leaves empty
            (b"\x1b$B0!0", r"incomplete character .*at byte 5", "\u4e9c"),  # cut by the end
            (b"a\x1b$", r"incomplete character .*at byte 1", "a"),  # an escape cut by the end
            (b"a\x0e0\x0f", None, "a\x0e0\x0f"),  # SO and SI: controls, as glibc reads them
        ]
        for data, stop, before in cases:
            for size in ((), ("--buffer-size", 1), ("--buffer-size", 5)):
                with self.subTest(data=data, size=size):
                    r = vukconv(*size, "-f", "ISO-2022-JP", "-t", "UTF-8", stdin=data)
                    self.assert_run(r, 0 if stop is None else 1, before.encode(),
                                    "" if stop is None else re.compile(stop))

    def test_the_output_ends_in_ascii_after_each_input_and_after_a_stop(self):
        first = self.write("a.txt", "\u3042")
        second = self.write("b.txt", "\u3044")
        self.assert_run(vukconv("-f", "UTF-8", "-t", "ISO-2022-JP", first, second), 0,
                        b"\x1b$B$\"\x1b(B\x1b$B$$\x1b(B")
        self.assert_run(vukconv("-f", "UTF-8", "-t", "ISO-2022-JP", stdin=b"\xe3\x81\x82\xff"), 1,
                        b"\x1b$B$\"\x1b(B")
        report = self.tmp / "report.tsv"
        r = vukconv("-c", "--report", report, "-f", "ISO-2022-JP", "-t", "UTF-8",
                    stdin=b"\x1b$B0!\x1b(B\nx\x80y\n")
        self.assert_run(r, 1, "\u4e9c\nxy\n".encode())
        self.assertRegex(report.read_text(), r"\b10\b")

    def test_guessed_by_its_escape_sequences_and_converted(self):
        jis = peer("iconv", "-f", "UTF-8", "-t", "ISO-2022-JP",
                   stdin="Subject: \u3053\u3093\u306b\u3061\u306f\n".encode()).stdout
        path = self.write("mail.jis", jis)
        r = vukconv("--guess", path)
        self.assert_run(r, 0, None)
        self.assertRegex(r.stdout.decode(), r"ISO-2022-JP, confidence 1\.00: .*escape sequences")
        self.assert_run(vukconv("-f", "auto", "-t", "UTF-8", path), 0,
                        "Subject: \u3053\u3093\u306b\u3061\u306f\n".encode())


class windows_mail(tool_case):
    """CP50220 and CP50221 against nkf."""

    def nkf(self, *args, stdin):
        r = peer("nkf", *args, stdin=stdin)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_every_cp932_character_both_ways_as_nkf(self):
        chars = cp932_characters()
        self.assertGreater(chars.count(b"\n"), 7900)
        for name in ("CP50220", "CP50221"):
            with self.subTest(name):
                expected = self.nkf("--ic=UTF-8", f"--oc={name}", stdin=chars)
                r = vukconv("-f", "UTF-8", "-t", name, stdin=chars)
                self.assert_run(r, 0, None)
                self.assertEqual(r.stdout.split(b"\n"), expected.split(b"\n"))
                back = self.nkf(f"--ic={name}", "-w", stdin=expected)
                r = vukconv("-f", name, "-t", "UTF-8", stdin=expected)
                self.assert_run(r, 0, None)
                self.assertEqual(r.stdout.split(b"\n"), back.split(b"\n"))

    def test_half_width_katakana_and_their_marks_as_nkf(self):
        kana = [chr(c) for c in range(0xFF61, 0xFFA0)]
        text = "".join(a + b for a in kana for b in ("\uff9e", "\uff9f", "a")) + "\uff76"
        for name in ("CP50220", "CP50221"):
            with self.subTest(name):
                data = text.encode()
                expected = self.nkf("--ic=UTF-8", f"--oc={name}", stdin=data)
                for size in ((), ("--buffer-size", 1), ("--buffer-size", 4)):
                    self.assert_run(vukconv(*size, "-f", "UTF-8", "-t", name, stdin=data), 0,
                                    expected)

    def test_dictionaries_both_ways_as_nkf(self):
        # As Windows holds it: the characters of CP932 (nkf drops those of EUC-JP's reading that
        # CP932 writes by a one-way mapping, such as U+2016 as 81 61; the tool writes them).
        cp932 = peer("iconv", "-c", "-f", "EUC-JP", "-t", "CP932", stdin=SKK.read_bytes()).stdout
        utf8 = peer("iconv", "-f", "CP932", "-t", "UTF-8", stdin=cp932).stdout
        for name in ("CP50220", "CP50221"):
            with self.subTest(name):
                expected = self.nkf("--ic=UTF-8", f"--oc={name}", stdin=utf8)
                self.assert_run(vukconv("-f", "UTF-8", "-t", name, stdin=utf8), 0, expected)
                self.assert_run(vukconv("-f", name, "-t", "UTF-8", stdin=expected), 0,
                                self.nkf(f"--ic={name}", "-w", stdin=expected))

    def test_left_out_characters_are_judged_in_their_set(self):
        # ① (NEC row 13, 2D 21) has no code in SHIFT_JIS and is left out by -c; the same two
        # bytes in ASCII, where a call starts after an invalid byte left out, are "-!" and stay.
        data = b"\x1b$B-!0!\x1b(B\x80-!\n\x1b$B-!\x1b(B\x80-!\n"
        for size in ((), ("--buffer-size", 4)):
            self.assert_run(vukconv("-c", *size, "-f", "CP50221", "-t", "SHIFT_JIS", stdin=data),
                            1, b"\x88\x9f-!\n-!\n", re.compile("omitted"))

    def test_substitutions_are_placed_in_the_input_read_in_its_state(self):
        # ① and ② (NEC row 13) have no code in SHIFT_JIS; "-!" after ESC ( B is ASCII.
        data = b"a\x1b$B-!0!-\"\x1b(B-!\n"
        report = self.tmp / "report.tsv"
        for size in ((), ("--buffer-size", 1), ("--buffer-size", 5)):
            for policy, written, told in (("byte", "3F", "2 characters substituted"),
                                          ("skip", "", "omitted 2 characters")):
                with self.subTest(size=size, policy=policy):
                    r = vukconv(*size, "--policy", policy, "--report", report, "-f", "CP50221",
                                "-t", "SHIFT_JIS", stdin=data)
                    self.assert_run(r, 0, b"a" + b"?" * (policy == "byte") + b"\x88\x9f" +
                                    b"?" * (policy == "byte") + b"-!\n",
                                    re.compile(told + r".*first at byte 4, line 1"))
                    rows = [line.split("\t") for line in report.read_text().splitlines()[1:]]
                    self.assertEqual([(row[1], row[4], row[5]) for row in rows],
                                     [("4", "2D 21", written), ("8", "2D 22", written)])

    def test_cp50221_is_guessed_by_what_only_it_holds(self):
        for data in (b"a\x1b(I1\x1b(B\n", b"\x1b$B-!\x1b(B\n", b"\x1b$B|q\x1b(B\n"):
            with self.subTest(data=data):
                path = self.write("mail.jis", data)
                r = vukconv("--guess", path)
                self.assertRegex(r.stdout.decode(), r"CP50221, confidence 1\.00: .*only CP50221")
                self.assert_run(vukconv("-f", "auto", "-t", "UTF-8", path), 0,
                                self.nkf("--ic=CP50221", "-w", stdin=data))


GROUPS = {"iso2022": iso2022, "windows_mail": windows_mail}


def main():
    return cli.run_groups(GROUPS, __doc__)


if __name__ == "__main__":
    sys.exit(main())
