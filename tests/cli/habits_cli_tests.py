#!/usr/bin/env python3
"""Tests of vukconv on iconv's and nkf's habits: the //IGNORE and //TRANSLIT suffixes, the
locale's code set as the target, options refused where they cannot apply, and --eol.

    habits_cli_tests.py --vukconv PATH --source-dir DIR --build-dir DIR GROUP

Runs on the harness of run_cli_tests.py.
"""
import os
import re
import sys
import unittest

import run_cli_tests as cli
from run_cli_tests import sample, samples, tool_case, vukconv

# あ, then ① (which EUC-JP cannot hold), then x.
TEXT = "\u3042\u2460x\n".encode()


class iconv_habits(tool_case):
    def test_suffixes_of_t_are_the_options_they_stand_for(self):
        """-t NAME//IGNORE was refused as an unknown code set; it is -c, //TRANSLIT is --subst,
        and both together are both, in any case and order."""
        bad = TEXT.replace(b"x", b"\xffx")
        cases = [("uj//IGNORE", ["-c"]), ("EUC-JP//TRANSLIT", ["--subst"]),
                 ("euc-jp//translit//ignore", ["--subst", "-c"]),
                 ("EUC-JP//IGNORE//TRANSLIT", ["-c", "--subst"]), ("uj//", [])]
        for to, options in cases:
            for data in (TEXT, bad):
                with self.subTest(to=to, data=data):
                    f = self.write("in.txt", data)
                    plain = vukconv("-f", "UTF-8", "-t", to.split("//")[0], *options,
                                    "--report", self.tmp / "plain.tsv", f)
                    suffixed = vukconv("-f", "UTF-8", "-t", to, "--report",
                                       self.tmp / "suffixed.tsv", f)
                    self.assert_run(suffixed, plain.returncode, plain.stdout, plain.stderr.decode())
                    self.assertEqual((self.tmp / "suffixed.tsv").read_bytes(),
                                     (self.tmp / "plain.tsv").read_bytes())
        # The substitution is told and reported, as every substitution.
        self.assert_run(vukconv("-f", "UTF-8", "-t", "uj//TRANSLIT", stdin=TEXT), 0,
                        b"\xa4\xa2?x\n",
                        "vukconv: (standard input): 1 character substituted (at byte 3, line 1)\n")

    def test_suffixes_of_f_are_ignored_and_unknown_ones_of_t_refused(self):
        f = self.write("in.txt", TEXT)
        plain = vukconv("-f", "UTF-8", "-t", "uj", f)
        self.assertEqual(plain.returncode, 1)
        for name in ("UTF-8//IGNORE", "utf8//TRANSLIT", "UTF-8//whatever"):
            with self.subTest(name):
                self.assert_run(vukconv("-f", name, "-t", "uj", f), 1, plain.stdout,
                                plain.stderr.decode())
        for to in ("uj//FOO", "uj//IGNORE//TRANSLATE", "UTF-8//x"):
            with self.subTest(to):
                self.assert_run(vukconv("-f", "UTF-8", "-t", to, "-o", self.tmp / "out", f), 2,
                                b"", re.compile(r"unknown suffix //\w+; -t takes //IGNORE"))
                self.assertFalse((self.tmp / "out").exists())

    def test_t_defaults_to_the_locale_code_set(self):
        """-t was required; as in iconv it is the locale's code set, and a locale the tool cannot
        write (the C locale's ASCII) is a usage error that says so."""
        f = samples() / "sample.sj"
        expected = vukconv("-f", "sj", "-t", "UTF-8", f)
        self.assert_run(expected, 0)
        for env in ({"LC_ALL": "C.UTF-8"}, {"LC_ALL": "", "LC_CTYPE": "C.UTF-8", "LANG": "C"},
                    {"LC_ALL": "", "LC_CTYPE": "", "LANG": "C.UTF-8"}):
            with self.subTest(env):
                self.assert_run(vukconv("-f", "sj", f, env={**os.environ, **env}), 0,
                                expected.stdout, "")
        for env in ({"LC_ALL": "C"}, {"LC_ALL": "POSIX"}):
            with self.subTest(env):
                self.assert_run(vukconv("-f", "sj", f, env={**os.environ, **env}), 2, b"",
                                "vukconv: no -t, and the locale's code set ANSI_X3.4-1968 is "
                                "none that vukconv writes; name the target with -t (vukconv -l "
                                "lists them)\n")
        # -f stays required.
        self.assert_run(vukconv("-t", "uj", f, env={**os.environ, "LC_ALL": "C.UTF-8"}), 2, b"",
                        re.compile("both -f and -t are needed"))

    def test_an_option_that_cannot_apply_is_refused_with_the_reason(self):
        """--bom toward a code set other than UTF-8 was silently ignored."""
        out = self.tmp / "out"
        for to, name in (("uj", "EUC-JP"), ("CP932", "CP932"), ("sh", "sh")):
            with self.subTest(to):
                r = vukconv("-f", "UTF-8", "-t", to, "--bom", "-o", out, stdin=b"a\n")
                self.assert_run(r, 2, b"", f"vukconv: --bom: the output is {name}, and only UTF-8 "
                                "output begins with a byte order mark\n")
                self.assertFalse(out.exists())
        self.assert_run(vukconv("-f", "sj", "-t", "utf8", "--bom", stdin=b"a\n"), 0,
                        b"\xef\xbb\xbfa\n", "")
        # The guess's options where nothing is guessed were silently ignored.
        for option in (["--guess-short"], ["--guess-bytes", 5]):
            with self.subTest(option):
                self.assert_run(vukconv("-f", "sj//IGNORE", "-t", "uj", *option, stdin=b"a\n"), 2,
                                b"", f"vukconv: {option[0]} applies to --guess and -f auto, and "
                                "the input is named (-f sj): nothing is guessed\n")
                self.assert_run(vukconv("-f", "auto", "-t", "uj", *option, stdin=b"a\n"), 0,
                                b"a\n", "")


