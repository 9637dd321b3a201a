"""Every code set through its codec, both ways: every code of the code set's form and every
character of the Basic Multilingual Plane (and a sample of the others), against glibc's iconv,
and on the samples against Python's own codecs.

The four glibc code sets read exactly as glibc reads them; sh, so and uh, which glibc does not
have, as docs/unicode.md builds them from glibc's code sets (sh: SHIFT_JIS and CP932's
user-defined area; so: EUC-JP without SS3 and EUC-JP-MS's two-byte user-defined rows; uh:
EUC-JP-MS without NEC row 13, its SS3 characters taken but without a character). Where Python's
codec of the same name reads otherwise (CP932's 80, A0, FD-FF, the IBM rows' codes, SHIFT_JIS's
5C and 7E, EUC-JP's C1 bytes), glibc's reading is the one to hold.
"""

import functools
from typing import Callable, Dict, Iterator, List, Optional, Tuple

import pytest

import vukconv
from conftest import SAMPLE_CODE_SETS, SAMPLES, Iconv, sample, sample_text

SJIS_LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0x100))
EUC_BYTES = range(0xA1, 0xFF)


def sjis_codes() -> Iterator[bytes]:
    for b in range(256):
        yield bytes([b])
    for lead in SJIS_LEADS:
        for trail in range(256):
            yield bytes([lead, trail])


def euc_codes() -> Iterator[bytes]:
    for b in range(256):
        yield bytes([b])
    for lead in EUC_BYTES:
        for trail in range(256):
            yield bytes([lead, trail])
    for trail in range(256):
        yield bytes([0x8E, trail])
        yield bytes([0x8F, 0xA1, trail])
        yield bytes([0x8F, trail, 0xA1])
    for lead in EUC_BYTES:
        for trail in EUC_BYTES:
            yield bytes([0x8F, lead, trail])


def characters() -> Iterator[str]:
    for cp in range(0x10000):
        if not 0xD800 <= cp <= 0xDFFF:
            yield chr(cp)
    for cp in list(range(0x10000, 0x110000, 0x3FF)) + [0x10FFFF, 0x20B9F, 0x2A6B2]:
        yield chr(cp)


# What a code reads as: the text, "refused" (a well-formed character without one), or None
# (invalid).
Reading = Optional[str]
REFUSED = "refused"


class Glibc:
    def __init__(self, name: str):
        self.to_utf8 = Iconv("UTF-8", name)
        self.from_utf8 = Iconv(name, "UTF-8")

    def decode(self, code: bytes) -> Reading:
        r = self.to_utf8(code)
        return None if r is None else r.decode("utf-8")

    def encode(self, ch: str) -> Optional[bytes]:
        return self.from_utf8(ch.encode("utf-8"))


_glibc: Dict[str, Glibc] = {}


def glibc(name: str) -> Glibc:
    if name not in _glibc:
        _glibc[name] = Glibc(name)
    return _glibc[name]


def in_range(ch: str, first: int, last: int) -> bool:
    return first <= ord(ch) <= last


class Reference:
    """What a code set's name holds, built from glibc's code sets."""

    def __init__(self, decode: Callable[[bytes], Reading],
                 encode: Callable[[str], Optional[bytes]], codes: Callable[[], Iterator[bytes]]):
        self.decode, self.encode, self.codes = decode, encode, codes


def sh_decode(code: bytes) -> Reading:
    if len(code) == 2 and 0xF0 <= code[0] <= 0xF9:
        return glibc("CP932").decode(code)
    return glibc("SHIFT_JIS").decode(code)


def sh_encode(ch: str) -> Optional[bytes]:
    code = glibc("SHIFT_JIS").encode(ch)
    if code is None and in_range(ch, 0xE000, 0xE757):
        code = glibc("CP932").encode(ch)
    return code


def so_decode(code: bytes) -> Reading:
    if code[0] == 0x8F:
        return None
    if len(code) == 2 and 0xF5 <= code[0] <= 0xFE:
        return glibc("EUC-JP-MS").decode(code)
    return glibc("EUC-JP").decode(code)


