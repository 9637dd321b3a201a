"""The codecs 'vukconv-<name>' for every code set of the host, found by a search function.

A codec converts between str and the code set through the host's UTF-8 conversions: decoding
converts to UTF-8 and reads that as str; encoding writes the str as UTF-8 (lone surrogates as
their three bytes, which the host refuses as invalid UTF-8) and converts that. Every error is
raised as UnicodeDecodeError or UnicodeEncodeError with the exact start and end of what does not
convert, through the error handler named by `errors`, so Python's own handlers ('replace',
'ignore', 'backslashreplace', 'surrogateescape', 'xmlcharrefreplace', ...) and registered ones
work as with Python's codecs.
"""

from __future__ import annotations

import codecs
import difflib
import errno
import threading
from typing import Callable, Dict, List, Optional, Tuple

from . import _library as L
from ._host import Handle, code_sets, is_stateful, options

PREFIX = "vukconv-"
_NORMALIZED_PREFIX = "vukconv_"


def _normalize(name: str) -> str:
    # As the codecs registry hands names to a search function.
    return name.lower().replace("-", "_").replace(" ", "_")


def _decode_with(handle: Handle, data: bytes, errors: str, final: bool, encoding: str
                 ) -> Tuple[str, int]:
    """Decodes data; the text and the bytes consumed (short of a character cut at the end when
    not final)."""
    parts: List[str] = []
    pos, end = 0, len(data)
    handler: Optional[Callable] = None
    while pos < end:
        out, pos, stop = handle.run_to_str(data, pos, end)
        if out:
            parts.append(out)
        if stop is None:
            break
        if stop.code == errno.EINVAL:
            if not final:
                break
            stop_end, reason = end, "incomplete multibyte sequence"
        elif stop.code == errno.EILSEQ:
            if stop.fate == "invalid":
                # Of an invalid sequence only the first byte is bad for sure; the next may
                # start a character.
                stop_end = pos + 1
                told = handle.reason()
                reason = told if " is not a character of " in told else \
                    "illegal multibyte sequence"
            else:
                stop_end = pos + max(1, min(stop.err_len, end - pos))
                reason = handle.reason()
        else:
            raise handle.failure(stop)
        if handler is None:
            handler = codecs.lookup_error(errors)
        result = handler(UnicodeDecodeError(encoding, data, pos, stop_end, reason))
        if (not isinstance(result, tuple) or len(result) != 2 or
                not isinstance(result[0], str) or not isinstance(result[1], int)):
            raise TypeError("decoding error handler must return (str, int) tuple")
        parts.append(result[0])
        pos = _position(result[1], end)
    return "".join(parts), pos


def _position(new: int, size: int) -> int:
    if new < 0:
        new += size
    if not 0 <= new <= size:
        raise IndexError(f"position {new} from error handler out of bounds")
    return new


class _Index:
    """Character indexes of a str and byte offsets of its UTF-8, one from the other, counted
    from the last one asked for."""

    def __init__(self, text: str, data: bytes):
        self.text, self.data = text, data
        self.same = len(text) == len(data)
        self.char = self.byte = 0

    def char_at(self, byte: int) -> int:
        if self.same:
            return byte
        if byte < self.byte:
            self.char = self.byte = 0
        self.char += len(self.data[self.byte:byte].decode("utf-8", "surrogatepass"))
        self.byte = byte
        return self.char

    def byte_at(self, char: int) -> int:
        if self.same:
            return char
        if char < self.char:
            self.char = self.byte = 0
        self.byte += len(self.text[self.char:char].encode("utf-8", "surrogatepass"))
        self.char = char
        return self.byte


def _encode_with(handle: Handle, text: str, errors: str, encoding: str, code_set: str
                 ) -> bytes:
    data = text.encode("utf-8", "surrogatepass")
    out, pos, stop = handle.run(data)
    if stop is None:
        return out
    parts = [out]
    end = len(data)
    index = _Index(text, data)
    handler: Optional[Callable] = None
    while stop is not None:
        if stop.code not in (errno.EILSEQ, errno.EINVAL):
            raise handle.failure(stop)
        start = index.char_at(pos)
        character = text[start]
        if 0xD800 <= ord(character) <= 0xDFFF:
            reason = "surrogates not allowed"
        elif stop.fate == "refused":
            reason = f"U+{ord(character):04X} has no code in {code_set}"
        else:
            reason = handle.reason()
        error = UnicodeEncodeError(encoding, text, start, start + 1, reason)
        if handler is None:
            handler = codecs.lookup_error(errors)
        result = handler(error)
        if (not isinstance(result, tuple) or len(result) != 2 or
                not isinstance(result[0], (str, bytes)) or not isinstance(result[1], int)):
            raise TypeError("encoding error handler must return (str/bytes, int) tuple")
        replacement, new = result
        if isinstance(replacement, str):
            # As Python's codecs do, a replacement that does not encode raises its own error.
            parts.append(_encode_with(handle, replacement, "strict", encoding, code_set))
        else:
            parts.append(replacement)
        pos = index.byte_at(_position(new, len(text)))
        if pos >= end:
            break
        out, pos, stop = handle.run(data, pos, end)
        parts.append(out)
    return b"".join(parts)


