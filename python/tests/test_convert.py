"""convert(), Converter and its report, guess() and the file wrappers: the same conversions,
positions and reports as the vukconv tool on the same input."""

import io
import random
import threading
from typing import List, Tuple

import pytest

import vukconv
from conftest import SAMPLE_CODE_SETS, SAMPLES, run_tool, sample, sample_text

NAMES = ["SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS", "sh", "so", "uh", "UTF-8"]
# A sample in each name's code set: EUC-JP-MS reads the EUC-JP one alike (no character of it
# lies where the two differ).
SAMPLE_OF = {name: suffix for suffix, name in SAMPLE_CODE_SETS.items()}
SAMPLE_OF["EUC-JP-MS"] = "uj"


def input_of(name: str) -> bytes:
    return sample_text().encode() if name == "UTF-8" else sample(SAMPLE_OF[name])


def pairs() -> List[Tuple[str, str]]:
    return [(f, t) for f in NAMES for t in NAMES if vukconv.pair_exists(f, t)]


def test_the_pairs_are_the_tools() -> None:
    found = pairs()
    # Every pair of the seven names (22 by the converters, the rest through the Unicode readings),
    # each name with UTF-8, and UTF-8.
    assert len(found) == 7 * 7 + 7 * 2 + 1
    assert ("sh", "uh") in found and ("so", "sh") in found and ("CP932", "CP932") in found
    with pytest.raises(LookupError, match=r"unknown code set 'CP933'; did you mean CP932\?"):
        vukconv.convert(b"", "CP933", "EUC-JP")


@pytest.mark.parametrize("from_code, to_code", pairs())
def test_every_pair_converts_the_sample_as_the_tool(from_code: str, to_code: str) -> None:
    data = input_of(from_code)
    tool = run_tool("-f", from_code, "-t", to_code, input=data)
    assert tool.returncode == 0, tool.stderr
    assert vukconv.convert(data, from_code, to_code) == tool.stdout == input_of(to_code)


def test_aliases_in_any_case() -> None:
    data = sample("sj")
    for f, t in [("sjis", "eucjp"), ("MS_KANJI", "UJIS"), ("x-sjis", "eucJP-ms"), ("sj", "utf8")]:
        assert vukconv.convert(data, f, t) == vukconv.convert(data, "SHIFT_JIS",
                                                              vukconv.canonical_name(t))


VENDOR = (SAMPLES / "vendor.ms").read_bytes()
# Invalid bytes, a refused character, a character cut at the end; lines to count.
BAD = b"ab\n\x82\xa0\x81\x7f\n\x87\x40c\xff\n\x82\xa0\x82"

POLICIES = [
    (dict(errors="byte"), ["--policy", "byte"]),
    (dict(errors="byte", subst_byte=0x2A), ["--policy", "byte", "--subst-byte", "2A"]),
    (dict(errors="skip"), ["--policy", "skip"]),
    (dict(errors="char", subst_char=0x5F), ["--policy", "char", "--subst-char", "5F"]),
    (dict(errors="string", subst_string=b"\xa2\xae"), ["--policy", "string", "--subst-string",
                                                       "A2AE"]),
    (dict(errors="byte", subst_byte=0xB1, subst_kana=True), ["--policy", "byte", "--subst-byte",
                                                             "B1", "--subst-kana"]),
    (dict(errors="char", converter="basic"), ["--basic"]),
]


@pytest.mark.parametrize("settings, options", POLICIES)
def test_policies_and_their_report_as_the_tool(tmp_path, settings, options) -> None:
    report = tmp_path / "report.tsv"
    tool = run_tool("-f", "ms", "-t", "so", "--report", str(report), *options, input=VENDOR)
    assert tool.returncode == 0, tool.stderr
    result = vukconv.convert(VENDOR, "ms", "so", report=True, **settings)
    assert result.output == tool.stdout
    assert result.events == tool_events(report)
    assert result.events, "the vendor characters are reported"
    with vukconv.Converter("ms", "so", **settings) as c:
        c.feed(VENDOR)
        c.finish()
        assert c.substitutions == 6


