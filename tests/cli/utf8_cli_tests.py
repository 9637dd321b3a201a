#!/usr/bin/env python3
"""Tests of vukconv with UTF-8 on a side and with the code set guessed (-f auto, --guess).

    utf8_cli_tests.py --vukconv PATH --source-dir DIR --build-dir DIR

Runs on the harness of run_cli_tests.py.
"""
import re
import subprocess
import sys
import unittest

import run_cli_tests as cli
from run_cli_tests import CODE_SETS, sample, samples, tool_case, vukconv

TEXT = "data/samples/sample.txt"


class utf8(tool_case):
    def text(self):
        return (samples() / "sample.txt").read_bytes()

    def test_every_code_set_to_utf8_and_back(self):
        for cs in CODE_SETS:
            with self.subTest(cs):
                self.assert_run(vukconv("-f", cs, "-t", "UTF-8", samples() / f"sample.{cs}"), 0,
                                self.text(), "")
                self.assert_run(vukconv("-f", "utf8", "-t", cs, samples() / "sample.txt"), 0,
                                sample(cs), "")

    def test_every_block_size_carries_cut_characters(self):
        for size in range(1, 9):
            with self.subTest(size):
                self.assert_run(vukconv("--buffer-size", size, "-f", "UTF-8", "-t", "sj",
                                        samples() / "sample.txt"), 0, sample("sj"), "")
                self.assert_run(vukconv("--buffer-size", size, "-f", "sj", "-t", "UTF-8",
                                        samples() / "sample.sj"), 0, self.text(), "")

    def test_invalid_utf8_stops_with_its_place_and_c_leaves_it_out(self):
        bad = "ab\n\u3042".encode() + b"\xed\xa0\x80x\n"
        r = vukconv("-f", "UTF-8", "-t", "uj", stdin=bad)
        self.assert_run(r, 1, b"ab\n\xa4\xa2", re.compile(r"at byte 6 \(line 2\): ED"))
        self.assert_run(vukconv("-c", "-f", "UTF-8", "-t", "uj", stdin=bad), 1,
                        b"ab\n\xa4\xa2x\n", re.compile("omitted"))
        self.assert_run(vukconv("-f", "UTF-8", "-t", "uj", stdin=b"a\xe3\x81"), 1, b"a",
                        re.compile("incomplete character"))

    def test_a_byte_order_mark_is_dropped_and_written_on_request(self):
        self.assert_run(vukconv("-f", "UTF-8", "-t", "sj", stdin=b"\xef\xbb\xbfA"), 0, b"A")
        self.assert_run(vukconv("--bom", "-f", "sj", "-t", "UTF-8", stdin=b"\x82\xa0"), 0,
                        b"\xef\xbb\xbf\xe3\x81\x82")
        self.assert_run(vukconv("--bom", "-f", "UTF-8", "-t", "sj", stdin=b"A"), 2, b"",
                        re.compile("byte order mark"))

    def test_the_report_tells_a_substitute_without_the_byte_order_mark(self):
        """With --bom the report gave the first substituted character's substitute as the
        mark and the substitute (EF BB BF 3F): the mark is the output's, written once."""
        report = self.tmp / "report.tsv"
        for data, offset in ((b"\x8f\xb0\xa1a", 0), (b"a\n\x8f\xb0\xa1", 2)):
            with self.subTest(data=data):
                r = vukconv("--bom", "--subst", "--report", report, "-s", "-f", "uh", "-t",
                            "UTF-8", stdin=data + b"\x8f\xb0\xa2")
                self.assert_run(r, 0, b"\xef\xbb\xbf" + data.replace(b"\x8f\xb0\xa1", b"?") + b"?")
                self.assertEqual(report.read_text().splitlines()[1:], [
                    f"(standard input)\t{offset}\t{offset // 2 + 1}\t1\t8F B0 A1\t3F\tsubstituted",
                    f"(standard input)\t{len(data)}\t{offset // 2 + 1}\t{len(data) - offset + 1}"
                    "\t8F B0 A2\t3F\tsubstituted"])

    def test_a_byte_order_mark_after_the_start_is_a_character_in_every_read(self):
        """In reads of a few bytes a substituted U+FEFF after other text was written as '?' but
        left out of the message and the report: the conversion that finds the substituted
        characters took it for a byte order mark, as if at the start of the input."""
        report = self.tmp / "report.tsv"
        data = "ab\ufeff\n\ufeff\u2460".encode()
        for size in (None, 1, 2, 3, 4, 5):
            with self.subTest(size=size):
                options = () if size is None else ("--buffer-size", size)
                r = vukconv(*options, "--subst", "--report", report, "-f", "UTF-8", "-t", "EUC-JP",
                            stdin=data)
                self.assert_run(r, 0, b"ab?\n??", "vukconv: (standard input): 3 characters "
                                                  "substituted (the first at byte 2, line 1)\n")
                self.assertEqual([line.split("\t")[1:5] for line in
                                  report.read_text().splitlines()[1:]],
                                 [["2", "1", "3", "EF BB BF"], ["6", "2", "1", "EF BB BF"],
                                  ["9", "2", "4", "E2 91 A0"]])

    def test_eucjp_ms_is_a_name_of_its_own_beside_utf8(self):
        self.assert_run(vukconv("-f", "UTF-8", "-t", "eucJP-ms", stdin="①".encode()), 0,
                        b"\xad\xa1")
        self.assert_run(vukconv("-f", "UTF-8", "-t", "EUC-JP", stdin="①".encode()), 1, b"",
                        "vukconv: (standard input): UTF-8 E2 91 A0 has no code in EUC-JP at byte 0 "
                        "(line 1): E2 91 A0\n")
        self.assert_run(vukconv("-f", "UTF-8", "-t", "EUC-JP", "--subst", stdin="①".encode()), 0,
                        b"?")