def _handle(from_code: str, to_code: str, omit: bool) -> Handle:
    """A conversion for a codec; with `omit` (errors='ignore') the host leaves out what the
    handler would, invalid bytes and characters the target cannot hold, in the same call."""
    if not omit:
        return Handle(from_code, to_code)
    o, _, _ = options(L.VUK_SP_REFUSE, omit=True)
    return Handle(from_code, to_code, o)


def _start_encoding(handle: Handle) -> Handle:
    # A UTF-8 source drops a byte order mark at its start, but U+FEFF at the start of a str is
    # a character like any other (which no code set holds): start the conversion past it.
    handle.run(b"\n")
    return handle


def _encoder_handle(code_set: str, omit: bool = False) -> Handle:
    return _start_encoding(_handle("UTF-8", code_set, omit))


class _Handles(threading.local):
    """The conversions of the stateless functions, one of each per thread (a conversion
    serves one thread at a time; they keep nothing from one call to the next)."""

    def __init__(self) -> None:
        self.decoders: Dict[Tuple[str, bool], Handle] = {}
        self.encoders: Dict[Tuple[str, bool], Handle] = {}


_handles = _Handles()


def _codec_info(code_set: str) -> codecs.CodecInfo:
    name = PREFIX + code_set.lower()
    # A stateful code set's shift state is the conversion's: each whole encode() or decode()
    # starts from ASCII, and the incremental ones carry it from one call to the next.
    stateful = is_stateful(code_set)

    def decoder(errors: str) -> Handle:
        key = (code_set, errors == "ignore")
        handle = _handles.decoders.get(key)
        if handle is None:
            handle = _handles.decoders[key] = _handle(code_set, "UTF-8", key[1])
        elif stateful:
            handle.reset()
        return handle

    def encoder(errors: str) -> Handle:
        key = (code_set, errors == "ignore")
        handle = _handles.encoders.get(key)
        if handle is None:
            handle = _handles.encoders[key] = _encoder_handle(code_set, key[1])
        elif stateful:
            handle.reset()
            _start_encoding(handle)
        return handle

    def encode(input: str, errors: str = "strict") -> Tuple[bytes, int]:
        handle = encoder(errors)
        out = _encode_with(handle, input, errors, name, code_set)
        return (out + handle.flush() if stateful else out), len(input)

    def decode(input: bytes, errors: str = "strict") -> Tuple[str, int]:
        data = bytes(input)
        return _decode_with(decoder(errors), data, errors, True, name)[0], len(data)

    class IncrementalEncoder(codecs.IncrementalEncoder):
        def __init__(self, errors: str = "strict") -> None:
            super().__init__(errors)
            self._handle = _encoder_handle(code_set, errors == "ignore")

        def encode(self, input: str, final: bool = False) -> bytes:
            out = _encode_with(self._handle, input, self.errors, name, code_set)
            if final and stateful:
                # Back to ASCII, and a new stream after it.
                out += self._handle.flush()
                _start_encoding(self._handle)
            return out

        def reset(self) -> None:
            if stateful:
                self._handle.reset()
                _start_encoding(self._handle)

    class IncrementalDecoder(codecs.IncrementalDecoder):
        def __init__(self, errors: str = "strict") -> None:
            super().__init__(errors)
            self._handle = _handle(code_set, "UTF-8", errors == "ignore")
            self._pending = b""

        def decode(self, input: bytes, final: bool = False) -> str:
            data = self._pending + bytes(input) if self._pending else bytes(input)
            text, used = _decode_with(self._handle, data, self.errors, final, name)
            self._pending = data[used:]
            return text

        def reset(self) -> None:
            self._pending = b""
            if stateful:
                self._handle.reset()

        def getstate(self) -> Tuple[bytes, int]:
            return self._pending, 0

        def setstate(self, state: Tuple[bytes, int]) -> None:
            self._pending = bytes(state[0])

    class StreamWriter(codecs.StreamWriter):
        def encode(self, input: str, errors: str = "strict") -> Tuple[bytes, int]:
            handle = self.__dict__.get("_handle")
            if handle is None:
                handle = self._handle = _encoder_handle(code_set)
            return _encode_with(handle, input, errors, name, code_set), len(input)

        def reset(self) -> None:
            # A stateful code set's output goes back to ASCII, as a stream's end needs.
            handle = self.__dict__.get("_handle")
            if stateful and handle is not None:
                self.stream.write(handle.flush())
                _start_encoding(handle)

    class StreamReader(codecs.StreamReader):
        def decode(self, input: bytes, errors: str = "strict") -> Tuple[str, int]:
            return self._decode(bytes(input), errors, False)

        def _decode(self, data: bytes, errors: str, final: bool) -> Tuple[str, int]:
            handle = self.__dict__.get("_handle")
            if handle is None:
                handle = self._handle = Handle(code_set, "UTF-8")
            return _decode_with(handle, data, errors, final, name)

        def read(self, size: int = -1, chars: int = -1, firstline: bool = False) -> str:
            # As codecs.StreamReader.read, but a character cut by the end of the stream is an
            # error, not bytes left in the buffer unsaid.
            if self.linebuffer:
                self.charbuffer = "".join(self.linebuffer)
                self.linebuffer = None
            if chars < 0:
                chars = size
            while chars < 0 or len(self.charbuffer) < chars:
                new = self.stream.read() if size < 0 else self.stream.read(size)
                data = self.bytebuffer + new
                if not data:
                    break
                text, used = self._decode(data, self.errors, not new)
                self.bytebuffer = data[used:]
                self.charbuffer += text
                if not new:
                    break
            if chars < 0:
                result, self.charbuffer = self.charbuffer, ""
            else:
                result, self.charbuffer = self.charbuffer[:chars], self.charbuffer[chars:]
            return result

    for cls in (IncrementalEncoder, IncrementalDecoder, StreamWriter, StreamReader):
        cls.__name__ = cls.__qualname__ = f"{cls.__name__}[{name}]"
    return codecs.CodecInfo(encode, decode, StreamReader, StreamWriter, IncrementalEncoder,
                            IncrementalDecoder, name=name)