def tool_events(path) -> List[vukconv.Event]:
    lines = path.read_text().splitlines()
    assert lines[0] == "file\toffset\tline\tcolumn\tsource\twritten\tfate"
    events = []
    for line in lines[1:]:
        _, offset, ln, column, source, written, fate = line.split("\t")
        events.append(vukconv.Event(int(offset), int(ln), int(column), bytes.fromhex(source),
                                    bytes.fromhex(written), fate))
    return events


@pytest.mark.parametrize("from_code, to_code", [("ms", "so"), ("CP932", "UTF-8"),
                                                ("sj", "uj")])
def test_ignore_is_the_tools_c(tmp_path, from_code: str, to_code: str) -> None:
    report = tmp_path / "report.tsv"
    tool = run_tool("-c", "-f", from_code, "-t", to_code, "--report", str(report), input=BAD)
    assert tool.returncode == 1
    result = vukconv.convert(BAD, from_code, to_code, errors="ignore", report=True)
    assert result.output == tool.stdout
    assert result.events == tool_events(report)
    assert {e.fate for e in result.events} >= {"invalid", "incomplete"}


def test_strict_stops_as_the_tool_with_what_came_before() -> None:
    for data, fate in [(BAD, "invalid"), (b"ab\n\x87\x40", "refused"), (b"ab\x82", "incomplete")]:
        tool = run_tool("-f", "ms", "-t", "so", input=data)
        assert tool.returncode == 1
        with pytest.raises(vukconv.ConversionError) as e:
            vukconv.convert(data, "ms", "so")
        assert e.value.fate == fate
        assert e.value.converted == tool.stdout
        assert tool.stderr.decode().strip() == f"vukconv: (standard input): {e.value}"
        assert data[e.value.offset:].startswith(e.value.source)
    with pytest.raises(vukconv.ConversionError) as e:
        vukconv.convert(b"ab\n\x87\x40", "ms", "so")
    assert (e.value.offset, e.value.line, e.value.column, e.value.source) == (3, 2, 1, b"\x87@")
    assert e.value.reason == "CP932 87 40 has no code in so"


def test_replace_writes_the_substitute_for_everything() -> None:
    assert vukconv.convert(BAD, "ms", "so", errors="replace") == \
        b"ab\n\xa4\xa2?\x7f\n?c?\n\xa4\xa2?"
    assert vukconv.convert(BAD, "ms", "UTF-8", errors="replace") == \
        "ab\nあ\ufffd\x7f\n①c\ufffd\nあ\ufffd".encode()
    result = vukconv.convert(b"\x8f\xa1\xa1\xff", "uh", "UTF-8", errors="replace", report=True)
    assert result.output == "\ufffd\ufffd".encode()
    assert [(e.fate, e.source) for e in result.events] == [("substituted", b"\x8f\xa1\xa1"),
                                                           ("invalid", b"\xff")]
    result = vukconv.convert(BAD, "ms", "uj", errors="replace", subst_byte=0xB1, subst_kana=True,
                             report=True)
    assert result.output == b"ab\n\xa4\xa2\x8e\xb1\x7f\n\x8e\xb1c\x8e\xb1\n\xa4\xa2\x8e\xb1"
    assert [(e.offset, e.fate, e.written) for e in result.events] == [
        (5, "invalid", b"\x8e\xb1"), (8, "substituted", b"\x8e\xb1"),
        (11, "invalid", b"\x8e\xb1"), (15, "incomplete", b"\x8e\xb1")]


@pytest.mark.parametrize("errors", ["strict", "ignore", "replace", "byte"])
def test_converter_fed_cut_at_every_byte(errors: str) -> None:
    # Toward so the vendor characters are refused, left out, replaced or substituted.
    data = sample("ms") + VENDOR + (BAD if errors in ("ignore", "replace") else b"")
    to = "EUC-JP-MS" if errors == "strict" else "so"
    whole = vukconv.convert(data, "ms", to, errors=errors, report=True)
    for cut in range(len(data) + 1):
        with vukconv.Converter("ms", to, errors=errors, report=True) as c:
            out = c.feed(data[:cut]) + c.feed(data[cut:]) + c.finish()
            assert (out, c.events) == whole, cut
    with vukconv.Converter("ms", "UTF-8", errors=errors) as c:
        out = b"".join(c.feed(data[i:i + 1]) for i in range(len(data))) + c.finish()
    assert out == vukconv.convert(data, "ms", "UTF-8", errors=errors)


