"""The build's warnings, in a scratch tree whose one module warns: every warning of -Wall and
-Wextra is shown, and fails the build only when NORV_WARNINGS_AS_ERRORS asks for it (as .ci/run
does). A user's build with a compiler that warns of more than ours goes through."""

import os
import subprocess

import pytest

from conftest import BIN, configure

# -Wall's -Wunused-variable and -Wextra's -Wunused-parameter, each once
WARNING_SOURCE = "int parameter(int ignored) { int unused; return 0; }\n"
OBJECT = "CMakeFiles/alpha.dir/src/modules/alpha.cpp.o"


@pytest.mark.parametrize(
    "definitions, fails",
    [([], False), (["-DNORV_WARNINGS_AS_ERRORS=OFF"], False), (["-DNORV_WARNINGS_AS_ERRORS=ON"], True)],
    ids=["by default", "switched off", "switched on"],
)
def test_warnings_fail_the_build_only_when_asked(tmp_path, definitions, fails):
    configured = configure(tmp_path, "alpha\n", "norv_sources(alpha alpha.cpp)\n", ["alpha.cpp"], definitions)
    assert configured.returncode == 0, configured.stderr
    (tmp_path / "src" / "modules" / "alpha.cpp").write_text(WARNING_SOURCE)
    env = dict(os.environ, PATH=f"{BIN}{os.pathsep}{os.environ['PATH']}")
    built = subprocess.run([BIN / "ninja", "-C", tmp_path / "build", OBJECT], capture_output=True, text=True, env=env)
    assert "unused-variable" in built.stdout and "unused-parameter" in built.stdout
    assert (built.returncode != 0) == fails, built.stdout
