"""One open conversion of the host library, the names it takes, and the errors of opening one.

Everything above this module works on whole Python objects; this one moves bytes through
vuk_convert and says where and why a call stopped.
"""

from __future__ import annotations

import ctypes
import difflib
import errno
import os
import re
from typing import Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

from . import _library as L

_SIZE_MAX = ctypes.c_size_t(-1).value
# Output room of one call at most: a conversion keeps its room for the next call, sized to what
# its inputs have needed, up to this; a larger output is converted a roomful at a time.
_ROOM = 4 << 20
# No character of these code sets grows to more than 3 bytes of output, UTF-8 or legacy (a
# half-width kana byte is 3 bytes of UTF-8; a substitute of a one-byte character 2 bytes).
_GROWTH = 3
UTF8_NAMES = ("UTF-8", "UTF8")
UTF16_NAMES = ("UTF-16", "UTF16", "UTF-16LE", "UTF16LE", "UTF-16BE", "UTF16BE")

PathLike = Union[str, "os.PathLike[str]"]


def is_utf8(name: str) -> bool:
    return name.upper() in UTF8_NAMES


def utf16_name(name: str) -> Optional[str]:
    """'UTF-16', 'UTF-16LE' or 'UTF-16BE' for a name of UTF-16 (any case), else None."""
    upper = name.upper()
    if upper not in UTF16_NAMES:
        return None
    return upper if upper.startswith("UTF-") else "UTF-" + upper[3:]


class CodeSet(NamedTuple):
    """A code set the host converts: its canonical name, the short name of its form (sj, ms,
    sh, uj, so, uh; '' for a stateful one, which has no form), what it holds, the other names
    it is known by, and whether it is stateful (ISO-2022-JP, CP50220, CP50221: escape
    sequences choose the set that the bytes after them are read in)."""

    name: str
    short_name: str
    description: str
    aliases: Tuple[str, ...]
    stateful: bool = False


_code_sets: Optional[List[CodeSet]] = None


def _aliases(listed: Optional[bytes]) -> Tuple[str, ...]:
    return tuple(a for a in (listed or b"").decode().split(",") if a)


def code_sets() -> List[CodeSet]:
    """Every code set of the host, in its order, the stateful ones last (UTF-8 goes with
    each, and is not listed)."""
    global _code_sets
    if _code_sets is None:
        lib = L.library()
        found = []
        for i in range(lib.vuk_code_set_count()):
            name = lib.vuk_code_set_name(i).decode()
            short = lib.vuk_code_set_short_name(name.encode())
            found.append(CodeSet(name, short.decode() if short else "",
                                 lib.vuk_code_set_description(i).decode(),
                                 _aliases(lib.vuk_code_set_aliases(i))))
        for i in range(lib.vuk_stateful_code_set_count()):
            found.append(CodeSet(lib.vuk_stateful_code_set_name(i).decode(), "",
                                 lib.vuk_stateful_code_set_description(i).decode(),
                                 _aliases(lib.vuk_stateful_code_set_aliases(i)), True))
        _code_sets = found
    return list(_code_sets)


def is_stateful(name: str) -> bool:
    """Whether `name` stands for a stateful code set (ISO-2022-JP, CP50220, CP50221)."""
    return bool(L.library().vuk_code_set_stateful(name.encode("utf-8", "surrogateescape")))


def all_names() -> List[str]:
    """Every name the host takes: each code set's, its aliases, UTF-8's and UTF-16's."""
    names: List[str] = []
    for c in code_sets():
        names.append(c.name)
        names.extend(c.aliases)
    names.extend(UTF8_NAMES)
    names.extend(UTF16_NAMES)
    return names


def close_names(name: str, candidates: Optional[Sequence[str]] = None) -> List[str]:
    """The names that `name` was probably meant to be, best first."""
    candidates = list(candidates if candidates is not None else all_names())
    by_lower: Dict[str, str] = {}
    for c in candidates:
        by_lower.setdefault(c.lower(), c)
    found = difflib.get_close_matches(name.lower(), list(by_lower), n=3, cutoff=0.6)
    return [by_lower[f] for f in found]