def test_a_converter_that_stopped_goes_no_further() -> None:
    c = vukconv.Converter("ms", "so")
    assert c.feed(b"ab") == b"ab"
    with pytest.raises(vukconv.ConversionError) as e:
        c.feed(b"c\x87\x40d")
    assert (e.value.offset, e.value.converted) == (3, b"c")
    with pytest.raises(ValueError, match="stopped before"):
        c.feed(b"x")
    c = vukconv.Converter("ms", "so")
    assert c.feed(b"a\x82") == b"a" and c.offset == 1
    with pytest.raises(vukconv.ConversionError, match="incomplete character at the end"):
        c.finish()


# A substitute string of any one character of the target, where the host writes it: 〓 in UTF-8
# (3 bytes), a 4-byte character of UTF-8, a JIS X 0212 character of EUC-JP (3 bytes).
@pytest.mark.parametrize("f, t, unconvertible, substitute", [
    ("uh", "UTF-8", b"\x8f\xa1\xa1", "〓".encode()),
    ("uh", "UTF-8", b"\x8f\xa1\xa1", "😀".encode()),
    ("UTF-8", "EUC-JP", "①".encode(), "丂".encode("euc_jp")),
])
def test_a_substitute_string_of_one_whole_character(f, t, unconvertible, substitute) -> None:
    data = b"a" + unconvertible + b"b"
    tool = run_tool("-f", f, "-t", t, "--subst-string", substitute.hex(), input=data)
    assert tool.returncode == 0, tool.stderr
    out = vukconv.convert(data, f, t, errors="string", subst_string=substitute)
    assert out == tool.stdout == b"a" + substitute + b"b"


def test_settings_that_do_not_go_together() -> None:
    for settings, message in [
            (dict(errors="string"), "needs subst_string"),
            (dict(subst_byte=0x2A), "subst_byte is for"),
            (dict(errors="byte", subst_char=0x2A), "subst_char is for"),
            (dict(converter="basic"), "give errors='char'"),
            (dict(errors="nonsense"), "errors is one of"),
            (dict(errors="byte", subst_byte=256), "0 to 255"),
            (dict(user_table="a", user_table_text="b"), "not both")]:
        with pytest.raises(ValueError, match=message):
            vukconv.Converter("ms", "so", **settings)


def test_user_tables(tmp_path) -> None:
    table = SAMPLES / "kana.table"
    tool = run_tool("-f", "sj", "-t", "uj", "--user-table", str(table), input=sample("sj"))
    assert tool.returncode == 0
    assert vukconv.convert(sample("sj"), "sj", "uj", user_table=table) == tool.stdout
    assert vukconv.convert(sample("sj"), "sj", "uj",
                           user_table_text=table.read_text()) == tool.stdout
    bad = tmp_path / "bad.table"
    bad.write_text("# a comment\n82 A0 -> A4 A2\nnonsense\n")
    with pytest.raises(vukconv.UserTableError) as e:
        vukconv.convert(b"", "sj", "uj", user_table=bad)
    assert e.value.line == 3 and e.value.table == str(bad)
    assert str(e.value).startswith(f"{bad}:3: bad hex 'nonsense'")
    with pytest.raises(vukconv.UserTableError) as e:
        vukconv.convert(b"", "sj", "uj", user_table_text="41 -> zz\n", user_table_name="mine")
    assert (e.value.line, str(e.value)) == (1, "mine:1: bad hex 'zz': 'z' is not a hex digit")
    with pytest.raises(FileNotFoundError, match="cannot read the user table"):
        vukconv.convert(b"", "sj", "uj", user_table=tmp_path / "none.table")


