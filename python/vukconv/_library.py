"""Finding and loading libvukhost.so, and the declarations of its C interface (host/vukhost.h).

The library (libvukhost.so.MAJOR.MINOR, or libvukhost.so) is looked for, in order: at the path
in VUKCONV_LIBRARY (a file, or a directory holding it), and only there when it is set; beside
this package (in its directory or the one above), where `cmake --install`
put it (the path relative to the package, written into _configured.py at install time), and on
the system's library path by its SONAME. The converter module libvukmod.so lies beside the
library, where the host loads it from. The first library whose major and minor version are this
package's is taken; the error of none lists every place looked at.
"""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path
from typing import List, Optional, Tuple

from ._version import LIBRARY_DIR, __version__

ENVIRONMENT_VARIABLE = "VUKCONV_LIBRARY"
LIBRARY_FILE = "libvukhost.so"
# The interface changes with the minor version while the major is 0: the SONAME carries both.
_major_minor = ".".join(__version__.split(".")[:2])
LIBRARY_SONAME = f"{LIBRARY_FILE}.{_major_minor}"

# Substitution policies and the converters' own error numbers, as vukhost.h defines them.
VUK_SP_SUB_BYTE = 1
VUK_SP_SKIP = 2
VUK_SP_REFUSE = 3
VUK_SP_SUB_CHAR = 4
VUK_SP_SUB_STRING = 5
VUK_SUBST_KIND_KANA = 3
VUK_CV_EREFUSED = 50
VUK_CV_EBADENTRY = 54
VUK_BASIC = 0
VUK_NAMED = 1
VUK_RULES = 2
VUK_GUESS_PREFIX = 1
VUK_GUESS_SHORT_NAMES = 2


class LibraryNotFoundError(OSError):
    """libvukhost.so (of this package's version) is nowhere this package looks for it."""


class vuk_options(ctypes.Structure):
    _fields_ = [
        ("extended", ctypes.c_int),
        ("subst_char", ctypes.c_int),
        ("subst_policy", ctypes.c_uint32),
        ("subst_byte", ctypes.c_uint8),
        ("subst_byte_kind", ctypes.c_uint8),
        ("subst_string", ctypes.c_char * 3),
        ("user_table_path", ctypes.c_char_p),
        ("set_udc", ctypes.c_int),
        ("udc_first_lead", ctypes.c_uint8),
        ("udc_last_lead", ctypes.c_uint8),
        ("udc_euc_base", ctypes.c_int32),
        ("udc_sjis_base", ctypes.c_int32),
        ("udc_mode", ctypes.c_uint32),
        ("udc_divert", ctypes.c_int),
        ("module_path", ctypes.c_char_p),
        ("user_table_text", ctypes.c_char_p),
        ("user_table_size", ctypes.c_size_t),
        ("user_table_name", ctypes.c_char_p),
        ("utf8_bom", ctypes.c_int),
        ("subst_string_bytes", ctypes.c_char_p),
        ("subst_string_size", ctypes.c_size_t),
        ("omit", ctypes.c_int),
    ]


class vuk_error(ctypes.Structure):
    _fields_ = [
        ("code", ctypes.c_int),
        ("module_err_no", ctypes.c_int64),
        ("err_len", ctypes.c_uint64),
        ("offset", ctypes.c_uint64),
        ("message", ctypes.c_char * 512),
        ("reason", ctypes.c_char * 256),
    ]


class vuk_omissions(ctypes.Structure):
    _fields_ = [
        ("invalid_bytes", ctypes.c_uint64),
        ("refused", ctypes.c_uint64),
        ("first_invalid", ctypes.c_uint64),
        ("first_refused", ctypes.c_uint64),
    ]


class vuk_guess_result(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char * 16),
        ("decided", ctypes.c_int),
        ("convertible", ctypes.c_int),
        ("confidence", ctypes.c_double),
        ("evidence", ctypes.c_char * 512),
    ]


_c_void_pp = ctypes.POINTER(ctypes.c_void_p)
_c_size_p = ctypes.POINTER(ctypes.c_size_t)