def canonical_name(name: str) -> str:
    """The canonical name of the code set `name` stands for ('UTF-8' for UTF-8); LookupError
    naming the close names when there is none."""
    if not isinstance(name, str):
        raise TypeError(f"a code set name is a str, not {type(name).__name__}")
    if is_utf8(name):
        return "UTF-8"
    utf16 = utf16_name(name)
    if utf16 is not None:
        return utf16
    found = L.library().vuk_code_set_canonical(name.encode("utf-8", "surrogateescape"))
    if found is None:
        close = close_names(name)
        hint = f"; did you mean {', '.join(close)}?" if close else ""
        raise LookupError(f"unknown code set {name!r}{hint} (vukconv.code_sets() lists them)")
    return found.decode()


def pair_exists(from_code: str, to_code: str) -> bool:
    """Whether the host converts from `from_code` to `to_code`."""
    return bool(L.library().vuk_pair_exists(to_code.encode("utf-8", "surrogateescape"),
                                            from_code.encode("utf-8", "surrogateescape")))


def is_euc(name: str) -> bool:
    short = L.library().vuk_code_set_short_name(name.encode("utf-8", "surrogateescape"))
    return short is not None and short.decode() in ("uj", "so", "uh")


class UserTableError(ValueError):
    """A user table that cannot be used: a bad line (`line` is its number), a file that
    cannot be read, or one over the limits of the host."""

    def __init__(self, message: str, table: Optional[str] = None, line: Optional[int] = None):
        super().__init__(message)
        self.table = table
        self.line = line


class Stop(NamedTuple):
    """Why a call stopped before the end of its input."""

    code: int           # EILSEQ, EINVAL, or a failure of the call itself
    module_err_no: int  # VUK_CV_EREFUSED, VUK_CV_EBADENTRY, or another CV_* number
    err_len: int        # length of the failing character

    @property
    def fate(self) -> str:
        if self.code == errno.EINVAL:
            return "incomplete"
        if self.module_err_no == L.VUK_CV_EREFUSED:
            return "refused"
        if self.module_err_no == L.VUK_CV_EBADENTRY:
            return "bad-entry"
        return "invalid"


def _open_failed(e: L.vuk_error, table: Optional[str]) -> Exception:
    message = e.message.decode("utf-8", "replace")
    if table is not None:
        # The host names the table, then the line: "my.table:3: bad hex ...".
        at_line = re.match(re.escape(table) + r":(\d+): ", message)
        if at_line or message.startswith(table) or e.code == errno.EFBIG:
            if e.code == errno.ENOENT:
                return FileNotFoundError(errno.ENOENT, message, table)
            return UserTableError(message, table, int(at_line.group(1)) if at_line else None)
    if e.code == errno.ENOMEM:
        return MemoryError(message)
    if e.code == errno.EINVAL:
        return ValueError(message)
    return OSError(e.code, message)


