"""The codecs vukconv-<name>: found for every name, errors with exact positions through Python's
error handlers (as Python's own codecs of the same code sets give them), incremental and stream
use, open(), io.TextIOWrapper, pandas, threads."""

import codecs
import io
import random
import threading
from typing import List, Optional, Tuple

import pandas
import pytest

import vukconv
from conftest import SAMPLE_CODE_SETS, SAMPLES, sample, sample_text

PYTHON_CODECS = {"SHIFT_JIS": "shift_jis", "CP932": "cp932", "EUC-JP": "euc_jp"}


def test_the_done_when_line() -> None:
    assert b"\x87\x40".decode("vukconv-cp932") == "\u2460"


def test_every_name_and_alias_has_its_codec() -> None:
    listed = {n.replace("-", "_") for n in vukconv.codec_names()}
    for c in vukconv.code_sets():
        canonical = "vukconv-" + c.name.lower()
        for name in (c.name,) + c.aliases:
            for spelling in (name, name.upper(), name.lower().replace("-", "_")):
                assert codecs.lookup("vukconv-" + spelling).name == canonical, spelling
            assert ("vukconv-" + name.lower()).replace("-", "_") in listed
    for name in vukconv.codec_names():
        assert b"\x41".decode(name) == "A"
    assert {c.name for c in vukconv.code_sets()} == {"SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS",
                                                     "sh", "so", "uh", "ISO-2022-JP", "CP50220",
                                                     "CP50221"}
    # Names without the prefix stay Python's own.
    assert codecs.lookup("cp932").name == "cp932"


@pytest.mark.parametrize("wrong, close", [("vukconv-cp933", "vukconv-cp932"),
                                          ("vukconv-eucjp-mss", "vukconv-eucjp-ms"),
                                          ("vukconv-shift-jiss", "vukconv-shift_jis")])
def test_an_unknown_name_is_a_lookup_error_naming_it_and_the_close_ones(wrong: str,
                                                                        close: str) -> None:
    with pytest.raises(LookupError) as e:
        b"x".decode(wrong)
    message = str(e.value)
    # The registry hands the name over with '-' made '_'.
    assert "vukconv-" + wrong[8:].replace("-", "_") in message and close in message
    with pytest.raises(LookupError, match="Python's own 'utf-8'"):
        "x".encode("vukconv-utf-8")


def test_codec_info_has_every_part() -> None:
    info = codecs.lookup("vukconv-euc-jp-ms")
    for part in (info.incrementalencoder, info.incrementaldecoder, info.streamreader,
                 info.streamwriter):
        assert part is not None
    assert issubclass(info.incrementaldecoder, codecs.IncrementalDecoder)
    assert issubclass(info.incrementalencoder, codecs.IncrementalEncoder)
    assert issubclass(info.streamreader, codecs.StreamReader)
    assert issubclass(info.streamwriter, codecs.StreamWriter)
    assert info.encode("\u2460a") == (b"\xad\xa1a", 2)
    assert info.decode(b"\xad\xa1a") == ("\u2460a", 3)


# ---- errors as Python's own codecs give them ------------------------------------------------

def agreeing_codes(code_set: str) -> Tuple[List[bytes], List[bytes]]:
    """Characters that the codec and Python's codec read alike, and bad pieces (an invalid
    byte, a lead before a byte that cannot follow it, a code no character has) on which both
    stop alike."""
    python = PYTHON_CODECS[code_set]
    ours = "vukconv-" + code_set
    sjis = code_set != "EUC-JP"
    leads = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)) if sjis else list(range(0xA1, 0xFF))
    trails = range(0x40, 0xFD) if sjis else range(0xA1, 0xFF)
    candidates = [bytes([b]) for b in range(0x80)]
    candidates += [bytes([lead, trail]) for lead in leads for trail in trails]
    if not sjis:
        candidates += [bytes([0x8E, t]) for t in range(0xA1, 0xE0)]
        candidates += [bytes([0x8F, 0xB0, t]) for t in range(0xA1, 0xFF)]
    good = []
    for c in candidates:
        try:
            if c.decode(python) == c.decode(ours):
                good.append(c)
        except UnicodeDecodeError:
            pass
    # A lead byte is bad only before a byte that cannot follow it: alone it would take the next
    # piece's first byte.
    lead_bytes = set(leads) | (set() if sjis else {0x8E, 0x8F})
    bad_candidates = [bytes([b]) for b in range(0x80, 0x100) if b not in lead_bytes]
    bad_candidates += [bytes([lead]) + b"!" for lead in leads[::7]]
    bad_candidates += [b"\x81\xad", b"\x85\x40", b"\xa9\xa1!", b"\x8e\x41", b"\x8f\xa1\x41"]
    bad = []
    for c in bad_candidates:
        theirs = error_of(lambda: c.decode(python))
        if theirs is not None and theirs == error_of(lambda: c.decode(ours)) and \
                c.decode(python, "backslashreplace") == c.decode(ours, "backslashreplace"):
            bad.append(c)
    return good, bad


