#!/usr/bin/env python3
"""Tests of vukconv with UTF-16 on a side: the Debian dictionaries through every code set and
glibc's iconv both ways, cut units carried across reads, and what the tool says and leaves out.

    utf16_cli_tests.py --vukconv PATH --source-dir DIR --build-dir DIR

Runs on the harness of run_cli_tests.py.
"""
import pathlib
import re
import subprocess
import sys
import unittest

import run_cli_tests as cli
from run_cli_tests import tool_case, vukconv

# EUC-JP text from Debian's packages (tools/test.sh installs them): SKK's is kanji-dense,
# edict's mostly ASCII with JIS X 0212 characters that the Shift-JIS family lacks.
CORPORA = [pathlib.Path("/usr/share/skk/SKK-JISYO.L"), pathlib.Path("/usr/share/edict/edict")]
FORMS = ("UTF-16", "UTF-16LE", "UTF-16BE")


def iconv(*args, stdin=None):
    return subprocess.run(["iconv", *map(str, args)], input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


class utf16(tool_case):
    def assert_as_glibc(self, from_code, to_code, path, *more):
        """vukconv converts the file as iconv does: the same bytes, success alike."""
        theirs = iconv("-f", from_code, "-t", to_code, path)
        ours = vukconv(*more, "-f", from_code, "-t", to_code, path)
        self.assertEqual(ours.returncode != 0, theirs.returncode != 0, ours.stderr)
        # Not assertEqual: a diff of megabytes helps no one.
        self.assertTrue(ours.stdout == theirs.stdout,
                        f"{from_code} -> {to_code} {' '.join(map(str, more))}: output differs "
                        f"from glibc's ({len(ours.stdout)} and {len(theirs.stdout)} bytes)")
        return ours.stdout

    def test_dictionaries_through_each_code_set_as_glibc(self):
        for corpus in CORPORA:
            self.assertTrue(corpus.exists(), f"{corpus} is missing: tools/test.sh installs it")
            for name in ("EUC-JP", "EUC-JP-MS", "SHIFT_JIS", "CP932", "UTF-8"):
                # The dictionary in the code set, less what it lacks.
                text = iconv("-c", "-f", "EUC-JP", "-t", name, corpus).stdout
                source = self.write(f"{corpus.name}.{name}", text)
                for form in FORMS:
                    with self.subTest(corpus=corpus.name, name=name, form=form):
                        u16 = self.assert_as_glibc(name, form, source)
                        path = self.write(f"{corpus.name}.{name}.{form}", u16)
                        self.assertTrue(self.assert_as_glibc(form, name, path) == text)
                        # One thread whatever -j says, and reads that cut units and pairs.
                        self.assert_as_glibc(form, name, path, "-j", 4, "--buffer-size", 4093)
                        self.assert_as_glibc(name, form, source, "-j", 4)

    def test_short_names_as_their_utf8_conversions(self):
        corpus = CORPORA[0]
        for name in ("sh", "so", "uh"):
            text = vukconv("-c", "-f", "EUC-JP", "-t", name, corpus).stdout
            source = self.write(f"dict.{name}", text)
            utf8 = vukconv("-f", name, "-t", "UTF-8", source)
            self.assert_run(utf8, 0)
            for form in FORMS:
                with self.subTest(name=name, form=form):
                    want = iconv("-f", "UTF-8", "-t", form, stdin=utf8.stdout).stdout
                    r = vukconv("-f", name, "-t", form, source)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertTrue(r.stdout == want, "differs from UTF-8, then glibc")
                    back = vukconv("-f", form, "-t", name, self.write("u16", want))
                    self.assertTrue(back.stdout == text, "not the text again")

    def test_every_read_size_carries_cut_units_and_pairs(self):
        text = "a\u3042\U0001F600\n\uff5e~\\\n"
        for form, data in (("UTF-16", b"\xfe\xff" + text.encode("utf-16-be")),
                           ("UTF-16LE", text.encode("utf-16-le")),
                           ("UTF-16BE", text.encode("utf-16-be"))):
            path = self.write("u16", data)
            for size in range(1, 8):
                with self.subTest(form=form, size=size):
                    self.assert_run(vukconv("--buffer-size", size, "-f", form, "-t", "UTF-8",
                                            path), 0, text.encode(), "")
                    self.assert_run(vukconv("--buffer-size", size, "-f", "UTF-8", "-t", form,
                                            self.write("u8", text.encode())), 0,
                                    iconv("-f", "UTF-8", "-t", form, stdin=text.encode()).stdout,
                                    "")

    def test_unpaired_surrogates_and_odd_bytes_stop_where_glibc_stops(self):
        # glibc tells the position of invalid input only; the tool tells it of both.
        cases = (("UTF-16LE", b"a\0=\xd8b\0", 2, "illegal input sequence at byte 2", True),
                 ("UTF-16BE", b"\0a\xdc\0\0b", 2, "illegal input sequence at byte 2", True),
                 ("UTF-16LE", b"a\0b", 2, "incomplete character at the end of the input at byte 2",
                  False),
                 ("UTF-16", b"\xfe\xff\0a\xd8=", 4,
                  "incomplete character at the end of the input at byte 4", False))
        for form, data, at, said, told in cases:
            with self.subTest(form=form, data=data):
                path = self.write("bad", data)
                theirs = iconv("-f", form, "-t", "UTF-8", path)
                r = vukconv("-f", form, "-t", "UTF-8", path)
                self.assertEqual((r.returncode, theirs.returncode), (1, 1))
                self.assertEqual(r.stdout, theirs.stdout)
                self.assertIn(said, r.stderr.decode())
                if told:
                    self.assertIn(f"at position {at}", theirs.stderr.decode())

    def test_c_and_invalid_replace_leave_out_a_unit(self):
        bad = self.write("bad", "a\u3042".encode("utf-16-le") + b"=\xd8" + "b\n".encode("utf-16-le"))
        r = vukconv("-c", "-f", "UTF-16LE", "-t", "UTF-8", bad)
        self.assert_run(r, 1, "a\u3042b\n".encode())
        self.assertIn("omitted 2 invalid bytes (the first at byte 4", r.stderr.decode())
        r = vukconv("--invalid", "replace", "-f", "UTF-16LE", "-t", "UTF-16BE", bad)
        self.assertEqual(r.stdout, "a\u3042\ufffdb\n".encode("utf-16-be"))
        self.assert_run(vukconv("--invalid", "replace", "-f", "UTF-16LE", "-t", "UTF-16", bad),
                        2, b"", re.compile("name its byte order"))
        # The mark is read in the first two bytes only: FF FE after a unit left out is U+FEFF.
        lead = self.write("lead", b"\x00\xdc\xff\xfe" + "a".encode("utf-16-le"))
        self.assert_run(vukconv("-c", "-f", "UTF-16", "-t", "UTF-8", lead), 1,
                        iconv("-c", "-f", "UTF-16", "-t", "UTF-8", lead).stdout)

    def test_options_for_byte_wide_output_say_why_not(self):
        text = self.write("u8", b"a\n")
        for args in (("--bom",), ("--eol", "crlf")):
            for form in FORMS:
                with self.subTest(args=args, form=form):
                    self.assert_run(vukconv(*args, "-f", "UTF-8", "-t", form, text), 2, b"",
                                    re.compile(form))

    def test_report_of_a_marked_source_reads_its_byte_order(self):
        for mark, codec in ((b"\xfe\xff", "utf-16-be"), (b"\xff\xfe", "utf-16-le")):
            with self.subTest(mark=mark):
                data = mark + "a\n\U0001F600b\n".encode(codec)
                path = self.write("u16", data)
                report = self.tmp / "report.tsv"
                r = vukconv("--subst", "-f", "UTF-16", "-t", "SHIFT_JIS", "--report", report, path)
                self.assert_run(r, 0, b"a\n?b\n")
                row = report.read_text().splitlines()[1].split("\t")
                self.assertEqual(row[1], "6")
                self.assertEqual(row[4], " ".join(f"{b:02X}" for b in "\U0001F600".encode(codec)))
                self.assertEqual(row[5:], ["3F", "substituted"])

    def test_each_input_reads_and_writes_its_own_mark(self):
        a = self.write("a", b"\xff\xfe" + "a\n".encode("utf-16-le"))
        b = self.write("b", b"\xfe\xff" + "b\U0001F600\n".encode("utf-16-be"))
        u8 = self.write("u8", "\u3042\n".encode())
        for args in (("-f", "UTF-16", "-t", "UTF-8", a, b),
                     ("-f", "UTF-8", "-t", "UTF-16", u8, u8)):
            with self.subTest(args=args):
                theirs = iconv(*args)
                self.assertEqual(theirs.returncode, 0)
                self.assert_run(vukconv(*args), 0, theirs.stdout, "")
        # glibc reads a little-endian mark after a big-endian input in the big-endian order
        # still; each input here is read by its own mark.
        self.assert_run(vukconv("-f", "UTF-16", "-t", "UTF-8", a, b, a), 0,
                        "a\nb\U0001F600\na\n".encode(), "")
        report = self.tmp / "report.tsv"
        self.assert_run(vukconv("--subst", "-f", "UTF-16", "-t", "SHIFT_JIS", "--report", report,
                                a, b), 0, b"a\nb?\n")
        row = report.read_text().splitlines()[1].split("\t")
        self.assertEqual(row[:2] + row[4:], [str(b), "4", "D8 3D DE 00", "3F", "substituted"])
        self.assert_run(vukconv("--in-place", "-f", "UTF-16", "-t", "UTF-8", a, b), 0)
        self.assertEqual((a.read_bytes(), b.read_bytes()), (b"a\n", "b\U0001F600\n".encode()))

    def test_lines_and_columns_count_line_feed_units(self):
        # The text before the bad character: 上 U+4E0A is 0A 4E little-endian, ਕ U+0A15 is 15 0A,
        # and 上a big-endian is 4E 0A 00 61, where 0A 00 at an odd offset is no line feed.
        cases = (("UTF-16LE", b"", "utf-16-le", "上\n\u0a15一\r\nab"),
                 ("UTF-16BE", b"", "utf-16-be", "上a\n\u0a15\nxyz"),
                 ("UTF-16", b"\xff\xfe", "utf-16-le", "上\n下\r\nab"),
                 ("UTF-16", b"\xfe\xff", "utf-16-be", "上a\r\n\n\u0a15b"),
                 ("UTF-16", b"\xfe\xff", "utf-16-be", "上a"),
                 ("UTF-16", b"", "utf-16-le", "上\r\n\u0a15一c"))
        for form, mark, codec, before in cases:
            # Where the next character stands, by Python's codecs: the mark is in line 1, and a
            # column is the byte of its line, from 1.
            offset = len(mark) + len(before.encode(codec))
            line = before.count("\n") + 1
            last = before.rsplit("\n", 1)[-1].encode(codec)
            column = len(last) + (len(mark) if line == 1 else 0) + 1
            for bad, fate, args in (("\udc00", "invalid", ("-c", "-t", "UTF-8")),
                                    ("\U0001F600", "substituted", ("--subst", "-t", "EUC-JP"))):
                unit = bad.encode(codec, "surrogatepass")
                data = mark + before.encode(codec) + unit + "\nz\n".encode(codec)
                path = self.write(fate, data)
                report = self.tmp / "report.tsv"
                # A file, read again to count; a pipe, counted as read, its units cut across
                # reads; and -j, which is one thread for UTF-16.
                for how in ((path,), ("--buffer-size", "1"), ("--buffer-size", "3"), ("-j", "4")):
                    with self.subTest(form=form, mark=mark, before=before, fate=fate, how=how):
                        r = vukconv(*args, "-f", form, "--report", report, *how,
                                    stdin=None if how[0] == path else data)
                        self.assertEqual(r.returncode, 1 if fate == "invalid" else 0)
                        rows = [row.split("\t") for row in report.read_text().splitlines()[1:]]
                        self.assertIn([str(offset), str(line), str(column),
                                       " ".join(f"{b:02X}" for b in unit), fate],
                                      [row[1:5] + row[6:] for row in rows])
                        if fate == "invalid":
                            self.assertIn(f"omitted 2 invalid bytes (the first at byte {offset}, "
                                          f"line {line})", r.stderr.decode())
            # A stop says the same line.
            with self.subTest(form=form, mark=mark, before=before, how="stop"):
                r = vukconv("-f", form, "-t", "UTF-8", self.tmp / "invalid")
                self.assertEqual(r.returncode, 1)
                self.assertIn(f"illegal input sequence at byte {offset} (line {line})",
                              r.stderr.decode())


GROUPS = {"utf16": utf16}


def main():
    return cli.run_groups(GROUPS, __doc__)


if __name__ == "__main__":
    sys.exit(main())
