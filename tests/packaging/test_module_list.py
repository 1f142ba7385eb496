"""The build's module list, configured by CMake in a scratch tree: a module is one file or a
folder of sources, and a listed module that cannot be built stops the configuration with an
error that names it."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT

BIN = pathlib.Path(sys.executable).parent

# (case, module list, files under src/modules/, extra cmake definitions, the module sources
# built, or the error)
CASES = [
    ("files and a folder", "# list\n\nalpha\n  split  \n", ["alpha.cpp", "split/one.cpp", "split/two.cpp", "split/own.hpp"],
     [], {"alpha.cpp", "split/one.cpp", "split/two.cpp"}),
    ("a subset", "alpha\nbeta\n", ["alpha.cpp", "beta.cpp"], ["-DNORV_MODULES=beta"], {"beta.cpp"}),
    ("no source", "alpha\nmissing\n", ["alpha.cpp", "missing.hpp"], [],
     "module 'missing' (src/modules/modules.txt) has no source"),
    ("a folder without sources", "hollow\n", ["hollow/only.hpp"], [],
     "module 'hollow' (src/modules/modules.txt) has no source"),
    ("a file and a folder", "twice\n", ["twice.cpp", "twice/part.cpp"], [], "module 'twice' has two sources"),
    ("not a name", "alpha\nal-pha\n", ["alpha.cpp"], [], "'al-pha' is not a module name"),
    ("listed twice", "alpha\nbeta\nalpha\n", ["alpha.cpp", "beta.cpp"], [], "lists 'alpha' twice"),
    ("a subset outside the list", "alpha\n", ["alpha.cpp", "beta.cpp"], ["-DNORV_MODULES=beta"],
     "NORV_MODULES names 'beta', which src/modules/modules.txt does not list"),
]


def configure(tree, module_list, files, definitions):
    shutil.copy(ROOT / "CMakeLists.txt", tree)
    shutil.copytree(ROOT / "cmake", tree / "cmake")
    (tree / "src").mkdir()
    (tree / "src" / "runtime").symlink_to(ROOT / "src" / "runtime")
    modules = tree / "src" / "modules"
    modules.mkdir()
    (modules / "modules.txt").write_text(module_list)
    for name in files:
        (modules / name).parent.mkdir(parents=True, exist_ok=True)
        (modules / name).touch()
    env = dict(os.environ, PATH=f"{BIN}{os.pathsep}{os.environ['PATH']}")
    return subprocess.run(
        [BIN / "cmake", "-S", tree, "-B", tree / "build", "-G", "Ninja", f"-DPython_EXECUTABLE={sys.executable}",
         *definitions],
        capture_output=True, text=True, env=env,
    )


@pytest.mark.parametrize("module_list, files, definitions, outcome", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_module_list(tmp_path, module_list, files, definitions, outcome):
    done = configure(tmp_path, module_list, files, definitions)
    if isinstance(outcome, str):
        assert done.returncode != 0
        assert outcome in " ".join(done.stderr.split())
    else:
        assert done.returncode == 0, done.stderr
        ninja = (tmp_path / "build" / "build.ninja").read_text()
        assert set(re.findall(r"src/modules/([\w/]+\.cpp)", ninja)) == outcome

