"""The stateful code sets (ISO-2022-JP, CP50220, CP50221) and errors='ignore' through the
package, each against the tool's output for the same bytes: whole, in pieces, and with -c."""

import codecs
from typing import List

import pytest

import vukconv
from conftest import run_tool

TEXT = "日本語 ABC ①Ⅱ ｱｲｳ ~\\ かな\n次の行"
ISO_TEXT = "日本語 ABC かな\n次の行 ~"


def tool_output(from_code: str, to_code: str, data: bytes, *extra: str) -> bytes:
    done = run_tool("-f", from_code, "-t", to_code, *extra, input=data)
    assert done.returncode in (0, 1), done.stderr
    return done.stdout


def pieces(data: bytes, size: int) -> List[bytes]:
    return [data[i:i + size] for i in range(0, len(data), size)]


# (from, to, input): both ways between UTF-8 and each stateful code set, and between a stateful
# code set and the others.
CASES = [
    ("UTF-8", "ISO-2022-JP", ISO_TEXT.encode()),
    ("UTF-8", "CP50220", TEXT.encode()),
    ("UTF-8", "CP50221", TEXT.encode()),
    ("CP932", "CP50221", TEXT.encode("cp932")),
    ("CP932", "ISO-2022-JP", ISO_TEXT.encode("cp932")),
    ("ISO-2022-JP", "UTF-8", ISO_TEXT.encode("iso2022_jp")),
    ("ISO-2022-JP", "EUC-JP", ISO_TEXT.encode("iso2022_jp")),
    ("ISO-2022-JP", "CP50221", ISO_TEXT.encode("iso2022_jp")),
]


@pytest.mark.parametrize("from_code, to_code, data", CASES)
def test_convert_and_converter_in_pieces_write_what_the_tool_writes(from_code: str, to_code: str,
                                                                    data: bytes) -> None:
    expected = tool_output(from_code, to_code, data)
    assert vukconv.convert(data, from_code, to_code) == expected
    # One byte at a time: the shift state and a cut escape sequence carried between feeds, the
    # way back to ASCII written by finish().
    with vukconv.Converter(from_code, to_code) as c:
        out = b"".join(c.feed(p) for p in pieces(data, 1)) + c.finish()
    assert out == expected


@pytest.mark.parametrize("from_code, to_code, data",
                         [c for c in CASES if "UTF-8" in c[:2]])
@pytest.mark.parametrize("size", [1, 3, 7])
def test_codecs_whole_and_incremental_write_what_the_tool_writes(from_code: str, to_code: str,
                                                                 data: bytes, size: int) -> None:
    expected = tool_output(from_code, to_code, data)
    if to_code == "UTF-8":
        name = "vukconv-" + from_code
        assert data.decode(name) == expected.decode()
        decoder = codecs.getincrementaldecoder(name)()
        text = "".join(decoder.decode(p) for p in pieces(data, size)) + decoder.decode(b"", True)
        assert text == expected.decode()
    else:
        name = "vukconv-" + to_code
        text = data.decode()
        # Twice: each whole encode() starts in ASCII and ends in it.
        assert text.encode(name) == expected
        assert text.encode(name) == expected
        encoder = codecs.getincrementalencoder(name)()
        chunks = [text[i:i + size] for i in range(0, len(text), size)]
        out = b"".join(encoder.encode(p) for p in chunks[:-1]) + encoder.encode(chunks[-1], True)
        assert out == expected


def test_a_decode_after_one_that_ended_in_another_set_starts_in_ascii() -> None:
    name = "vukconv-iso-2022-jp"
    unfinished = "日本".encode("iso2022_jp")[:-3]  # no ESC ( B at its end
    assert unfinished.decode(name) == "日本"
    assert b"$B".decode(name) == tool_output("ISO-2022-JP", "UTF-8", b"$B").decode() == "$B"


@pytest.mark.parametrize("from_code, to_code, data", [
    ("CP932", "ISO-2022-JP", b"\xff\x95\xb6\xff\x87\x40A\xff"),  # invalid; NEC's circled 1
    ("UTF-8", "CP50221", "日本\uff71".encode() + b"\xff\xfe" + "語x".encode()),
    ("ISO-2022-JP", "UTF-8", b"\x1b$BF|\x1b(B\x80\x1b(Bz\x1b(Q\xff"),
    ("CP932", "UTF-8", b"\xff" * 8192 + "文書".encode("cp932") + b"\x81"),
    ("EUC-JP", "SHIFT_JIS", b"\xa4\xa2\xff\xa1\xc1\x8f\xb0\xa1\xa4\xa4"),
])
def test_ignore_leaves_out_what_the_tool_leaves_out_with_c(from_code: str, to_code: str,
                                                           data: bytes) -> None:
    expected = tool_output(from_code, to_code, data, "-c")
    assert vukconv.convert(data, from_code, to_code, errors="ignore") == expected
    with vukconv.Converter(from_code, to_code, errors="ignore") as c:
        out = b"".join(c.feed(p) for p in pieces(data, 5)) + c.finish()
        left_out = c.left_out
    assert out == expected
    # What the report tells apart one stop at a time, the host counted in one call.
    with vukconv.Converter(from_code, to_code, errors="ignore", report=True) as r:
        assert r.feed(data) + r.finish() == expected
        assert left_out == len(r.events) > 0
    if to_code == "UTF-8":
        assert data.decode("vukconv-" + from_code, "ignore") == expected.decode()
    elif from_code == "UTF-8":
        text = data.decode("utf-8", "surrogateescape")
        assert text.encode("vukconv-" + to_code, "ignore") == expected


def test_replace_toward_a_stateful_target_is_refused_as_the_tool_refuses_it() -> None:
    done = run_tool("-f", "CP932", "-t", "CP50221", "--invalid", "replace", input=b"a\xff")
    assert done.returncode == 2 and b"escape sequence" in done.stderr
    with pytest.raises(ValueError, match="CP50221 would read in the set its last escape"):
        vukconv.Converter("CP932", "CP50221", errors="replace")
    # The policy's substitute and a handler's replacement go through the target's encoder:
    # written in ASCII after the escape back.
    text = "ア\U0001F600x"
    expected = tool_output("UTF-8", "ISO-2022-JP", text.encode(), "--policy", "byte")
    assert vukconv.convert(text.encode(), "UTF-8", "ISO-2022-JP", errors="byte") == expected
    assert text.encode("vukconv-iso-2022-jp", "replace") == expected


def test_the_stateful_code_sets_are_listed_and_take_their_aliases() -> None:
    stateful = [c for c in vukconv.code_sets() if c.stateful]
    assert [c.name for c in stateful] == ["ISO-2022-JP", "CP50220", "CP50221"]
    listed = run_tool("-l").stdout.decode().split()
    for c in stateful:
        assert c.name in listed and all(a in listed for a in c.aliases)
        for name in (c.name,) + c.aliases:
            assert codecs.lookup("vukconv-" + name).name == "vukconv-" + c.name.lower()
