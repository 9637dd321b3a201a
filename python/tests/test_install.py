"""The package installed: by pip from python/, by cmake --install into a prefix, with the library
beside it or named by VUKCONV_LIBRARY; its version, and what it says when it finds no library."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import vukconv
from conftest import SOURCE_DIR, run_tool

VERSION = os.environ.get("VUKCONV_PROJECT_VERSION", "")
BUILD_DIR = pathlib.Path(os.environ.get("VUKCONV_BUILD_DIR", SOURCE_DIR / "build"))
LIBRARY = pathlib.Path(os.environ.get("VUKCONV_LIBRARY", BUILD_DIR / "libvukhost.so"))
CHECK = ("import vukconv; print(vukconv.__version__); print(vukconv.library_path()); "
         "print(b'\\x87\\x40'.decode('vukconv-cp932'))")


def python(code: str, path: pathlib.Path, library=None, cwd=None) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter that imports from `path` alone (and with
    VUKCONV_LIBRARY=library when given)."""
    env = {k: v for k, v in os.environ.items() if k not in ("VUKCONV_LIBRARY", "PYTHONPATH")}
    env["PYTHONPATH"] = str(path)
    if library is not None:
        env["VUKCONV_LIBRARY"] = str(library)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          cwd=cwd or path)


def test_one_version_everywhere() -> None:
    assert VERSION, "VUKCONV_PROJECT_VERSION is the CMake project's version: run through ctest"
    cmake = (SOURCE_DIR / "CMakeLists.txt").read_text()
    assert re.search(rf"^project\(vukconv VERSION {re.escape(VERSION)} ", cmake, re.M)
    assert vukconv.__version__ == VERSION
    assert vukconv.library_version() == VERSION
    assert run_tool("--version").stdout.decode().strip() == f"vukconv {VERSION}"
    # The header's own copy for C programs.
    header = (SOURCE_DIR / "host" / "vukhost.h").read_text()
    assert f'#define VUK_HOST_VERSION "{VERSION}"' in header


def test_pip_installs_it(tmp_path) -> None:
    # A copy of what the build needs, so that pip's build leaves the tree as it was.
    source = tmp_path / "source"
    shutil.copytree(SOURCE_DIR / "python", source / "python",
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "tests"))
    shutil.copy(SOURCE_DIR / "CMakeLists.txt", source)
    site = tmp_path / "site"
    r = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation",
                        "--no-index", "--no-deps", "--no-cache-dir", "--disable-pip-version-check",
                        "--target", str(site), str(source / "python")],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    assert (site / "vukconv" / "py.typed").exists()
    assert f"VERSION = {VERSION!r}" in (site / "vukconv" / "_configured.py").read_text()
    r = python(CHECK, site, library=LIBRARY, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [VERSION, str(LIBRARY.resolve()), "\u2460"]

    # With the library beside it (by its SONAME), found without the variable; the module lies
    # beside the library.
    soname = f"libvukhost.so.{'.'.join(VERSION.split('.')[:2])}"
    shutil.copy(LIBRARY.resolve(), site / soname)
    shutil.copy(LIBRARY.parent / "libvukmod.so", site)
    r = python(CHECK, site, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[1] == str(site / soname)


def test_cmake_installs_it_into_the_prefix(tmp_path) -> None:
    prefix = tmp_path / "prefix"
    r = subprocess.run([os.environ.get("VUKCONV_CMAKE", "cmake"), "--install", str(BUILD_DIR),
                        "--prefix", str(prefix)], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    found = [p.parent.parent for p in prefix.rglob("vukconv/__init__.py")]
    assert len(found) == 1
    site = found[0]
    assert re.fullmatch(r"lib/(python3|python3\.\d+)/(site|dist)-packages",
                        site.relative_to(prefix).as_posix())
    assert not (site / "vukconv" / "__pycache__").exists()
    configured = (site / "vukconv" / "_configured.py").read_text()
    library_dir = re.search(r"^LIBRARY_DIR = '(.*)'$", configured, re.M).group(1)
    assert (site / "vukconv" / library_dir).resolve() == (prefix / "lib").resolve()
    # Moved as a whole, the package still finds the library of its prefix.
    moved = tmp_path / "moved"
    prefix.rename(moved)
    site = moved / site.relative_to(prefix)
    r = python(CHECK, site, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[0] == VERSION
    assert pathlib.Path(r.stdout.splitlines()[1]).is_relative_to(moved)
    # Under /usr, Debian's place.
    root = tmp_path / "root"
    r = subprocess.run([os.environ.get("VUKCONV_CMAKE", "cmake"), "--install", str(BUILD_DIR),
                        "--prefix", "/usr"], capture_output=True, text=True,
                       env=dict(os.environ, DESTDIR=str(root)))
    assert r.returncode == 0, r.stderr
    assert (root / "usr/lib/python3/dist-packages/vukconv/__init__.py").exists()


@pytest.mark.parametrize("where, said", [
    ("missing", "no such file"),
    ("directory", "no such file"),
    ("libc", "not the vukconv host library"),
])
def test_no_library_says_where_it_looked_and_how_to_build_it(tmp_path, where: str,
                                                             said: str) -> None:
    library = {"missing": tmp_path / "none" / "libvukhost.so", "directory": tmp_path,
               "libc": pathlib.Path("/lib/x86_64-linux-gnu/libc.so.6")}[where]
    if where == "libc" and not library.exists():
        pytest.skip("no libc at the Debian path")
    code = ("import vukconv\n"
            "try:\n    b'x'.decode('vukconv-cp932')\n"
            "except vukconv.LibraryNotFoundError as e:\n    print(e)\n")
    r = python(code, SOURCE_DIR / "python", library=library, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    message = r.stdout
    assert f"VUKCONV_LIBRARY={library}" in message and said in message
    assert "cmake --build build --target vukhost" in message
    assert "set VUKCONV_LIBRARY to build/libvukhost.so" in message


def test_import_needs_no_library(tmp_path) -> None:
    r = python("import vukconv; print(vukconv.__version__)", SOURCE_DIR / "python",
               library=tmp_path / "none.so", cwd=tmp_path)
    assert (r.returncode, r.stdout.strip()) == (0, VERSION)