def error_of(call) -> Optional[Tuple[type, int, int]]:
    try:
        call()
    except (UnicodeDecodeError, UnicodeEncodeError) as e:
        return type(e), e.start, e.end
    return None


def outcome(call):
    try:
        return call()
    except (UnicodeDecodeError, UnicodeEncodeError) as e:
        return type(e), e.start, e.end


codecs.register_error("vukconv-test.skip-one-more",
                      lambda e: ("<", min(e.end + 1, len(e.object))))
codecs.register_error("vukconv-test.bytes", lambda e: (b"[%d]" % e.start, e.end)
                      if isinstance(e, UnicodeEncodeError) else ("[%d]" % e.start, e.end))
# Handlers that go on where the bad bytes end (one that goes on elsewhere lands inside other
# characters, where the code sets differ: it is tried below on text chosen for it).
DECODE_HANDLERS = ["strict", "replace", "ignore", "backslashreplace", "surrogateescape",
                   "vukconv-test.bytes"]
ENCODE_HANDLERS = ["strict", "replace", "ignore", "backslashreplace", "xmlcharrefreplace",
                   "namereplace", "surrogateescape", "vukconv-test.skip-one-more",
                   "vukconv-test.bytes"]


@pytest.mark.parametrize("code_set", list(PYTHON_CODECS))
def test_decoding_errors_through_every_handler_as_python(code_set: str) -> None:
    python, ours = PYTHON_CODECS[code_set], "vukconv-" + code_set
    good, bad = agreeing_codes(code_set)
    assert len(good) > 6000 and len(bad) > 10
    rng = random.Random(27)
    for round in range(300):
        pieces = [rng.choice(bad) if rng.random() < 0.3 else rng.choice(good)
                  for _ in range(rng.randint(0, 12))]
        data = b"".join(pieces)
        if round % 3 == 0:
            data += bytes([0x82 if code_set != "EUC-JP" else 0xA4])  # cut at the end
        for handler in DECODE_HANDLERS:
            assert outcome(lambda: data.decode(ours, handler)) == \
                outcome(lambda: data.decode(python, handler)), (data, handler)


@pytest.mark.parametrize("code_set", list(PYTHON_CODECS))
def test_encoding_errors_through_every_handler_as_python(code_set: str) -> None:
    python, ours = PYTHON_CODECS[code_set], "vukconv-" + code_set
    good_codes, _ = agreeing_codes(code_set)
    good = [c.decode(python) for c in good_codes]
    good = [ch for ch in good if ch.encode(python) == ch.encode(ours)]
    unencodable = [ch for ch in ("\U0001F600", "\u00e9", "\u20ac", "\u0100", "\u2460", "\ufeff",
                                 "\ud800", "\udc80", "\udcff", "\udc41")
                   if error_of(lambda: ch.encode(python)) and error_of(lambda: ch.encode(ours))]
    assert len(unencodable) >= 6
    rng = random.Random(28)
    for _ in range(300):
        text = "".join(rng.choice(unencodable) if rng.random() < 0.3 else rng.choice(good)
                       for _ in range(rng.randint(0, 12)))
        for handler in ENCODE_HANDLERS:
            assert outcome(lambda: text.encode(ours, handler)) == \
                outcome(lambda: text.encode(python, handler)), (text, handler)


@pytest.mark.parametrize("code_set, data", [("CP932", b"a\x81!\x82\xa0b\x88!\x82\xa0"),
                                            ("EUC-JP", b"a\xa4!\xa4\xa2b\xff\x8f\xa2\xaf")])
def test_a_handler_may_go_on_elsewhere(code_set: str, data: bytes) -> None:
    for handler in ("vukconv-test.skip-one-more", "vukconv-test.back-one"):
        _went_back.clear()
        ours = data.decode("vukconv-" + code_set, handler)
        _went_back.clear()
        assert ours == data.decode(PYTHON_CODECS[code_set], handler)


_went_back = set()


def _back_one(e: UnicodeError) -> Tuple[str, int]:
    """Goes back one byte the first time an error is met there, past it the next time."""
    key = (bytes(e.object), e.start)  # type: ignore[attr-defined]
    if key in _went_back or e.start == 0:  # type: ignore[attr-defined]
        return "<", e.end  # type: ignore[attr-defined]
    _went_back.add(key)
    return ">", e.start - 1  # type: ignore[attr-defined]


codecs.register_error("vukconv-test.back-one", _back_one)


