"""The installed distributions, read from their wheel metadata, and their extension modules,
read as the dynamic loader reads them."""

import importlib.metadata
import importlib.util
import subprocess
import sys
import sysconfig

import pytest
from packaging.tags import cpython_tags, sys_tags

import norv_quib_engine_gitlab

from conftest import listed_modules
from elf_reader import SharedObject

SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
PACKAGE = "norv_quib_engine_gitlab"
PLATFORM = sysconfig.get_platform().replace("-", "_").replace(".", "_")

# distribution -> the files its wheel installs (metadata and byte code aside)
DISTRIBUTIONS = {
    "norv-quib-engine-gitlab": {f"{PACKAGE}/__init__.py"} | {f"{PACKAGE}/{m}{SUFFIX}" for m in listed_modules()},
    "norv-engine-minimal": {f"norv_engine{SUFFIX}"},
}
EXTENSION_MODULES = ["norv_engine"] + [f"{PACKAGE}.{m}" for m in listed_modules()]


def installed_files(distribution):
    return {
        str(path)
        for path in importlib.metadata.distribution(distribution).files
        if ".dist-info/" not in str(path) and "__pycache__" not in path.parts
    }


@pytest.mark.parametrize("distribution", DISTRIBUTIONS)
def test_wheel_is_tagged_for_cpython_311_alone(distribution):
    wheel = importlib.metadata.distribution(distribution).read_text("WHEEL")
    fields = [line.split(": ", 1) for line in wheel.splitlines() if line]
    assert [value for key, value in fields if key == "Tag"] == [f"cp311-cp311-{PLATFORM}"]
    assert ("Root-Is-Purelib", "false") in [tuple(field) for field in fields]
    # pip takes a wheel only where one of its tags is among the interpreter's
    tag = next(t for t in sys_tags() if str(t) == f"cp311-cp311-{PLATFORM}")
    for later in [(3, 12), (3, 13), (3, 14)]:
        assert tag not in set(cpython_tags(later, platforms=[PLATFORM]))


@pytest.mark.parametrize("distribution, expected", DISTRIBUTIONS.items())
def test_wheel_installs_exactly_its_own_files(distribution, expected):
    # the framework stands apart: no top-level norv_engine comes with the engines, and every
    # listed module comes with them
    assert installed_files(distribution) == expected


@pytest.mark.parametrize("name", EXTENSION_MODULES)
def test_extension_module_needs_no_shared_cxx_runtime_and_exports_only_its_entry(name):
    module = SharedObject(importlib.util.find_spec(name).origin)
    needed = module.needed()
    assert "libc.so.6" in needed
    assert [lib for lib in needed if lib.startswith(("libstdc++", "libgcc_s"))] == []
    assert module.exported() == {"PyInit_" + name.rpartition(".")[2]}


def test_importing_every_module_loads_no_shared_cxx_runtime():
    script = (
        "import importlib, sys\n"
        "for name in sys.argv[1:]: importlib.import_module(name)\n"
        "print('\\n'.join(line.split()[-1] for line in open('/proc/self/maps') if '.so' in line))\n"
    )
    done = subprocess.run(
        [sys.executable, "-c", script, *EXTENSION_MODULES], capture_output=True, text=True, check=True
    )
    loaded = set(done.stdout.split())
    assert any(path.endswith("/norv_engine" + SUFFIX) for path in loaded)
    assert [path for path in loaded if "libstdc++" in path or "libgcc_s" in path] == []


def test_package_version_is_the_distribution_version():
    # __init__.py and pyproject.toml each write the version: the installed pair must agree
    assert norv_quib_engine_gitlab.__version__ == importlib.metadata.version("norv-quib-engine-gitlab")
