#!/usr/bin/env python3
"""Tests of vukconv on folders: -r with --in-place and with -o FOLDER, --dry-run, --hidden,
several files guessed each on its own, and the recipe of docs/at-scale.md run with GNU parallel.

    tree_cli_tests.py --vukconv PATH --source-dir DIR --build-dir DIR --cc PATH GROUP

Runs on the harness of run_cli_tests.py. The fixture folder is made at test time from the
dictionary of SKK (EUC-JP), its lines of kana and kanji only, which every code set holds and
Python's codecs read as glibc does.
"""
import hashlib
import os
import pathlib
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import unittest

import run_cli_tests as cli
from run_cli_tests import tool_case, vukconv

DICTIONARY = pathlib.Path("/usr/share/skk/SKK-JISYO.L")
PLAIN = re.compile(r"[\u3041-\u3093\u30a1-\u30f6\u4e00-\u9fa0 /]+\n")
TARGET = ("-f", "auto", "-t", "UTF-8")


def text(lines=60):
    found = []
    with DICTIONARY.open("rb") as f:
        for raw in f:
            try:
                line = raw.decode("euc_jp")
            except UnicodeDecodeError:
                continue
            if PLAIN.fullmatch(line) and 20 < len(line) < 60:
                found.append(line)
                if len(found) == lines:
                    return "".join(found)
    raise AssertionError(f"{DICTIONARY} holds too few plain lines")


def fixture():
    """Each file of the folder: its bytes and what -r toward UTF-8 makes of it (the UTF-8 it
    becomes, or the action that leaves it as it is)."""
    t = text()
    vendor = "①②\r\n" + t.replace("\n", "\r\n")
    utf16 = "\ufeff" + t
    return {
        "a.sjis": (t.encode("shift_jis"), t.encode()),
        "sub/b.cp932": (vendor.encode("cp932"), vendor.encode()),
        "sub/deeper/c.euc": (t.encode("euc_jp"), t.encode()),
        "sub/deeper/kana.sjis": (("アイウエオカキクケコ" * 3 + "\n").encode("shift_jis"),
                                 ("アイウエオカキクケコ" * 3 + "\n").encode()),
        "d.utf8": (t.encode(), "in target"),
        "e.bom": (b"\xef\xbb\xbf" + t.encode(), "in target"),
        "f.ascii": (b"plain ascii\n", "in target"),
        "g.bin": (b"\x7fELF\x02\x01\x01\x00" + bytes(range(256)), "left alone"),
        "h.empty": (b"", "left alone"),
        "i.latin1": ("café naïve à la crème brûlée\n".encode("latin-1"), "left alone"),
        "j.utf16": (b"\xff\xfe" + utf16[1:].encode("utf-16-le"), t.encode()),
        ".git/HEAD": (t.encode("shift_jis"), "untouched"),
    }


def make_tree(root, files):
    for name, (data, _) in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    (root / "a.sjis").chmod(0o640)
    (root / "g.bin").chmod(0o600)
    os.symlink("a.sjis", root / "link")


def checksum(root):
    """Every path under root with its kind, mode, times and bytes (links not followed)."""
    h = hashlib.sha256()
    for path in sorted(root.rglob("*")):
        st = path.lstat()
        h.update(f"{path.relative_to(root)} {st.st_mode:o} {st.st_mtime_ns}".encode())
        if stat.S_ISREG(st.st_mode):
            h.update(path.read_bytes())
        elif stat.S_ISLNK(st.st_mode):
            h.update(os.readlink(path).encode())
    return h.hexdigest()


def table(stdout):
    """The action of each file in the table, by path, and the summary line."""
    lines = stdout.decode().splitlines()
    rows = {}
    for line in lines[1:-1]:
        action = line[:10].strip()
        name = line[41:].split(" (", 1)[0]
        rows[name] = action
    return rows, lines[-1]


def summary(files, dry_run=False):
    """The summary line the fixture's files give."""
    kinds = {"converted": [], "in target": [], "left alone": []}
    for data, result in files.values():
        if result != "untouched":
            kinds["converted" if isinstance(result, bytes) else result].append(len(data))
    parts = [f"{len(kinds['converted'])} converted ({sum(kinds['converted'])} bytes)",
             f"{len(kinds['in target'])} already in the target ({sum(kinds['in target'])} bytes)",
             f"{len(kinds['left alone'])} left alone ({sum(kinds['left alone'])} bytes)",
             "0 failed (0 bytes)"]
    return ("would be: " if dry_run else "") + ", ".join(parts)


