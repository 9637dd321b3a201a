#!/usr/bin/env python3
"""Hostile input and output for vukconv: each case must end with a clear message, the right exit
status, and every byte converted before the failure written.

    hostile.py --vukconv PATH CASE...   (cases: empty lone_lead noise huge_stream long_lines
                                         dev_full closed_pipe)
"""

import argparse
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import threading

EXIT_ERROR = 1

# sj -> uj characters whose conversion is fixed: ASCII, a double-byte kana, a half-width kana.
SJ_UJ = [(b"A", b"A"), (b"\x82\xa0", b"\xa4\xa2"), (b"\xb1", b"\x8e\xb1")]

# "illegal input sequence at byte N (line L): HEX" and its kin: where and what the tool stopped at.
STOP = re.compile(r"at byte (\d+) \(line (\d+)\): ([0-9A-F ]+)")

VUKCONV = None
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(args, data=b"", **kw):
    return subprocess.run([VUKCONV, *args], input=data, capture_output=True, **kw)


def temp_file(data):
    f = tempfile.NamedTemporaryFile(prefix="hostile-", delete=False)
    f.write(data)
    f.close()
    return f.name


def stop_of(stderr):
    m = STOP.search(stderr.decode(errors="replace"))
    return (int(m.group(1)), int(m.group(2)), bytes.fromhex(m.group(3))) if m else None


def case_empty():
    path = temp_file(b"")
    for args in (["-f", "sj", "-t", "uj", path], ["-f", "uj", "-t", "ms", path]):
        r = run(args)
        check(r.returncode == 0, f"empty file: exit {r.returncode}")
        check(r.stdout == b"" and r.stderr == b"", f"empty file: output {r.stdout!r} {r.stderr!r}")
    r = run(["-f", "sj", "-t", "uj"], b"")
    check(r.returncode == 0 and r.stdout == b"", "empty standard input")
    os.unlink(path)


def case_lone_lead():
    # A lead byte, alone or after whole characters, at the end of the input.
    for frm, to, before, lead, converted in (
            ("sj", "uj", b"", b"\x82", b""),
            ("sj", "uj", b"AB\x82\xa0", b"\x82", b"AB\xa4\xa2"),
            ("uj", "sj", b"A", b"\x8f\xb0", b"A"),
            ("so", "ms", b"\xa4\xa2", b"\xa4", b"\x82\xa0")):
        path = temp_file(before + lead)
        r = run(["-f", frm, "-t", to, path])
        message = r.stderr.decode(errors="replace")
        check(r.returncode == EXIT_ERROR, f"{frm}->{to} lone lead: exit {r.returncode}")
        check("incomplete character" in message and path in message,
              f"{frm}->{to} lone lead: message {message!r}")
        check(r.stdout == converted, f"{frm}->{to} lone lead: output {r.stdout!r}")
        os.unlink(path)


def case_noise():
    rng = random.Random(8)
    noise = bytes(rng.getrandbits(8) for _ in range(1 << 18))
    for frm, to in (("sj", "uj"), ("ms", "uh"), ("uj", "sj"), ("so", "ms"), ("uh", "ms")):
        path = temp_file(noise)
        r = run(["-f", frm, "-t", to, path])
        stop = stop_of(r.stderr)
        check(r.returncode == EXIT_ERROR, f"{frm}->{to} noise: exit {r.returncode}")
        check(stop is not None, f"{frm}->{to} noise: no position in {r.stderr!r}")
        if stop is not None:
            offset, line, shown = stop
            check(noise[offset:offset + len(shown)] == shown,
                  f"{frm}->{to} noise: the message shows {shown.hex()} at {offset}")
            check(line == noise[:offset].count(b"\n") + 1, f"{frm}->{to} noise: line {line}")
            # Everything before the stop is written: the same bytes as its conversion alone.
            before = run(["-f", frm, "-t", to], noise[:offset])
            check(before.returncode == 0 and before.stdout == r.stdout,
                  f"{frm}->{to} noise: {len(r.stdout)} bytes written, the input before the stop "
                  f"gives {len(before.stdout)}")
        # -c leaves the bad bytes out and goes on to the end, still exiting 1.
        c = run(["-c", "-f", frm, "-t", to, path])
        check(c.returncode == EXIT_ERROR and b"omitted" in c.stderr,
              f"{frm}->{to} noise -c: exit {c.returncode}, {c.stderr[:200]!r}")
        check(c.stdout.startswith(r.stdout) and len(c.stdout) > len(r.stdout),
              f"{frm}->{to} noise -c: the output does not go on past the first stop")
        os.unlink(path)


