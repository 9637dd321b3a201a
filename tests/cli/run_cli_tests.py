#!/usr/bin/env python3
"""Tests of the vukconv tool: each group runs the built program as a user would.

    run_cli_tests.py --vukconv PATH --source-dir DIR --build-dir DIR --cmake PATH --cc PATH GROUP

GROUP is one of the names in GROUPS; CTest runs each as a test of its own.
"""
import argparse
import os
import pathlib
import pty
import random
import re
import resource
import select
import shutil
import signal
import stat
import time
import subprocess
import sys
import tempfile
import unittest

ARGS = None  # the parsed command line, set in main()

# The sixteen directions: every pair across the families but sh with uh.
DIRECTIONS = [(f, t) for f in ("ms", "sh", "sj") for t in ("so", "uh", "uj")
              if {f, t} != {"sh", "uh"}]
DIRECTIONS += [(t, f) for f, t in DIRECTIONS]
CODE_SETS = ("ms", "sh", "sj", "so", "uh", "uj")


def samples():
    return pathlib.Path(ARGS.source_dir) / "data" / "samples"


def sample(code_set):
    return (samples() / f"sample.{code_set}").read_bytes()


def vukconv(*args, stdin=None, **kwargs):
    """Runs the tool; stdin is bytes (or None for no input). Returns the CompletedProcess."""
    return subprocess.run([ARGS.vukconv, *map(str, args)], input=stdin if stdin is not None else b"",
                          capture_output=True, timeout=60, **kwargs)