class guessing(tool_case):
    def test_guess_names_each_sample(self):
        want = {"ms": "SHIFT_JIS", "sh": "SHIFT_JIS", "sj": "SHIFT_JIS", "so": "EUC-JP",
                "uh": "EUC-JP", "uj": "EUC-JP", "txt": "UTF-8"}
        r = vukconv("--guess", *[samples() / f"sample.{x}" for x in want],
                    samples() / "vendor.ms")
        self.assert_run(r, 0)
        lines = r.stdout.decode().splitlines()
        for line, name in zip(lines, [*want.values(), "CP932"]):
            self.assertRegex(line, rf"^\S+: {name}, confidence [01]\.\d\d: \d")
        self.assertIn("4 NEC row-13 codes", lines[-1])

    def test_no_guess_exits_1_and_auto_asks_for_f(self):
        tie = self.write("tie", b"\xe0\xdc,1285")  # a kanji in both families
        self.assert_run(vukconv("--guess", tie), 1, stderr="")
        self.assert_run(vukconv("-f", "auto", "-t", "UTF-8", tie), 2, b"",
                        re.compile("cannot tell the code set.*name it with -f"))
        utf16 = self.write("u16", "あ".encode("utf-16"))
        self.assert_run(vukconv("--guess", utf16), 0)
        self.assert_run(vukconv("-f", "auto", "-t", "sj", utf16), 2, b"", re.compile("UTF-16"))

    def test_auto_converts_files_and_standard_input(self):
        text = (samples() / "sample.txt").read_bytes()
        for x in ("ms", "so", "uj", "txt"):
            with self.subTest(x):
                path = samples() / f"sample.{x}"
                self.assert_run(vukconv("-f", "auto", "-t", "UTF-8", path), 0, text, "")
                # From a pipe: what the guess read is given to the conversion again.
                cat = subprocess.Popen(["cat", str(path)], stdout=subprocess.PIPE)
                r = subprocess.run([cli.ARGS.vukconv, "-f", "auto", "-t", "UTF-8"],
                                   stdin=cat.stdout, capture_output=True, timeout=60)
                cat.wait()
                self.assert_run(r, 0, text, "")
        self.assert_run(vukconv("-f", "auto", "-t", "uj", stdin=b"plain ASCII\n"), 0,
                        b"plain ASCII\n")

    def test_auto_refuses_files_in_different_code_sets(self):
        r = vukconv("-f", "auto", "-t", "UTF-8", samples() / "sample.sj", samples() / "sample.uj")
        self.assert_run(r, 2, b"", re.compile("SHIFT_JIS but .* is EUC-JP"))

    def test_guess_bytes_bounds_what_is_read(self):
        # Kana after 4 ASCII bytes: unseen with --guess-bytes 4.
        f = self.write("late", b"abcd\x82\xa0\x82\xa2")
        self.assertIn(b"ASCII", vukconv("--guess", "--guess-bytes", 4, f).stdout)
        self.assertIn(b"SHIFT_JIS", vukconv("--guess", f).stdout)

    def test_a_limit_past_the_input_reads_all_of_it(self):
        """A large --guess-bytes was allocated (and zeroed) whole before reading: a limit past
        the memory died of std::bad_alloc or std::length_error (SIGABRT)."""
        f = self.write("late", b"abcd\x82\xa0\x82\xa2")
        for limit in (1 << 46, 2**64 - 1):
            with self.subTest(limit):
                r = vukconv("--guess", "--guess-bytes", limit, f)
                self.assert_run(r, 0, stderr="")
                self.assertIn(b": SHIFT_JIS, ", r.stdout)
                self.assert_run(vukconv("-f", "auto", "-t", "uj", "--guess-bytes", limit,
                                        stdin=b"abcd\x82\xa0\x82\xa2"), 0,
                                b"abcd\xa4\xa2\xa4\xa4", "")
        self.assert_run(vukconv("--guess", "--guess-bytes", 0, f), 2, b"",
                        re.compile(r"^vukconv: --guess-bytes: .*\b0\b.* 1 to \d+\n"))


GROUPS = {"utf8": utf8, "guessing": guessing}


def main():
    import argparse
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vukconv", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("groups", nargs="*", metavar="GROUP")
    cli.ARGS = parser.parse_args()
    suite = unittest.TestSuite()
    for group in cli.ARGS.groups or GROUPS:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(GROUPS[group]))
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
