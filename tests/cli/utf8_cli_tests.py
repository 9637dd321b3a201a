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

    def test_a_name_holds_one_repertoire_on_either_side_of_utf8(self):
        # The user-defined area is not SHIFT_JIS's or EUC-JP's, toward UTF-8 or from it: what
        # the tool writes under a name it reads back under that name.
        area = "\ue000".encode()
        for name in ("SHIFT_JIS", "sj", "EUC-JP", "uj"):
            with self.subTest(name):
                self.assert_run(vukconv("-f", "UTF-8", "-t", name, stdin=area), 1, b"",
                                re.compile(r"UTF-8 EE 80 80 has no code in (SHIFT_JIS|EUC-JP)"))
        self.assert_run(vukconv("-f", "SHIFT_JIS", "-t", "UTF-8", stdin=b"\xf0\x40"), 1, b"",
                        re.compile("at byte 0 .*: F0 40"))
        # It stays where the code set holds it, and on the forms' rules.
        for name, code in (("CP932", b"\xf0\x40"), ("EUC-JP-MS", b"\xf5\xa1"),
                           ("sh", b"\xf0\x40"), ("so", b"\xf5\xa1")):
            with self.subTest(name):
                self.assert_run(vukconv("-f", "UTF-8", "-t", name, stdin=area), 0, code, "")
        self.assert_run(vukconv("--basic", "-f", "UTF-8", "-t", "SHIFT_JIS", stdin=area), 0,
                        b"\xf0\x40", "")
        self.assert_run(vukconv("--basic", "-f", "EUC-JP", "-t", "UTF-8", stdin=b"\x8f\xf5\xa1"),
                        0, "\ue3ac".encode(), "")

    def test_one_way_mappings_are_glibcs(self):
        # U+2014 EM DASH is written as the code of U+2015, as glibc writes it.
        for name, code in (("CP932", b"\x81\x5c"), ("EUC-JP-MS", b"\xa1\xbd")):
            with self.subTest(name):
                self.assert_run(vukconv("-f", "UTF-8", "-t", name, stdin="\u2014\n".encode()), 0,
                                code + b"\n", "")
        self.assert_run(vukconv("-f", "UTF-8", "-t", "SHIFT_JIS", stdin="\u2014".encode()), 1, b"",
                        re.compile("E2 80 94 has no code in SHIFT_JIS"))


