"""Bytes to bytes: convert(), the incremental Converter, its report, and guess()."""

from __future__ import annotations

import ctypes
import errno
from typing import List, Literal, NamedTuple, Optional, Tuple, Union, overload

from . import _library as L
from ._host import (Handle, PathLike, Stop, canonical_name, hex_bytes, is_euc, is_stateful,
                    is_utf8, options, utf16_name)

BytesLike = Union[bytes, bytearray, memoryview]

# errors= of convert() and Converter: the host's substitution policy, and what becomes of
# invalid input and of characters that are refused all the same (by a user table, or by the
# refuse policy): 'raise' stops with ConversionError, 'omit' leaves them out, 'replace' writes
# the substitute for them.
_ERRORS = {
    "strict": (L.VUK_SP_REFUSE, "raise"),
    "refuse": (L.VUK_SP_REFUSE, "raise"),
    "ignore": (L.VUK_SP_REFUSE, "omit"),
    "replace": (L.VUK_SP_SUB_BYTE, "replace"),
    "skip": (L.VUK_SP_SKIP, "raise"),
    "byte": (L.VUK_SP_SUB_BYTE, "raise"),
    "char": (L.VUK_SP_SUB_CHAR, "raise"),
    "string": (L.VUK_SP_SUB_STRING, "raise"),
}
_CONVERTERS = {"named": L.VUK_NAMED, "rules": L.VUK_RULES, "basic": L.VUK_BASIC}
_REPLACEMENT_CHARACTER = "\ufffd".encode()


class Event(NamedTuple):
    """A character that did not convert by the rules, as the tool's --report tells it.

    `offset` counts bytes of the input from 0, `line` from 1 (by line feeds) and `column` the
    bytes of that line from 1. `fate` is 'substituted' (`written` stands for it), 'omitted'
    (the policy wrote nothing), 'refused' (by the user table or the refuse policy), 'bad-entry'
    (the user table's entry for it has a kind the converter rejects), 'invalid' (a byte that
    starts no valid character) or 'incomplete' (the input ends inside the character)."""

    offset: int
    line: int
    column: int
    source: bytes
    written: bytes
    fate: str


class ConversionError(ValueError):
    """A conversion stopped at a character: invalid input, a character cut by the end of the
    input, or one the target cannot hold and the policy refuses.

    `offset`, `line`, `column`: where it is in the input; `source`: its bytes; `fate`: as in
    Event; `reason`: why ("CP932 87 40 has no code in EUC-JP"); `converted`: the output before
    it (of the call of feed() or finish() that raised; of convert(), all of it)."""

    def __init__(self, message: str, *, offset: int, line: int, column: int, source: bytes,
                 fate: str, reason: str, converted: bytes, from_code: str, to_code: str):
        super().__init__(message)
        self.offset = offset
        self.line = line
        self.column = column
        self.source = source
        self.fate = fate
        self.reason = reason
        self.converted = converted
        self.from_code = from_code
        self.to_code = to_code


class _Lines:
    """Lines and columns of a stream's offsets, counted up to where they are asked for."""

    def __init__(self) -> None:
        self.line = 1
        self.line_start = 0  # offset of the line's first byte
        self.counted = 0     # newlines are counted up to here

    def advance(self, data: bytes, base: int, to: int) -> None:
        """Counts the newlines of data (which starts at offset `base`) up to offset `to`."""
        if to <= self.counted:
            return
        a, b = self.counted - base, to - base
        n = data.count(b"\n", a, b)
        if n:
            self.line += n
            self.line_start = base + data.rindex(b"\n", a, b) + 1
        self.counted = to

    def at(self, data: bytes, base: int, offset: int) -> Tuple[int, int]:
        self.advance(data, base, offset)
        return self.line, offset - self.line_start + 1