class folders(tool_case):
    def setUp(self):
        super().setUp()
        self.files = fixture()
        self.tree = self.tmp / "old"
        make_tree(self.tree, self.files)

    def assert_converted(self, root, source=None):
        """Each file of root is what -r makes of the fixture's; the .git folder and the link
        are as they were (in a copy, not there)."""
        for name, (data, result) in self.files.items():
            with self.subTest(name):
                if source is not None and name.startswith(".git/"):
                    self.assertFalse((root / name).exists())
                    continue
                self.assertEqual((root / name).read_bytes(),
                                 result if isinstance(result, bytes) else data)
        self.assertEqual(stat.S_IMODE((root / "a.sjis").stat().st_mode), 0o640)
        self.assertEqual(stat.S_IMODE((root / "g.bin").stat().st_mode), 0o600)
        if source is None:
            self.assertEqual(os.readlink(root / "link"), "a.sjis")
        else:
            self.assertFalse((root / "link").exists() or (root / "link").is_symlink())

    def expected_rows(self, dry_run=False):
        rows = {str(self.tree / ".git"): "skipped", str(self.tree / "link"): "skipped"}
        for name, (_, result) in self.files.items():
            if result != "untouched":
                action = result if isinstance(result, str) else "convert"
                rows[str(self.tree / name)] = action + ("ed" if action == "convert" and
                                                        not dry_run else "")
        return rows

    def test_a_mixed_folder_converts_in_place_in_one_run(self):
        """-r was unknown, and a shell loop stopped at each empty, binary, Latin-1, UTF-16 and
        kana-only file: each is guessed on its own, converted or left as it is, and listed."""
        r = vukconv("-r", "--in-place", *TARGET, self.tree)
        self.assert_run(r, 0, stderr="")
        rows, last = table(r.stdout)
        self.assertEqual(rows, self.expected_rows())
        self.assertEqual(last, summary(self.files) +
                         "; 1 symbolic link not followed; 1 hidden folder skipped")
        self.assert_converted(self.tree)
        self.assertEqual(list(self.tree.rglob(".*.vukconv-*")), [])
        # A second run finds every file in the target or left alone.
        again = vukconv("-r", "--in-place", *TARGET, self.tree)
        self.assert_run(again, 0, stderr="")
        self.assertNotIn("converted", table(again.stdout)[0].values())

    def test_dry_run_prints_the_plan_and_changes_nothing(self):
        before = checksum(self.tree)
        for where in (["--in-place"], ["-o", self.tmp / "copy"]):
            with self.subTest(where):
                r = vukconv("-r", "--dry-run", *where, *TARGET, self.tree)
                self.assert_run(r, 0, stderr="")
                rows, last = table(r.stdout)
                self.assertEqual(rows, self.expected_rows(dry_run=True))
                self.assertTrue(last.startswith(summary(self.files, dry_run=True)), last)
                self.assertEqual(checksum(self.tree), before)
                self.assertFalse((self.tmp / "copy").exists())
        # The columns: code set, confidence, line ends and byte order mark of each file.
        r = vukconv("-r", "--dry-run", "--in-place", *TARGET, self.tree)
        lines = {line[41:].split(" (")[0]: line[:41].split() for line in
                 r.stdout.decode().splitlines()[1:-1]}
        self.assertEqual(lines[str(self.tree / "sub/b.cp932")],
                         ["convert", "CP932", "1.00", "CRLF", "no"])
        self.assertEqual(lines[str(self.tree / "sub/deeper/c.euc")][1], "EUC-JP")
        self.assertEqual(lines[str(self.tree / "e.bom")][-1], "yes")
        self.assertEqual(lines[str(self.tree / "j.utf16")],
                         ["convert", "UTF-16", "1.00", "LF", "yes"])

    def test_o_writes_a_converted_copy_of_the_tree(self):
        os.utime(self.tree / "a.sjis", (1_000_000_000, 1_000_000_000))
        before = checksum(self.tree)
        copy = self.tmp / "new"
        r = vukconv("-r", "--keep-mtime", "-o", copy, *TARGET, self.tree)
        self.assert_run(r, 0, stderr="")
        self.assertEqual(checksum(self.tree), before)
        self.assert_converted(copy, source=self.tree)
        self.assertEqual((copy / "a.sjis").stat().st_mtime, 1_000_000_000)
        # Several inputs: each is a folder of the copy.
        r = vukconv("-r", "-o", self.tmp / "two", *TARGET, self.tree / "sub", self.tree / "a.sjis")
        self.assert_run(r, 0, stderr="")
        self.assertEqual((self.tmp / "two" / "sub" / "deeper" / "c.euc").read_bytes(),
                         self.files["sub/deeper/c.euc"][1])
        self.assertEqual((self.tmp / "two" / "a.sjis").read_bytes(), self.files["a.sjis"][1])

    def test_a_file_that_fails_leaves_the_others_converted(self):
        """Toward EUC-JP, the CP932 file's ① has no code: it stays as it was, the others are
        converted, and the exit status is 1."""
        r = vukconv("-r", "--in-place", "-f", "auto", "-t", "EUC-JP", self.tree / "sub")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertRegex(r.stderr.decode(), r"sub/b\.cp932 is left as it was\n$")
        rows, last = table(r.stdout)
        self.assertEqual(rows[str(self.tree / "sub/b.cp932")], "failed")
        self.assertEqual((self.tree / "sub/b.cp932").read_bytes(), self.files["sub/b.cp932"][0])
        self.assertEqual((self.tree / "sub/deeper/c.euc").read_bytes(),
                         self.files["sub/deeper/c.euc"][0])
        self.assertEqual(rows[str(self.tree / "sub/deeper/c.euc")], "in target")
        kana = self.tree / "sub/deeper/kana.sjis"
        self.assertEqual(kana.read_bytes(), ("アイウエオカキクケコ" * 3 + "\n").encode("euc_jp"))
        self.assertRegex(last, r", 1 failed \(\d+ bytes\)$")

    def test_j_spreads_the_files_over_threads_and_tells_them_in_order(self):
        """Toward EUC-JP the CP932 file fails and the Latin-1 file is left alone: on threads the
        table, the messages, the exit status and the folder are those of one thread."""
        self.files["sub/many.sjis"] = (self.files["a.sjis"][0] * 2000, None)
        (self.tree / "sub/many.sjis").write_bytes(self.files["sub/many.sjis"][0])
        for target in ("UTF-8", "EUC-JP"):
            for where in (["--in-place"], ["-o", "copy"], ["--dry-run", "--in-place"]):
                with self.subTest(target=target, where=where):
                    runs = []
                    for jobs in ("1", "4"):
                        tree = self.tmp / f"j{jobs}"
                        shutil.rmtree(tree, ignore_errors=True)
                        shutil.copytree(self.tree, tree, symlinks=True)
                        out = [w if w != "copy" else tree / "copy" for w in where]
                        r = vukconv("-r", "-j", jobs, *out, "-f", "auto", "-t", target,
                                    tree / "sub", tree / "i.latin1", tree / "a.sjis")
                        text = lambda b: b.decode().replace(str(tree), "TREE")
                        runs.append((r.returncode, text(r.stdout), text(r.stderr), contents(tree)))
                    self.assertEqual(runs[0], runs[1])
                    # A dry run that foresees a failure ends as the run would.
                    self.assertEqual(runs[0][0], 1 if target == "EUC-JP" else 0, runs[0][2])

    def test_a_named_code_set_reads_every_file_as_it(self):
        """-f EUC-JP: the EUC-JP file converts; the Shift_JIS one beside it (82 A0, あ, is no
        EUC-JP) fails and stays as it was."""
        folder = self.tmp / "named"
        folder.mkdir()
        (folder / "c.euc").write_bytes(self.files["sub/deeper/c.euc"][0])
        (folder / "a.sjis").write_bytes(self.files["a.sjis"][0])
        r = vukconv("-r", "--in-place", "-f", "EUC-JP", "-t", "UTF-8", folder)
        self.assertEqual(r.returncode, 1, r.stderr)
        rows, _ = table(r.stdout)
        self.assertEqual(rows, {str(folder / "a.sjis"): "failed",
                                str(folder / "c.euc"): "converted"})
        self.assertEqual((folder / "c.euc").read_bytes(), self.files["sub/deeper/c.euc"][1])
        self.assertEqual((folder / "a.sjis").read_bytes(), self.files["a.sjis"][0])

    def test_several_files_in_place_are_guessed_each_on_its_own(self):
        """--in-place -f auto refused a set whose files differ ("convert them one at a time")."""
        names = ["a.sjis", "sub/deeper/c.euc", "h.empty"]
        r = vukconv("--in-place", *TARGET, *(self.tree / n for n in names))
        self.assert_run(r, 0, stderr="")
        for name in names:
            data, result = self.files[name]
            self.assertEqual((self.tree / name).read_bytes(),
                             result if isinstance(result, bytes) else data)

    def test_hidden_folders_are_walked_when_asked(self):
        r = vukconv("-r", "--hidden", "--in-place", *TARGET, self.tree)
        self.assert_run(r, 0, stderr="")
        self.assertEqual((self.tree / ".git/HEAD").read_bytes(), text().encode())
        self.assertNotIn("hidden folder", table(r.stdout)[1])

    def test_line_ends_and_the_byte_order_mark_of_files_in_the_target(self):
        """--eol rewrites the files already in the target too, and their byte order mark
        stays; a file in the target past what the guess read is read to its end."""
        r = vukconv("-r", "--in-place", "--eol", "crlf", *TARGET, self.tree / "e.bom",
                    self.tree / "a.sjis")
        self.assert_run(r, 0, stderr="")
        crlf = text().replace("\n", "\r\n").encode()
        self.assertEqual((self.tree / "e.bom").read_bytes(), b"\xef\xbb\xbf" + crlf)
        self.assertEqual((self.tree / "a.sjis").read_bytes(), crlf)
        bad = self.write("bad.txt", b"plain\n\xff\n")
        r = vukconv("-r", "--in-place", "--guess-bytes", "4", *TARGET, bad)
        self.assert_run(r, 0, stderr=re.compile(r"bad\.txt: illegal input sequence at byte 6"))
        self.assertEqual(table(r.stdout)[0][str(bad)], "left alone")
        self.assertEqual(bad.read_bytes(), b"plain\n\xff\n")

    def test_a_signal_after_a_file_was_replaced_ends_the_run(self):
        """The first file put in place was taken as the run's last output: a signal after it
        ended nothing, and every later file was still converted."""
        env = self.preloaded("shim", cli.write_errors.SIGNAL_AFTER_RENAME)
        folder = self.tmp / "two"
        folder.mkdir()
        first, second = folder / "a.sjis", folder / "b.sjis"
        first.write_bytes(self.files["a.sjis"][0])
        second.write_bytes(self.files["a.sjis"][0])
        for where in (["--in-place"], ["-o", self.tmp / "copy"]):
            with self.subTest(where):
                r = vukconv("-r", *where, *TARGET, folder, env=env)
                self.assertEqual(r.returncode, -signal.SIGTERM, r.stderr)
                self.assertRegex(r.stderr.decode(), "^vukconv: ended by SIGTERM")
                self.assertEqual(second.read_bytes(), self.files["a.sjis"][0])
                self.assertFalse((self.tmp / "copy" / "b.sjis").exists())
                self.assertEqual([f for f in self.tmp.rglob("*") if "vukconv-" in f.name], [])
        # On threads, the files under way when the signal comes are each as they were.
        for i in range(8):
            (folder / f"c{i}.sjis").write_bytes(self.files["a.sjis"][0] * 200)
        r = vukconv("-r", "-j", "4", "--in-place", *TARGET, folder, env=env)
        self.assertEqual(r.returncode, -signal.SIGTERM, r.stderr)
        for f in folder.iterdir():
            with self.subTest(f.name):
                times = 200 if f.name.startswith("c") else 1
                self.assertIn(f.read_bytes(), (self.files["a.sjis"][0] * times,
                                               self.files["a.sjis"][1] * times))
        self.assertEqual([f for f in self.tmp.rglob("*") if "vukconv-" in f.name], [])

    # rename() as the C library does it, then SIGTERM to the process; and the thread that waits
    # for signals slow to take it: each sigwait() begins after 0.3 s.
    SLOW_SIGNAL_THREAD = cli.write_errors.SIGNAL_AFTER_RENAME + r"""
int sigwait(const sigset_t* set, int* sig) {
  int (*real)(const sigset_t*, int*) = (int (*)(const sigset_t*, int*))dlsym(RTLD_NEXT,
                                                                             "sigwait");
  usleep(300000);
  return real(set, sig);
}
"""

    def test_a_signal_taken_late_still_ends_the_run_before_the_last_file(self):
        """A signal that came after the first file was put in place, but was taken by its
        thread only after the last file was converted, let the last file be put in place too
        and the run end with 0, as if no signal had come."""
        env = self.preloaded("slow", self.SLOW_SIGNAL_THREAD)
        first, second = self.tmp / "a.sjis", self.tmp / "b.sjis"
        for args in (["-f", "sj", "-t", "UTF-8", "--in-place", first, second],
                     ["-r", "--in-place", *TARGET, first, second]):
            with self.subTest(args[0]):
                first.write_bytes(self.files["a.sjis"][0])
                second.write_bytes(self.files["a.sjis"][0])
                r = vukconv(*args, env=env)
                self.assertEqual(r.returncode, -signal.SIGTERM, r.stderr)
                self.assertRegex(r.stderr.decode(), f"^vukconv: ended by SIGTERM; "
                                 f"{re.escape(str(second))} is left as it was\n$")
                self.assertEqual(first.read_bytes(), self.files["a.sjis"][1])
                self.assertEqual(second.read_bytes(), self.files["a.sjis"][0])
                self.assertEqual([f for f in self.tmp.iterdir() if "vukconv-" in f.name], [])

    def test_what_cannot_apply_is_refused_before_anything_is_read(self):
        before = checksum(self.tree)
        cases = [(["-r", *TARGET, self.tree], "-r needs --in-place, or -o FOLDER"),
                 (["--dry-run", "-f", "sj", "-t", "UTF-8", self.tree / "a.sjis"],
                  "--dry-run applies to -r"),
                 (["-r", "--in-place", "--report", self.tmp / "r.tsv", *TARGET, self.tree],
                  "--report takes one file's characters"),
                 (["-r", "-o", self.tree / "sub" / "out", *TARGET, self.tree], "overlap"),
                 (["--in-place", *TARGET, self.tree, self.tree / "a.sjis"],
                  "is a folder; -r converts"),
                 (["-r", "--in-place", "-f", "auto", "-t", "NOPE", self.tree], "unknown code set"),
                 (["-r", "--in-place", *TARGET, "-"], "standard input is none")]
        for args, message in cases:
            with self.subTest(args=args):
                r = vukconv(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr.decode())
                self.assertEqual(checksum(self.tree), before)