class tool_case(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="vukconv-test-"))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, name, data):
        path = self.tmp / name
        path.write_bytes(data if isinstance(data, bytes) else data.encode())
        return path

    def preloaded(self, name, c_source):
        """Builds c_source (C that stands in for functions of the C library) as NAME.so with
        ARGS.cc; returns an environment that preloads it into the tool."""
        shim = self.tmp / f"{name}.so"
        subprocess.run([ARGS.cc, "-shared", "-fPIC", "-o", shim,
                        self.write(f"{name}.c", c_source)], check=True)
        # A tool built with AddressSanitizer wants its library first: the shim comes before it.
        return dict(os.environ, LD_PRELOAD=str(shim), ASAN_OPTIONS="verify_asan_link_order=0")

    def shell(self, script, stdin=b"", timeout=60, **kwargs):
        """Runs a bash script in the test's directory, with the tool as $VUKCONV; the script and
        all it started are killed when it does not end in time."""
        env = dict(os.environ, VUKCONV=str(ARGS.vukconv))
        p = subprocess.Popen(["bash", "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd=self.tmp, env=env,
                             start_new_session=True, **kwargs)
        try:
            out, err = p.communicate(stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate()
            self.fail(f"{script!r} did not end in {timeout} s")
        return subprocess.CompletedProcess(p.args, p.returncode, out, err)

    def assert_run(self, r, status, stdout=None, stderr=None):
        """stderr: exact bytes or str, or a compiled regex that must match somewhere."""
        self.assertEqual(r.returncode, status, r.stderr.decode(errors="replace"))
        if stdout is not None:
            self.assertEqual(r.stdout, stdout)
        if isinstance(stderr, re.Pattern):
            self.assertRegex(r.stderr.decode(), stderr)
        elif stderr is not None:
            self.assertEqual(r.stderr.decode(), stderr)


class directions(tool_case):
    def test_every_direction_turns_one_sample_into_the_other(self):
        for f, t in DIRECTIONS:
            with self.subTest(f"{f} -> {t}"):
                self.assert_run(vukconv("-f", f, "-t", t, samples() / f"sample.{f}"), 0,
                                sample(t), "")

    def test_aliases_name_the_code_sets(self):
        self.assert_run(vukconv("-f", "Shift_JIS", "-t", "euc-jp", samples() / "sample.sj"), 0,
                        sample("uj"), "")
        self.assert_run(vukconv("--from-code=CP932", "--to-code=EUC-JP", samples() / "sample.ms"),
                        0, sample("uj"), "")

    def test_files_and_standard_input_are_converted_in_order(self):
        r = vukconv("-f", "sj", "-t", "uj", samples() / "sample.sj", "-", samples() / "sample.sj",
                    stdin=b"-\n")
        self.assert_run(r, 0, sample("uj") + b"-\n" + sample("uj"), "")
        self.assert_run(vukconv("-f", "uj", "-t", "sj", stdin=sample("uj")), 0, sample("sj"), "")


class buffer_sizes(tool_case):
    """Every read block size from 1 to 64 bytes: characters cut by a block end are carried over,
    a full output buffer is flushed, and offsets and lines stay those of the whole file."""

    SIZES = range(1, 65)

    def test_every_block_size_gives_the_same_output(self):
        for f, t in (("sj", "uj"), ("uj", "sj"), ("ms", "uh"), ("so", "sh")):
            for size in self.SIZES:
                with self.subTest(f"{f} -> {t}, {size} bytes"):
                    r = vukconv("--buffer-size", size, "-f", f, "-t", t,
                                samples() / f"sample.{f}")
                    self.assert_run(r, 0, sample(t), "")

    def test_every_block_size_gives_the_same_output_of_the_extended_converters(self):
        udc = self.write("udc.sj", b"\xf5\x40\x82\xa0\xf9\xfc" * 9)  # SS3 output, substitutes
        for args in (("-f", "ms", "-t", "so", "--policy", "string", "--subst-string", "A2AE",
                      samples() / "vendor.ms"),
                     ("-f", "sj", "-t", "uj", "--user-table", samples() / "kana.table",
                      samples() / "sample.sj"),
                     ("-f", "sj", "-t", "uj", "--basic", "--policy", "byte", "--subst-byte",
                      "B1", "--subst-kana", udc)):
            whole = vukconv(*args)
            self.assertEqual(whole.returncode, 0, whole.stderr)
            for size in self.SIZES:
                with self.subTest(args=args, size=size):
                    self.assert_run(vukconv("--buffer-size", size, *args), 0, whole.stdout,
                                    whole.stderr.decode())

    def test_every_block_size_reports_the_same_error_and_output(self):
        text = sample("sj")
        bad = self.write("bad.sj", text + b"\x82\xa0\x81\x7f" + text)
        offset, line = len(text) + 2, text.count(b"\n") + 1
        message = f"vukconv: {bad}: illegal input sequence at byte {offset} (line {line}): 81 7F\n"
        for size in self.SIZES:
            with self.subTest(size=size):
                r = vukconv("--buffer-size", size, "-f", "sj", "-t", "uj", bad)
                self.assert_run(r, 1, sample("uj") + b"\xa4\xa2", message)
        # The lines of a file are counted from it when a message asks: from where standard
        # input stood when the tool began, not from the file's start.
        skipped = b"x\n" * 7
        after = self.write("skipped.sj", skipped + text + b"\x82\xa0\x81\x7f" + text)
        for size in (1, 5, 4096):
            with self.subTest(size=size, input="standard input"), open(after, "rb") as stdin:
                stdin.seek(len(skipped))
                r = subprocess.run([ARGS.vukconv, "--buffer-size", str(size), "-f", "sj", "-t",
                                    "uj"], stdin=stdin, capture_output=True, timeout=60)
                self.assert_run(r, 1, sample("uj") + b"\xa4\xa2",
                                message.replace(str(bad), "(standard input)"))

    def test_every_block_size_omits_the_same_bytes(self):
        text = sample("uj")
        # Of A4 41 only the lead goes, and FF; a lead cut by the end of the input too.
        bad = self.write("bad.uj", text + b"\xa4\x41" + text + b"\xff\xa4")
        for size in self.SIZES:
            with self.subTest(size=size):
                r = vukconv("--buffer-size", size, "-c", "-s", "-f", "uj", "-t", "sj", bad)
                self.assert_run(r, 1, sample("sj") + b"A" + sample("sj"), "")


class errors(tool_case):
    def test_invalid_input_names_file_byte_line_and_bytes(self):
        # Each: from, to, input, output before the error, message after the file name.
        cases = [
            ("sj", "uj", b"ab\n\x82\xa0\n\x81\x7fcd", b"ab\n\xa4\xa2\n",
             "illegal input sequence at byte 6 (line 3): 81 7F"),
            ("uj", "sj", b"\n\n\n\xa4\xa2\xa4\x41", b"\n\n\n\x82\xa0",
             "illegal input sequence at byte 5 (line 4): A4 41"),
            ("so", "sj", b"x\x8f\xa1\xa1", b"x", "illegal input sequence at byte 1 (line 1): 8F"),
            # The input ends inside a character: where, as for the others.
            ("sj", "so", b"ab\x82", b"ab",
             "incomplete character at the end of the input at byte 2 (line 1): 82"),
            ("uj", "ms", b"\xa4\xa2\n\x8f\xb0", b"\x82\xa0\n",
             "incomplete character at the end of the input at byte 3 (line 2): 8F B0"),
            # Bytes that no character can come of are invalid at the end too: 41 follows no SS3
            # byte, and EUC-JP's SS3 row A1 is empty.
            ("uj", "sj", b"ab\x8f\x41", b"ab", "illegal input sequence at byte 2 (line 1): 8F 41"),
            ("uj", "sj", b"ab\x8f\xa1", b"ab", "illegal input sequence at byte 2 (line 1): 8F A1"),
        ]
        for f, t, data, before, message in cases:
            with self.subTest(f"{f} -> {t}: {message}"):
                path = self.write(f"in.{f}", data)
                self.assert_run(vukconv("-f", f, "-t", t, path), 1, before,
                                f"vukconv: {path}: {message}\n")
        r = vukconv("-f", "sj", "-t", "uj", stdin=b"\x81\x7f")
        self.assert_run(r, 1, b"", "vukconv: (standard input): illegal input sequence at byte 0 "
                                   "(line 1): 81 7F\n")

    def test_an_error_stops_before_the_next_file(self):
        bad = self.write("bad.sj", b"\x81\x7f")
        r = vukconv("-f", "sj", "-t", "uj", samples() / "sample.sj", bad, samples() / "sample.sj")
        self.assert_run(r, 1, sample("uj"), re.compile("illegal input sequence"))

    def test_usage_errors_exit_with_2(self):
        sj = samples() / "sample.sj"
        cases = [
            (("-f", "FOO", "-t", "uj", sj),
             r"^vukconv: unknown code set 'FOO'; the code sets are SHIFT_JIS, CP932, EUC-JP, "
             r"EUC-JP-MS, sh, so, uh"),
            (("-f", "sj", "-t", "bar", sj), r"^vukconv: unknown code set 'bar'"),
            (("-f", "sj", "-t", "ms", "--user-table", sj, sj),
             r"^vukconv: a user table and the user-defined-area options apply to the converters' "
             r"pairs, not to SHIFT_JIS -> CP932, which goes through the Unicode readings\n$"),
            (("-t", "uj", sj), r"both -f and -t are needed"),  # no -t: the locale's
            (("--bogus", "-f", "sj", "-t", "uj"), r"^vukconv: .*--bogus.*\nTry 'vukconv --help'"),
            (("-f", "sj", "-t", "uj", "--policy", "never"), r"--policy"),
            (("-f", "sj", "-t", "uj", "--subst-byte", "zz"),
             r"--subst-byte: 'zz' is not hexadecimal"),
            (("-f", "sj", "-t", "uj", "--subst-char", "4142"), r"not one hexadecimal byte"),
            (("-f", "sj", "-t", "uj", "--subst-string", "8182838485"),
             r"not one character of up to four non-zero bytes"),
            (("-f", "sj", "-t", "so", "--subst-kana", "--subst-byte", "41", sj),
             r"^vukconv: --subst-kana: the substitute byte 41 is not a half-width kana byte "
             r"\(A1 to DF\)"),
            (("-f", "uj", "-t", "sj", "--subst-kana", sj), r"substitute byte 3F is not a half"),
            (("-f", "sj", "-t", "uj", "--udc-first", "F0"), r"needs --udc-first, --udc-last"),
            (("-f", "sj", "-t", "uj", "--udc-euc-base", "x", "--udc-first", "F0"),
             r"--udc-euc-base"),
            (("-f", "sj", "-t", "uj", "--buffer-size", "0"), r"--buffer-size"),
            (("-f", "sj", "-t", "uj", "--user-table", self.tmp / "none.table", sj),
             r"none\.table"),
            (("-f", "sj", "-t", "uj", "--user-table", self.tmp, sj),
             r"^vukconv: cannot read the user table \S+: Is a directory\n$"),
            (("-f", "sj", "-t", "uj", "--module", self.tmp / "none.so", sj),
             r"^vukconv: cannot load the converter module .*none\.so"),
            # The module is never looked for along a search path or in the current directory.
            (("-f", "sj", "-t", "uj", "--module", "libvukmod.so", sj),
             r"^vukconv: --module: 'libvukmod.so' has no directory"),
        ]
        for args, pattern in cases:
            with self.subTest(args=args):
                self.assert_run(vukconv(*args), 2, b"", re.compile(pattern))

    def test_every_number_is_checked_against_its_range(self):
        """A negative count wrapped to a huge one (--guess-bytes -1 read the whole input to
        guess, without bound), and the messages showed -1 as 18446744073709551615."""
        int32 = "-2147483648 to 2147483647"

        def udc(option):  # the area's settings that go with it, but for the option itself
            area = {"--udc-first": "F5", "--udc-last": "F9", "--udc-euc-base": "0",
                    "--udc-sjis-base": "0"}
            return [f"{k}={v}" for k, v in area.items() if k != option]

        # Each: the option, the values it refuses, its range.
        cases = [
            ("--guess-bytes", ("-1", "0", "1073741825", "99999999999999999999", "-0x1"),
             "1 to 1073741824"),
            ("--buffer-size", ("-1", "0", "1073741825", "18446744073709551617"), "1 to 1073741824"),
            ("--jobs", ("-1", "0", "257", "4294967297"), "1 to 256"),
            ("--udc-mode", ("-1", "2", "4294967296"), "0 to 1"),
            ("--udc-euc-base", ("-2147483649", "2147483648", "0x80000000"), int32),
            ("--udc-sjis-base", ("-2147483649", "4294967296"), int32),
        ]
        for option, values, bounds in cases:
            for value in values:
                with self.subTest(option=option, value=value):
                    r = vukconv("-f", "sj", "-t", "uj", *udc(option), f"{option}={value}",
                                stdin=b"x")
                    self.assert_run(r, 2, b"", f"vukconv: {option}: {value} is not from {bounds}\n"
                                               "Try 'vukconv --help' for more information.\n")
            with self.subTest(option=option, value="x1"):
                r = vukconv("-f", "sj", "-t", "uj", *udc(option), f"{option}=x1", stdin=b"x")
                self.assert_run(r, 2, b"", re.compile(
                    f"^vukconv: {option}: 'x1' is not a number from {bounds}\n"))
        # The ends of each range, in decimal and in hexadecimal, are taken.
        for args in (("--guess-bytes", "1073741824"), ("--buffer-size", "0x40000000"),
                     ("-j", "256"), ("--udc-mode", "1"), ("--udc-euc-base", "-2147483648"),
                     ("--udc-sjis-base", "0x7fffffff"), ("--guess-bytes", "-0")):
            with self.subTest(args=args):
                # (The guess's bytes apply where the input is guessed, to UTF-8 here.)
                named = (["-f", "sj", *udc(args[0])] if args[0] != "--guess-bytes"
                         else ["-f", "auto"])
                r = vukconv(*named, "-t", "uj", *args, stdin=b"x")
                self.assert_run(r, 2 if args[-1] == "-0" else 0, b"" if args[-1] == "-0" else b"x")

    def test_an_unreadable_input_is_reported_and_the_others_converted(self):
        missing = self.tmp / "missing.sj"
        r = vukconv("-f", "sj", "-t", "uj", missing, samples() / "sample.sj")
        self.assert_run(r, 2, sample("uj"), f"vukconv: cannot open input file {missing}: "
                                           "No such file or directory\n")
        r = vukconv("-f", "sj", "-t", "uj", self.tmp, samples() / "sample.sj")
        self.assert_run(r, 2, sample("uj"), f"vukconv: cannot read {self.tmp}: Is a directory\n")

    def test_help_and_version(self):
        r = vukconv("--help")
        self.assert_run(r, 0, stderr="")
        for option in ("-f", "-t", "-o", "-l", "-c", "-s", "-v", "--progress", "--policy",
                       "--subst-byte", "--subst-string", "--subst-kana", "--subst-char",
                       "--user-table", "--udc-first", "--udc-last", "--udc-euc-base",
                       "--udc-sjis-base", "--udc-mode", "--udc-divert", "--module", "--report",
                       "--in-place", "--keep-mtime", "--buffer-size"):
            self.assertIn(option.encode(), r.stdout)
        self.assert_run(vukconv("--version"), 0, stderr="")
        self.assertRegex(vukconv("--version").stdout.decode(), r"^vukconv \d+\.\d+\.\d+\n$")

    def test_every_option_is_documented_and_every_documented_one_exists(self):
        """--help, the manual and the README's table of options name the same options."""
        option = r"(?<![\w-])(--[a-z][a-z0-9-]*|-[a-zA-Z])(?![\w-])"
        shown = vukconv("--help").stdout.decode()
        helped = set(re.findall(option, "\n".join(
            line.split("  ")[1] for line in shown.splitlines() if line.startswith("  -"))))
        manual = (pathlib.Path(ARGS.source_dir) / "docs" / "vukconv.1").read_text()
        manual = re.sub(r"\\f[BIRP]", "", manual).replace("\\-", "-")
        readme = (pathlib.Path(ARGS.source_dir) / "README.md").read_text()
        table = [line.split("|")[1] for line in readme.splitlines() if line.startswith("| `-")]
        self.assertEqual(set(re.findall(option, manual)), helped)
        self.assertEqual(set(re.findall(option, "\n".join(table))), helped)


class omit(tool_case):
    def test_c_leaves_out_only_the_bad_bytes(self):
        """-c once skipped the whole length the converter gave for an invalid character, and so
        dropped the valid byte after a stray lead: a newline, or a letter."""
        # Each: from, to, input, output.
        cases = [
            ("sj", "uj", b"ab\x82\ncd\n", b"ab\ncd\n"),
            ("uj", "sj", b"ab\x8f\nAB\n", b"ab\nAB\n"),
            ("sj", "uj", b"a\x81\x7fb\n\x82\xa0\xfd\x81", b"a\x7fb\n\xa4\xa2"),
            ("uj", "sj", b"\xa4\xa4\x41\xa2", b"\x82\xa2A"),
            ("so", "sj", b"x\x8f\xa4\xa2", b"x\x82\xa0"),
        ]
        for f, t, data, out in cases:
            with self.subTest(f"{f} -> {t}: {data.hex(' ')}"):
                self.assert_run(vukconv("-c", "-s", "-f", f, "-t", t, stdin=data), 1, out, "")

    def test_a_code_the_source_leaves_empty_is_invalid_input(self):
        """A well-formed code that the code set leaves empty (SHIFT_JIS ED 82, EUC-JP A9 A1) was
        a refusal: -c left it out whole, and the lead of the next character with it, and the
        report called it refused; toward UTF-8 it went to the policy. Of invalid input only the
        first byte goes."""
        # Each: from, to, input, output under -c, and why it stops without -c.
        cases = [
            ("SHIFT_JIS", "EUC-JP", b"\xed\x82\xa9", b"\xa4\xab", "ED 82 is not a character of SHIFT_JIS"),
            ("EUC-JP", "SHIFT_JIS", b"\xa9\xa1\xa1\xa4\xa2", b"\x81\x40\x82\xa0",
             "A9 A1 is not a character of EUC-JP"),
            ("sh", "so", b"\xeb\x40\x82\xa0", b"\x40\xa4\xa2", "EB 40 is not a character of sh"),
            ("SHIFT_JIS", "UTF-8", b"\xed\x82\xa9", "か".encode(), "illegal input sequence"),
            ("EUC-JP", "UTF-8", b"\xa9\xa1\xa1\xa4\xa2", "\u3000あ".encode(),
             "illegal input sequence"),
        ]
        for f, t, data, out, why in cases:
            with self.subTest(f"{f} -> {t}: {data.hex(' ')}"):
                self.assert_run(vukconv("-c", "-f", f, "-t", t, stdin=data), 1, out,
                                "vukconv: (standard input): omitted 1 invalid byte (at byte 0, "
                                "line 1)\n")
                report = self.tmp / "report.tsv"
                vukconv("-c", "--report", report, "-f", f, "-t", t, stdin=data)
                self.assertEqual(report.read_text().splitlines()[1].split("\t")[-1], "invalid")
                self.assert_run(vukconv("--subst", "-f", f, "-t", t, stdin=b"a" + data), 1, b"a",
                                f"vukconv: (standard input): {why} at byte 1 (line 1): "
                                f"{data[:2].hex(' ').upper()}\n")

    def test_c_at_the_end_tells_a_cut_character_from_one_that_cannot_complete(self):
        """SS3 before 41 at the end of the input was called incomplete, as if more could make
        it a character; it is invalid, and 41 after it converts."""
        for data, out, fates in ((b"ab\x8f\x41", b"abA", ["invalid"]),
                                 (b"ab\x8f\xb0", b"ab", ["incomplete", "incomplete"])):
            with self.subTest(data.hex(" ")):
                report = self.tmp / "report.tsv"
                self.assert_run(vukconv("-c", "--report", report, "-f", "uj", "-t", "sj",
                                        stdin=data), 1, out, re.compile("omitted"))
                self.assertEqual([line.split("\t")[-1] for line in
                                  report.read_text().splitlines()[1:]], fates)

    def test_c_counts_invalid_bytes_and_refused_characters_apart(self):
        # F0 40: a user-defined character of sh, which EUC-JP cannot hold.
        path = self.write("in.sh", b"a\x82\n\xf0\x40\xff\n\xf0\x40\x82")
        self.assert_run(vukconv("-c", "-f", "sh", "-t", "uj", "--policy", "refuse", path), 1,
                        b"a\n\n", f"vukconv: {path}: omitted 3 invalid bytes (the first at byte "
                                  "1, line 1) and 2 refused characters (the first at byte 3, "
                                  "line 2)\n")

    def test_c_goes_past_runs_of_refused_characters(self):
        """Runs of characters that the target cannot hold, several of each, with invalid bytes
        among them: -c leaves out each whole (of an invalid one only its first byte), and
        under a substituting policy writes the substitute for each, wherever its reads end and
        on threads; each is reported at its place, and counted."""
        # CP932 to EUC-JP: what each token becomes, or that it does not convert.
        becomes = {b"a": b"a", b"\n": b"\n", b"\x82\xa0": b"\xa4\xa2",
                   b"\xed\x40": b"\x8f\xd4\xe3"}
        unconvertible = [b"\x87\x40", b"\x87\x41", b"\xf0\x40", b"\xfa\x40"]
        invalid = [b"\xff", b"\x82\n"]  # a lead before a newline: only the lead is left out
        rng = random.Random(10)
        tokens = []
        for _ in range(300):
            tokens += [rng.choice(unconvertible + invalid) for _ in range(rng.randrange(1, 9))]
            tokens += [rng.choice(list(becomes)) for _ in range(rng.randrange(0, 3))]
        data = b"".join(tokens)
        path = self.write("runs.ms", data)
        report_path = self.tmp / "report.tsv"
        # Each: the policy's options, what it writes for an unconvertible character, and its
        # fate.
        for policy, written, fate in (
                ((), b"", "refused"),
                (("--policy", "byte", "--subst-byte", "2A"), b"*", "substituted"),
                (("--policy", "skip"), b"", "omitted"),
                (("--policy", "string", "--subst-string", "A2AE"), b"\xa2\xae", "substituted")):
            out, lines, at = b"", [], 0
            for t in tokens:
                line = data.count(b"\n", 0, at) + 1
                column = at - (data.rfind(b"\n", 0, at) + 1) + 1
                if t in becomes:
                    out += becomes[t]
                else:
                    source = t.rstrip(b"\n")
                    what = written if t in unconvertible else b""
                    lines.append(f"\t{at}\t{line}\t{column}\t{source.hex(' ').upper()}\t"
                                 f"{what.hex(' ').upper()}\t"
                                 f"{fate if t in unconvertible else 'invalid'}\n")
                    out += what + t[len(source):]
                at += len(t)
            for options in ((), ("--buffer-size", 3), ("-j", 3), ("-j", 2, "--buffer-size", 64)):
                for name, args in ((str(path), (path,)), ("(standard input)", ())):
                    with self.subTest(policy=policy, options=options, input=name):
                        r = vukconv("-c", "--report", report_path, *policy, *options, "-f",
                                    "CP932", "-t", "EUC-JP", *args, stdin=None if args else data)
                        self.assertEqual(r.returncode, 1, r.stderr)
                        self.assertTrue(r.stdout == out,
                                        f"{len(r.stdout)} bytes, {len(out)} expected")
                        self.assertEqual(report_path.read_text(), report.HEADER + "".join(
                            name + line for line in lines))
                        counts = re.findall(r"(\d+) (?:invalid bytes|refused characters|"
                                            r"characters by the substitution policy|characters "
                                            r"substituted)", r.stderr.decode())
                        self.assertEqual(sum(map(int, counts)), len(lines), r.stderr)

    def test_c_without_a_report_tells_what_it_tells_with_one(self):
        """Without --report the host leaves out what -c leaves out, in the conversion's own
        calls; with it the tool does, one stop at a time. Output, messages and status are the
        same, on dense and sparse bad bytes, refused characters, several files and cut reads."""
        rng = random.Random(2027)
        euc = [b"ab\n", b"\xa4\xa2\xa4\xa4", b"\x8e\xb1", b"\xff", b"\xff" * 9, b"\xa4A",
               b"\x8f\xb0\xa1", b"\xad\xa1", b"\x80"]
        sjis = [b"ab\n", b"\x82\xa0\x82\xa2", b"\xb1", b"\xfd", b"\xa0" * 7, b"\x82 ",
                b"\x87\x40", b"\xed\x40", b"\x85\x40"]
        for f, t, pieces in (("EUC-JP", "SHIFT_JIS", euc), ("EUC-JP-MS", "CP932", euc),
                             ("SHIFT_JIS", "EUC-JP", sjis), ("CP932", "so", sjis),
                             ("EUC-JP", "UTF-8", euc)):
            paths = [self.write(f"in{k}", b"".join(rng.choice(pieces) for _ in range(n)))
                     for k, n in enumerate((4000, 30, 2000))]
            for size in ((), ("--buffer-size", "7")):
                with self.subTest(f"{f} -> {t} {size}"):
                    host = vukconv("-c", *size, "-f", f, "-t", t, *paths)
                    tool = vukconv("-c", "--report", self.tmp / "r", *size, "-f", f, "-t", t,
                                   *paths)
                    self.assertIn("omitted", host.stderr.decode())
                    self.assert_run(host, tool.returncode, tool.stdout, tool.stderr.decode())

    def test_c_warns_unless_silent(self):
        path = self.write("in.uj", b"a\xa4\x41b\n\xa4\x41c")
        warning = f"vukconv: {path}: omitted 2 invalid bytes (the first at byte 1, line 1)\n"
        self.assert_run(vukconv("-c", "-f", "uj", "-t", "sj", path), 1, b"aAb\nAc", warning)
        self.assert_run(vukconv("-c", "-s", "-f", "uj", "-t", "sj", path), 1, b"aAb\nAc", "")

    def test_c_goes_on_with_the_next_file(self):
        path = self.write("in.uj", b"\xa4\x41")
        r = vukconv("-c", "-s", "-f", "uj", "-t", "sj", path, samples() / "sample.uj")
        self.assert_run(r, 1, b"A" + sample("sj"), "")

    def test_c_with_valid_input_exits_with_0(self):
        r = vukconv("-c", "-f", "uj", "-t", "sj", samples() / "sample.uj")
        self.assert_run(r, 0, sample("sj"), "")


class output(tool_case):
    def test_o_writes_the_file(self):
        out = self.tmp / "out.uj"
        self.assert_run(vukconv("-f", "sj", "-t", "uj", samples() / "sample.sj", "-o", out), 0,
                        b"", "")
        self.assertEqual(out.read_bytes(), sample("uj"))
        # An existing file is replaced.
        self.assert_run(vukconv("-f", "sj", "-t", "uj", "-o", out, stdin=b"x"), 0, b"", "")
        self.assertEqual(out.read_bytes(), b"x")

    def leftovers(self):
        return sorted(p.name for p in self.tmp.iterdir() if "vukconv-" in p.name)

    def test_a_failed_run_leaves_the_old_file_as_it_was(self):
        """-o once emptied the file before any input was opened, and a failure half-way left a
        partial file in its place."""
        out = self.write("out", b"precious")
        bad = self.write("bad.sj", b"\x82\xa0\x81\x7f\x82\xa0")
        cases = [
            ((self.tmp / "nonexistent",), 2, "cannot open input file"),
            ((bad,), 1, "illegal input sequence at byte 2"),
            ((samples() / "sample.sj", bad), 1, "illegal input sequence"),
        ]
        for inputs, status, message in cases:
            with self.subTest(inputs=inputs):
                r = vukconv("-f", "sj", "-t", "uj", *inputs, "-o", out)
                self.assert_run(r, status, b"", re.compile(
                    message + f".*\nvukconv: {re.escape(str(out))} is left as it was\n$", re.S))
                self.assertEqual(out.read_bytes(), b"precious")
                self.assertEqual(self.leftovers(), [])
        # A file that did not exist is not created, and is not said to be left as it was.
        new = self.tmp / "new"
        self.assert_run(vukconv("-f", "sj", "-t", "uj", bad, "-o", new), 1, b"", re.compile(
            f"illegal input sequence.*\nvukconv: {re.escape(str(new))} was not created\n$", re.S))
        self.assertFalse(new.exists())
        self.assertEqual(self.leftovers(), [])

    def test_o_keeps_the_mode_and_a_link(self):
        out = self.write("out", b"old")
        out.chmod(0o640)
        link = self.tmp / "link"
        link.symlink_to(out)
        self.assert_run(vukconv("-f", "sj", "-t", "uj", "-o", link, stdin=b"\x82\xa0"), 0)
        self.assertTrue(link.is_symlink())
        self.assertEqual(out.read_bytes(), b"\xa4\xa2")
        self.assertEqual(stat.S_IMODE(out.stat().st_mode), 0o640)
        # A new file takes the umask.
        new = self.tmp / "new"
        old_mask = os.umask(0o027)
        try:
            self.assert_run(vukconv("-f", "sj", "-t", "uj", "-o", new, stdin=b"x"), 0)
        finally:
            os.umask(old_mask)
        self.assertEqual(stat.S_IMODE(new.stat().st_mode), 0o640)
        self.assertEqual(self.leftovers(), [])

    def test_in_place_replaces_each_file_that_converts(self):
        good = self.write("good.sj", sample("sj"))
        bad = self.write("bad.sj", b"A\x81\x7f")
        other = self.write("other.sj", sample("sj"))
        old = (1_000_000_000, 1_000_000_000)
        os.utime(other, old)
        r = vukconv("-f", "sj", "-t", "uj", "--in-place", good, bad, other)
        self.assert_run(r, 1, b"", re.compile(f"{re.escape(str(bad))} is left as it was\n$"))
        self.assertEqual(good.read_bytes(), sample("uj"))
        self.assertEqual(bad.read_bytes(), b"A\x81\x7f")
        self.assertEqual(other.read_bytes(), sample("uj"))
        self.assertNotEqual(other.stat().st_mtime, old[1])
        again = self.write("again.sj", sample("sj"))
        os.utime(again, old)
        self.assert_run(vukconv("-f", "sj", "-t", "uj", "--in-place", "--keep-mtime", again), 0,
                        b"", "")
        self.assertEqual((again.read_bytes(), again.stat().st_mtime), (sample("uj"), old[1]))
        self.assertEqual(self.leftovers(), [])
        for args in (("--in-place",), ("--in-place", "-"), ("--in-place", good, "-o", bad),
                     ("--keep-mtime", good)):
            with self.subTest(args=args):
                self.assert_run(vukconv("-f", "sj", "-t", "uj", *args), 2, b"")

    def test_standard_output_appending_to_an_input_is_refused(self):
        """vukconv f >> f once grew f until the disk was full."""
        path = self.write("f.sj", b"abc\n")
        for redirect in ("-", path):
            with self.subTest(input=redirect), open(path, "ab") as out, open(path, "rb") as inp:
                r = subprocess.run([ARGS.vukconv, "-f", "sj", "-t", "uj", redirect], stdin=inp,
                                   stdout=out, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(r.returncode, 2)
                self.assertRegex(r.stderr.decode(), r"^vukconv: standard output is the input file")
                self.assertEqual(path.read_bytes(), b"abc\n")

    def test_output_from_a_slow_pipe_arrives_before_the_input_ends(self):
        """(printf 'abc\\n'; sleep 3) | vukconv ... | read -t 2: what a pipe has given is
        converted and written at once, while the writer is still to give more; only a character
        cut at the end waits for its rest."""
        for args in ((), ("-j", 4), ("--buffer-size", 4093), ("-c", "--report", self.tmp / "r")):
            with self.subTest(args=args):
                p = subprocess.Popen([ARGS.vukconv, "-f", "sj", "-t", "uj", *map(str, args)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                try:
                    p.stdin.write(b"abc\n\x82\xa0\n\x82")
                    p.stdin.flush()
                    expected = b"abc\n\xa4\xa2\n"
                    got = b""
                    deadline = time.monotonic() + 2
                    while len(got) < len(expected):
                        ready, _, _ = select.select([p.stdout], [], [],
                                                    max(0, deadline - time.monotonic()))
                        if not ready:
                            break
                        chunk = os.read(p.stdout.fileno(), 4096)
                        if not chunk:
                            break
                        got += chunk
                    self.assertEqual(got, expected, "the output waited for the input's end")
                    p.stdin.write(b"\xa2")
                    p.stdin.close()
                    self.assertEqual(p.stdout.read(), b"\xa4\xa4")
                    self.assertEqual(p.wait(timeout=30), 0)
                finally:
                    p.kill()
                    p.wait()
                    p.stdout.close()
                    p.stderr.close()

    def test_o_dash_is_standard_output(self):
        self.assert_run(vukconv("-f", "sj", "-t", "uj", "-o", "-", samples() / "sample.sj"), 0,
                        sample("uj"), "")

    def test_an_unwritable_output_is_a_usage_error_and_nothing_is_read(self):
        out = self.tmp / "no" / "such" / "dir"
        r = vukconv("-f", "sj", "-t", "uj", "-o", out, samples() / "sample.sj")
        self.assert_run(r, 2, b"", f"vukconv: cannot open output file {out}: "
                                   "No such file or directory\n")

    def test_an_input_that_is_the_output_is_not_emptied(self):
        path = self.write("same.sj", sample("sj"))
        link = self.tmp / "link.sj"
        link.symlink_to(path)
        for args in ((path, "-o", link), ("-o", path)):
            with self.subTest(args=args), open(path, "rb") as stdin:
                r = subprocess.run([ARGS.vukconv, "-f", "sj", "-t", "uj", *args], stdin=stdin,
                                   capture_output=True)
                self.assert_run(r, 2, b"", re.compile(r"is also an input\n$"))
                self.assertEqual(path.read_bytes(), sample("sj"))

    def as_user(self):
        """Runs the tool as another user than root, for whom modes count: nobody when the tests
        run as root (the test's directory then open to all), else the user itself."""
        if os.geteuid() != 0:
            return {}
        self.tmp.chmod(0o777)

        def drop():
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)

        return {"preexec_fn": drop}

    def test_a_file_the_user_may_not_write_is_replaced_only_by_force(self):
        """-o and --in-place replaced a 0444 file (of another owner) in a writable directory,
        where iconv refuses to open it (EACCES)."""
        user = self.as_user()
        src = self.write("in.sj", b"\x82\xa0")
        src.chmod(0o644)
        for option in ("-o", "--in-place"):
            with self.subTest(option=option):
                target = self.write("target", b"\x82\xa2")
                target.chmod(0o444)
                args = ("-o", target, src) if option == "-o" else ("--in-place", target)
                what = "cannot open output file" if option == "-o" else "cannot replace"
                r = vukconv("-f", "sj", "-t", "uj", *args, **user)
                self.assert_run(r, 2, b"", f"vukconv: {what} {target}: Permission denied "
                                           "(--force replaces it all the same)\n")
                self.assertEqual(target.read_bytes(), b"\x82\xa2")
                r = vukconv("-f", "sj", "-t", "uj", "--force", *args, **user)
                self.assert_run(r, 0, b"", "")
                self.assertEqual(target.read_bytes(),
                                 b"\xa4\xa2" if option == "-o" else b"\xa4\xa4")
                self.assertEqual(stat.S_IMODE(target.stat().st_mode), 0o444)
                self.assertEqual(self.leftovers(), [])
        self.assert_run(vukconv("-f", "sj", "-t", "uj", "--force", src), 2, b"",
                        "vukconv: --force needs -o FILE or --in-place\n")

    def test_a_directory_that_cannot_hold_the_temporary_file_is_named(self):
        """A writable file in a directory the user may not write was refused with a bare
        "Permission denied", from the temporary file beside it."""
        user = self.as_user()
        folder = self.tmp / "folder"
        folder.mkdir()
        target = folder / "target"
        target.write_bytes(b"old")
        target.chmod(0o666)
        folder.chmod(0o555)
        try:
            for args, what in ((("-o", target), "cannot open output file"),
                               (("--in-place", target), "cannot replace")):
                with self.subTest(args=args):
                    r = vukconv("-f", "sj", "-t", "uj", *args, stdin=b"a", **user)
                    self.assert_run(r, 2, b"", f"vukconv: {what} {target}: Permission denied: "
                                               f"its directory {folder} cannot hold the temporary "
                                               "file that replaces it; make the directory "
                                               "writable, or write the output elsewhere and copy "
                                               "it over\n")
                    self.assertEqual(target.read_bytes(), b"old")
        finally:
            folder.chmod(0o755)

    def test_a_bad_code_set_leaves_the_output_file_alone(self):
        out = self.write("keep", b"old")
        self.assert_run(vukconv("-f", "nope", "-t", "uj", "-o", out, stdin=b"x"), 2, b"")
        self.assertEqual(out.read_bytes(), b"old")


class descriptors(tool_case):
    """Standard input, output or error closed when the tool starts (<&-, >&-, 2>&-): the next file
    the tool opened took the free number, and was read as the input, or written as the output or
    the messages. And many inputs, every one of which the tool once held open at once."""

    REPORT_HEADER = b"file\toffset\tline\tcolumn\tsource\twritten\tfate\n"

    def test_a_closed_standard_descriptor_is_never_taken_by_a_file(self):
        self.write("in.sj", b"ab\x82\xa0\n")
        no_stdin = ("vukconv: cannot read (standard input): Bad file descriptor\n"
                    "vukconv: out is left as it was\n")
        no_stdout = "vukconv: write error on standard output: Bad file descriptor\n"
        # Each: the script, its exit status, standard output, standard error, and the files it
        # leaves (None: not there).
        cases = [
            # The temporary output was read as the input, and renamed over out: out emptied.
            ('"$VUKCONV" -f sj -t uj -o out <&-', 1, b"", no_stdin, {"out": b"precious\n"}),
            ('"$VUKCONV" -f auto -t uj -o out <&-', 1, b"", no_stdin, {"out": b"precious\n"}),
            ('"$VUKCONV" -f sj -t uj -o out - in.sj <&-', 1, b"", no_stdin,
             {"out": b"precious\n"}),
            ('"$VUKCONV" -f sj -t uj -o out in.sj <&-', 0, b"", "", {"out": b"ab\xa4\xa2\n"}),
            # The report took standard output and was written the text before its header.
            ('printf "abc\\n" | "$VUKCONV" -f sj -t uj --report r.tsv >&-', 1, b"", no_stdout,
             {"r.tsv": self.REPORT_HEADER}),
            # The input took standard output: "standard output is the input file in.sj".
            ('"$VUKCONV" -f sj -t uj in.sj >&-', 1, b"", no_stdout, {}),
            ('"$VUKCONV" -f sj -t uj -j 2 in.sj >&-', 1, b"", no_stdout, {}),
            ('"$VUKCONV" --guess in.sj >&-', 1, b"", no_stdout, {}),
            # Nothing to write fails nothing, as in iconv.
            ('"$VUKCONV" -f sj -t uj /dev/null >&-', 0, b"", "", {}),
            ('"$VUKCONV" -f sj -t uj -o out in.sj >&-', 0, b"", "", {"out": b"ab\xa4\xa2\n"}),
            # The report took standard error, and the warnings went into it.
            ('printf "a\\377\\n" | "$VUKCONV" -c -f sj -t uj --report r.tsv 2>&-', 1, b"a\n", "",
             {"r.tsv": self.REPORT_HEADER + b"(standard input)\t1\t1\t2\tFF\t\tinvalid\n"}),
            ('"$VUKCONV" -f sj -t uj --report r.tsv in.sj 2>&- >&-', 1, b"", "",
             {"r.tsv": self.REPORT_HEADER}),
        ]
        for script, status, out, err, files in cases:
            with self.subTest(script=script):
                (self.tmp / "out").write_bytes(b"precious\n")
                (self.tmp / "r.tsv").unlink(missing_ok=True)
                self.assert_run(self.shell(script), status, out, err)
                for name, contents in files.items():
                    self.assertEqual((self.tmp / name).read_bytes(), contents, name)
                self.assertEqual(sorted(p.name for p in self.tmp.iterdir()),
                                 sorted({"in.sj", "out", *files}))

    def test_many_inputs_hold_few_descriptors(self):
        """Every input was opened first and held open: 3,000 files under ulimit -n 1024 failed
        from the 1,021st with "Too many open files" (exit 2, a third of the output)."""
        files = [self.write(f"in{i}.sj", b"ab\x82\xa0\n") for i in range(3000)]
        expected = b"ab\xa4\xa2\n" * len(files)

        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

        def run(*args):
            return subprocess.run([ARGS.vukconv, *map(str, args)], capture_output=True,
                                  stdin=subprocess.DEVNULL, timeout=120, preexec_fn=limit)

        for options in (("-f", "sj"), ("-f", "sj", "-j", "2"), ("-f", "auto"),
                        ("-f", "sj", "--buffer-size", "3")):
            with self.subTest(options=options):
                self.assert_run(run(*options, "-t", "uj", *files), 0, expected, "")
        out = self.tmp / "out"
        self.assert_run(run("-f", "sj", "-t", "uj", "-o", out, *files), 0, b"", "")
        self.assertEqual(out.read_bytes(), expected)
        self.assert_run(run("-f", "sj", "-t", "uj", "--in-place", *files), 0, b"", "")
        self.assertEqual(b"".join(f.read_bytes() for f in files), expected)

    def test_an_input_removed_before_its_turn_is_reported_by_name(self):
        """Each input is checked first and opened again when its turn comes: one removed
        meanwhile is an input that cannot be opened."""
        fifo = self.tmp / "fifo"
        os.mkfifo(fifo)
        later = self.write("later.sj", b"x")
        last = self.write("last.sj", b"\x82\xa2")
        out = self.tmp / "out"
        told = f"vukconv: cannot open input file {later}: No such file or directory\n"
        for output in ((), ("-o", out)):
            with self.subTest(output=output):
                later.write_bytes(b"x")
                out.write_bytes(b"precious")
                p = subprocess.Popen([ARGS.vukconv, "-f", "sj", "-t", "uj", *output, fifo, later,
                                      last], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    with open(fifo, "wb") as writer:  # once the tool opens it
                        writer.write(b"\x82\xa0\n")
                        writer.flush()
                        # The first input is converted, or its output opened: every input was
                        # checked.
                        if output:
                            deadline = time.monotonic() + 30
                            while not [f for f in self.tmp.iterdir() if "vukconv-" in f.name]:
                                self.assertLess(time.monotonic(), deadline, "no temporary file")
                                time.sleep(0.01)
                        else:
                            self.assertEqual(p.stdout.read(3), b"\xa4\xa2\n")
                        later.unlink()
                    rest, err = p.communicate(timeout=60)
                finally:
                    p.kill()
                if output:
                    self.assertEqual((p.returncode, rest, err.decode(), out.read_bytes()),
                                     (2, b"", told + f"vukconv: {out} is left as it was\n",
                                      b"precious"))
                else:
                    self.assertEqual((p.returncode, rest, err.decode()), (2, b"\xa4\xa4", told))

class peers(tool_case):
    """What glibc's iconv does with every character, from the committed dumps and from iconv
    itself: round trips between CP932 and EUC-JP-MS, EUC-JP output that iconv accepts, and a
    stop with the position at a character the target cannot hold."""

    @staticmethod
    def dump(charset):
        decode, encode = {}, {}
        path = pathlib.Path(ARGS.source_dir) / "data" / "iconv" / f"{charset}.txt"
        for line in path.read_text(encoding="ascii").splitlines():
            if line.startswith("#"):
                continue
            a, b = line.split()
            if a.startswith("U+"):
                encode[int(a[2:], 16)] = bytes.fromhex(b)
            else:
                decode[bytes.fromhex(a)] = int(b[2:], 16)
        return decode, encode

    def test_cp932_and_euc_jp_ms_round_trip_what_glibc_round_trips(self):
        cp932, cp932_enc = self.dump("CP932")
        ms, ms_enc = self.dump("EUC-JP-MS")
        # Every CP932 character whose way through EUC-JP-MS and back gives it again.
        chars = [c for c, u in sorted(cp932.items())
                 if c != b"\n" and u in ms_enc and cp932_enc.get(ms[ms_enc[u]]) == c]
        self.assertGreater(len(chars), 7000)
        there = b"".join(ms_enc[cp932[c]] for c in chars)
        r = vukconv("-f", "CP932", "-t", "EUC-JP-MS", stdin=b"".join(chars))
        self.assert_run(r, 0, there, "")
        r = vukconv("-f", "EUC-JP-MS", "-t", "CP932", stdin=there)
        self.assert_run(r, 0, b"".join(chars), "")

    def test_euc_jp_output_of_every_cp932_character_is_euc_jp_to_iconv(self):
        if shutil.which("iconv") is None:
            self.skipTest("no iconv")
        cp932, _ = self.dump("CP932")
        path = self.write("all.cp932", b"".join(c for c in sorted(cp932) if c != b"\n"))
        r = vukconv("-c", "-f", "CP932", "-t", "EUC-JP", path)
        self.assertEqual(r.returncode, 1)  # some characters EUC-JP cannot hold
        self.assertRegex(r.stderr.decode(), r"omitted 2155 refused characters \(the first at byte "
                                             r"\d+, line 1\)\n$")
        out = self.write("all.euc", r.stdout)
        check = subprocess.run(["iconv", "-f", "EUC-JP", "-t", "UTF-8", out],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.assertEqual(check.returncode, 0, check.stderr)

    def test_a_character_the_target_cannot_hold_stops_with_its_position(self):
        # A JIS X 0212 kanji of EUC-JP, which SHIFT_JIS lacks, on line 2.
        path = self.write("in.euc", b"ab\n\xa4\xa2\x8f\xb0\xa1\xa4\xa2")
        r = vukconv("-f", "EUC-JP", "-t", "SHIFT_JIS", path)
        self.assert_run(r, 1, b"ab\n\x82\xa0", f"vukconv: {path}: EUC-JP 8F B0 A1 has no code in "
                                                 "SHIFT_JIS at byte 5 (line 2): 8F B0 A1\n")
        # -c leaves it out and says so; --subst writes '?' and says so.
        r = vukconv("-c", "-f", "EUC-JP", "-t", "SHIFT_JIS", path)
        self.assert_run(r, 1, b"ab\n\x82\xa0\x82\xa0", re.compile("omitted 1 refused character"))
        r = vukconv("--subst", "-f", "EUC-JP", "-t", "SHIFT_JIS", path)
        self.assert_run(r, 0, b"ab\n\x82\xa0?\x82\xa0",
                        f"vukconv: {path}: 1 character substituted (at byte 5, line 2)\n")

    def test_every_pair_inside_a_family_is_glibcs(self):
        """CP932 -> SHIFT_JIS, EUC-JP -> EUC-JP-MS and the others inside a family exited 2 (no
        conversion); they go through the Unicode readings as glibc's iconv does, on every
        character of the source's dump (but the user-defined area, which glibc's SHIFT_JIS and
        EUC-JP lack), with the characters the target lacks left out by -c in both, and with
        characters cut by the reads."""
        if shutil.which("iconv") is None:
            self.skipTest("no iconv")
        for f, t in (("SHIFT_JIS", "CP932"), ("CP932", "SHIFT_JIS"), ("EUC-JP", "EUC-JP-MS"),
                     ("EUC-JP-MS", "EUC-JP")):
            with self.subTest(f"{f} -> {t}"):
                decode, _ = self.dump(f)
                path = self.write("all", b"".join(c for c, u in sorted(decode.items())
                                                  if c != b"\n" and not 0xE000 <= u <= 0xF8FF))
                theirs = subprocess.run(["iconv", "-c", "-f", f, "-t", t, path],
                                        capture_output=True)
                self.assertGreater(len(theirs.stdout), 13000)
                for size in ((), ("--buffer-size", "7")):
                    # (glibc's -c exits 0 or 1 after leaving characters out, by the pair.)
                    r = vukconv("-c", *size, "-f", f, "-t", t, path)
                    self.assertIn(r.returncode, (0, 1), r.stderr)
                    self.assertEqual(r.stdout, theirs.stdout)

    def test_a_name_to_itself_validates(self):
        """-f SJIS -t SJIS, the usual check that a file is valid, exited 2 (no conversion), and
        -f auto -t EUC-JP failed on a file already EUC-JP. A name to itself writes every valid
        character as it came, and stops at invalid input with its position, or under -c leaves
        out each invalid byte and reports every one."""
        for name in ("SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS"):
            with self.subTest(name):
                decode, _ = self.dump(name)
                text = b"".join(sorted(decode))
                self.assert_run(vukconv("-f", name, "-t", name, stdin=text), 0, text, "")
        bad = self.write("bad.sj", b"ab\x82\xa0\xff\n\x82\x20x\x81")
        self.assert_run(vukconv("-f", "SJIS", "-t", "SJIS", bad), 1, b"ab\x82\xa0",
                        f"vukconv: {bad}: illegal input sequence at byte 4 (line 1): FF\n")
        report = self.tmp / "report.tsv"
        self.assert_run(vukconv("-c", "--report", report, "-f", "sj", "-t", "sj", bad), 1,
                        b"ab\x82\xa0\n\x20x",
                        f"vukconv: {bad}: omitted 3 invalid bytes (the first at byte 4, line 1)\n")
        self.assertEqual(report.read_text().splitlines()[1:],
                         [f"{bad}\t4\t1\t5\tFF\t\tinvalid", f"{bad}\t6\t2\t1\t82\t\tinvalid",
                          f"{bad}\t9\t2\t4\t81\t\tincomplete"])
        euc = sample("uj")
        self.assert_run(vukconv("-f", "auto", "-t", "EUC-JP", stdin=euc), 0, euc, "")

    def test_a_user_table_overrides_the_default_table_and_keeps_the_rest(self):
        # The caller's entry wins for 87 40; NEC row 13's other characters still convert.
        table = self.write("my.table", "8740 A2 A3\n")
        r = vukconv("-f", "CP932", "-t", "EUC-JP-MS", "--user-table", table,
                    stdin=b"\x87\x40\x87\x41\xed\x40")
        self.assert_run(r, 0, b"\xa2\xa3\xad\xa2\x8f\xd4\xe3", "")


class listing(tool_case):
    def test_l_lists_one_name_per_line_and_each_is_accepted(self):
        r = vukconv("-l")
        self.assert_run(r, 0, stderr="")
        names = r.stdout.decode().splitlines()
        for name in ("SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS", "sh", "so", "uh", "UTF-8",
                     "UTF8", "sj", "ms", "uj", "SJIS-WIN", "EUCJP-MS", "EUCJP-WIN", "EUCJP-OPEN",
                     "UTF-16", "UTF16", "UTF-16LE", "UTF16LE", "UTF-16BE", "UTF16BE"):
            self.assertIn(name, names)
        self.assertEqual(len(names), len({n.lower() for n in names}))
        for name in names:
            with self.subTest(name=name):
                # "A" in the name's own units.
                a = (b"\0A" if name.upper().endswith("BE") else b"A\0") if "16" in name else b"A"
                r = vukconv("-f", name, "-t", "UTF-8", stdin=a)
                self.assert_run(r, 0, b"A", "")

    def test_l_v_and_list_long_describe_the_code_sets_and_the_directions(self):
        for args in (("-l", "-v"), ("--list-long",)):
            r = vukconv(*args)
            self.assert_run(r, 0, stderr="")
            text = r.stdout.decode()
            for code_set in ("SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS", "sh", "so", "uh"):
                self.assertRegex(text, rf"(?m)^  {code_set} +\S.+$")
            self.assertIn("Directions (49, and each code set to and from UTF-8 and UTF-16; the 27 marked * go "
                          "through the Unicode readings", text)
            self.assertRegex(text, r"CP932 -> EUC-JP-MS,")
            self.assertIn("sh -> uh*", text)
            self.assertIn("CP932 -> SHIFT_JIS*", text)
            self.assertIn("EUC-JP -> EUC-JP*", text)

    def test_l_to_a_full_device_fails(self):
        with open("/dev/full", "wb") as full:
            r = subprocess.run([ARGS.vukconv, "-l"], stdout=full, stderr=subprocess.PIPE)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"No space left on device", r.stderr)


class policies(tool_case):
    """The policies on characters that the pair does not convert: sh leaves leads from 0xEB on
    unconverted, and the SS3 characters of uh have no rule toward Shift-JIS."""

    SH = b"a\xeb\x40b\n"  # one unconvertible double-byte character
    UH = b"a\x8f\xb0\xa1b\n"  # one unconvertible three-byte character

    def test_each_policy(self):
        # Each: options, input (sh or uh), status, output; a policy that writes nothing for a
        # character says so.
        cases = [
            ((), "sh", 0, b"a?b\n"),
            (("--subst-char", "2A"), "sh", 0, b"a*b\n"),
            (("--policy", "byte", "--subst-byte", "23"), "sh", 0, b"a#b\n"),
            (("--policy", "skip"), "sh", 0, b"ab\n"),
            (("--policy", "char", "--subst-char", "2A"), "sh", 0, b"a*b\n"),
            (("--policy", "string", "--subst-string", "A1A9"), "sh", 0, b"a\xa1\xa9b\n"),
            (("--policy", "string", "--subst-string", ""), "sh", 0, b"ab\n"),
            (("--policy", "byte", "--subst-byte", "B1", "--subst-kana"), "sh", 0,
             b"a\x8e\xb1b\n"),
            (("--policy", "string", "--subst-string", "81AC"), "uh", 0, b"a\x81\xacb\n"),
            (("--policy", "byte", "--subst-byte", "B1", "--subst-kana"), "uh", 0, b"a\xb1b\n"),
            (("--policy", "skip"), "uh", 0, b"ab\n"),
        ]
        for options, source, status, out in cases:
            target = "uj" if source == "sh" else "sj"
            data = self.SH if source == "sh" else self.UH
            with self.subTest(options=options, source=source):
                r = vukconv("-f", source, "-t", target, "--basic", *options, stdin=data)
                told = ("vukconv: (standard input): omitted 1 character by the substitution "
                        "policy (at byte 1, line 1)\n") if len(out) == 3 else (
                        "vukconv: (standard input): 1 character substituted (at byte 1, line "
                        "1)\n")
                self.assert_run(r, status, out, told)

    def test_a_substitute_is_a_character_of_the_target(self):
        """A substitute is written as it is: one that is no whole character of the target is a
        usage error, as glibc would read the output otherwise (A4 swallows the next byte)."""
        ms = b"ab\x87\x40\x82\xa0\n"
        cases = [
            (("-f", "CP932", "-t", "EUC-JP", "--subst-byte", "A4"), ms,
             "the substitute byte A4 is not a character of EUC-JP: A4 starts a two-byte "
             "character"),
            (("-f", "uh", "-t", "sj", "--subst-char", "82"), self.UH,
             "the substitute character 82 is not a character of SHIFT_JIS: 82 starts a two-byte "
             "character"),
            (("-f", "CP932", "-t", "EUC-JP", "--subst-string", "FFFF"), ms,
             "the substitute string FF FF is not a character of EUC-JP: FF starts no character"),
            (("-f", "CP932", "-t", "EUC-JP", "--subst-string", "A9A1"), ms,
             "the substitute string A9 A1 is not a character of EUC-JP: no character has that "
             "code"),
            (("-f", "CP932", "-t", "EUC-JP", "--subst-string", "4142"), ms,
             "the substitute string 41 42 is not a character of EUC-JP: more than one character "
             "(41 is one)"),
            (("-f", "CP932", "-t", "EUC-JP", "--subst-string", "1e3"), ms,
             "--subst-string: '1e3' has an odd number of hex digits (two a byte)"),
            (("-f", "sh", "-t", "uj", "--basic", "--subst-char", "A4"), self.SH,
             "the substitute character A4 is not a character of uj: A4 starts a two-byte "
             "character"),
            (("-f", "UTF-8", "-t", "EUC-JP", "--subst-byte", "8E"), "①".encode(),
             "the substitute byte 8E is not a character of EUC-JP: 8E starts a two-byte "
             "character"),
        ]
        for options, data, message in cases:
            with self.subTest(options=options):
                self.assert_run(vukconv(*options, stdin=data), 2, b"", f"vukconv: {message}\n")
        # What is one is written: a kana byte after SS2, a two-byte character, a C1 byte of
        # EUC-JP, and the forms' own codes on their rules.
        for options, data, out in (
                (("-f", "CP932", "-t", "EUC-JP", "--subst-byte", "A4", "--subst-kana"), ms,
                 b"ab\x8e\xa4\xa4\xa2\n"),
                (("-f", "CP932", "-t", "EUC-JP", "--subst-string", "A2AE"), ms,
                 b"ab\xa2\xae\xa4\xa2\n"),
                (("-f", "CP932", "-t", "EUC-JP", "--subst-byte", "85"), ms, b"ab\x85\xa4\xa2\n"),
                (("-f", "sh", "-t", "uj", "--basic", "--subst-string", "F5A1"), self.SH,
                 b"a\xf5\xa1b\n")):
            with self.subTest(options=options):
                self.assert_run(vukconv(*options, stdin=data), 0, out,
                                re.compile("1 character substituted"))

    def test_a_substitute_string_of_any_one_character_of_the_target(self):
        """--subst-string takes any one whole character of the target: 〓 and a four-byte
        character of UTF-8, a three-byte one of EUC-JP from UTF-8, where the host writes them;
        toward the converters, which write two bytes at most, a longer one is refused."""
        geta = "〓".encode()
        jis0212 = "丂".encode("euc_jp")
        uh_ss3, ms_nec, circled = b"\x8f\xa1\xa1", b"\x87\x40", "①".encode()
        # The options, an unconvertible character of the source, the substitute string, and the
        # message of a refusal (None: "a", the substitute and "b" are written).
        cases = [
            (("-f", "uh", "-t", "UTF-8"), uh_ss3, geta, None),
            (("-f", "uh", "-t", "UTF-8"), uh_ss3, "😀".encode(), None),
            (("-f", "UTF-8", "-t", "EUC-JP"), circled, jis0212, None),
            (("-f", "CP932", "-t", "EUC-JP"), ms_nec, "〓".encode("euc_jp"), None),
            (("-f", "CP932", "-t", "EUC-JP"), ms_nec, jis0212,
             "the substitute string 8F B0 A1 is a character of EUC-JP but of 3 bytes, and the "
             "converters of CP932 -> EUC-JP write at most 2; a longer one is written only in a "
             "conversion through Unicode (from or to UTF-8)"),
            (("-f", "uh", "-t", "UTF-8"), uh_ss3, geta[:2], "the substitute string is not UTF-8"),
            (("-f", "uh", "-t", "UTF-8"), uh_ss3, b"AB",
             "the substitute string is more than one character of UTF-8"),
            (("-f", "UTF-8", "-t", "EUC-JP"), circled, geta,
             "the substitute string E3 80 93 is not a character of EUC-JP: 80 cannot follow E3"),
            (("-f", "uh", "-t", "UTF-8"), uh_ss3, geta + geta,
             f"--subst-string: '{(geta + geta).hex().upper()}' is not one character of up to "
             "four non-zero bytes"),
        ]
        for options, unconvertible, string, error in cases:
            with self.subTest(options=options, string=string):
                r = vukconv(*options, "--subst-string", string.hex().upper(),
                            stdin=b"a" + unconvertible + b"b\n")
                if error is not None:
                    self.assert_run(r, 2, b"", f"vukconv: {error}\n")
                else:
                    self.assert_run(r, 0, b"a" + string + b"b\n",
                                    re.compile("1 character substituted"))

    def test_the_vendor_sample_toward_so(self):
        """The README's examples: the six characters that only ms has under each policy."""
        vendor = samples() / "vendor.ms"
        text = (samples() / "vendor.txt").read_text(encoding="utf-8")

        def expect(substitute):
            return re.sub("[①②③㈱髙﨑]", substitute, text).encode("euc_jp")

        cases = [
            (("--subst",), expect("?"), ""),
            (("--policy", "string", "--subst-string", "A2AE"), expect("〓"), ""),
            (("--policy", "byte", "--subst-byte", "2A"), expect("*"), ""),
            (("--policy", "char", "--subst-char", "5F"), expect("_"), ""),
            (("--policy", "skip"), expect(""), f"vukconv: {vendor}: omitted 6 characters by the "
                                               "substitution policy (the first at byte 6, line 1)\n"),
        ]
        for options, out, told in cases:
            with self.subTest(options=options):
                r = vukconv("-f", "ms", "-t", "so", *options, vendor)
                self.assert_run(r, 0, out, told or f"vukconv: {vendor}: 6 characters substituted "
                                                   "(the first at byte 6, line 1)\n")
        # Without a policy, and with refuse, the first of them stops the conversion.
        for options in ((), ("--policy", "refuse")):
            r = vukconv("-f", "ms", "-t", "so", *options, vendor)
            self.assert_run(r, 1, "丸数字".encode("euc_jp"),
                            f"vukconv: {vendor}: CP932 87 40 has no code in so at byte 6 "
                            "(line 1): 87 40\n")

    def test_refuse_stops_at_the_character(self):
        path = self.write("in.sh", self.SH)
        r = vukconv("-f", "sh", "-t", "uj", "--basic", "--policy", "refuse", path)
        self.assert_run(r, 1, b"a", f"vukconv: {path}: sh EB 40 has no code in EUC-JP at byte 1 "
                                    "(line 1): EB 40\n")
        path = self.write("in.uh", self.UH)
        # The default stops as refuse does.
        for options in ((), ("--policy", "refuse")):
            r = vukconv("-f", "uh", "-t", "ms", *options, path)
            self.assert_run(r, 1, b"a", f"vukconv: {path}: uh 8F B0 A1 has no code in CP932 at "
                                        "byte 1 (line 1): 8F B0 A1\n")

    def test_c_omits_refused_characters(self):
        r = vukconv("-c", "-s", "-f", "sh", "-t", "so", "--basic", "--policy", "refuse",
                    stdin=self.SH * 2)
        self.assert_run(r, 1, b"ab\nab\n", "")

    def test_v_counts_the_substitutions_of_each_file(self):
        one = self.write("one.sh", self.SH)
        three = self.write("three.sh", self.SH * 3)
        r = vukconv("-v", "--basic", "-f", "sh", "-t", "uj", one, three, samples() / "sample.sh")
        self.assert_run(r, 0, b"a?b\n" * 4 + sample("uj"),
                        f"vukconv: {one}: 1 character substituted (at byte 1, line 1)\n"
                        f"vukconv: {three}: 3 characters substituted (the first at byte 1, line "
                        "1)\n"
                        f"vukconv: {samples() / 'sample.sh'}: 0 characters substituted\n")
        r = vukconv("-v", "--basic", "-f", "sh", "-t", "uj", "--policy", "skip", "-s", three)
        self.assert_run(r, 0, b"ab\n" * 3, f"vukconv: {three}: 3 characters substituted\n")


class user_table(tool_case):
    def test_a_table_maps_refuses_and_drops(self):
        table = self.write("my.table", "# sj -> uj\n"
                                       "82A0  A4A4   # a becomes i\n"
                                       "41    drop\n"
                                       "42    refuse\n"
                                       "EB40  B0A1\n")
        path = self.write("in.sj", b"\x82\xa0A\xeb\x40\x82\xa2\nB")
        r = vukconv("-f", "sj", "-t", "uj", "--user-table", table, path)
        self.assert_run(r, 1, b"\xa4\xa4\xb0\xa1\xa4\xa4\n",
                        f"vukconv: {path}: the user table refuses SHIFT_JIS 42 at byte 8 (line "
                        "2): 42\n")

    def test_a_target_is_a_character_of_the_target(self):
        """A target is written as it is: one that is no whole character of the target's code
        set is refused with its line; a dropped character has no target to check."""
        cases = [
            ("sj", "uj", "41 -> 8E", "target 8E is not a character of EUC-JP: 8E starts a "
                                     "two-byte character"),
            ("uj", "sj", "41 -> 82", "target 82 is not a character of SHIFT_JIS: 82 starts a "
                                     "two-byte character"),
            ("sj", "uj", "41 -> FF FF", "target FF FF is not a character of EUC-JP: FF starts no "
                                        "character"),
            ("sj", "uj", "41 -> 8F 41 41", "target 8F 41 41 is not a character of EUC-JP: 41 "
                                           "cannot follow 8F"),
            ("sj", "uj", "41 -> F5A1", "target F5 A1 is not a character of EUC-JP: no character "
                                       "has that code"),
        ]
        for frm, to, line, message in cases:
            with self.subTest(line=line, direction=(frm, to)):
                table = self.write("t.tbl", f"# a table\n{line}\n")
                self.assert_run(vukconv("-f", frm, "-t", to, "--user-table", table, stdin=b"A\n"),
                                2, b"", f"vukconv: {table}:2: {message}\n")
        table = self.write("t.tbl", "41 -> drop\n42 -> 8E B1\n")
        self.assert_run(vukconv("-f", "sj", "-t", "uj", "--user-table", table, stdin=b"AB\n"), 0,
                        b"\x8e\xb1\n", "")
        # On the forms' rules the area of uj is one of its characters.
        table = self.write("t.tbl", "41 -> F5A1\n")
        self.assert_run(vukconv("-f", "sj", "-t", "uj", "--basic", "--user-table", table,
                                stdin=b"A\n"), 0, b"\xf5\xa1\n", "")

    def test_a_byte_order_mark_before_the_first_line(self):
        table = self.write("bom.table", b"\xef\xbb\xbf41 -> 61\n")
        self.assert_run(vukconv("-f", "sj", "-t", "uj", "--user-table", table, stdin=b"AB"), 0,
                        b"aB", "")

    def test_the_sample_table(self):
        """The README's example: data/samples/kana.table on the sj sample."""
        text = (samples() / "sample.txt").read_text(encoding="utf-8")
        out = text.replace("ｲﾛﾊﾆﾎﾍﾄ", "イロハニホヘト").replace("^", "").encode("euc_jp")
        r = vukconv("-f", "sj", "-t", "uj", "--user-table", samples() / "kana.table",
                    samples() / "sample.sj")
        self.assert_run(r, 0, out, "")

    def test_outside_bytes_in_messages_are_escaped(self):
        """Control bytes of a table line were echoed raw into the message, and a NUL cut it."""
        table = self.write("bad\x1b.table", b"\n82A0 \x1b[31mX\x00Y\x9b\n")
        r = vukconv("-f", "sj", "-t", "uj", "--user-table", table, stdin=b"")
        self.assertEqual(r.returncode, 2)
        message = r.stderr.decode("ascii")
        self.assertIn("bad\\x1B.table:2: bad hex '\\x1B[31mX\\x00Y\\x9B'", message)
        for raw in ("\x1b", "\x00", "\x9b"):
            self.assertNotIn(raw, message)

    def test_a_table_that_never_ends_is_refused_early(self):
        """--user-table /dev/zero read without limit and died of std::bad_alloc (SIGABRT)."""
        r = vukconv("-f", "sj", "-t", "uj", "--user-table", "/dev/zero", stdin=b"")
        self.assert_run(r, 2, b"", "vukconv: /dev/zero:1: line longer than 1024 bytes\n")
        big = self.write("big.table", b"# padding\n" * (16 * 1024 * 1024 // 10 + 1))
        r = vukconv("-f", "sj", "-t", "uj", "--user-table", big, stdin=b"")
        self.assert_run(r, 2, b"", f"vukconv: {big}: larger than 16777216 bytes\n")

    def test_a_bad_line_is_reported_with_its_number(self):
        table = self.write("bad.table", "82A0 A4A4\n# a comment\n82A2 nonsense\n")
        r = vukconv("-f", "sj", "-t", "uj", "--user-table", table, samples() / "sample.sj")
        self.assert_run(r, 2, b"", re.compile(rf"^vukconv: {re.escape(str(table))}:3: "))


class report(tool_case):
    HEADER = "file\toffset\tline\tcolumn\tsource\twritten\tfate\n"

    def report_of(self, *args, stdin=None):
        path = self.tmp / "report.tsv"
        r = vukconv("--report", path, *args, stdin=stdin)
        return r, path.read_text()

    def test_a_line_for_each_character_that_did_not_convert(self):
        path = self.write("in.sh", b"a\xeb\x40\n\x82\nxy\xeb\x41\xff\x82\xa0")
        r, text = self.report_of("-c", "--basic", "-f", "sh", "-t", "uj", "--policy", "byte", path)
        self.assert_run(r, 1, b"a?\n\nxy?\xa4\xa2")
        self.assertEqual(text, self.HEADER +
                         f"{path}\t1\t1\t2\tEB 40\t3F\tsubstituted\n"
                         f"{path}\t4\t2\t1\t82\t\tinvalid\n"
                         f"{path}\t8\t3\t3\tEB 41\t3F\tsubstituted\n"
                         f"{path}\t10\t3\t5\tFF\t\tinvalid\n")
        r, text = self.report_of("-c", "--basic", "-f", "sh", "-t", "uj", "--policy", "refuse", "-s",
                                 stdin=b"\xeb\x40\xeb\x41")
        self.assertEqual(text, self.HEADER + "(standard input)\t0\t1\t1\tEB 40\t\trefused\n"
                                             "(standard input)\t2\t1\t3\tEB 41\t\trefused\n")
        r, text = self.report_of("--basic", "-f", "sh", "-t", "uj", "--policy", "skip", "-s",
                                 stdin=b"\xeb\x40a")
        self.assert_run(r, 0, b"a")
        self.assertEqual(text, self.HEADER + "(standard input)\t0\t1\t1\tEB 40\t\tomitted\n")
        # Without -c the character that stops the conversion is the last line.
        r, text = self.report_of("-f", "sj", "-t", "uj", stdin=b"ab\n\x82")
        self.assertEqual(text, self.HEADER + "(standard input)\t3\t2\t1\t82\t\tincomplete\n")

    def test_a_report_that_is_the_output_is_refused_before_either_is_written(self):
        """--report FILE -o FILE once left the report and the output overwriting each other."""
        src = self.write("in.sj", b"ab\n")
        out = self.write("out", b"old")
        (self.tmp / "dangling").symlink_to("new")
        cases = [  # (--report, -o), relative to the test's directory
            ("out", "out"), ("./out", "out"), ("sub/../out", "out"),
            ("new", "./new"), ("dangling", "new")]
        (self.tmp / "sub").mkdir()
        for report_path, out_path in cases:
            with self.subTest(report=report_path, out=out_path):
                r = vukconv("-f", "sj", "-t", "uj", src, "--report", report_path, "-o", out_path,
                            cwd=self.tmp)
                self.assert_run(r, 2, b"", f"vukconv: the report file {report_path} is also the "
                                           "output file\n")
                self.assertEqual(out.read_bytes(), b"old")
                self.assertFalse((self.tmp / "new").exists())
        with open(out, "ab") as stdout:
            r = subprocess.run([ARGS.vukconv, "-f", "sj", "-t", "uj", src, "--report", out],
                               stdout=stdout, stderr=subprocess.PIPE, timeout=60)
        self.assert_run(r, 2, None, f"vukconv: the report file {out} is also the output, "
                                    "standard output\n")
        self.assertEqual(out.read_bytes(), b"old")
        # A device is written in place by both and loses nothing.
        self.assert_run(vukconv("-f", "sj", "-t", "uj", src, "--report", "/dev/null", "-o",
                                "/dev/null"), 0, b"", "")

    def test_positions_after_block_ends_and_carried_bytes(self):
        """Offset, line and column are those of the whole input wherever its reads end: a bad
        byte at the start of a block, after a newline that ends a block, and just after the
        bytes of a character carried over from the block before; through a pipe (its newlines
        counted as they are read) and from a file (counted again where a position is asked
        for), in reads of 1 to 8 bytes, and under -j."""
        # CP932 to EUC-JP under -c: FF is an invalid byte, 87 40 a refused character, 82 A0 a
        # character that a read may cut.
        good = [b"a", b"\n", b"\x82\xa0", b"bc", b"\n\n"]
        bad = {b"\xff": "invalid", b"\x87\x40": "refused"}
        rng = random.Random(28)
        # With reads of 4: FF after the carried 82 of 82 A0, at a block's start, and after a
        # newline that ends a block; then every alignment of each.
        tokens = [b"abc", b"\x82\xa0", b"\xff", b"\n", b"abcd", b"\xff", b"a\n", b"\xff"]
        tokens += [rng.choice(good + list(bad)) for _ in range(400)]
        data, kept, expected = b"", b"", []
        for t in tokens:
            if t in bad:
                line_start = data.rfind(b"\n") + 1
                expected.append((len(data), data.count(b"\n") + 1, len(data) - line_start + 1,
                                 t.hex(" ").upper(), bad[t]))
            else:
                kept += t
            data += t
        path = self.write("in.ms", data)
        converted = vukconv("-f", "CP932", "-t", "EUC-JP", stdin=kept)
        self.assertEqual(converted.returncode, 0)
        for size in range(1, 9):
            for args, name in (((), "(standard input)"), ((path,), str(path)),
                               (("-j", 3, path), str(path))):
                with self.subTest(size=size, args=args):
                    r, text = self.report_of("-c", "-s", "--buffer-size", size, "-f", "CP932",
                                             "-t", "EUC-JP", *args,
                                             stdin=None if args else data)
                    self.assert_run(r, 1, converted.stdout, "")
                    self.assertEqual(text, self.HEADER + "".join(
                        f"{name}\t{o}\t{line}\t{column}\t{hex}\t\t{fate}\n"
                        for o, line, column, hex, fate in expected))

    def test_every_block_size_finds_the_same_substitutions(self):
        """The substitutions are found again by a second conversion, and stretches cut at any
        block end must give the same lines."""
        text = sample("sh")
        data = (text + b"\xeb\x40" + text + b"\xf0\x40\xeb\x9f") * 5
        path = self.write("in.sh", data)
        whole, expected = self.report_of("--basic", "-f", "sh", "-t", "uj", path)
        self.assertEqual(whole.returncode, 0)
        self.assertEqual(expected.count("\tsubstituted\n"), 15)
        for size in (1, 2, 3, 5, 64, 1000):
            with self.subTest(size=size):
                r, text = self.report_of("--buffer-size", size, "--basic", "-f", "sh", "-t", "uj",
                                         path)
                self.assertEqual((r.stdout, text), (whole.stdout, expected))
        offsets = [int(line.split("\t")[1]) for line in expected.splitlines()[1:]]
        for offset in offsets:
            self.assertIn(data[offset:offset + 2], (b"\xeb\x40", b"\xf0\x40", b"\xeb\x9f"))


class udc(tool_case):
    """The user-defined area of the sj-uj pair: leads F5 to F9 by default."""

    def test_the_area_settings_reach_the_converter(self):
        udc_char = b"\xf5\x40"
        # SHIFT_JIS has no user-defined area; the module's rules of sj have one.
        self.assert_run(vukconv("-f", "sj", "-t", "uj", stdin=udc_char), 1, b"",
                        "vukconv: (standard input): F5 40 is not a character of SHIFT_JIS at "
                        "byte 0 (line 1): F5 40\n")
        default = vukconv("--basic", "-f", "sj", "-t", "uj", stdin=udc_char)
        self.assertEqual(default.returncode, 0, default.stderr)
        self.assertNotEqual(default.stdout, b"?")
        # An area that leaves lead 0xF0 out: the character has no rule.
        r = vukconv("-f", "sj", "-t", "uj", "--udc-first", "F6", "--udc-last", "F9",
                    "--udc-euc-base", "14", "--udc-sjis-base", "0", stdin=udc_char)
        self.assert_run(r, 0, b"?", "vukconv: (standard input): 1 character substituted (at "
                                    "byte 0, line 1)\n")
        # Diversion sends the area to the policy.
        r = vukconv("-f", "sj", "-t", "uj", "--basic", "--udc-divert", "--policy", "byte",
                    "--subst-byte", "2A", stdin=udc_char + b"\x82\xa0")
        self.assert_run(r, 0, b"*\xa4\xa2", "vukconv: (standard input): 1 character "
                                            "substituted (at byte 0, line 1)\n")

    def test_udc_mode_1_leaves_rows_85_and_86_of_sj_unconverted(self):
        row_85 = b"\xeb\x40"
        r = vukconv("--basic", "-f", "sj", "-t", "uj", stdin=row_85)
        self.assertEqual(r.returncode, 0)
        self.assertNotEqual(r.stdout, b"?")
        r = vukconv("-f", "sj", "-t", "uj", "--udc-first", "F0", "--udc-last", "F9",
                    "--udc-euc-base", "0", "--udc-sjis-base", "0", "--udc-mode", "1",
                    "--subst-char", "2A", stdin=row_85)
        self.assert_run(r, 0, b"*", re.compile("1 character substituted"))


class write_errors(tool_case):
    def test_a_full_device_is_reported(self):
        for args in ((), ("-o", "/dev/full")):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                r = subprocess.run([ARGS.vukconv, "-f", "sj", "-t", "uj", *args,
                                    samples() / "sample.sj"], stdout=full, stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 1)
                self.assertRegex(r.stderr.decode(),
                                 r"^vukconv: write error on (standard output|/dev/full): "
                                 r"No space left on device\n$")

    def test_a_closed_pipe_ends_the_tool_quietly(self):
        """A closed pipe once printed "Broken pipe" and exited 1, where iconv and cat end
        quietly by SIGPIPE."""
        big = self.write("big.sj", sample("sj") * 2000)
        read_end, write_end = os.pipe()
        os.close(read_end)
        r = subprocess.run([ARGS.vukconv, "-f", "sj", "-t", "uj", big], stdout=write_end,
                           stderr=subprocess.PIPE)
        os.close(write_end)
        self.assertEqual((r.returncode, r.stderr), (-signal.SIGPIPE, b""))

    def test_a_file_size_limit_is_a_write_error(self):
        """Under ulimit -f the tool was killed by SIGXFSZ with no message."""
        big = self.write("big.sj", sample("sj") * 2000)
        out = self.write("out", b"old")

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        with open(self.tmp / "stdout", "wb") as stdout:
            r = subprocess.run([ARGS.vukconv, "-f", "sj", "-t", "uj", big], stdout=stdout,
                               stderr=subprocess.PIPE, preexec_fn=limit)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(),
                         "vukconv: write error on standard output: File too large\n")
        r = subprocess.run([ARGS.vukconv, "-f", "sj", "-t", "uj", big, "-o", out],
                           capture_output=True, preexec_fn=limit)
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr.decode(), r"^vukconv: write error on .*out: File too large\n")
        self.assertEqual(out.read_bytes(), b"old")
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["big.sj", "out", "stdout"])

    def test_a_signal_removes_the_temporary_file_and_says_so(self):
        """The manual promised a message, and none was printed."""
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for existed in (True, False):
                with self.subTest(signal=sig.name, existed=existed):
                    out = self.tmp / "out"
                    out.unlink(missing_ok=True)
                    if existed:
                        out.write_bytes(b"old")
                    p = subprocess.Popen([ARGS.vukconv, "-f", "sj", "-t", "uj", "-o", out],
                                         stdin=subprocess.PIPE, stderr=subprocess.PIPE)
                    p.stdin.write(b"\x82\xa0" * 1000)
                    p.stdin.flush()
                    deadline = time.monotonic() + 30
                    while not [f for f in self.tmp.iterdir() if "vukconv-" in f.name]:
                        self.assertLess(time.monotonic(), deadline, "no temporary file appeared")
                        time.sleep(0.01)
                    p.send_signal(sig)
                    self.assertEqual(p.wait(timeout=30), -sig)
                    p.stdin.close()
                    told = p.stderr.read().decode()
                    p.stderr.close()
                    self.assertEqual(told, f"vukconv: ended by {sig.name}; {out} " +
                                     ("is left as it was\n" if existed else "was not created\n"))
                    self.assertEqual(sorted(f.name for f in self.tmp.iterdir()),
                                     ["out"] if existed else [])
                    if existed:
                        self.assertEqual(out.read_bytes(), b"old")

    def with_faults(self, **faults):
        """The environment that preloads tests/cli/io_faults.c with `faults`, and its log."""
        self.assertTrue(ARGS.io_faults, "--io-faults names the library of io_faults.c")
        log = self.tmp / "faults.log"
        env = dict(os.environ, LD_PRELOAD=ARGS.io_faults, VUK_FAULT_LOG=str(log))
        # A sanitized tool: its runtime is then not the first library loaded.
        env["ASAN_OPTIONS"] = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"),
                                                     "verify_asan_link_order=0")))
        env.update({f"VUK_FAULT_{name.upper()}": str(value) for name, value in faults.items()})
        return env, log

    def test_a_temporary_file_that_cannot_be_synced_or_closed_replaces_nothing(self):
        """-o and --in-place write a temporary file, sync it to the disk, close it and rename
        it over the old file. Where the sync or the close fails, the data may not be on the
        disk: the old file stays as it was, the temporary file goes and the exit status is 1.
        Renaming anyway, or not syncing at all, would replace the file."""
        for fault in ("fsync", "close"):
            for in_place in (False, True):
                with self.subTest(fault=fault, in_place=in_place):
                    work = self.tmp / f"{fault}-{in_place}"
                    work.mkdir()
                    source = work / "in.sj"
                    source.write_bytes(sample("sj"))
                    out = work / "out.uj"
                    out.write_bytes(b"old")
                    env, log = self.with_faults(**{fault: 1})
                    args = ("--in-place", source) if in_place else (source, "-o", out)
                    r = subprocess.run([ARGS.vukconv, "-f", "sj", "-t", "uj", *map(str, args)],
                                       capture_output=True, env=env, timeout=60)
                    replaced = source if in_place else out
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stderr.decode(), f"vukconv: cannot replace {replaced}: "
                                                         "Input/output error\n")
                    self.assertEqual(source.read_bytes(), sample("sj"))
                    self.assertEqual(out.read_bytes(), b"old")
                    self.assertEqual(sorted(p.name for p in work.iterdir()), ["in.sj", "out.uj"])
                    self.assertIn(fault, log.read_text().split())
                    log.unlink()

    def test_short_writes_lose_and_repeat_nothing(self):
        """A write may take fewer bytes than it is given (a pipe, a signal, a disk near full):
        the rest follows it, once. Writes capped at an odd size cut the output's parts anywhere,
        one thread's buffer and the pieces that -j places."""
        text = self.write("in.sj", sample("sj") * 2000)
        expected = vukconv("-f", "sj", "-t", "uj", text)
        self.assertEqual(expected.returncode, 0)
        out = self.tmp / "out.uj"
        for args in ((), ("-j", 4), ("--buffer-size", 4093), ("-j", 3, "--buffer-size", 5000),
                     ("-o", out), ("-j", 4, "-o", out)):
            with self.subTest(args=args):
                env, log = self.with_faults(write_cap=997)
                r = subprocess.run([ARGS.vukconv, "-f", "sj", "-t", "uj", *map(str, args), text],
                                   capture_output=True, env=env, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                written = out.read_bytes() if "-o" in args else r.stdout
                # Not assertEqual: a diff of megabytes helps no one.
                self.assertTrue(written == expected.stdout,
                                f"{len(written)} bytes written, {len(expected.stdout)} expected")
                self.assertIn("short", log.read_text().split())
                log.unlink()

    SIGNAL_AFTER_RENAME = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>
/* rename() as the C library does it, then SIGTERM to the process: as if it came just after the
   file was put in place. */
int rename(const char* from, const char* to) {
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT,
                                                                                    "rename");
  int result = real(from, to);
  kill(getpid(), SIGTERM);
  return result;
}
"""

    def test_a_signal_after_the_last_file_was_replaced_ends_nothing(self):
        """A signal just after the output was renamed into place ended the tool by the signal:
        the exit status said the conversion failed, and the file was replaced."""
        env = self.preloaded("shim", self.SIGNAL_AFTER_RENAME)
        a = self.write("a.sj", b"\x82\xa0")
        out = self.write("out", b"old")
        r = vukconv("-f", "sj", "-t", "uj", "-o", out, a, env=env)
        self.assert_run(r, 0, b"", "")
        self.assertEqual(out.read_bytes(), b"\xa4\xa2")
        # Before the last: the run ends there, and the next file stays as it was.
        b = self.write("b.sj", b"\x82\xa2")
        r = vukconv("-f", "sj", "-t", "uj", "--in-place", a, b, env=env)
        self.assert_run(r, -signal.SIGTERM, b"", re.compile(
            f"^vukconv: ended by SIGTERM(; {re.escape(str(b))} is left as it was)?\n$"))
        self.assertEqual((a.read_bytes(), b.read_bytes()), (b"\xa4\xa2", b"\x82\xa2"))
        self.assertEqual(sorted(f.name for f in self.tmp.iterdir() if "vukconv-" in f.name), [])
        b.write_bytes(b"\x82\xa2")
        r = vukconv("-f", "sj", "-t", "uj", "--in-place", b, env=env)
        self.assert_run(r, 0, b"", "")
        self.assertEqual(b.read_bytes(), b"\xa4\xa4")

class progress(tool_case):
    def run_on_terminal(self, *args):
        """Runs the tool with standard error on a terminal; returns (status, what it showed)."""
        master, slave = pty.openpty()
        p = subprocess.Popen([ARGS.vukconv, *map(str, args)], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        shown = b""
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            if not ready:
                p.kill()
                self.fail("no end of output from the terminal")
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal closes with the last writer
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        return p.wait(timeout=60), shown.decode(errors="replace")

    def test_a_large_input_shows_progress_on_a_terminal(self):
        big = self.write("big.sj", sample("sj") * (5 * 1024 * 1024 // len(sample("sj")) + 1))
        status, shown = self.run_on_terminal("-f", "sj", "-t", "uj", big)
        self.assertEqual(status, 0, shown)
        self.assertIn("\r", shown)
        self.assertRegex(shown, r"vukconv: 5\.0 MiB of 5\.0 MiB \(100%\), [\d.]+ \S+/s, "
                                r"0:00 left")
        status, shown = self.run_on_terminal("-s", "-f", "sj", "-t", "uj", big)
        self.assertEqual((status, shown), (0, ""))

    def test_a_small_input_shows_none(self):
        status, shown = self.run_on_terminal("-f", "sj", "-t", "uj", samples() / "sample.sj")
        self.assertEqual((status, shown), (0, ""))

    def test_progress_forces_it(self):
        r = vukconv("--progress", "-f", "sj", "-t", "uj", samples() / "sample.sj")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, sample("uj"))
        self.assertRegex(r.stderr.decode(), r"(?m)^vukconv: 546 B of 546 B \(100%\)")
        # Without a known size there is no share and no time left.
        r = vukconv("--progress", "-f", "sj", "-t", "uj", stdin=sample("sj"))
        self.assertRegex(r.stderr.decode(), r"(?m)^vukconv: 546 B(, [\d.]+ \S+/s)?$")
        r = vukconv("--progress", "-s", "-f", "sj", "-t", "uj", samples() / "sample.sj")
        self.assert_run(r, 0, sample("uj"), "")


class samples_are_current(tool_case):
    def test_the_committed_samples_are_what_the_generator_writes(self):
        r = subprocess.run([sys.executable, pathlib.Path(ARGS.source_dir) / "tools" /
                            "make_samples.py", "--check"], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())


class install(tool_case):
    """cmake --install into a fresh prefix: the tool runs from there (also after the tree is
    moved), and a C program finds the library through pkg-config and through CMake."""

    PROGRAM = r"""