def so_encode(ch: str) -> Optional[bytes]:
    code = glibc("EUC-JP").encode(ch)
    if code is not None and code[0] == 0x8F:
        code = None
    if code is None and in_range(ch, 0xE000, 0xE3AB):
        code = glibc("EUC-JP-MS").encode(ch)
    return code


def uh_decode(code: bytes) -> Reading:
    if code[0] == 0x8F:
        well_formed = len(code) == 3 and code[1] in EUC_BYTES and code[2] in EUC_BYTES
        return REFUSED if well_formed else None
    if code[0] == 0xAD:
        return None
    return glibc("EUC-JP-MS").decode(code)


def uh_encode(ch: str) -> Optional[bytes]:
    code = glibc("EUC-JP-MS").encode(ch)
    if code is not None and code[0] in (0x8F, 0xAD):
        code = None
    return code


REFERENCES = {
    "SHIFT_JIS": Reference(lambda c: glibc("SHIFT_JIS").decode(c),
                           lambda ch: glibc("SHIFT_JIS").encode(ch), sjis_codes),
    "CP932": Reference(lambda c: glibc("CP932").decode(c), lambda ch: glibc("CP932").encode(ch),
                       sjis_codes),
    "EUC-JP": Reference(lambda c: glibc("EUC-JP").decode(c),
                        lambda ch: glibc("EUC-JP").encode(ch), euc_codes),
    "EUC-JP-MS": Reference(lambda c: glibc("EUC-JP-MS").decode(c),
                           lambda ch: glibc("EUC-JP-MS").encode(ch), euc_codes),
    "sh": Reference(sh_decode, sh_encode, sjis_codes),
    "so": Reference(so_decode, so_encode, euc_codes),
    "uh": Reference(uh_decode, uh_encode, euc_codes),
}

# Differences from glibc that the host is being changed to remove: the user-defined area, which
# SHIFT_JIS and EUC-JP still read as the Private Use Area (docs/unicode.md), and U+2014, which
# glibc writes as EUC-JP-MS A1 BD one way only. They are checked apart, as expected failures,
# so that the rest holds today and they show when they are gone.
def open_difference(code_set: str, item: object) -> bool:
    if code_set in ("SHIFT_JIS", "EUC-JP"):
        if isinstance(item, str):
            return in_range(item, 0xE000, 0xE757)
        code = bytes(item)  # type: ignore[call-overload]
        if code_set == "SHIFT_JIS":
            return len(code) == 2 and 0xF0 <= code[0] <= 0xF9
        return (len(code) == 2 and 0xF5 <= code[0] <= 0xFE) or \
            (len(code) == 3 and code[0] == 0x8F and 0xF5 <= code[1] <= 0xFE)
    if code_set in ("EUC-JP-MS", "uh", "CP932"):
        return item == "\u2014"
    return False


def codec_decode(code_set: str, code: bytes) -> Reading:
    try:
        return code.decode("vukconv-" + code_set)
    except UnicodeDecodeError as e:
        return REFUSED if "has no code in UTF-8" in e.reason else None


def codec_encode(code_set: str, ch: str) -> Optional[bytes]:
    try:
        return ch.encode("vukconv-" + code_set)
    except UnicodeEncodeError:
        return None


@functools.lru_cache(maxsize=None)
def differences(code_set: str, direction: str) -> Tuple[List[tuple], List[tuple], int]:
    """The items whose codec result differs from the reference: the others, and those of
    open_difference; and how many items were compared."""
    ref = REFERENCES[code_set]
    differ: List[tuple] = []
    known: List[tuple] = []
    count = 0
    if direction == "decode":
        pairs = ((code, codec_decode(code_set, code), ref.decode(code)) for code in ref.codes())
    else:
        pairs = ((ch, codec_encode(code_set, ch), ref.encode(ch)) for ch in characters())
    for item, got, expected in pairs:
        count += 1
        if got != expected:
            (known if open_difference(code_set, item) else differ).append((item, got, expected))
    return differ, known, count