def with_line_ends(data, eol):
    return re.sub(rb"\r\n|\r|\n", eol, data)


class line_ends(tool_case):
    EOLS = {"lf": b"\n", "crlf": b"\r\n", "cr": b"\r", "CRLF": b"\r\n"}

    def test_every_line_end_is_rewritten_at_every_block_edge(self):
        """A CR at the end of a read, a piece (-j cuts after newlines) or an output buffer and
        the LF after it are one line end, in every direction."""
        mixed = b"a\r\nb\rc\nd\r\r\ne\n\n\r\rf\r"
        lines = sample("sj").split(b"\n")
        big = b"".join(line + (b"\r\n", b"\n", b"\r")[i % 3] for i, line in enumerate(lines * 400))
        f = self.write("in.sj", big)
        m = self.write("mixed.txt", mixed)
        for eol, end in self.EOLS.items():
            for size in (None, 1, 2, 3, 4):
                sized = [] if size is None else ["--buffer-size", size]
                for direction in (("sj", "uj"), ("sj", "UTF-8"), ("UTF-8", "sj")):
                    with self.subTest(eol=eol, size=size, direction=direction):
                        self.assert_run(vukconv("-f", direction[0], "-t", direction[1], *sized,
                                                "--eol", eol, m), 0,
                                        with_line_ends(mixed, end), "")
            for jobs in (2, 3, 5):
                with self.subTest(eol=eol, jobs=jobs):
                    plain = vukconv("-f", "sj", "-t", "uj", f)
                    self.assert_run(plain, 0)
                    self.assert_run(vukconv("-f", "sj", "-t", "uj", "-j", jobs, "--eol", eol, f),
                                    0, with_line_ends(plain.stdout, end), "")
                    self.assert_run(vukconv("-f", "sj", "-t", "uj", "-j", jobs, "--eol", eol,
                                            "--buffer-size", 4096, f),
                                    0, with_line_ends(plain.stdout, end), "")

    def test_positions_stay_the_input_ones(self):
        data = b"ab\r\ncd\r\n\r\nx\x82\r\n"
        plain = vukconv("-f", "sj", "-t", "uj", "-c", "--report", self.tmp / "plain.tsv",
                        stdin=data)
        self.assertIn(b"at byte 11, line 4", plain.stderr)
        for eol, end in self.EOLS.items():
            with self.subTest(eol):
                r = vukconv("-f", "sj", "-t", "uj", "-c", "--eol", eol, "--report",
                            self.tmp / "eol.tsv", stdin=data)
                self.assert_run(r, 1, with_line_ends(plain.stdout, end), plain.stderr.decode())
                self.assertEqual((self.tmp / "eol.tsv").read_bytes(),
                                 (self.tmp / "plain.tsv").read_bytes())
                stop = vukconv("-f", "sj", "-t", "uj", "--eol", eol, stdin=data)
                self.assertEqual(stop.stderr, vukconv("-f", "sj", "-t", "uj", stdin=data).stderr)

    def test_each_input_has_its_own_line_ends(self):
        """A CR that ends one input and an LF that begins the next are two line ends, with -o,
        on standard output and in place."""
        one, two = self.write("one", b"a\r"), self.write("two", b"\nb\r\n")
        self.assert_run(vukconv("-f", "sj", "-t", "uj", "--eol", "crlf", one, two), 0,
                        b"a\r\n\r\nb\r\n", "")
        self.assert_run(vukconv("-f", "sj", "-t", "uj", "--eol", "lf", one, two, "-o",
                                self.tmp / "out"), 0, b"", "")
        self.assertEqual((self.tmp / "out").read_bytes(), b"a\n\nb\n")
        self.assert_run(vukconv("-f", "sj", "-t", "uj", "--eol", "cr", "--in-place", one, two),
                        0, b"", "")
        self.assertEqual(one.read_bytes() + two.read_bytes(), b"a\r\rb\r")

    def test_guess_tells_the_line_ends(self):
        """--guess did not tell CRLF from LF."""
        kana = "\u3042\u3044".encode("shift_jis")
        cases = [(b"a\nb\n", "LF"), (b"a\r\nb\r\n", "CRLF"), (b"a\rb\r", "CR"),
                 (b"a\r\nb\n", "mixed"), (b"a\rb\n", "mixed"), (b"ab", "none"), (b"", "none"),
                 (kana + b"\r\n" + kana * 3 + b"\r\n", "CRLF"),
                 ("\ufeffa\r\nb\r\n".encode("utf-16-le"), "CRLF"),
                 ("\ufeffa\nb\n".encode("utf-16-be"), "LF"),
                 ("\ufeff\u0a0d\u0d0a".encode("utf-16-le"), "none")]
        for data, ends in cases:
            with self.subTest(data=data):
                f = self.write("in", data)
                r = vukconv("--guess", f)
                self.assertEqual(r.returncode, 0 if data else 1)
                self.assertRegex(r.stdout.decode(), rf"^{re.escape(str(f))}: [^\n]*; line ends "
                                 rf"{ends}\n$")
                self.assertEqual(vukconv("--guess", stdin=data).stdout.split(b": ", 1)[1],
                                 r.stdout.split(b": ", 1)[1])
        # A CR that ends what was read may be half of a CR LF; at the end of a file it is not.
        f = self.write("cut", b"ab\r\ncd\r")
        for limit, ends in ((3, "none"), (4, "CRLF"), (6, "CRLF"), (7, "mixed"), (8, "mixed")):
            with self.subTest(limit=limit):
                self.assertRegex(vukconv("--guess", "--guess-bytes", limit, f).stdout.decode(),
                                 f"; line ends {ends}\n$")

    def test_a_bad_value_is_refused(self):
        for bad in ("", "crlf2", "unix", "lfcr"):
            with self.subTest(bad):
                self.assert_run(vukconv("-f", "sj", "-t", "uj", "--eol", bad, stdin=b"a\n"), 2,
                                b"", re.compile("--eol: '.*' is not lf, crlf or cr"))


