#!/usr/bin/env python3
"""vukconv -j N: on any number of threads the tool writes the same bytes, says the same things and
exits with the same status as on one, whatever the input holds and wherever it goes wrong.

    run_parallel_tests.py --vukconv PATH --source-dir DIR --build-dir DIR

Every case compares -j N with -j 1 (itself checked against the expected output by the other
groups of run_cli_tests.py).
"""
import os
import pathlib
import random
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import run_cli_tests as cli  # noqa: E402

# Dictionary text in EUC-JP from Debian's packages (tools/test.sh installs them): SKK's is
# kanji-dense, edict's mostly ASCII and holds JIS X 0212 characters that Shift_JIS lacks.
CORPORA = [pathlib.Path("/usr/share/skk/SKK-JISYO.L"), pathlib.Path("/usr/share/edict/edict")]
JOBS = (2, 3, 8)


def lines_of(code_set, count, seed):
    """`count` lines of the sample text in random order, so that pieces differ in length."""
    lines = cli.sample(code_set).splitlines(keepends=True)
    rng = random.Random(seed)
    return b"".join(rng.choice(lines) for _ in range(count))


class parallel(cli.tool_case):
    def assert_same_as_one_thread(self, *args, jobs=JOBS, stdin=None):
        one = cli.vukconv("-j", 1, *args, stdin=stdin)
        for n in jobs:
            with self.subTest(jobs=n, args=args):
                r = cli.vukconv("-j", n, *args, stdin=stdin)
                self.assertEqual(r.returncode, one.returncode, r.stderr)
                self.assertEqual(r.stderr.decode(), one.stderr.decode())
                # Not assertEqual: a diff of megabytes helps no one.
                self.assertTrue(r.stdout == one.stdout,
                                f"output differs from -j 1 ({len(r.stdout)} and "
                                f"{len(one.stdout)} bytes)")
        return one

    def test_dictionaries_convert_the_same(self):
        for corpus in CORPORA:
            self.assertTrue(corpus.exists(), f"{corpus} is missing: tools/test.sh installs it")
            # Stops at the first character Shift_JIS lacks (edict), with its position.
            self.assert_same_as_one_thread("-f", "EUC-JP", "-t", "SHIFT_JIS", corpus)
            # Leaves each of them out and converts the rest; then the way back.
            one = self.assert_same_as_one_thread("-c", "-f", "EUC-JP", "-t", "SHIFT_JIS", corpus)
            sjis = self.write("corpus.sj", one.stdout)
            self.assert_same_as_one_thread("-f", "SHIFT_JIS", "-t", "EUC-JP", sjis)
            self.assert_same_as_one_thread("-f", "CP932", "-t", "EUC-JP", "--buffer-size", 4093,
                                           sjis)

    def test_an_error_anywhere_is_reported_as_on_one_thread(self):
        # Large blocks over a long text, and the smallest blocks over a short one.
        for lines, sizes in ((4000, (None, 4096)), (100, (1, 7))):
            text = lines_of("sj", lines, 1)
            newlines = [i + 1 for i, b in enumerate(text) if b == 0x0A]
            rng = random.Random(2)
            # Where the bad character goes: the very start, just after and just before a
            # newline, anywhere, and an incomplete character at the very end.
            places = [0, newlines[len(newlines) // 3], newlines[len(newlines) // 2] - 1,
                      rng.randrange(len(text)), len(text)]
            for at in places:
                bad = text[:at] + (b"\x82" if at == len(text) else b"\x81\x7f") + text[at:]
                path = self.write(f"bad-{at}.sj", bad)
                for size in sizes:
                    options = () if size is None else ("--buffer-size", size)
                    self.assert_same_as_one_thread(*options, "-f", "sj", "-t", "uj", path)

    def test_left_out_input_is_counted_and_placed_as_on_one_thread(self):
        for lines, sizes in ((3000, (None, 100, 65536)), (100, (3,))):
            text = bytearray(lines_of("uj", lines, 3))
            rng = random.Random(4)
            for _ in range(40):  # lone bytes that start no character, and cut characters
                at = rng.randrange(len(text))
                text[at:at] = rng.choice([b"\xff", b"\xa4\x41", b"\x8e\x20", b"\x8f\xa1"])
            path = self.write("bad.uj", bytes(text))
            for size in sizes:
                options = () if size is None else ("--buffer-size", size)
                self.assert_same_as_one_thread(*options, "-c", "-f", "uj", "-t", "sj", path)
                self.assert_same_as_one_thread(*options, "-f", "uj", "-t", "sj", path)

    def test_malformed_characters_across_a_newline(self):
        # The converter reads past the newline here (8F 0A B0 is one bad character of three
        # bytes), so the piece before it cannot be converted apart from the one after.
        cases = [("uj", "sj", b"\x8f\n\xb0\xa1"), ("uj", "sj", b"\xa4\n"), ("sj", "uj", b"\x81\n"),
                 ("uj", "sj", b"\x8f\xb0\n"), ("uj", "sj", b"\x8e\n")]
        for f, t, bad in cases:
            text = lines_of(f, 15, 5)
            data = (text + bad) * 8 + bad + text
            path = self.write(f"across.{f}", data)
            for size in (None, 1, 2, 5, 64):
                options = () if size is None else ("--buffer-size", size)
                for omit in ((), ("-c",)):
                    self.assert_same_as_one_thread(*options, *omit, "-f", f, "-t", t, path)

    def test_substitutions_are_summed(self):
        vendor = (cli.samples() / "vendor.ms").read_bytes()
        path = self.write("vendor.ms", (vendor + b"\n" + lines_of("ms", 20, 6)) * 200)
        for policy in ((), ("--policy", "string", "--subst-string", "A2AE")):
            self.assert_same_as_one_thread("-v", "-f", "ms", "-t", "so", *policy, path)
            self.assert_same_as_one_thread("-v", "--buffer-size", 50, "-f", "ms", "-t", "so",
                                           *policy, path)

    def test_the_report_and_in_place_files_are_those_of_one_thread(self):
        vendor = (cli.samples() / "vendor.ms").read_bytes()
        text = (vendor + b"\n" + lines_of("ms", 20, 11) + b"\x81\x7f\n") * 100
        source = self.write("in.ms", text)
        for policy in (("--policy", "byte"), ("--policy", "skip"), ("--policy", "refuse")):
            reports = {}
            for n in (1, 8):
                report = self.tmp / f"report-{n}.tsv"
                r = cli.vukconv("-j", n, "--report", report, "-c", "-f", "ms", "-t", "so",
                                *policy, source)
                reports[n] = (r.returncode, r.stdout, r.stderr, report.read_bytes())
            with self.subTest(policy=policy):
                self.assertEqual(reports[8], reports[1])
        results = {}
        for n in (1, 8):
            inputs = [self.write(f"a-{n}.ms", text), self.write(f"b-{n}.ms", lines_of("ms", 99, 12))]
            r = cli.vukconv("-j", n, "--in-place", "-c", "-f", "ms", "-t", "uj", *inputs)
            results[n] = (r.returncode, r.stdout, r.stderr.replace(f"-{n}.ms".encode(), b""),
                          [p.read_bytes() for p in inputs])
        self.assertEqual(results[8], results[1])

    def test_a_write_error_stops_where_it_stops_one_thread(self):
        """Under -j the output is written on a thread while the conversion goes on: a write that
        fails must still stop the file, the counts and the report where one thread stops."""
        import resource
        import subprocess
        vendor = (cli.samples() / "vendor.ms").read_bytes()
        source = self.write("in.ms", (vendor + b"\n" + lines_of("ms", 5, 14)) * 400)
        two = self.write("two.ms", lines_of("ms", 50, 15))

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))

        for out, preexec in (("out", limit), ("/dev/full", None)):
            results = {}
            for n in (1, 4):
                report = self.tmp / f"report-{n}.tsv"
                with open(self.tmp / out if out == "out" else out, "wb") as stdout:
                    r = subprocess.run([cli.ARGS.vukconv, "-j", str(n), "-v", "--buffer-size",
                                        "4096", "--report", report, "-f", "ms", "-t", "so",
                                        "--policy", "byte", source, two], stdout=stdout,
                                       stderr=subprocess.PIPE, preexec_fn=preexec, timeout=60)
                written = (self.tmp / out).read_bytes() if out == "out" else b""
                # (The limit stops the report too, under its own name.)
                results[n] = (r.returncode, r.stderr.decode().replace(f"report-{n}", "report"),
                              written, report.read_bytes())
            with self.subTest(out=out):
                self.assertEqual(results[1][0], 1)
                self.assertIn("write error", results[1][1])
                self.assertEqual(results[4], results[1])

    def test_errors_in_blocks_read_ahead_of_the_one_delivered(self):
        """Blocks are read and converted ahead while an earlier one is still being delivered: a
        stop in a later block, or one at each block end, must be told only where one thread
        comes to it, and the blocks after it never show."""
        text = lines_of("sj", 60000, 16)  # about 2 MB: several blocks of -j 2 read ahead
        rng = random.Random(17)
        late = rng.randrange(len(text) * 3 // 4, len(text))
        for name, data, options in (
                ("late.sj", text[:late] + b"\x81\x7f" + text[late:], ()),
                # Every 70,000 bytes a bad byte: -c goes on through many blocks read ahead.
                ("many.sj", b"\xff".join(text[i:i + 70000] for i in range(0, len(text), 70000)),
                 ("-c",)),
                # A size that is a whole number of blocks, ending inside a character.
                ("whole.sj", text[:4096 * 300 - 1] + b"\x82", ("--buffer-size", 4096)),
                ("exact.sj", text[:4096 * 300], ("--buffer-size", 4096))):
            path = self.write(name, data)
            self.assert_same_as_one_thread(*options, "-f", "sj", "-t", "uj", path, jobs=(2, 8))

    def test_a_large_input_weighed_on_one_thread_first(self):
        """A large input's first block converts alone, to time one thread against the writing,
        and later blocks go alone or in pieces as the paces tell (towards UTF-8 the conversion
        is the slower, towards EUC-JP the writing): stops before, at and after each change are
        told as on one thread."""
        text = lines_of("sj", 200000, 21)  # about 7 MB, repeated past the size weighed
        text = text * (34_000_000 // len(text) + 1)
        rng = random.Random(22)
        late = rng.randrange(len(text) * 3 // 4, len(text))
        early = text.index(b"\n", 1_000_000) + 1  # in the first block, alone
        for name, data, options in (
                ("late.sj", text[:late] + b"\x81\x7f" + text[late:], ()),
                ("early.sj", text[:early] + b"\x81\x7f" + text[early:], ()),
                # A bad byte every 3 MB: -c goes on through blocks alone and in pieces.
                ("many.sj", b"\xff".join(text[i:i + 3_000_000]
                                          for i in range(0, len(text), 3_000_000)), ("-c",))):
            path = self.write(name, data)
            for to in ("uj", "UTF-8"):
                self.assert_same_as_one_thread(*options, "-f", "sj", "-t", to, path, jobs=(2, 8))

    def test_one_thread_reading_ahead_gives_what_the_plain_loop_gives(self):
        """Without --buffer-size one thread reads a large file ahead on threads of its own and
        writes on another; a size given keeps it to the plain loop, the reference here."""
        text = lines_of("sj", 90000, 20)  # about 3 MB, larger than a block read ahead
        late = len(text) - len(text) // 5
        for options in ((), ("-c",)):
            path = self.write("late.sj", text[:late] + b"\x81\x7f" + text[late:])
            plain = cli.vukconv("--buffer-size", 65536, *options, "-f", "sj", "-t", "uj", path)
            ahead = cli.vukconv(*options, "-f", "sj", "-t", "uj", path)
            with self.subTest(options=options):
                self.assertEqual(ahead.returncode, plain.returncode)
                self.assertEqual(ahead.stderr, plain.stderr)
                self.assertTrue(ahead.stdout == plain.stdout, "output differs from the plain loop")
                self.assertIn(b"line", plain.stderr)

    def test_standard_input_read_from_where_it_stands(self):
        """A file given as standard input is read ahead at its places from where the descriptor
        stood, not from its start."""
        import subprocess
        text = lines_of("sj", 20000, 18)
        path = self.write("in.sj", text)
        results = {}
        for n in (1, 4):
            with open(path, "rb") as stdin:
                stdin.seek(len(text) // 3)
                results[n] = subprocess.run([cli.ARGS.vukconv, "-j", str(n), "--buffer-size",
                                             "8192", "-c", "-f", "sj", "-t", "uj"], stdin=stdin,
                                            capture_output=True, timeout=60)
        self.assertEqual(results[4].stdout, results[1].stdout)
        self.assertEqual(results[4].stderr, results[1].stderr)
        self.assertLess(len(results[1].stdout), len(text))

    def test_a_write_error_with_the_default_buffers(self):
        """Without --buffer-size -j reads larger blocks than one thread; the output must still
        be written, and a failed write found, in the pieces one thread writes. Pieces converted
        on other threads are written from where they stand, in parts of one write: a limit
        inside a write (a short write, then the error) must leave just the bytes before it."""
        import resource
        import subprocess
        vendor = (cli.samples() / "vendor.ms").read_bytes()
        source = self.write("big.ms", (vendor + b"\n" + lines_of("ms", 40, 19)) * 1500)
        command = ["-f", "ms", "-t", "so", "--policy", "byte", source]
        whole = cli.vukconv(*command).stdout

        def limit(size):
            return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

        # At the end of the first write, inside the second (the first bytes of another thread's
        # piece or between pieces), and one byte into it.
        cases = [("out", 1 << 20), ("out", 1234567), ("out", (1 << 20) + 1), ("/dev/full", None)]
        for out, size in cases:
            results = {}
            for n in (1, 4):
                with open(self.tmp / out if out == "out" else out, "wb") as stdout:
                    r = subprocess.run([cli.ARGS.vukconv, "-j", str(n), *map(str, command)],
                                       stdout=stdout, stderr=subprocess.PIPE,
                                       preexec_fn=limit(size) if size else None, timeout=60)
                written = (self.tmp / out).read_bytes() if out == "out" else b""
                results[n] = (r.returncode, r.stderr.decode(), written)
            with self.subTest(out=out, limit=size):
                self.assertIn("write error", results[1][1])
                self.assertIn("substituted", results[1][1])
                self.assertEqual(results[4], results[1])
                if size:
                    self.assertTrue(results[4][2] == whole[:size], "not the output's first bytes")

    def test_files_and_standard_input_in_order(self):
        a = self.write("a.sj", lines_of("sj", 500, 7))
        b = self.write("b.sj", lines_of("sj", 700, 8) + b"\x81\x7f" + lines_of("sj", 10, 9))
        self.assert_same_as_one_thread("-f", "sj", "-t", "uj", a, "-", a,
                                       stdin=lines_of("sj", 300, 10))
        self.assert_same_as_one_thread("-f", "sj", "-t", "uj", a, b, a)
        self.assert_same_as_one_thread("-c", "-f", "sj", "-t", "uj", a, b, a)

    def test_byte_order_marks_of_utf8_are_written_and_skipped_once(self):
        sjis = self.write("in.sj", lines_of("sj", 3000, 13))
        self.assert_same_as_one_thread("--bom", "-f", "sj", "-t", "UTF-8", sjis)
        utf8 = cli.vukconv("-f", "sj", "-t", "UTF-8", sjis).stdout
        bom = b"\xef\xbb\xbf"
        # Only the first is a byte order mark; one after a newline is a character.
        path = self.write("in.u8", bom + utf8 + (bom + utf8[:5000] + b"\n") * 30)
        self.assert_same_as_one_thread("-c", "-f", "UTF-8", "-t", "uj", path)

    def test_utf8_sides_convert_on_threads_as_on_one(self):
        """A UTF-8 side converts on the threads too: the dictionaries to UTF-8 and back, with the
        stops, -c, substitutions and the report of one thread, and a byte order mark (written,
        dropped, or a character after the start) only where one thread has it."""
        bom = b"\xef\xbb\xbf"
        for corpus in CORPORA:
            self.assertTrue(corpus.exists(), f"{corpus} is missing: tools/test.sh installs it")
            utf8 = self.assert_same_as_one_thread("-f", "EUC-JP", "-t", "UTF-8", corpus).stdout
            self.assert_same_as_one_thread("--bom", "-f", "EUC-JP", "-t", "UTF-8", corpus)
            text = self.write("corpus.u8", utf8)
            rng = random.Random(21)
            newlines = [i + 1 for i, b in enumerate(utf8[:1 << 20]) if b == 0x0A]
            bad = bytearray(utf8)
            # Bad bytes after and before newlines and anywhere; a character cut at the end.
            for at in sorted(rng.sample(newlines, 20) + [n - 1 for n in rng.sample(newlines, 20)] +
                             rng.sample(range(len(utf8)), 20), reverse=True):
                bad[at:at] = rng.choice([b"\xff", b"\xe3\x81", b"\xc0\xaf", b"\xed\xa0\x80"])
            bad = self.write("bad.u8", bytes(bad) + b"\xe3\x81")
            # At the start: a byte order mark after a bad byte that -c leaves out; then one at
            # the start of every line, and so of every piece, where it is a character.
            lines = utf8[:utf8.index(b"\n", 1 << 20) + 1].splitlines(keepends=True)
            marks = self.write("marks.u8", b"\xff" + bom + bom.join(lines))
            cases = [(text, "EUC-JP", ()), (text, "SHIFT_JIS", ()), (text, "SHIFT_JIS", ("-c",)),
                     (text, "CP932", ("-v", "--policy", "byte")),
                     (text, "EUC-JP-MS", ("--policy", "string", "--subst-string", "A2AE")),
                     (bad, "EUC-JP", ()), (bad, "SHIFT_JIS", ("-c",)),
                     (bad, "UTF-8", ("-c", "--bom")), (marks, "EUC-JP", ("-c",)),
                     (marks, "UTF-8", ("-c",))]
            for path, target, options in cases:
                # Bad input also in small blocks, where stops fall at block ends.
                for size in (None,) if path == text else (None, 65536):
                    sized = () if size is None else ("--buffer-size", size)
                    self.assert_same_as_one_thread(*sized, *options, "-f", "UTF-8", "-t", target,
                                                   path)
            # The report of every character left out or substituted, both ways.
            for args in (("-c", "-f", "UTF-8", "-t", "SHIFT_JIS", bad),
                         ("--policy", "byte", "-f", "UTF-8", "-t", "CP932", text),
                         ("-c", "-f", "EUC-JP", "-t", "UTF-8", corpus)):
                reports = {}
                for n in (1, 8):
                    report = self.tmp / f"report-{n}.tsv"
                    r = cli.vukconv("-j", n, "--report", report, *args)
                    reports[n] = (r.returncode, r.stdout, r.stderr, report.read_bytes())
                with self.subTest(report=args):
                    self.assertEqual(reports[8], reports[1])

    def writes_of(self, *args):
        """Runs the tool with standard output to a file: its status, what it wrote and the size
        of each write."""
        self.assertTrue(cli.ARGS.io_faults, "--io-faults names the library of io_faults.c")
        log = self.tmp / "writes.log"
        log.unlink(missing_ok=True)
        env = dict(os.environ, LD_PRELOAD=cli.ARGS.io_faults, VUK_FAULT_LOG=str(log),
                   VUK_FAULT_TRACE="1")
        env["ASAN_OPTIONS"] = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"),
                                                     "verify_asan_link_order=0")))
        out = self.tmp / "stdout"
        with open(out, "wb") as stdout:
            r = subprocess.run([cli.ARGS.vukconv, *map(str, args)], stdout=stdout,
                               stderr=subprocess.PIPE, env=env, timeout=60)
        return r.returncode, r.stderr, out.read_bytes(), log.read_text().splitlines()

    def test_a_piece_one_byte_over_the_room(self):
        """A piece converted on another thread is placed whole where its output fits the room
        left, else converted again on the caller's thread as far as the room goes, so that the
        output is written in the same writes as on one thread (and a write error stops at the
        same character). Lines of half-width kana (each byte written as two) whose output is
        one byte short of the room, just the room and one byte over it, after lines that leave
        every room: the output is the conversion's, in the writes of one thread."""
        for size in (16, 17, 32, 64):
            for half in (size // 2 - 1, size // 2, size // 2 + 1):
                lines = [b"\xb1" * half + b"\n"] * 3
                lines += [b"a" * k + b"\n" + b"\xb1" * half + b"\n" for k in range(size)]
                text = b"".join(lines)
                path = self.write(f"kana-{size}-{half}.sj", text)
                expected = text.replace(b"\xb1", b"\x8e\xb1")
                args = ("--buffer-size", size, "-f", "sj", "-t", "uj", path)
                one = self.writes_of("-j", 1, *args)
                self.assertEqual(one[:3], (0, b"", expected))
                sizes = [int(line.split()[1]) for line in one[3]]
                self.assertEqual((max(sizes), sum(sizes)), (size, len(expected)))
                for n in (2, 3):
                    with self.subTest(size=size, half=half, jobs=n):
                        self.assertEqual(self.writes_of("-j", n, *args), one)

    def test_the_number_of_threads_is_checked(self):
        for bad in ("0", "x", "257"):
            with self.subTest(jobs=bad):
                r = cli.vukconv("-j", bad, "-f", "sj", "-t", "uj", cli.samples() / "sample.sj")
                self.assert_run(r, 2, b"")


def main():
    import argparse

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vukconv", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--io-faults", help="the library of tests/cli/io_faults.c, preloaded")
    cli.ARGS = parser.parse_args()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(parallel)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