@pytest.mark.parametrize("direction", ["decode", "encode"])
@pytest.mark.parametrize("code_set", list(REFERENCES))
def test_every_code_and_character_reads_as_glibc(code_set: str, direction: str) -> None:
    differ, _, count = differences(code_set, direction)
    assert count > 60000 if direction == "encode" else count > 15000
    assert differ[:20] == [] and len(differ) == 0


@pytest.mark.xfail(reason="SHIFT_JIS and EUC-JP still read the user-defined area, and U+2014 is "
                   "refused toward CP932 and EUC-JP-MS; the host is being changed", strict=False)
@pytest.mark.parametrize("code_set", ["SHIFT_JIS", "EUC-JP", "EUC-JP-MS", "uh", "CP932"])
def test_open_differences_from_glibc(code_set: str) -> None:
    known = differences(code_set, "decode")[1] + differences(code_set, "encode")[1]
    assert known == []


# Python's codec for each code set that Python has (as tools/make_samples.py writes them).
PYTHON_CODECS = {"SHIFT_JIS": "shift_jis", "CP932": "cp932", "EUC-JP": "euc_jp"}


@pytest.mark.parametrize("code_set", list(PYTHON_CODECS))
def test_where_python_agrees_with_glibc_so_does_the_codec(code_set: str) -> None:
    """Python's own codec, code by code and character by character: the codec reads as it
    wherever Python reads as glibc does, and as glibc where they differ."""
    python = PYTHON_CODECS[code_set]
    ref = REFERENCES[code_set]
    agreed = disagreed = 0
    wrong = []
    for code in ref.codes():
        try:
            theirs: Reading = code.decode(python)
        except UnicodeDecodeError:
            theirs = None
        glibc_reads = ref.decode(code)
        ours = codec_decode(code_set, code)
        if open_difference(code_set, code):
            continue
        if theirs == glibc_reads:
            agreed += 1
            if ours != theirs:
                wrong.append((code, ours, theirs))
        else:
            disagreed += 1
    assert wrong == []
    assert agreed > 7000 and disagreed > 0


@pytest.mark.parametrize("suffix", list(SAMPLE_CODE_SETS))
def test_samples_both_ways_as_python_and_the_tool(suffix: str) -> None:
    code_set = SAMPLE_CODE_SETS[suffix]
    name = "vukconv-" + code_set
    data = sample(suffix)
    text = sample_text()
    assert data.decode(name) == text
    assert text.encode(name) == data
    # The samples keep out of the rows where the code sets differ: Python's codec of the form's
    # code set reads them alike (make_samples.py writes them with it).
    python = {"sj": "shift_jis", "sh": "shift_jis", "ms": "cp932"}.get(suffix, "euc_jp")
    assert data.decode(python) == text
    assert text.encode(python) == data


def test_vendor_characters_of_cp932_both_ways() -> None:
    data = (SAMPLES / "vendor.ms").read_bytes()
    text = (SAMPLES / "vendor.txt").read_text(encoding="utf-8")
    assert data.decode("vukconv-cp932") == text == data.decode("cp932")
    # Of a character with an NEC and an IBM code, glibc's choice.
    assert text.encode("vukconv-cp932") == Iconv("CP932", "UTF-8")(text.encode()) != data
    # EUC-JP-MS holds them too, with no Python codec: as glibc writes them.
    assert text.encode("vukconv-euc-jp-ms") == Iconv("EUC-JP-MS", "UTF-8")(text.encode())
    # Straight from CP932 to EUC-JP-MS and back, as glibc converts (EUC-JP-MS has one code
    # for a character that CP932 has at an NEC-selected IBM code and an IBM one).
    there = vukconv.convert(data, "CP932", "EUC-JP-MS")
    assert there == Iconv("EUC-JP-MS", "CP932")(data)
    back = vukconv.convert(there, "EUC-JP-MS", "CP932")
    assert back == Iconv("CP932", "EUC-JP-MS")(there) == text.encode("vukconv-cp932")