class Handle:
    """One conversion opened on the host, and the calls that convert with it."""

    def __init__(self, from_code: str, to_code: str, options: Optional[L.vuk_options] = None,
                 table: Optional[str] = None):
        self._lib = L.library()
        for name in (from_code, to_code):
            canonical_name(name)  # unknown names first, with the close ones
        if not pair_exists(from_code, to_code):
            targets = [c.name for c in code_sets() if pair_exists(from_code, c.name)]
            raise LookupError(f"no conversion from {from_code} to {to_code}; from {from_code} "
                              f"there are conversions to {', '.join(targets + ['UTF-8'])}")
        error = L.vuk_error()
        self._conv = self._lib.vuk_open(to_code.encode("utf-8", "surrogateescape"),
                                        from_code.encode("utf-8", "surrogateescape"),
                                        ctypes.byref(options) if options is not None else None,
                                        ctypes.byref(error))
        if not self._conv:
            raise _open_failed(error, table)
        self.from_code = from_code
        self.to_code = to_code
        self._in = ctypes.c_void_p()
        self._in_left = ctypes.c_size_t()
        self._out = ctypes.c_void_p()
        self._out_left = ctypes.c_size_t()
        self._args = (self._conv, ctypes.byref(self._in), ctypes.byref(self._in_left),
                      ctypes.byref(self._out), ctypes.byref(self._out_left))
        self._buffer: Optional["ctypes.Array[ctypes.c_char]"] = None
        self._buffer_address = 0

    def close(self) -> None:
        conv, self._conv = getattr(self, "_conv", None), None
        if conv:
            self._lib.vuk_close(conv)

    def __del__(self) -> None:
        self.close()

    @property
    def substitutions(self) -> int:
        return int(self._lib.vuk_substitutions(self._conv))

    @property
    def consumed(self) -> int:
        return int(self._lib.vuk_bytes_consumed(self._conv))

    def run(self, data: bytes, start: int = 0, end: Optional[int] = None
            ) -> Tuple[bytes, int, Optional[Stop]]:
        """Converts data[start:end]: what it wrote, where it stopped in data, and why (None when
        it converted all of it)."""
        parts: List[bytes] = []
        reached, stop = self._run(data, start, end,
                                  lambda address, n: parts.append(ctypes.string_at(address, n)))
        return (parts[0] if len(parts) == 1 else b"".join(parts)), reached, stop

    def run_to_str(self, data: bytes, start: int = 0, end: Optional[int] = None
                   ) -> Tuple[str, int, Optional[Stop]]:
        """As run(), toward UTF-8: the output read as str, with no bytes object between."""
        parts: List[str] = []
        view = memoryview(self._room(_GROWTH * ((len(data) if end is None else end) - start)
                                     + 16))
        reached, stop = self._run(data, start, end, lambda address, n: parts.append(
            str(view[address - self._buffer_address:address - self._buffer_address + n],
                "utf-8")))
        return (parts[0] if len(parts) == 1 else "".join(parts)), reached, stop

    def _room(self, wanted: int) -> "ctypes.Array[ctypes.c_char]":
        """The output room of a call: this conversion's own buffer, grown to what the input may
        need up to _ROOM (a larger output is converted a roomful at a time)."""
        wanted = min(_ROOM, max(wanted, 256))
        if self._buffer is None or len(self._buffer) < wanted:
            size = 256
            while size < wanted:
                size *= 2
            self._buffer = ctypes.create_string_buffer(size)
            self._buffer_address = ctypes.addressof(self._buffer)
        return self._buffer

    def _run(self, data: bytes, start: int, end: Optional[int],
             take: Callable[[int, int], None]) -> Tuple[int, Optional[Stop]]:
        if self._conv is None:
            raise ValueError("the conversion is closed")
        if end is None:
            end = len(data)
        base = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value or 0
        self._in.value = base + start
        self._in_left.value = end - start
        buffer = self._room(_GROWTH * (end - start) + 16)
        room = len(buffer)
        address = self._buffer_address
        stop = None
        while True:
            self._out.value = address
            self._out_left.value = room
            r = self._lib.vuk_convert(*self._args)
            code = ctypes.get_errno() if r == _SIZE_MAX else 0
            written = room - self._out_left.value
            if written:
                take(address, written)
            if r != _SIZE_MAX:
                break
            if code == errno.E2BIG and written:
                continue
            stop = self._stop(code)
            break
        return self._in.value - base, stop

    def flush(self) -> bytes:
        """What the conversion still owes with no more input (a byte order mark of empty
        UTF-8 output)."""
        room = 64  # a byte order mark; a held-back character and the escape back to ASCII
        while True:
            buffer = ctypes.create_string_buffer(room)
            self._out.value = ctypes.addressof(buffer)
            self._out_left.value = room
            r = self._lib.vuk_convert(self._conv, None, None, ctypes.byref(self._out),
                                      ctypes.byref(self._out_left))
            if r != _SIZE_MAX:
                return buffer.raw[:room - self._out_left.value]
            code = ctypes.get_errno()
            if code != errno.E2BIG:
                raise self.failure(self._stop(code))
            room *= 2

    def reset(self) -> None:
        """Puts both sides back in their first state (ASCII for a stateful code set), writing
        nothing: the next call starts a new stream."""
        self._lib.vuk_convert(self._conv, None, None, None, None)

    @property
    def omitted(self) -> int:
        """Invalid bytes and refused characters that the omit option left out so far."""
        o = self._lib.vuk_omitted(self._conv)
        return int(o.invalid_bytes + o.refused)

    def _stop(self, code: int) -> Stop:
        if code in (errno.EILSEQ, errno.EINVAL):
            s = self._lib.vuk_last_stop(self._conv).contents
            return Stop(code, int(s.module_err_no), int(s.err_len))
        return Stop(code, 0, 0)

    def reason(self) -> str:
        """Why the last call stopped ("CP932 87 40 has no code in EUC-JP")."""
        return self._lib.vuk_last_error(self._conv).contents.reason.decode("utf-8", "replace")

    def failure(self, stop: Stop) -> Exception:
        """The exception for a call that failed other than at a character."""
        if stop.code == errno.EBUSY:
            return RuntimeError("the conversion is in use on another thread: give each thread"
                                " a converter of its own")
        if stop.code == errno.ENOMEM:
            return MemoryError()
        message = self._lib.vuk_last_error(self._conv).contents.message.decode("utf-8",
                                                                                 "replace")
        return OSError(stop.code, message or os.strerror(stop.code))