class guessing(tool_case):
    def test_guess_names_each_sample(self):
        want = {"ms": "CP932", "sh": "CP932", "sj": "CP932", "so": "EUC-JP",
                "uh": "EUC-JP", "uj": "EUC-JP", "txt": "UTF-8"}
        r = vukconv("--guess", *[samples() / f"sample.{x}" for x in want],
                    samples() / "vendor.ms")
        self.assert_run(r, 0)
        lines = r.stdout.decode().splitlines()
        for line, name in zip(lines, [*want.values(), "CP932"]):
            self.assertRegex(line, rf"^\S+: {name}, confidence [01]\.\d\d: \d")
        self.assertIn("4 NEC row-13 codes", lines[-1])

    def test_auto_keeps_backslash_and_tilde_of_windows_text(self):
        """Plain Shift-JIS text was guessed SHIFT_JIS, whose 0x5C and 0x7E glibc reads as yen and
        overline: a Windows path came out as C:¥Users¥... It is read as CP932, as Windows wrote
        it, and a stop past the guessed stretch says what was guessed and what to try."""
        path = self.write("path.sjis",
                          b"C:\\Users\\tanaka\\\x95\xb6\x8f\x91.txt ~/\x83\x81\x83\x82\r\n")
        self.assert_run(vukconv("-f", "auto", "-t", "UTF-8", path), 0,
                        "C:\\Users\\tanaka\\文書.txt ~/メモ\r\n".encode(), "")
        r = vukconv("--guess", path)
        self.assert_run(r, 0, stderr="")
        self.assertRegex(r.stdout, rb": CP932, confidence 0\.\d\d: 4 multi-byte characters; read "
                         rb"as CP932, the Shift-JIS that Windows writes \(0x5C and 0x7E are \\ "
                         rb"and ~\)")
        late = self.write("late", b"\x82\xa0" * 40 + b"\n\xff\n")
        self.assert_run(vukconv("-f", "auto", "-t", "UTF-8", "--guess-bytes", 64, late), 1,
                        "あ".encode() * 40 + b"\n",
                        f"vukconv: {late}: illegal input sequence at byte 81 (line 2): FF\n"
                        f"vukconv: {late}: -f auto read the input as CP932, guessed from at most "
                        "its first 64 bytes; name its code set with -f (vukconv -l lists them), "
                        "or let the guess read more of it with --guess-bytes\n")

    def test_auto_reads_half_width_kana_files_of_either_family(self):
        """Kana-only files were read as the other family's kanji without a word: Shift_JIS
        half-width kana (A1..DF bytes) paired as EUC-JP, EUC-JP's (8E A1..DF) as Shift-JIS row-28
        kanji. The guess weighs what each reading means, and -f auto gives the kana back."""
        text = "ｾﾞﾝｶｸ ﾄ ﾊﾝｶｸ\nﾃﾞｰﾀ ﾍﾞｰｽ ｻｰﾊﾞｰ\nｼｮｳｶﾞｲ ﾈﾝｷﾝ ｺｳｼﾞｮｳ\n"
        for codec, name in (("shift_jis", "CP932"), ("euc_jp", "EUC-JP")):
            with self.subTest(codec):
                path = self.write(f"kana.{codec}", text.encode(codec))
                self.assert_run(vukconv("-f", "auto", "-t", "UTF-8", path), 0, text.encode(), "")
                r = vukconv("--guess", path)
                self.assert_run(r, 0, stderr="")
                self.assertRegex(r.stdout, rf": {name}, confidence 0\.\d\d: ".encode())

    def test_no_guess_exits_1_and_auto_asks_for_f(self):
        tie = self.write("tie", b"\xe0\xdc,1285")  # a kanji in both families
        self.assert_run(vukconv("--guess", tie), 1, stderr="")
        self.assert_run(vukconv("-f", "auto", "-t", "UTF-8", tie), 2, b"",
                        re.compile("cannot tell the code set.*name it with -f"))

    def test_auto_names_and_converts_utf16(self):
        text = "id: あい\r\n~\\ OK\n"
        for name, data in (("UTF-16", b"\xff\xfe" + text.encode("utf-16-le")),
                           ("UTF-16", b"\xfe\xff" + text.encode("utf-16-be")),
                           ("UTF-16LE", text.encode("utf-16-le")),
                           ("UTF-16BE", text.encode("utf-16-be"))):
            with self.subTest(name=name, mark=data[:2]):
                path = self.write("u16", data)
                r = vukconv("--guess", path)
                self.assert_run(r, 0, stderr="")
                self.assertTrue(r.stdout.decode().startswith(f"{path}: {name}, confidence "))
                self.assertIn("line ends mixed", r.stdout.decode())
                self.assert_run(vukconv("-f", "auto", "-t", "CP932", path), 0,
                                text.encode("cp932"), "")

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
        self.assert_run(r, 2, b"", re.compile("CP932 but .* is EUC-JP"))

    def test_guess_bytes_bounds_what_is_read(self):
        # Kana after 4 ASCII bytes: unseen with --guess-bytes 4.
        f = self.write("late", b"abcd\x82\xa0\x82\xa2")
        self.assertIn(b"ASCII", vukconv("--guess", "--guess-bytes", 4, f).stdout)
        self.assertIn(b"CP932", vukconv("--guess", f).stdout)

    def test_a_file_of_exactly_guess_bytes_is_the_whole_input(self):
        """A file that ends where --guess-bytes ends is all of the input, not a prefix: a
        character its end cuts counts against a reading. Standard input redirected from such a
        file was taken for a prefix: -f auto named a code set, then the conversion failed on the
        incomplete character."""
        cut = self.write("cut", b"\x82\xa0\x82\xa2\x82\xa4\x82")  # a lead at the end
        longer = self.write("longer", b"\x82\xa0\x82\xa2\x82\xa4\x82\xa6")

        def from_stdin(path, *args):
            with open(path, "rb") as f:
                return subprocess.run([cli.ARGS.vukconv, *map(str, args)], stdin=f,
                                      capture_output=True, timeout=60)

        cannot_tell = re.compile(r"cannot tell the code set .*at byte 6.*name it with -f")
        for limit in (7, 8):
            with self.subTest(limit):
                for r in (vukconv("--guess", "--guess-bytes", limit, cut),
                          from_stdin(cut, "--guess", "--guess-bytes", limit)):
                    self.assert_run(r, 1, stderr="")
                    self.assertIn(b": no guess: ", r.stdout)
                for r in (vukconv("-f", "auto", "-t", "UTF-8", "--guess-bytes", limit, cut),
                          from_stdin(cut, "-f", "auto", "-t", "UTF-8", "--guess-bytes", limit)):
                    self.assert_run(r, 2, b"", cannot_tell)
        # One byte more, and the seven are a prefix that the cut character does not count against.
        for r in (vukconv("--guess", "--guess-bytes", 7, longer),
                  from_stdin(longer, "--guess", "--guess-bytes", 7)):
            self.assert_run(r, 0, stderr="")
            self.assertIn(b": CP932, ", r.stdout)
        self.assert_run(from_stdin(longer, "-f", "auto", "-t", "UTF-8", "--guess-bytes", 7), 0,
                        "あいうえ".encode(), "")

    def test_a_limit_past_the_input_reads_all_of_it(self):
        """A large --guess-bytes was allocated (and zeroed) whole before reading: a limit past
        the memory died of std::bad_alloc or std::length_error (SIGABRT). The room grows with
        what arrives, up to the largest limit (1 GiB); one past it is refused."""
        f = self.write("late", b"abcd\x82\xa0\x82\xa2")
        limit = 1 << 30
        r = vukconv("--guess", "--guess-bytes", limit, f)
        self.assert_run(r, 0, stderr="")
        self.assertIn(b": CP932, ", r.stdout)
        self.assert_run(vukconv("-f", "auto", "-t", "uj", "--guess-bytes", limit,
                                stdin=b"abcd\x82\xa0\x82\xa2"), 0, b"abcd\xa4\xa2\xa4\xa4", "")
        for bad in (0, limit + 1, 2**64 - 1, -1):
            with self.subTest(bad):
                self.assert_run(vukconv("--guess", "--guess-bytes", bad, f), 2, b"",
                                re.compile(rf"^vukconv: --guess-bytes: {bad} is not from 1 to "
                                           rf"{limit}\n"))

    def test_auto_reads_a_pipe_once(self):
        """-f auto read the first 64 KiB of a pipe named by a path (<(...), /dev/stdin, a FIFO) to
        guess, opened the path again and converted only the rest, or waited there for ever when
        the writer had finished. What the guess reads is converted first, then the rest of the
        same descriptor; standard input from a file is converted whole, from where it stood."""
        big = sample("sj") * 300  # past 64 KiB
        self.write("big.sj", big)
        self.write("skip.sj", b"0123456789" + big)
        text = vukconv("-f", "sj", "-t", "UTF-8", self.tmp / "big.sj").stdout
        self.assertEqual(len(text), len(big) // len(sample("sj")) * len(
            (samples() / "sample.txt").read_bytes()))
        # Each: the script, and how many copies of the text it writes.
        cases = [
            ('"$VUKCONV" -f auto -t UTF-8 <(cat big.sj)', 1),
            ('"$VUKCONV" -f auto -t UTF-8 <(cat big.sj) - <(cat big.sj) < big.sj', 3),
            ('cat big.sj | "$VUKCONV" -f auto -t UTF-8 /dev/stdin', 1),
            ('mkfifo fifo && { cat big.sj > fifo & } && "$VUKCONV" -f auto -t UTF-8 fifo', 1),
            ('cat big.sj | "$VUKCONV" -f auto -t UTF-8', 1),
            ('cat big.sj | "$VUKCONV" -f auto -t UTF-8 --buffer-size 7 --guess-bytes 100000', 1),
            ('cat big.sj | "$VUKCONV" -f auto -t UTF-8 -j 3 --guess-bytes 70000', 1),
            ('"$VUKCONV" -f auto -t UTF-8 < big.sj', 1),
            ('"$VUKCONV" -f auto -t UTF-8 - big.sj < big.sj', 2),
            # Standard input from a file, where an earlier reader left it.
            ('{ dd bs=10 count=1 of=/dev/null 2>/dev/null; "$VUKCONV" -f auto -t UTF-8; } '
             '< skip.sj', 1),
        ]
        for script, copies in cases:
            with self.subTest(script):
                (self.tmp / "fifo").unlink(missing_ok=True)
                self.assert_run(self.shell(script, timeout=30), 0, text * copies, "")


GROUPS = {"utf8": utf8, "guessing": guessing}


def main():
    return cli.run_groups(GROUPS, __doc__)


if __name__ == "__main__":
    sys.exit(main())
