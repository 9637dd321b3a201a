"""What the tests of the Python package share: where the tree is, the samples, glibc's iconv.

ctest runs them with the environment of python/CMakeLists.txt: VUKCONV_LIBRARY (the built host
library), VUKCONV_TOOL (the built tool), VUKCONV_SOURCE_DIR, VUKCONV_BUILD_DIR,
VUKCONV_PROJECT_VERSION and VUKCONV_CMAKE, and PYTHONPATH with python/.
"""

import ctypes
import ctypes.util
import os
import pathlib
import subprocess
from typing import Optional

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("VUKCONV_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
SAMPLES = SOURCE_DIR / "data" / "samples"
# The short name of each sample's code set, and the name the host gives that code set.
SAMPLE_CODE_SETS = {"sj": "SHIFT_JIS", "ms": "CP932", "uj": "EUC-JP", "sh": "sh", "so": "so",
                    "uh": "uh"}


def sample(suffix: str) -> bytes:
    return (SAMPLES / f"sample.{suffix}").read_bytes()


def sample_text() -> str:
    return (SAMPLES / "sample.txt").read_text(encoding="utf-8")


def tool() -> str:
    path = os.environ.get("VUKCONV_TOOL")
    if not path:
        pytest.fail("VUKCONV_TOOL names no tool: run the tests through ctest")
    return path


def run_tool(*args: str, input: Optional[bytes] = None) -> subprocess.CompletedProcess:
    return subprocess.run([tool(), *args], input=input, capture_output=True)


class Iconv:
    """glibc's iconv(3) through ctypes: one descriptor, whole strings, None where iconv stops."""

    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    libc.iconv_open.restype = ctypes.c_void_p
    libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    libc.iconv.restype = ctypes.c_size_t
    libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
    libc.iconv_close.argtypes = [ctypes.c_void_p]

    def __init__(self, to: str, frm: str):
        self.cd = self.libc.iconv_open(to.encode(), frm.encode())
        if self.cd in (None, ctypes.c_void_p(-1).value):
            pytest.fail(f"glibc's iconv cannot convert {frm} to {to}")
        self.out = ctypes.create_string_buffer(1 << 16)

    def __call__(self, data: bytes) -> Optional[bytes]:
        self.libc.iconv(self.cd, None, None, None, None)  # the initial state
        src = ctypes.create_string_buffer(data, len(data))
        in_ptr = ctypes.c_char_p(ctypes.addressof(src))
        out_ptr = ctypes.c_char_p(ctypes.addressof(self.out))
        in_left = ctypes.c_size_t(len(data))
        out_left = ctypes.c_size_t(len(self.out))
        r = self.libc.iconv(self.cd, ctypes.byref(in_ptr), ctypes.byref(in_left),
                            ctypes.byref(out_ptr), ctypes.byref(out_left))
        if r == ctypes.c_size_t(-1).value or in_left.value != 0:
            return None
        # Flush a state (none of these code sets keeps one; cheap to be sure).
        r = self.libc.iconv(self.cd, None, None, ctypes.byref(out_ptr), ctypes.byref(out_left))
        return self.out.raw[:len(self.out) - out_left.value]

    def __del__(self) -> None:
        self.libc.iconv_close(self.cd)