#include <host/vukhost.h>
#include <stdio.h>
#include <string.h>
int main(void) {
  vuk_conv *c = vuk_open("uj", "sj", NULL, NULL);
  const uint8_t in[] = {0x82, 0xA0}, *p = in;
  uint8_t out[8], *q = out;
  size_t in_left = sizeof in, out_left = sizeof out;
  if (c == NULL || vuk_convert(c, &p, &in_left, &q, &out_left) == (size_t)-1)
    return 1;
  printf("%02X %02X\n", out[0], out[1]);
  vuk_close(c);
  return 0;
}
"""

    @staticmethod
    def starts_elf(path):
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"

    @staticmethod
    def runpath(path):
        r = subprocess.run(["readelf", "-d", path], capture_output=True, text=True)
        m = re.search(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", r.stdout)
        return m.group(1) if m else None

    def test_no_runpath_has_an_empty_element(self):
        """The build tree's vukconv had a RUNPATH ending in ':', an empty element: the current
        directory, searched for the host library."""
        prefix = self.tmp / "prefix"
        subprocess.run([ARGS.cmake, "--install", ARGS.build_dir, "--prefix", prefix],
                       capture_output=True, check=True)
        elves = [p for root in (pathlib.Path(ARGS.build_dir), prefix) for p in root.rglob("*")
                 if p.is_file() and not p.is_symlink() and "CMakeFiles" not in p.parts
                 and self.starts_elf(p)]
        self.assertIn(pathlib.Path(ARGS.vukconv).resolve(), [p.resolve() for p in elves])
        for path in elves:
            rp = self.runpath(path)
            if rp is not None:
                self.assertNotIn("", rp.split(":"), f"{path}: {rp}")
        self.assertEqual(self.runpath(prefix / "bin" / "vukconv"), "$ORIGIN/../lib")

    def test_the_installed_tree_works(self):
        prefix = self.tmp / "prefix"
        r = subprocess.run([ARGS.cmake, "--install", ARGS.build_dir, "--prefix", prefix],
                           capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        files = {p.relative_to(prefix).as_posix() for p in prefix.rglob("*") if p.is_file()}
        for pattern in (r"bin/vukconv", r"lib.*/libvukhost\.so", r"lib.*/libvukmod\.so",
                        r"include/vukconv/host/vukhost\.h", r"include/vukconv/host/vukhost\.hpp",
                        r"include/vukconv/frame/conv_desc\.h", r"lib.*/pkgconfig/vukconv\.pc",
                        r"lib.*/cmake/vukconv/vukconvConfig\.cmake",
                        r"share/man/man1/vukconv\.1"):
            self.assertTrue(any(re.fullmatch(pattern, f) for f in files), (pattern, files))
        libdir = next(prefix / f for f in files if f.endswith("/libvukhost.so")).parent

        moved = self.tmp / "moved"
        prefix.rename(moved)
        libdir = moved / libdir.relative_to(prefix)
        env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        r = subprocess.run([moved / "bin" / "vukconv", "-f", "sj", "-t", "uj",
                            samples() / "sample.sj"], capture_output=True, env=env)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, sample("uj"))

        source = self.write("program.c", self.PROGRAM)
        if shutil.which("pkg-config"):
            pc_env = dict(env, PKG_CONFIG_PATH=str(libdir / "pkgconfig"))
            flags = subprocess.run(["pkg-config", "--cflags", "--libs", "vukconv"],
                                   capture_output=True, text=True, env=pc_env, check=True)
            exe = self.tmp / "program"
            subprocess.run([ARGS.cc, *ARGS.cflags.split(), source, "-o", exe,
                            *flags.stdout.split(), f"-Wl,-rpath,{libdir}"], check=True)
            r = subprocess.run([exe], capture_output=True)
            self.assertEqual((r.stdout, r.stderr), (b"A4 A2\n", b""))

        project = self.tmp / "project"
        project.mkdir()
        (project / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.16)\nproject(use_vukconv C)\n"
            "find_package(vukconv 0.1 REQUIRED)\n"
            f"add_executable(program {source})\n"
            "target_link_libraries(program PRIVATE vukconv::vukhost)\n")
        build = self.tmp / "project-build"
        for command in ([ARGS.cmake, "-S", project, "-B", build, f"-DCMAKE_PREFIX_PATH={moved}",
                         f"-DCMAKE_C_COMPILER={ARGS.cc}", f"-DCMAKE_C_FLAGS={ARGS.cflags}"],
                        [ARGS.cmake, "--build", build]):
            r = subprocess.run(command, capture_output=True, env=env)
            self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
        r = subprocess.run([build / "program"], capture_output=True, env=env)
        self.assertEqual((r.stdout, r.stderr), (b"A4 A2\n", b""))


GROUPS = {
    "directions": directions,
    "peers": peers,
    "buffer_sizes": buffer_sizes,
    "errors": errors,
    "omit": omit,
    "output": output,
    "descriptors": descriptors,
    "listing": listing,
    "policies": policies,
    "user_table": user_table,
    "udc": udc,
    "report": report,
    "write_errors": write_errors,
    "progress": progress,
    "samples": samples_are_current,
    "install": install,
}


def run_groups(groups, description, options=()):
    """The main() of each CLI test script: parses the command line (--vukconv, --source-dir,
    --build-dir, then the script's own options, each a (flag, add_argument keywords) pair, then
    the names of groups), sets ARGS and runs the named groups, or all of them. Returns the exit
    status."""
    global ARGS
    parser = argparse.ArgumentParser(description=description.splitlines()[0])
    parser.add_argument("--vukconv", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    for flag, keywords in options:
        parser.add_argument(flag, **keywords)
    parser.add_argument("groups", nargs="*", metavar="GROUP")
    ARGS = parser.parse_args()
    unknown = set(ARGS.groups) - set(groups)
    if unknown:
        parser.error(f"unknown groups {sorted(unknown)}; the groups are {', '.join(groups)}")
    suite = unittest.TestSuite()
    for group in ARGS.groups or groups:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(groups[group]))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


def main():
    return run_groups(GROUPS, __doc__, (
        ("--cmake", dict(default="cmake")),
        ("--cc", dict(default="cc")),
        ("--cflags", dict(default="", help="flags for the C programs of the tests")),
        ("--io-faults", dict(help="the library of tests/cli/io_faults.c, preloaded"))))


if __name__ == "__main__":
    sys.exit(main())