def case_huge_stream():
    """2 GiB of one double-byte character through a pipe, in pieces that split characters,
    then one invalid byte: all of it converted, the stop found past 2^31."""
    total = 1 << 31
    unit_in, unit_out = b"\x82\xa0", b"\xa4\xa2"
    piece = unit_in * (1 << 19)
    proc = subprocess.Popen([VUKCONV, "-f", "sj", "-t", "uj"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def feed():
        try:
            sent = 0
            while sent < total:
                # Odd lengths, so the reads of the tool end inside characters.
                n = min(len(piece) - 1 if sent % 2 == 0 else len(piece) + 1, total - sent)
                start = sent % 2
                proc.stdin.write((piece + piece[:2])[start:start + n])
                sent += n
            proc.stdin.write(b"\x80")
            proc.stdin.close()
        except BrokenPipeError:
            pass

    errors = []
    reader = threading.Thread(target=lambda: errors.append(proc.stderr.read()))
    writer = threading.Thread(target=feed)
    writer.start()
    reader.start()
    expected = unit_out * (1 << 20)
    got = 0
    same = True
    while True:
        chunk = proc.stdout.read(1 << 20)
        if not chunk:
            break
        phase = got % 2
        same = same and chunk == expected[phase:phase + len(chunk)]
        got += len(chunk)
    writer.join()
    reader.join()
    proc.wait()
    stop = stop_of(errors[0])
    check(proc.returncode == EXIT_ERROR, f"2 GiB: exit {proc.returncode}")
    check(got == total and same, f"2 GiB: {got} bytes written, all A4 A2: {same}")
    check(stop == (total, 1, b"\x80"), f"2 GiB: stop {stop} from {errors[0][:200]!r}")


def case_long_lines():
    rng = random.Random(9)
    picks = [rng.randrange(len(SJ_UJ)) for _ in range(1 << 21)]
    line_in = b"".join(SJ_UJ[p][0] for p in picks)
    line_out = b"".join(SJ_UJ[p][1] for p in picks)
    # One line of several MiB, a newline, a second long line, then an invalid trail byte.
    data = line_in + b"\n" + line_in + b"\x82\x7f" + line_in
    path = temp_file(data)
    r = run(["-f", "sj", "-t", "uj", path])
    check(r.returncode == EXIT_ERROR, f"long lines: exit {r.returncode}")
    check(r.stdout == line_out + b"\n" + line_out, f"long lines: {len(r.stdout)} bytes written")
    stop = stop_of(r.stderr)
    check(stop == (2 * len(line_in) + 1, 2, b"\x82\x7f"), f"long lines: stop {stop}")
    # Without the bad character, every byte of the long lines comes through.
    good = temp_file(line_in + b"\n" + line_in)
    r = run(["-f", "sj", "-t", "uj", good])
    check(r.returncode == 0 and r.stdout == line_out + b"\n" + line_out, "long lines converted")
    os.unlink(path)
    os.unlink(good)


def case_dev_full():
    if not os.path.exists("/dev/full"):
        print("SKIP: no /dev/full")
        return
    path = temp_file(b"A\x82\xa0\n" * 100000)
    with open("/dev/full", "wb") as full:
        r = subprocess.run([VUKCONV, "-f", "sj", "-t", "uj", path], stdout=full,
                           stderr=subprocess.PIPE)
    message = r.stderr.decode(errors="replace")
    check(r.returncode == EXIT_ERROR, f"/dev/full: exit {r.returncode}")
    check("write error on standard output" in message and "No space left" in message,
          f"/dev/full: message {message!r}")
    check(message.count("write error") == 1, f"/dev/full: reported more than once: {message!r}")
    r = run(["-f", "sj", "-t", "uj", "-o", "/dev/full", path])
    message = r.stderr.decode(errors="replace")
    check(r.returncode == EXIT_ERROR and "write error on /dev/full" in message,
          f"-o /dev/full: exit {r.returncode}, {message!r}")
    os.unlink(path)


def case_closed_pipe():
    data = b"A\x82\xa0\n" * 500000
    expected = b"A\xa4\xa2\n" * 500000
    path = temp_file(data)
    # Closed before the tool writes anything.
    read_end, write_end = os.pipe()
    os.close(read_end)
    r = subprocess.run([VUKCONV, "-f", "sj", "-t", "uj", path], stdout=write_end,
                       stderr=subprocess.PIPE)
    os.close(write_end)
    # Ended by SIGPIPE with nothing said, as iconv and cat end.
    check(r.returncode == -signal.SIGPIPE, f"closed pipe: exit {r.returncode}")
    check(r.stderr == b"", f"closed pipe: message {r.stderr!r}")
    # Closed by the reader part way: what it read is the start of the conversion.
    proc = subprocess.Popen([VUKCONV, "-f", "sj", "-t", "uj", path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    head = proc.stdout.read(100000)
    proc.stdout.close()
    err = proc.stderr.read().decode(errors="replace")
    proc.wait()
    check(head == expected[:len(head)] and len(head) == 100000,
          "closed pipe part way: the bytes read are not the start of the output")
    check(proc.returncode == -signal.SIGPIPE and err == "",
          f"closed pipe part way: exit {proc.returncode}, {err!r}")
    os.unlink(path)


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    global VUKCONV
    parser = argparse.ArgumentParser()
    parser.add_argument("--vukconv", required=True)
    parser.add_argument("cases", nargs="+", choices=sorted(CASES))
    args = parser.parse_args()
    VUKCONV = args.vukconv
    for name in args.cases:
        CASES[name]()
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