def contents(root):
    """Every path under root with its kind, mode and bytes (links not followed)."""
    found = {}
    for path in sorted(root.rglob("*")):
        st = path.lstat()
        found[str(path.relative_to(root))] = (
            stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode),
            path.read_bytes() if stat.S_ISREG(st.st_mode) else
            os.readlink(path) if stat.S_ISLNK(st.st_mode) else None)
    return found


class at_scale(tool_case):
    def recipe(self):
        doc = (pathlib.Path(cli.ARGS.source_dir) / "docs" / "at-scale.md").read_text()
        found = re.search(r"^## The recipe\n.*?^```sh\n(.*?)^```", doc, re.S | re.M)
        self.assertIsNotNone(found, "docs/at-scale.md has no recipe")
        return found.group(1)

    def test_the_recipe_with_gnu_parallel_equals_one_run_of_r(self):
        """The archive's recipe, one vukconv per file on the machines of --sshlogin (here this
        machine, ":"), gives the folder and the summary of one vukconv -r."""
        if shutil.which("parallel") is None:
            self.fail("GNU parallel is not installed (Debian's package parallel)")
        files = fixture()
        one, spread = self.tmp / "one", self.tmp / "spread"
        make_tree(one, files)
        make_tree(spread, files)
        r = vukconv("-r", "--in-place", *TARGET, one)
        self.assert_run(r, 0, stderr="")
        expected = table(r.stdout)[1].split(";")[0]
        tool_dir = str(pathlib.Path(cli.ARGS.vukconv).resolve().parent)
        setting = f"export DIR=spread HOSTS=: PATH={shlex.quote(tool_dir)}:\"$PATH\"\n"
        ran = self.shell(setting + self.recipe(), timeout=120)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(ran.stdout.decode(), expected + "\n")
        self.assertEqual(contents(spread), contents(one))
        # The table of the archive: each file's row under its run's header, in find's order.
        rows = [line for line in (self.tmp / "convert.log").read_text().splitlines()
                if not line.startswith("action ")]
        self.assertEqual(len(rows), 2 * len([f for f, (_, r) in files.items() if r != "untouched"]))


GROUPS = {"folders": folders, "at_scale": at_scale}


def main():
    return cli.run_groups(GROUPS, __doc__, (("--cc", dict(default="cc")),))


if __name__ == "__main__":
    sys.exit(main())