def test_error_positions_and_reasons() -> None:
    with pytest.raises(UnicodeDecodeError) as d:
        b"ab\x81\x7fc".decode("vukconv-cp932")
    assert (d.value.start, d.value.end, d.value.reason) == (2, 3, "illegal multibyte sequence")
    with pytest.raises(UnicodeDecodeError) as d:
        b"ab\x81\xad".decode("vukconv-shift_jis")
    assert (d.value.start, d.value.end) == (2, 3)
    # uh takes a well-formed SS3 character, which has no character: refused whole.
    with pytest.raises(UnicodeDecodeError) as d:
        b"a\x8f\xa1\xa1b".decode("vukconv-uh")
    assert (d.value.start, d.value.end) == (1, 4)
    assert d.value.reason == "uh 8F A1 A1 has no code in UTF-8"
    assert b"a\x8f\xa1\xa1b".decode("vukconv-uh", "replace") == "a\ufffdb"
    with pytest.raises(UnicodeEncodeError) as e:
        "a\u2460b".encode("vukconv-euc-jp")
    assert (e.value.start, e.value.end, e.value.reason) == (1, 2, "U+2460 has no code in EUC-JP")
    # Past characters of several UTF-8 bytes the position counts characters.
    with pytest.raises(UnicodeEncodeError) as e:
        "\u3042\u3044\U0001F600x".encode("vukconv-cp932")
    assert (e.value.start, e.value.end) == (2, 3)


def test_u_feff_is_a_character_also_at_the_start() -> None:
    """A UTF-8 source drops a byte order mark at its start; a str's U+FEFF is no such mark."""
    for text in ("\ufeffa", "a\ufeff"):
        with pytest.raises(UnicodeEncodeError) as e:
            text.encode("vukconv-cp932")
        assert e.value.end - e.value.start == 1 and text[e.value.start] == "\ufeff"
    encoder = codecs.getincrementalencoder("vukconv-sjis")("replace")
    assert encoder.encode("\ufeffa") == b"?a"


# ---- incremental, cut at every byte -------------------------------------------------------

def texts_to_cut() -> List[Tuple[str, bytes, str]]:
    cases = [(SAMPLE_CODE_SETS[s], sample(s), "strict") for s in SAMPLE_CODE_SETS]
    cases.append(("CP932", (SAMPLES / "vendor.ms").read_bytes(), "strict"))
    cases.append(("CP932", b"a\x81\x7f\x87\x40\xff\x82", "replace"))
    cases.append(("EUC-JP", b"\xa4\xa2\x8f\xa2\xaf\x8e\xb1\xa4\x41\x8f", "backslashreplace"))
    cases.append(("uh", b"\xa4\xa2\x8f\xa1\xa1\xa4\xa4", "surrogateescape"))
    return cases


@pytest.mark.parametrize("code_set, data, errors", texts_to_cut())
def test_incremental_decoding_cut_at_every_byte(code_set: str, data: bytes, errors: str) -> None:
    name = "vukconv-" + code_set
    whole = data.decode(name, errors)
    factory = codecs.getincrementaldecoder(name)
    for cut in range(len(data) + 1):
        d = factory(errors)
        first = d.decode(data[:cut])
        # The state carries a cut character to a decoder of its own.
        other = factory(errors)
        other.setstate(d.getstate())
        assert first + d.decode(data[cut:], final=True) == whole, cut
        assert first + other.decode(data[cut:], final=True) == whole, cut
    d = factory(errors)
    assert "".join(d.decode(data[i:i + 1]) for i in range(len(data))) + \
        d.decode(b"", final=True) == whole


def test_a_cut_character_is_kept_and_an_unfinished_one_is_incomplete() -> None:
    d = codecs.getincrementaldecoder("vukconv-cp932")()
    assert d.decode(b"a\x87") == "a"
    assert d.getstate() == (b"\x87", 0)
    with pytest.raises(UnicodeDecodeError) as e:
        d.decode(b"", final=True)
    assert (e.value.object, e.value.start, e.value.end) == (b"\x87", 0, 1)
    assert e.value.reason == "incomplete multibyte sequence"
    d.reset()
    assert d.decode(b"\x40") == "@"


def test_incremental_encoding_cut_at_every_character() -> None:
    text = sample_text() + (SAMPLES / "vendor.txt").read_text(encoding="utf-8")
    whole = text.encode("vukconv-euc-jp-ms")
    for cut in range(len(text) + 1):
        e = codecs.getincrementalencoder("vukconv-euc-jp-ms")()
        assert e.encode(text[:cut]) + e.encode(text[cut:], final=True) == whole


# ---- streams, files, TextIOWrapper, pandas ---------------------------------------------------

