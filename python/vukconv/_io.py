"""File-like wrappers: a binary file read or written through a Converter."""

from __future__ import annotations

import builtins
import io
import os
from typing import Any, BinaryIO, Optional, Union

from ._convert import Converter

_CHUNK = 1 << 16


class ConvertingReader(io.RawIOBase):
    """A readable binary file whose bytes are those of `file` (a binary file object) converted
    from `from_code` to `to_code`. The settings are Converter's. A conversion error is raised by
    the read that reaches it, after the bytes before it have been read."""

    def __init__(self, file: BinaryIO, from_code: str, to_code: str, *, closefd: bool = True,
                 **settings: Any):
        super().__init__()
        self._file = file
        self._closefd = closefd
        self.converter = Converter(from_code, to_code, **settings)
        self._ready = b""
        self._at = 0
        self._error: Optional[BaseException] = None
        self._eof = False

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        view = memoryview(buffer).cast("B")
        while self._at == len(self._ready):
            if self._error is not None:
                error, self._error = self._error, None
                raise error
            if self._eof:
                return 0
            self._fill(len(view))
        n = min(len(view), len(self._ready) - self._at)
        view[:n] = self._ready[self._at:self._at + n]
        self._at += n
        return n

    def _fill(self, wanted: int) -> None:
        data = self._file.read(max(wanted, _CHUNK))
        try:
            if data:
                self._ready = self.converter.feed(data)
            else:
                self._eof = True
                self._ready = self.converter.finish()
        except ValueError as e:
            # What converted before the error is read first.
            self._ready = getattr(e, "converted", b"")
            self._error = e
            self._eof = True
        self._at = 0

    def close(self) -> None:
        if not self.closed:
            try:
                self.converter.close()
                if self._closefd:
                    self._file.close()
            finally:
                super().close()


class ConvertingWriter(io.RawIOBase):
    """A writable binary file that converts what is written to it from `from_code` to `to_code`
    and writes the result to `file` (a binary file object). A character cut between two writes
    is kept for the next; close() ends the input (a character still cut is then an error under
    errors='strict'). The settings are Converter's."""

    def __init__(self, file: BinaryIO, from_code: str, to_code: str, *, closefd: bool = True,
                 **settings: Any):
        super().__init__()
        self._file = file
        self._closefd = closefd
        self.converter = Converter(from_code, to_code, **settings)

    def writable(self) -> bool:
        return True

    def write(self, data: Any) -> int:
        if self.closed:
            raise ValueError("write to a closed file")
        data = bytes(data)
        self._file.write(self.converter.feed(data))
        return len(data)

    def flush(self) -> None:
        if not self.closed:
            self._file.flush()

    def close(self) -> None:
        if self.closed:
            return
        try:
            self._file.write(self.converter.finish())
        finally:
            try:
                super().close()  # flushes the file, still open
            finally:
                self.converter.close()
                if self._closefd:
                    self._file.close()


def open(file: Union[str, bytes, "os.PathLike[str]", int, BinaryIO], mode: str = "rb", *,
         from_code: str, to_code: str, buffering: int = -1, **settings: Any) -> Any:
    """Opens `file` (a path, a descriptor, or a binary file object) for reading ('rb') or
    writing ('wb', 'ab', 'xb') through a conversion from `from_code` to `to_code`: reading gives
    the converted bytes of the file, writing converts what is written into the file. The
    settings are Converter's. Returns a buffered binary file (raw with buffering=0). For text,
    open the file with encoding='vukconv-<name>' instead."""
    if mode not in ("rb", "wb", "ab", "xb"):
        raise ValueError(f"mode is 'rb', 'wb', 'ab' or 'xb', not {mode!r} (for text, open the"
                         " file with encoding='vukconv-<name>')")
    binary_mode = mode
    if hasattr(file, "read") or hasattr(file, "write"):
        raw_file, closefd = file, False
    else:
        raw_file, closefd = builtins.open(file, binary_mode, buffering=0), True  # type: ignore
    try:
        if binary_mode == "rb":
            raw: io.RawIOBase = ConvertingReader(raw_file, from_code, to_code,  # type: ignore
                                                 closefd=closefd, **settings)
        else:
            raw = ConvertingWriter(raw_file, from_code, to_code, closefd=closefd,  # type: ignore
                                   **settings)
    except BaseException:
        if closefd:
            raw_file.close()  # type: ignore[union-attr]
        raise
    if buffering == 0:
        return raw
    size = buffering if buffering > 1 else io.DEFAULT_BUFFER_SIZE
    if binary_mode == "rb":
        return io.BufferedReader(raw, size)  # type: ignore[arg-type]
    return io.BufferedWriter(raw, size)  # type: ignore[arg-type]
