"""The packaging suite: what `make install` put into the environment (the package's wheel and
the framework's, as a user gets them) and how the build reads the module list.

It checks the shipped build, so `make sanitize` leaves it out."""

import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
MODULE_LIST = ROOT / "src" / "modules" / "modules.txt"


def listed_modules(path=MODULE_LIST):
    """The module names of a module list: one a line, blank lines and # comments aside."""
    lines = (line.strip() for line in path.read_text().splitlines())
    return [line for line in lines if line and not line.startswith("#")]