class Converter:
    """An incremental conversion between two code sets, for streams: feed() converts what it
    is given and keeps a character cut at the end for the next call; finish() ends the input.

    Names are those of the tool (`SHIFT_JIS`, `CP932`, `EUC-JP`, `EUC-JP-MS`, `sh`, `so`,
    `uh`, the stateful `ISO-2022-JP`, `CP50220`, `CP50221`, their aliases, `UTF-8`), in any
    case. A stateful source's shift state is carried from one feed() to the next; toward a
    stateful target finish() writes the way back to ASCII. `errors` says what becomes of
    input that does not convert by the rules:

    - 'strict' (or 'refuse'): stop with ConversionError at invalid input, at a character cut
      by the end, and at a character the target cannot hold;
    - 'ignore': leave out each invalid byte (only the first byte of an invalid sequence, so no
      byte of a valid character is lost) and each character that cannot be converted, as
      `vukconv -c` does, in the library's call (one stop at each only with `report`);
    - 'replace': write `subst_byte` (default '?'; toward UTF-8 U+FFFD unless subst_byte is
      given) for each character the target cannot hold, each invalid byte and a cut end;
      refused toward a stateful target (ValueError), whose bytes read by its current set;
    - 'byte', 'char', 'string', 'skip': the tool's --policy of that name for what the target
      cannot hold (subst_byte; subst_char; subst_string for a multi-byte character and
      subst_byte for a single byte; nothing), invalid input still stopping.

    `subst_kana`: the substitute byte is a half-width kana byte (A1 to DF), written after SS2
    toward EUC. `user_table` (a path) or `user_table_text` (its text): a user table in the
    text format of docs/user-tables.md, merged over the pair's own. `converter`: 'named' (each
    name holds its code set exactly), 'rules' (the module's rules of the names' forms, as the
    tool's --basic with a policy or table), 'basic' (the basic converter, which writes
    subst_char for what its rules cannot convert: errors='char'). `udc_area` (first lead, last
    lead, EUC base, Shift-JIS base) with `udc_mode`, and `udc_divert`: the user-defined area,
    as the tool's --udc-* options. `bom`: begin UTF-8 output with a byte order mark (a UTF-8
    source drops one at its start, as the tool does). `module`: the absolute path of the
    converter module to load instead of the one beside the library.

    With `report=True` every character that did not convert by the rules is recorded in
    `events` (see Event); a conversion that stops records its character last. One Converter
    serves one thread at a time; give each thread its own.
    """

    def __init__(self, from_code: str, to_code: str, *, errors: str = "strict",
                 report: bool = False, subst_byte: Optional[Union[int, bytes]] = None,
                 subst_char: Optional[Union[int, bytes]] = None,
                 subst_string: Optional[bytes] = None, subst_kana: bool = False,
                 user_table: Optional[PathLike] = None,
                 user_table_text: Union[str, bytes, None] = None,
                 user_table_name: Optional[str] = None, converter: str = "named",
                 udc_area: Optional[Tuple[int, int, int, int]] = None, udc_mode: int = 0,
                 udc_divert: bool = False, bom: bool = False,
                 module: Optional[PathLike] = None):
        if errors not in _ERRORS:
            raise ValueError(f"errors is one of {', '.join(map(repr, _ERRORS))}, "
                             f"not {errors!r}")
        if converter not in _CONVERTERS:
            raise ValueError(f"converter is one of {', '.join(map(repr, _CONVERTERS))}, "
                             f"not {converter!r}")
        policy, self._mode = _ERRORS[errors]
        if converter == "basic" and errors != "char":
            raise ValueError("the basic converter writes subst_char for what its rules cannot"
                             " convert: give errors='char'")
        if subst_byte is not None and errors not in ("byte", "string", "replace"):
            raise ValueError("subst_byte is for errors='byte', 'string' or 'replace'")
        if subst_string is not None and errors != "string":
            raise ValueError("subst_string is for errors='string'")
        if errors == "string" and subst_string is None:
            raise ValueError("errors='string' needs subst_string (one character of the target)")
        if subst_char is not None and errors != "char":
            raise ValueError("subst_char is for errors='char'")
        self.from_code = canonical_name(from_code)
        self._unit = 2 if utf16_name(from_code) else 1  # the source's unit
        self.to_code = canonical_name(to_code)
        if errors == "replace" and is_stateful(to_code):
            raise ValueError(f"errors='replace' writes its substitute byte as it is, which "
                             f"{self.to_code} would read in the set its last escape sequence "
                             "chose; leave invalid input out with errors='ignore' instead, as "
                             "the tool's -c does")
        to_utf8 = is_utf8(to_code)
        to_utf16 = utf16_name(to_code)
        if errors == "replace" and to_utf16 == "UTF-16":
            raise ValueError("errors='replace' toward UTF-16, which begins with its byte order "
                             "mark before the first character: name its byte order, UTF-16LE "
                             "or UTF-16BE")
        # Toward UTF-8 and UTF-16, 'replace' writes U+FFFD, which is no byte: this side writes it.
        if errors == "replace" and (to_utf8 or to_utf16) and subst_byte is None:
            policy = L.VUK_SP_REFUSE
        self._replacement = b""
        if self._mode == "replace":
            byte = subst_byte if subst_byte is not None else b"?"
            value = byte[0] if isinstance(byte, (bytes, bytearray)) else int(byte)
            if policy == L.VUK_SP_REFUSE:
                self._replacement = ("\ufffd".encode(to_utf16.lower()) if to_utf16 else
                                     _REPLACEMENT_CHARACTER)
            elif to_utf16:
                self._replacement = (chr(0xFF61 + value - 0xA1) if subst_kana else
                                     chr(value)).encode(to_utf16.lower(), "surrogatepass")
            elif to_utf8:
                self._replacement = (chr(0xFF61 + value - 0xA1) if subst_kana else
                                     chr(value)).encode("utf-8", "surrogatepass")
            elif subst_kana and is_euc(to_code):
                self._replacement = bytes([0x8E, value])
            else:
                self._replacement = bytes([value])
        settings = dict(converter=_CONVERTERS[converter], subst_byte=subst_byte,
                        subst_kana=subst_kana, subst_char=subst_char, subst_string=subst_string,
                        user_table=user_table, user_table_text=user_table_text,
                        user_table_name=user_table_name, udc_area=udc_area, udc_mode=udc_mode,
                        udc_divert=udc_divert, module=module)
        # 'ignore' without a report: the host leaves out what the tool's -c leaves out, in
        # the same call; a report records each, which takes a stop at each.
        self._omit = self._mode == "omit" and not report
        o, table, keep = options(policy, bom=bom, omit=self._omit,  # type: ignore[arg-type]
                                 **settings)
        self._handle = Handle(from_code, to_code, o, table)
        self._keep = keep
        self.report = report
        self.events: List[Event] = []
        # The report finds substituted characters on conversions of its own: one opened
        # alike, and one that refuses them, which stops at each (none for the basic
        # converter, which has no policy, or when this one refuses already).
        self._probe: Optional[Handle] = None
        self._stopper: Optional[Handle] = None
        if report:
            o, _, keep = options(policy, **settings)  # type: ignore[arg-type]
            self._probe = Handle(from_code, to_code, o, table)
            if converter != "basic" and policy != L.VUK_SP_REFUSE:
                o, _, keep2 = options(L.VUK_SP_REFUSE, **settings)  # type: ignore[arg-type]
                self._stopper = Handle(from_code, to_code, o, table)
                keep += keep2
            self._keep += keep
        self._carry = b""
        self._offset = 0  # of the first byte not yet passed (the carry's first)
        self._lines = _Lines()
        self._stopped: Optional[str] = None
        self._finished = False
        self.left_out = 0  # invalid bytes and refused characters left out by errors='ignore'
        self.replaced = 0  # and written as the substitute by errors='replace'

    @property
    def substitutions(self) -> int:
        """Characters that the policy substituted (or, under 'skip', left out) so far."""
        return self._handle.substitutions

    @property
    def offset(self) -> int:
        """Bytes of input passed so far (a character carried to the next call not counted)."""
        return self._offset

    def feed(self, data: BytesLike) -> bytes:
        """Converts `data` after what was fed before; a character cut at its end is kept for
        the next call."""
        return self._convert(bytes(data), final=False)

    def finish(self) -> bytes:
        """Ends the input: a character still cut is incomplete (an error under 'strict')."""
        out = self._convert(b"", final=True)
        self._finished = True
        return out

    def close(self) -> None:
        for h in (self._handle, self._probe, self._stopper):
            if h is not None:
                h.close()

    def __enter__(self) -> "Converter":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _convert(self, new: bytes, final: bool) -> bytes:
        if self._stopped is not None:
            raise ValueError(f"the conversion stopped before ({self._stopped}); open a new one")
        if self._finished:
            raise ValueError("the input was finished")
        data = self._carry + new if self._carry else new
        base = self._offset
        out: List[bytes] = []
        pos = 0
        end = len(data)
        omitted = self._handle.omitted if self._omit else 0
        while pos < end:
            before = self._handle.substitutions if self.report else 0
            written, reached, stop = self._handle.run(data, pos, end)
            if self.report and self._handle.substitutions != before:
                self._note_substitutions(data, base, pos, reached,
                                         self._handle.substitutions - before)
            out.append(written)
            pos = reached
            if stop is None:
                break
            if stop.code == errno.EINVAL and not final:
                break  # the rest of the character comes with the next call
            if stop.code not in (errno.EILSEQ, errno.EINVAL):
                raise self._handle.failure(stop)
            fate = stop.fate
            length = end - pos if fate == "incomplete" else max(1, min(stop.err_len, end - pos))
            if self._mode == "raise":
                raise self._error(data, base, pos, length, stop, b"".join(out))
            # Of an invalid sequence only the first byte (in UTF-16 its first unit) is bad for
            # sure; the next may start a character. A refused character is whole.
            if fate == "invalid":
                length = min(length, self._unit)
            written = self._replacement if self._mode == "replace" else b""
            # A refused character written as the substitute is substituted, as the policy's are.
            self._record(data, base, pos, length, written,
                         "substituted" if written and fate in ("refused", "bad-entry") else fate)
            if self._mode == "replace":
                out.append(written)
                self.replaced += 1
            else:
                self.left_out += 1
            pos += length
        if self._omit:
            self.left_out += self._handle.omitted - omitted
        if not final:
            # The next call's data will not hold these bytes: their lines are counted now.
            self._lines.advance(data, base, base + pos)
        self._carry = data[pos:]
        self._offset = base + pos
        if final:
            out.append(self._handle.flush())
        out = [o for o in out if o]
        return out[0] if len(out) == 1 else b"".join(out)

    def _record(self, data: bytes, base: int, at: int, length: int, written: bytes,
                fate: str) -> None:
        if not self.report:
            return
        line, column = self._lines.at(data, base, base + at)
        self.events.append(Event(base + at, line, column, data[at:at + length], written, fate))

    def _error(self, data: bytes, base: int, at: int, length: int, stop: Stop,
               converted: bytes) -> ConversionError:
        fate = stop.fate
        reason = self._handle.reason()
        self._record(data, base, at, length, b"", fate)
        line, column = self._lines.at(data, base, base + at)
        source = data[at:at + length]
        told = fate in ("refused", "bad-entry") or " is not a character of " in reason
        why = ("incomplete character at the end of the input" if fate == "incomplete" else
               reason if told else "illegal input sequence")
        self._stopped = f"{why} at byte {base + at}"
        return ConversionError(
            f"{why} at byte {base + at} (line {line}): {hex_bytes(source)}", offset=base + at,
            line=line, column=column, source=source, fate=fate, reason=reason,
            converted=converted, from_code=self.from_code, to_code=self.to_code)

    # The report's finding of substituted characters, which the converters only count. The
    # refusing conversion stops at each; each is converted alone to see what it became. Where
    # that cannot stand in, the stretch is converted again character by character.
    def _note_substitutions(self, data: bytes, base: int, start: int, end: int,
                            count: int) -> None:
        found: List[Tuple[int, int, bytes]] = []
        if self._stopper is None or not self._find_by_stops(data, start, end, count, found):
            found = []
            self._find_one_by_one(data, start, end, count, found)
        for at, length, written in found:
            self._record(data, base, at, length, written, "substituted" if written else
                         "omitted")

    def _alone(self, data: bytes, at: int, length: int) -> Tuple[str, bytes]:
        assert self._probe is not None
        before = self._probe.substitutions
        written, _, stop = self._probe.run(data, at, at + length)
        if stop is not None and stop.code == errno.EINVAL:
            return "incomplete", b""
        return ("substituted" if self._probe.substitutions != before else "converted"), written

    def _find_by_stops(self, data: bytes, start: int, end: int, count: int,
                       found: List[Tuple[int, int, bytes]]) -> bool:
        assert self._stopper is not None
        pos = start
        while pos < end:
            _, pos, stop = self._stopper.run(data, pos, end)
            if stop is None or stop.code == errno.EINVAL:
                break
            if (stop.code != errno.EILSEQ or stop.module_err_no != L.VUK_CV_EREFUSED or
                    not 0 < stop.err_len <= end - pos or len(found) == count):
                return False
            kind, written = self._alone(data, pos, stop.err_len)
            if kind != "substituted":
                return False
            found.append((pos, stop.err_len, written))
            pos += stop.err_len
        return len(found) == count

    def _find_one_by_one(self, data: bytes, start: int, end: int, count: int,
                         found: List[Tuple[int, int, bytes]]) -> None:
        at = start
        while at < end and count:
            length = 1
            while length <= end - at:
                kind, written = self._alone(data, at, length)
                if kind == "incomplete":
                    length += 1
                    continue
                if kind == "substituted":
                    found.append((at, length, written))
                    count -= 1
                break
            at += min(length, end - at)


