"""Builds the vukconv package: `pip install ./python` from a clone of the repository.

Pure Python (the host library is loaded through ctypes), so nothing is compiled. The version is
the CMake project's, read from ../CMakeLists.txt and written into the package as _configured.py.
The host library is not part of this package: install vukconv (its Debian package, or `cmake
--install build`), or point VUKCONV_LIBRARY at a built libvukhost.so.
"""

import re
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent


def project_version() -> str:
    cmake = HERE.parent / "CMakeLists.txt"
    found = re.search(r"^project\(vukconv VERSION ([0-9.]+)", cmake.read_text(), re.M)
    if not found:
        raise SystemExit(f"no project version in {cmake}")
    return found.group(1)


VERSION = project_version()


class build_py_with_version(build_py):
    """Also writes vukconv/_configured.py with the version into the build."""

    def run(self) -> None:
        super().run()
        target = Path(self.build_lib) / "vukconv" / "_configured.py"
        target.write_text("# Written by setup.py.\n"
                          f"VERSION = {VERSION!r}\nLIBRARY_DIR = None\n")


setup(
    name="vukconv",
    version=VERSION,
    description="Japanese text between Shift-JIS, CP932, EUC-JP, EUC-JP-MS and UTF-8: "
                "conversions, codecs and guessing over the vukconv host library",
    long_description=(HERE / "README.md").read_text(encoding="utf-8"),
    long_description_content_type="text/markdown",
    packages=["vukconv"],
    package_data={"vukconv": ["py.typed"]},
    python_requires=">=3.9",
    cmdclass={"build_py": build_py_with_version},
    classifiers=[
        "Programming Language :: Python :: 3",
        "Operating System :: POSIX :: Linux",
        "Natural Language :: Japanese",
        "Topic :: Text Processing",
    ],
)