_table: Optional[Dict[str, Tuple[str, str]]] = None  # normalized name -> (canonical, name)
_infos: Dict[str, codecs.CodecInfo] = {}
_lock = threading.Lock()


def _names() -> Dict[str, Tuple[str, str]]:
    global _table
    if _table is None:
        table: Dict[str, Tuple[str, str]] = {}
        for c in code_sets():
            for n in (c.name,) + c.aliases:
                table.setdefault(_normalize(n), (c.name, n))
        _table = table
    return _table


def codec_names() -> List[str]:
    """The codec name of every code set and alias: 'vukconv-shift_jis', 'vukconv-cp932', ..."""
    return [PREFIX + n.lower() for _, n in _names().values()]


def search(encoding: str) -> Optional[codecs.CodecInfo]:
    """The codecs registry's search function: the codec for 'vukconv-' and a code set name or
    alias of the host (in any case, '-' or '_'), None for a name without the prefix."""
    normalized = _normalize(encoding)
    if not normalized.startswith(_NORMALIZED_PREFIX):
        return None
    wanted = normalized[len(_NORMALIZED_PREFIX):]
    table = _names()
    found = table.get(wanted)
    if found is None:
        if wanted in ("utf_8", "utf8"):
            raise LookupError(f"unknown encoding: {PREFIX}{wanted}; vukconv converts to and from "
                              "UTF-8, which is Python's own 'utf-8'")
        close = difflib.get_close_matches(wanted, list(table), n=3, cutoff=0.6)
        hint = f"; did you mean {', '.join(PREFIX + table[c][1].lower() for c in close)}?" \
            if close else ""
        raise LookupError(f"unknown encoding: {PREFIX}{wanted}{hint} (vukconv's codecs are "
                          f"{PREFIX}NAME for each name of vukconv.code_sets())")
    canonical = found[0]
    with _lock:
        info = _infos.get(canonical)
        if info is None:
            info = _infos[canonical] = _codec_info(canonical)
    return info


_registered = False


def register() -> None:
    """Registers the search function (import vukconv does; once is enough)."""
    global _registered
    with _lock:
        if not _registered:
            codecs.register(search)
            _registered = True