class Result(NamedTuple):
    """What convert(..., report=True) returns: the output and the report's events."""

    output: bytes
    events: List[Event]


@overload
def convert(data: BytesLike, from_code: str, to_code: str, *,
            report: Literal[False] = ..., **settings: object) -> bytes: ...


@overload
def convert(data: BytesLike, from_code: str, to_code: str, *,
            report: Literal[True], **settings: object) -> Result: ...


def convert(data: BytesLike, from_code: str, to_code: str, *, report: bool = False,
            **settings: object) -> Union[bytes, Result]:
    """Converts `data` from `from_code` to `to_code`, whole, as `vukconv -f FROM -t TO` does.

    `from_code` 'auto' guesses the code set first, as the tool's `-f auto` (ValueError with the
    evidence when it cannot tell). The settings (errors='strict', subst_byte, user_table, ...)
    are Converter's. With report=True returns Result(output, events)."""
    data = bytes(data)
    if isinstance(from_code, str) and from_code.lower() == "auto":
        g = guess(data)
        if g.name is None or not g.convertible:
            raise ValueError(f"cannot tell the code set of the input: {g.evidence}; "
                             "give from_code")
        from_code = "UTF-8" if g.name == "ASCII" else g.name
    with Converter(from_code, to_code, report=report, **settings) as c:  # type: ignore[arg-type]
        # One call with the end of the input: the lines are counted only up to where a report
        # or an error asks for them.
        out = c._convert(data, final=True)
        c._finished = True
        return Result(out, c.events) if report else out