def test_stream_reader_and_writer() -> None:
    data = sample("uj")
    reader = codecs.getreader("vukconv-euc-jp")(io.BytesIO(data))
    assert reader.readline() == sample_text().splitlines(True)[0]
    assert reader.read() == "".join(sample_text().splitlines(True)[1:])
    reader = codecs.getreader("vukconv-euc-jp")(io.BytesIO(data))
    chars = []
    while True:
        c = reader.read(1, 1)
        if not c:
            break
        chars.append(c)
    assert "".join(chars) == sample_text()
    assert codecs.getreader("vukconv-euc-jp")(io.BytesIO(data)).readlines() == \
        sample_text().splitlines(True)
    # A character cut by the end of the stream is an error (Python's own readers keep it unsaid).
    with pytest.raises(UnicodeDecodeError, match="incomplete"):
        codecs.getreader("vukconv-euc-jp")(io.BytesIO(data + b"\xa4")).read()
    assert codecs.getreader("vukconv-euc-jp")(io.BytesIO(b"a\xa4"), "replace").read() == "a\ufffd"
    out = io.BytesIO()
    writer = codecs.getwriter("vukconv-so")(out)
    for line in sample_text().splitlines(True):
        writer.write(line)
    assert out.getvalue() == sample("so")


def test_open_and_text_io_wrapper(tmp_path) -> None:
    text = (SAMPLES / "vendor.txt").read_text(encoding="utf-8") + sample_text()
    path = tmp_path / "t.txt"
    with open(path, "w", encoding="vukconv-eucjp-ms", newline="\r\n") as f:
        f.write(text)
    expected = text.replace("\n", "\r\n").encode("vukconv-eucjp-ms")
    assert path.read_bytes() == expected
    with open(path, encoding="vukconv-eucjp-ms") as f:
        assert f.readline() == text.splitlines(True)[0]
        where = f.tell()
        rest = f.read()
        f.seek(where)
        assert f.read() == rest
    assert rest == "".join(text.splitlines(True)[1:])
    # Read and written through chunks of one byte, every character cut.
    wrapper = io.TextIOWrapper(io.BytesIO(sample("sj")), encoding="vukconv-sjis")
    wrapper._CHUNK_SIZE = 1  # type: ignore[attr-defined]
    assert wrapper.read() == sample_text()
    raw = io.BytesIO()
    wrapper = io.TextIOWrapper(raw, encoding="vukconv-ms", write_through=True)
    for ch in sample_text():
        wrapper.write(ch)
    wrapper.flush()
    assert raw.getvalue() == sample("ms")
    with pytest.raises(UnicodeDecodeError):
        io.TextIOWrapper(io.BytesIO(b"ok\n\x81\x7f"), encoding="vukconv-ms").read()
    assert io.TextIOWrapper(io.BytesIO(b"ok\n\x81\x7f"), encoding="vukconv-ms",
                            errors="replace").read() == "ok\n\ufffd\x7f"


@pytest.mark.parametrize("engine", ["c", "python"])
def test_pandas_reads_a_cp932_csv_through_the_codec(tmp_path, engine: str) -> None:
    rows = [("名前", "値"), ("①", "1"), ("髙橋", "2"), ("ﾊﾝｶｸ", "3"), ("山﨑", "4")]
    text = "".join(",".join(r) + "\r\n" for r in rows)
    path = tmp_path / "t.csv"
    path.write_bytes(text.encode("cp932"))
    frame = pandas.read_csv(path, encoding="vukconv-cp932", engine=engine)
    assert list(frame.columns) == ["名前", "値"]
    assert list(frame["名前"]) == ["①", "髙橋", "ﾊﾝｶｸ", "山﨑"]
    assert list(frame["値"]) == [1, 2, 3, 4]
    # EUC-JP-MS, which Python has no codec for, both ways.
    out = tmp_path / "t.ujms"
    frame.to_csv(out, encoding="vukconv-euc-jp-ms", index=False)
    assert out.read_bytes() == text.replace("\r\n", "\n").encode("vukconv-euc-jp-ms")
    assert pandas.read_csv(out, encoding="vukconv-euc-jp-ms", engine=engine).equals(frame)


def test_threads_each_with_their_own_codecs() -> None:
    expected = {s: (sample(s), sample_text()) for s in SAMPLE_CODE_SETS}
    failures: List[str] = []

    def work(seed: int) -> None:
        rng = random.Random(seed)
        decoders = {s: codecs.getincrementaldecoder("vukconv-" + SAMPLE_CODE_SETS[s])()
                    for s in SAMPLE_CODE_SETS}
        for _ in range(60):
            s = rng.choice(list(SAMPLE_CODE_SETS))
            data, text = expected[s]
            name = "vukconv-" + SAMPLE_CODE_SETS[s]
            cut = rng.randint(0, len(data))
            d = decoders[s]
            got = d.decode(data[:cut]) + d.decode(data[cut:], final=True)
            if got != text or data.decode(name) != text or text.encode(name) != data:
                failures.append(f"{s} cut at {cut}")

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
