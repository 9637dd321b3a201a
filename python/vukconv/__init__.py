"""vukconv: Japanese text between the Shift-JIS and EUC code sets and UTF-8, in Python.

Over the host library of vukconv (libvukhost.so, loaded through ctypes), the same conversions as
the `vukconv` tool, by the same names:

    >>> import vukconv
    >>> vukconv.convert(b"\\x87\\x40", "CP932", "EUC-JP-MS")
    b'\\xad\\xa1'
    >>> b"\\x87\\x40".decode("vukconv-cp932")
    '①'

- convert(data, from_code, to_code, errors=..., report=...): bytes to bytes, whole;
- Converter: the same incrementally (feed(), finish()), for streams;
- open(), ConvertingReader, ConvertingWriter: binary files read or written through a
  conversion;
- the codecs 'vukconv-<name>' for every code set and alias (vukconv-cp932,
  vukconv-euc-jp-ms, vukconv-shift_jis, vukconv-sh, ...), registered on import, for
  str.encode, bytes.decode, open(..., encoding=...), io.TextIOWrapper, pandas;
- guess(data): the code set a text seems to be in, a confidence and the evidence;
- code_sets(), pair_exists(): what the host converts.
"""

from ._codecs import codec_names, register as _register_codecs
from ._convert import ConversionError, Converter, Event, Guess, Result, convert, guess
from ._host import CodeSet, UserTableError, canonical_name, code_sets, pair_exists
from ._io import ConvertingReader, ConvertingWriter, open
from ._library import LibraryNotFoundError, library_path
from ._version import __version__

__all__ = [
    "CodeSet", "ConversionError", "Converter", "ConvertingReader", "ConvertingWriter", "Event",
    "Guess", "LibraryNotFoundError", "Result", "UserTableError", "__version__", "canonical_name",
    "codec_names", "code_sets", "convert", "guess", "library_path", "open", "pair_exists",
    "library_version",
]


def library_version() -> str:
    """The version of the loaded host library."""
    from ._library import library

    return str(library().vuk_version().decode())


_register_codecs()
