"""The packaging suite: what `make install` put into the environment (the package's wheel and
the framework's, as a user gets them) and how the build reads the module list.

It checks the shipped build, so `make sanitize` leaves it out."""

import os
import pathlib
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
MODULE_LIST = ROOT / "src" / "modules" / "modules.txt"
BIN = pathlib.Path(sys.executable).parent


def listed_modules(path=MODULE_LIST):
    """The module names of a module list: one a line, blank lines and # comments aside."""
    lines = (line.strip() for line in path.read_text().splitlines())
    return [line for line in lines if line and not line.startswith("#")]


def configure(tree, module_list, source_lists, files, definitions):
    """CMake's configuration of the build in the scratch folder `tree`, with this module list,
    these source lists and these (empty) files under src/modules/, the runtime layer linked in
    from the repository."""
    shutil.copy(ROOT / "CMakeLists.txt", tree)
    shutil.copytree(ROOT / "cmake", tree / "cmake")
    (tree / "src").mkdir()
    (tree / "src" / "runtime").symlink_to(ROOT / "src" / "runtime")
    modules = tree / "src" / "modules"
    modules.mkdir()
    (modules / "modules.txt").write_text(module_list)
    (modules / "sources.cmake").write_text(source_lists)
    for name in files:
        (modules / name).parent.mkdir(parents=True, exist_ok=True)
        (modules / name).touch()
    env = dict(os.environ, PATH=f"{BIN}{os.pathsep}{os.environ['PATH']}")
    return subprocess.run(
        [
            BIN / "cmake",
            "-S",
            tree,
            "-B",
            tree / "build",
            "-G",
            "Ninja",
            f"-DPython_EXECUTABLE={sys.executable}",
            *definitions,
        ],
        capture_output=True,
        text=True,
        env=env,
    )
