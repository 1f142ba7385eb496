"""The build's module list, configured by CMake in a scratch tree: a module is built from the
sources listed for it and from nothing else, and a listed module that cannot be built stops the
configuration with an error that names it."""

import re

import pytest

from conftest import configure

# (case, module list, source lists, files under src/modules/, extra cmake definitions, the
# module sources built, or the error)
ALPHA = "norv_sources(alpha alpha.cpp)\n"
ALPHA_BETA = ALPHA + "norv_sources(beta beta.cpp)\n"
CASES = [
    (
        "files and a folder",
        "# list\n\nalpha\n  split  \n",
        ALPHA + "norv_sources(split split/one.cpp split/two.cpp)\n",
        ["alpha.cpp", "split/one.cpp", "split/two.cpp", "split/own.hpp", "split/unlisted.cpp"],
        [],
        {"alpha.cpp", "split/one.cpp", "split/two.cpp"},
    ),
    ("a subset", "alpha\nbeta\n", ALPHA_BETA, ["alpha.cpp", "beta.cpp"], ["-DNORV_MODULES=beta"], {"beta.cpp"}),
    (
        "no sources",
        "alpha\nmissing\n",
        ALPHA,
        ["alpha.cpp", "missing.cpp"],
        [],
        "module 'missing' (src/modules/modules.txt) has no sources in src/modules/sources.cmake",
    ),
    (
        "a source that is not there",
        "alpha\n",
        "norv_sources(alpha alpha.cpp gone.cpp)\n",
        ["alpha.cpp"],
        [],
        "lists src/modules/gone.cpp for 'alpha', and there is no such file",
    ),
    (
        "sources of a module not listed",
        "alpha\n",
        ALPHA_BETA,
        ["alpha.cpp", "beta.cpp"],
        [],
        "lists sources of 'beta', which src/modules/modules.txt does not list",
    ),
    (
        "sources listed twice",
        "alpha\n",
        ALPHA + "norv_sources(alpha other.cpp)\n",
        ["alpha.cpp", "other.cpp"],
        [],
        "lists the sources of 'alpha' twice",
    ),
    ("not a name", "alpha\nal-pha\n", ALPHA, ["alpha.cpp"], [], "'al-pha' is not a module name"),
    ("listed twice", "alpha\nbeta\nalpha\n", ALPHA_BETA, ["alpha.cpp", "beta.cpp"], [], "lists 'alpha' twice"),
    (
        "a subset outside the list",
        "alpha\n",
        ALPHA,
        ["alpha.cpp", "beta.cpp"],
        ["-DNORV_MODULES=beta"],
        "NORV_MODULES names 'beta', which src/modules/modules.txt does not list",
    ),
]


@pytest.mark.parametrize(
    "module_list, source_lists, files, definitions, outcome",
    [case[1:] for case in CASES],
    ids=[case[0] for case in CASES],
)
def test_module_list(tmp_path, module_list, source_lists, files, definitions, outcome):
    done = configure(tmp_path, module_list, source_lists, files, definitions)
    if isinstance(outcome, str):
        assert done.returncode != 0
        assert outcome in " ".join(done.stderr.split())
    else:
        assert done.returncode == 0, done.stderr
        ninja = (tmp_path / "build" / "build.ninja").read_text()
        assert set(re.findall(r"src/modules/([\w/]+\.cpp)", ninja)) == outcome
