"""The Debian package, built by cpack from the build tree: its name, control data and files, and
its tool, library and Python package run from a throwaway root (dpkg -x), as installed.

ctest runs it with VUKCONV_BUILD_DIR, VUKCONV_SOURCE_DIR, VUKCONV_PROJECT_VERSION and
VUKCONV_CPACK (python/CMakeLists.txt).
"""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

BUILD_DIR = pathlib.Path(os.environ["VUKCONV_BUILD_DIR"])
SOURCE_DIR = pathlib.Path(os.environ["VUKCONV_SOURCE_DIR"])
VERSION = os.environ["VUKCONV_PROJECT_VERSION"]
SAMPLES = SOURCE_DIR / "data" / "samples"
SONAME = f"libvukhost.so.{'.'.join(VERSION.split('.')[:2])}"


@pytest.fixture(scope="module")
def package(tmp_path_factory) -> pathlib.Path:
    out = tmp_path_factory.mktemp("package")
    r = subprocess.run([os.environ.get("VUKCONV_CPACK", "cpack"), "-G", "DEB", "--config",
                        str(BUILD_DIR / "CPackConfig.cmake"), "-B", str(out)],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()
    debs = sorted(p.name for p in out.glob("*.deb"))
    assert debs == [f"vukconv_{VERSION}_{arch}.deb"]
    return out / debs[0]


@pytest.fixture(scope="module")
def root(package, tmp_path_factory) -> pathlib.Path:
    where = tmp_path_factory.mktemp("root")
    subprocess.run(["dpkg", "-x", str(package), str(where)], check=True)
    return where


def field(package: pathlib.Path, name: str) -> str:
    return subprocess.run(["dpkg-deb", "-f", str(package), name], capture_output=True,
                          text=True, check=True).stdout.strip()


def test_control_data(package) -> None:
    assert field(package, "Package") == "vukconv"
    assert field(package, "Version") == VERSION
    depends = [d.strip().split(" ")[0] for d in field(package, "Depends").split(",")]
    assert {"python3", "libc6", "libstdc++6"} <= set(depends)
    listing = subprocess.run(["dpkg-deb", "--ctrl-tarfile", str(package)], capture_output=True,
                             check=True).stdout
    names = subprocess.run(["tar", "t"], input=listing, capture_output=True,
                           check=True).stdout.decode().split()
    scripts = {pathlib.PurePosixPath(n).name for n in names} - {".", ""}
    # No postrm: a package removed leaves nothing for dpkg to keep until a purge.
    assert scripts == {"control", "md5sums", "postinst", "prerm", "triggers", "shlibs"}


def test_contents(package, root) -> None:
    files = {p.relative_to(root).as_posix() for p in root.rglob("*") if not p.is_dir()}
    py = "usr/lib/python3/dist-packages/vukconv"
    for wanted in ["usr/bin/vukconv", f"usr/lib/{SONAME}.{VERSION.split('.')[2]}",
                   f"usr/lib/{SONAME}", "usr/lib/libvukhost.so", "usr/lib/libvukmod.so",
                   "usr/include/vukconv/host/vukhost.h", "usr/include/vukconv/host/vukhost.hpp",
                   "usr/include/vukconv/frame/conv_desc.h", "usr/lib/pkgconfig/vukconv.pc",
                   "usr/lib/cmake/vukconv/vukconvConfig.cmake",
                   "usr/lib/cmake/vukconv/vukconvConfigVersion.cmake",
                   "usr/share/man/man1/vukconv.1", f"{py}/__init__.py", f"{py}/_codecs.py",
                   f"{py}/_configured.py", f"{py}/py.typed"]:
        assert wanted in files
    assert not any("__pycache__" in f for f in files)
    lib = root / "usr/lib"
    assert os.readlink(lib / SONAME) == f"{SONAME}.{VERSION.split('.')[2]}"
    assert os.readlink(lib / "libvukhost.so") == SONAME
    dynamic = subprocess.run(["readelf", "-d", str(lib / SONAME)], capture_output=True,
                             text=True, check=True).stdout
    assert f"Library soname: [{SONAME}]" in dynamic
    # Stripped, as Debian ships binaries.
    sections = subprocess.run(["readelf", "-S", str(root / "usr/bin/vukconv")],
                              capture_output=True, text=True, check=True).stdout
    assert ".debug_info" not in sections


def test_the_tool_converts_the_sample(root) -> None:
    tool = root / "usr/bin/vukconv"
    r = subprocess.run([str(tool), "--version"], capture_output=True, text=True)
    assert r.stdout.strip() == f"vukconv {VERSION}"
    r = subprocess.run([str(tool), "-f", "SJIS", "-t", "EUC-JP", str(SAMPLES / "sample.sj")],
                       capture_output=True)
    assert (r.returncode, r.stderr) == (0, b"")
    assert r.stdout == (SAMPLES / "sample.uj").read_bytes()


def test_the_python_package_finds_its_library(root) -> None:
    env = {k: v for k, v in os.environ.items() if k not in ("VUKCONV_LIBRARY", "PYTHONPATH")}
    env["PYTHONPATH"] = str(root / "usr/lib/python3/dist-packages")
    code = ("import vukconv; print(vukconv.__version__); print(vukconv.library_path()); "
            "print(b'\\x87\\x40'.decode('vukconv-cp932'))")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                       cwd=root)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [VERSION, str(root / "usr/lib" / SONAME), "\u2460"]


def test_a_c_program_builds_on_its_pkg_config(root, tmp_path) -> None:
    if shutil.which("pkg-config") is None or shutil.which("cc") is None:
        pytest.skip("no pkg-config or cc")
    source = tmp_path / "p.c"
    source.write_text(
        "#include <host/vukhost.h>\n#include <stdio.h>\nint main(void) {\n"
        "  printf(\"%s\\n\", vuk_version());\n  return 0;\n}\n")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "vukconv"], capture_output=True,
                           text=True, check=True,
                           env=dict(os.environ, PKG_CONFIG_PATH=str(root / "usr/lib/pkgconfig"))
                           ).stdout.split()
    subprocess.run(["cc", str(source), "-o", str(tmp_path / "p"), *flags], check=True)
    r = subprocess.run([str(tmp_path / "p")], capture_output=True, text=True,
                       env=dict(os.environ, LD_LIBRARY_PATH=str(root / "usr/lib")))
    assert r.stdout.strip() == VERSION