def options(policy: int = L.VUK_SP_REFUSE, *, converter: int = L.VUK_NAMED,
            subst_byte: Optional[int] = None, subst_kana: bool = False,
            subst_char: Optional[int] = None, subst_string: Optional[bytes] = None,
            user_table: Optional[PathLike] = None,
            user_table_text: Union[str, bytes, None] = None,
            user_table_name: Optional[str] = None,
            udc_area: Optional[Tuple[int, int, int, int]] = None, udc_mode: int = 0,
            udc_divert: bool = False, module: Optional[PathLike] = None, bom: bool = False,
            omit: bool = False) -> Tuple[L.vuk_options, Optional[str], list]:
    """The host's options for these settings; the name of the user table (for its errors);
    and the objects the options point into, to be kept while the conversion opens."""
    lib = L.library()
    o = L.vuk_options()
    lib.vuk_options_init(ctypes.byref(o))
    keep: list = []
    o.extended = converter
    if converter != L.VUK_BASIC:
        o.subst_policy = policy
    if subst_byte is not None:
        o.subst_byte = _byte(subst_byte, "subst_byte")
    if subst_kana:
        o.subst_byte_kind = L.VUK_SUBST_KIND_KANA
    if subst_char is not None:
        o.subst_char = _byte(subst_char, "subst_char")
    if subst_string is not None:
        subst_string = bytes(subst_string)
        # Any one character of the target, which the host checks: up to 4 bytes (of UTF-8).
        if len(subst_string) > 4 or b"\0" in subst_string:
            raise ValueError("subst_string is one character of up to 4 bytes, none of them 0")
        keep.append(subst_string)
        o.subst_string_bytes = subst_string
        o.subst_string_size = len(subst_string)
    table = None
    if user_table is not None and user_table_text is not None:
        raise ValueError("give user_table or user_table_text, not both")
    if user_table is not None:
        table = os.fsdecode(user_table)
        path = os.fsencode(user_table)
        keep.append(path)
        o.user_table_path = path
    if user_table_text is not None:
        text = user_table_text.encode() if isinstance(user_table_text, str) else \
            bytes(user_table_text)
        table = user_table_name or "user table"
        name = table.encode()
        keep += [text, name]
        o.user_table_text = text
        o.user_table_size = len(text)
        o.user_table_name = name
    if udc_area is not None:
        first, last, euc_base, sjis_base = udc_area
        o.set_udc = 1
        o.udc_first_lead = _byte(first, "the first lead of udc_area")
        o.udc_last_lead = _byte(last, "the last lead of udc_area")
        o.udc_euc_base = euc_base
        o.udc_sjis_base = sjis_base
        o.udc_mode = udc_mode
    elif udc_mode:
        raise ValueError("udc_mode goes with udc_area")
    o.udc_divert = 1 if udc_divert else 0
    if module is not None:
        path = os.fsencode(module)
        keep.append(path)
        o.module_path = path
    o.utf8_bom = 1 if bom else 0
    o.omit = 1 if omit else 0
    return o, table, keep


def _byte(value: Union[int, bytes], what: str) -> int:
    if isinstance(value, (bytes, bytearray)):
        if len(value) != 1:
            raise ValueError(f"{what} is one byte, not {len(value)}")
        return value[0]
    if not isinstance(value, int) or not 0 <= value <= 0xFF:
        raise ValueError(f"{what} is a byte value, 0 to 255, not {value!r}")
    return value


def hex_bytes(data: bytes) -> str:
    return " ".join(f"{b:02X}" for b in data)