class _GuessFields(NamedTuple):
    name: Optional[str]
    confidence: float
    evidence: str


class Guess(_GuessFields):
    """What guess() made of a text, a tuple (name, confidence, evidence): the code set's name
    (None when it cannot tell: a tie, or too little evidence), a confidence from 0 to 1, and
    the evidence. `leader` names the best reading also when it did not win ('' when none
    fits); `convertible` says whether the name converts (ASCII converts as UTF-8)."""

    leader: str
    convertible: bool

    def __new__(cls, name: Optional[str], confidence: float, evidence: str, leader: str = "",
                convertible: bool = False) -> "Guess":
        self = super().__new__(cls, name, confidence, evidence)
        self.leader = leader
        self.convertible = convertible
        return self


def guess(data: BytesLike, *, prefix: bool = False, short_names: bool = False) -> Guess:
    """Guesses the code set of `data`, as `vukconv --guess` does: 'UTF-8', 'ASCII', 'SHIFT_JIS',
    'CP932', 'EUC-JP', 'EUC-JP-MS', 'UTF-16' (by its byte order mark), 'UTF-16LE' or 'UTF-16BE'
    (and with short_names 'sh', 'so' or 'uh' where one of them holds the text). `prefix`: the text is the start of a longer one,
    so a character cut at its end is no evidence."""
    data = bytes(data)
    lib = L.library()
    result = L.vuk_guess_result()
    flags = (L.VUK_GUESS_PREFIX if prefix else 0) | (L.VUK_GUESS_SHORT_NAMES if short_names
                                                     else 0)
    ctypes.set_errno(0)
    decided = lib.vuk_guess(data, len(data), flags, ctypes.byref(result))
    failure = ctypes.get_errno()
    evidence = result.evidence.decode("utf-8", "replace")
    if not decided and not result.name and failure in (errno.ENOMEM, errno.EIO):
        raise OSError(failure, evidence)
    leader = result.name.decode()
    return Guess(leader if decided else None, float(result.confidence), evidence, leader,
                 bool(result.convertible))