def test_guess_as_the_tool() -> None:
    tool = run_tool("--guess", str(SAMPLES / "vendor.ms"))
    g = vukconv.guess(VENDOR)
    name, confidence, evidence = g
    assert (name, g.convertible) == ("CP932", True)
    # The tool also tells the line ends, which are not the host's guess.
    assert tool.stdout.decode() == f"{SAMPLES / 'vendor.ms'}: CP932, confidence " \
        f"{confidence:.2f}: {evidence}; line ends LF\n"
    assert vukconv.guess(sample("uj")).name == "EUC-JP"
    assert vukconv.guess(b"plain").name == "ASCII"
    undecided = vukconv.guess(b"\xb1")
    assert undecided.name is None and undecided.confidence < 1
    assert vukconv.convert(VENDOR, "auto", "UTF-8") == VENDOR.decode("cp932").encode()
    with pytest.raises(ValueError, match="cannot tell the code set"):
        vukconv.convert(b"\xb1", "auto", "UTF-8")
    assert vukconv.guess(sample("sh"), short_names=True).name in ("sh", "SHIFT_JIS")


def test_byte_order_mark() -> None:
    assert vukconv.convert(b"a", "sj", "UTF-8", bom=True) == b"\xef\xbb\xbfa"
    # A UTF-8 source drops one at its start, as the tool does.
    assert vukconv.convert(b"\xef\xbb\xbfa", "UTF-8", "sj") == \
        run_tool("-f", "UTF-8", "-t", "sj", input=b"\xef\xbb\xbfa").stdout == b"a"


def test_file_wrappers(tmp_path) -> None:
    path = tmp_path / "t.ms"
    with vukconv.open(path, "wb", from_code="UTF-8", to_code="ms") as f:
        data = sample_text().encode()
        for i in range(0, len(data), 5):  # characters cut between writes
            f.write(data[i:i + 5])
    assert path.read_bytes() == sample("ms")
    with vukconv.open(path, from_code="ms", to_code="EUC-JP-MS") as f:
        assert f.readline() == sample("uj").splitlines(True)[0]
        assert f.read() == b"".join(sample("uj").splitlines(True)[1:])
    raw = vukconv.open(io.BytesIO(sample("ms")), from_code="ms", to_code="UTF-8", buffering=0)
    got = b""
    while True:
        piece = raw.read(1)
        if not piece:
            break
        got += piece
    assert got == sample_text().encode()
    # What converted before an error is read first, then the error.
    f = vukconv.open(io.BytesIO(b"ok\n\x87\x40"), from_code="ms", to_code="so", buffering=0)
    assert f.read(10) == b"ok\n"
    with pytest.raises(vukconv.ConversionError, match="has no code in so"):
        f.read(10)
    with pytest.raises(ValueError, match="for text, open the file with encoding"):
        vukconv.open(path, "r", from_code="ms", to_code="UTF-8")


def test_threads_with_a_converter_each() -> None:
    data = sample("sj") * 20
    expected = vukconv.convert(data, "sj", "uj")
    failures: List[int] = []

    def work(seed: int) -> None:
        rng = random.Random(seed)
        with vukconv.Converter("sj", "uj") as c:
            for _ in range(30):
                cut = rng.randint(0, len(data))
                out = c.feed(data[:cut]) + c.feed(data[cut:])
                if out != expected:
                    failures.append(cut)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


UTF16_CODECS = {"UTF-16": "utf-16", "UTF-16LE": "utf-16-le", "UTF-16BE": "utf-16-be"}


@pytest.mark.parametrize("form", list(UTF16_CODECS))
@pytest.mark.parametrize("name", NAMES)
def test_every_name_to_utf16_and_back_as_its_text(name: str, form: str) -> None:
    text = vukconv.convert(input_of(name), name, "UTF-8").decode()
    # Python's utf-16 writes FF FE and little-endian here, as the host's UTF-16 does.
    wanted = text.encode(UTF16_CODECS[form])
    assert vukconv.convert(input_of(name), name, form) == wanted
    assert vukconv.convert(wanted, form, name) == input_of(name)
    assert vukconv.canonical_name(form.replace("-", "").lower()) == form


def test_utf16_errors_replace_writes_u_fffd_in_its_byte_order() -> None:
    bad = "a".encode("utf-16-le") + b"=\xd8" + "b".encode("utf-16-le")
    assert vukconv.convert(bad, "UTF-16LE", "UTF-16BE", errors="replace") == \
        "a\ufffdb".encode("utf-16-be")
    assert vukconv.convert(bad, "UTF-16LE", "UTF-8", errors="replace") == "a\ufffdb".encode()
    with pytest.raises(ValueError, match="name its byte order"):
        vukconv.convert(bad, "UTF-16LE", "UTF-16", errors="replace")
