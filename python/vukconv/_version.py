"""The package's version, which is the CMake project's (the project() line of CMakeLists.txt).

Building the package (setup.py) or installing it (cmake --install) writes _configured.py with
the version, and cmake --install also with where it put the host library, relative to the
package. Run from a checkout of the repository, the package reads the version from
CMakeLists.txt itself.
"""

import re
from pathlib import Path
from typing import Optional

__all__ = ["__version__", "LIBRARY_DIR"]


def _from_checkout() -> str:
    project = Path(__file__).resolve().parents[2] / "CMakeLists.txt"
    try:
        found = re.search(r"^project\(vukconv VERSION ([0-9.]+)", project.read_text(), re.M)
    except OSError:
        found = None
    return found.group(1) if found else "0+unknown"


try:
    from . import _configured  # type: ignore[attr-defined]
except ImportError:
    _configured = None

__version__: str = getattr(_configured, "VERSION", None) or _from_checkout()
LIBRARY_DIR: Optional[str] = getattr(_configured, "LIBRARY_DIR", None)