class invalid_replace(tool_case):
    def test_each_invalid_byte_becomes_a_substitute_counted_and_reported(self):
        """There was no way to write U+FFFD for invalid input."""
        # (from, input, to, output): a bad byte alone, a lead byte whose trail starts a character
        # of its own, and a character cut by the end of the input.
        cases = [("sj", b"a\x81 b\xff\n\x82", "UTF-8", "a\ufffd b\ufffd\n\ufffd".encode(), 3),
                 ("sj", b"a\x81 b\xff\n\x82", "uj", b"a? b?\n?", 3),
                 ("UTF-8", b"a\xffb\xe3\x81\n\xe3\x81", "sj", b"a?b??\n?", 4),
                 ("uj", b"\xa4\xa2\xa4\n\x8e", "UTF-8", "\u3042\ufffd\n\ufffd".encode(), 2)]
        for source, data, target, expected, count in cases:
            for size in (None, 1, 2, 3):
                sized = [] if size is None else ["--buffer-size", size]
                with self.subTest(source=source, target=target, size=size):
                    report = self.tmp / "r.tsv"
                    r = vukconv("-f", source, "-t", target, *sized, "--invalid", "replace",
                                "--report", report, stdin=data)
                    self.assert_run(r, 0, expected, re.compile(
                        rf"^vukconv: \(standard input\): {count} characters substituted \(the "
                        rf"first at byte \d+, line 1\)\n$"))
                    lines = report.read_text().splitlines()[1:]
                    self.assertEqual(len(lines), count)
                    self.assertTrue(all(line.endswith("\tsubstituted") for line in lines))
                    # -c leaves out exactly the bytes that are replaced.
                    omitted = vukconv("-f", source, "-t", target, *sized, "-c", stdin=data)
                    sub = "\ufffd".encode() if target == "UTF-8" else b"?"
                    self.assertEqual(omitted.stdout, expected.replace(sub, b""))
        self.assert_run(vukconv("-f", "sj", "-t", "uj", "--invalid", "replace", "--subst-char",
                                "2A", stdin=b"a\xff"), 0, b"a*",
                        "vukconv: (standard input): 1 character substituted (at byte 1, line 1)\n")

    def test_what_cannot_be_written_is_refused(self):
        for args, pattern in (
                (("-t", "uj", "--subst-char", "81"),
                 r"^vukconv: --invalid replace: the substitute byte 81 is not a character of its "
                 r"own in EUC-JP; give an ASCII one with --subst-char\n$"),
                (("-t", "uj", "--invalid", "always"), r"--invalid")):
            with self.subTest(args):
                self.assert_run(vukconv("-f", "sj", "--invalid", "replace", *args, stdin=b"\xff"),
                                2, b"", re.compile(pattern))
        # A character the target cannot hold is not invalid input: it still stops.
        self.assertEqual(vukconv("-f", "UTF-8", "-t", "uj", "--invalid", "replace",
                                 stdin=TEXT).returncode, 1)


GROUPS = {"iconv_habits": iconv_habits, "line_ends": line_ends,
          "invalid_replace": invalid_replace}


def main():
    return cli.run_groups(GROUPS, __doc__)


if __name__ == "__main__":
    sys.exit(main())