# (name, result type, argument types) of every function used.
_FUNCTIONS = [
    ("vuk_options_init", None, [ctypes.POINTER(vuk_options)]),
    ("vuk_open", ctypes.c_void_p,
     [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(vuk_options), ctypes.POINTER(vuk_error)]),
    ("vuk_convert", ctypes.c_size_t, [ctypes.c_void_p, _c_void_pp, _c_size_p, _c_void_pp,
                                      _c_size_p]),
    ("vuk_last_error", ctypes.POINTER(vuk_error), [ctypes.c_void_p]),
    ("vuk_last_stop", ctypes.POINTER(vuk_error), [ctypes.c_void_p]),
    ("vuk_substitutions", ctypes.c_uint64, [ctypes.c_void_p]),
    ("vuk_bytes_consumed", ctypes.c_uint64, [ctypes.c_void_p]),
    ("vuk_close", None, [ctypes.c_void_p]),
    ("vuk_code_set_count", ctypes.c_size_t, []),
    ("vuk_code_set_name", ctypes.c_char_p, [ctypes.c_size_t]),
    ("vuk_code_set_description", ctypes.c_char_p, [ctypes.c_size_t]),
    ("vuk_code_set_aliases", ctypes.c_char_p, [ctypes.c_size_t]),
    ("vuk_pair_exists", ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p]),
    ("vuk_code_set_short_name", ctypes.c_char_p, [ctypes.c_char_p]),
    ("vuk_code_set_canonical", ctypes.c_char_p, [ctypes.c_char_p]),
    ("vuk_omitted", vuk_omissions, [ctypes.c_void_p]),
    ("vuk_code_set_stateful", ctypes.c_int, [ctypes.c_char_p]),
    ("vuk_stateful_code_set_count", ctypes.c_size_t, []),
    ("vuk_stateful_code_set_name", ctypes.c_char_p, [ctypes.c_size_t]),
    ("vuk_stateful_code_set_description", ctypes.c_char_p, [ctypes.c_size_t]),
    ("vuk_stateful_code_set_aliases", ctypes.c_char_p, [ctypes.c_size_t]),
    ("vuk_version", ctypes.c_char_p, []),
    ("vuk_guess", ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint,
                                 ctypes.POINTER(vuk_guess_result)]),
]


def _installed_library_dir() -> Optional[Path]:
    """The library directory that `cmake --install` wrote beside the package, if it did."""
    if not LIBRARY_DIR:
        return None
    return (Path(__file__).resolve().parent / LIBRARY_DIR).resolve()


def _candidates() -> List[Tuple[str, str]]:
    """(what, path or SONAME) of each place looked at, in order."""
    where = os.environ.get(ENVIRONMENT_VARIABLE)
    if where:
        # Absolute: the host finds the module in the directory of the library it was loaded as.
        path = Path(where).resolve()
        # Named by the user: only there, so that another library is never taken instead.
        return [(f"{ENVIRONMENT_VARIABLE}={where}",
                 str(path / LIBRARY_SONAME if path.is_dir() else path))]
    here = Path(__file__).resolve().parent
    places = [("beside the package", here), ("beside the package", here.parent)]
    installed = _installed_library_dir()
    if installed is not None:
        places.append(("where cmake --install put it", installed))
    # The SONAME's file first: a system without the development files has only that.
    found = [(what, str(d / name)) for what, d in places for name in (LIBRARY_SONAME,
                                                                       LIBRARY_FILE)]
    found.append(("the system's library path", LIBRARY_SONAME))
    return found


def _declare(lib: ctypes.CDLL) -> None:
    for name, restype, argtypes in _FUNCTIONS:
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes


def _load() -> ctypes.CDLL:
    looked: List[str] = []
    for what, path in _candidates():
        if os.sep in path and not os.path.exists(path):
            looked.append(f"  {path} ({what}): no such file")
            continue
        try:
            lib = ctypes.CDLL(path, use_errno=True)
        except OSError as e:
            looked.append(f"  {path} ({what}): {e}")
            continue
        try:
            _declare(lib)
        except AttributeError as e:
            looked.append(f"  {path} ({what}): not the vukconv host library ({e})")
            continue
        version = lib.vuk_version().decode("ascii", "replace")
        if ".".join(version.split(".")[:2]) != _major_minor:
            looked.append(f"  {path} ({what}): version {version}, not {_major_minor}")
            continue
        return lib
    raise LibraryNotFoundError(
        f"vukconv {__version__} needs {LIBRARY_FILE} {_major_minor}.x, and found none; it looked"
        " at\n" + "\n".join(looked) + "\n"
        "Install vukconv (its Debian package, or `cmake --install build` from a clone), or build"
        " the library in a clone with `cmake --preset default && cmake --build build --target"
        f" vukhost` and set {ENVIRONMENT_VARIABLE} to build/{LIBRARY_FILE}.")


_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded host library (loaded on first use)."""
    global _lib
    if _lib is None:
        with _lock:
            if _lib is None:
                _lib = _load()
    return _lib


def library_path() -> str:
    """Where the loaded library is."""
    return library()._name
