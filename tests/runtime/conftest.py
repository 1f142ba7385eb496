"""The runtime suite: the runtime layer (src/runtime/) held up against CPython itself.

Its pieces are reached two ways. `probe` is runtime_probe.cpp, a small module built here from
the runtime sources with the compiler that builds the package and the flags in CXXFLAGS
(NORV_PROBE_RUNTIME names another runtime folder to build it from, to check a fix against the
runtime before it). The function and
generator types, the argument binder and the module entry are reached through the milestone
module, over the recording fakes of the engines' suite (tests/fakes/recording_fakes.py), which
are entered in `sys.modules` here, before any engine module is imported; a test reconfigures
them through the `recorder` fixture. Cases that need another import situation run in a fresh
interpreter of their own.
"""

import importlib.machinery
import os
import pathlib
import shlex
import subprocess
import sys
import sysconfig

import pytest

HERE = pathlib.Path(__file__).resolve().parent
TESTS = HERE.parent
RUNTIME = pathlib.Path(os.environ.get("NORV_PROBE_RUNTIME", TESTS.parent / "src" / "runtime"))

# tests/ (the engine table) and the fakes' folder (the recording fakes, the reference twins and
# the child interpreters of import tests)
sys.path[1:1] = [str(TESTS), str(TESTS / "fakes")]

import recording_fakes  # noqa: E402
from recording_fakes import recorder  # noqa: E402,F401  (the fixture)

recording_fakes.install()


@pytest.fixture(scope="session")
def probe_dir(tmp_path_factory):
    """The folder that holds the built probe."""
    directory = tmp_path_factory.mktemp("probe")
    target = directory / ("runtime_probe" + importlib.machinery.EXTENSION_SUFFIXES[0])
    sources = sorted(str(path) for path in RUNTIME.glob("*.cpp"))
    compiler = os.environ.get("CXX", "c++")
    flags = shlex.split(os.environ.get("CXXFLAGS", ""))
    environment = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    built = subprocess.run(
        [
            compiler,
            "-std=c++20",
            "-O1",
            "-fPIC",
            "-shared",
            "-fvisibility=hidden",
            *flags,
            f"-I{RUNTIME}",
            f"-I{sysconfig.get_paths()['include']}",
            *sources,
            str(HERE / "runtime_probe.cpp"),
            "-o",
            str(target),
        ],
        capture_output=True,
        text=True,
        env=environment,
    )
    assert built.returncode == 0, built.stderr
    return directory


@pytest.fixture(scope="session")
def probe(probe_dir):
    sys.path.insert(0, str(probe_dir))
    try:
        import runtime_probe
    finally:
        sys.path.remove(str(probe_dir))
    return runtime_probe
