"""The engine modules' import cost: each C++ engine module against its plain-Python twin.

Every import runs in a fresh interpreter of its own, pinned to one CPU, as a user's first
`import norv_quib_engine_gitlab.<module>` runs: the module with the sibling modules it
imports. What both sides share is in place before the clock starts and so costs neither
side: the stand-ins of `requests`, the framework and the base module (standins.py), the
package itself and the standard modules that the engine modules import. The clock then
times the one `import` statement.

Paired rounds: in each round one fresh interpreter per side and kind, in an order that
turns every round; per side the median over the rounds, and per kind the median of the
rounds' ratios. The twin is imported two ways: compiled from its source (no .pyc is read
or written: the first import after an install or an edit) and from a warm .pyc cache (every
later import, the fair comparison).

A third import is the floor of any native module: the same import of an empty extension
module of the same name, built here with the machine's C compiler (its entry makes an empty
module and imports the sibling modules that the engine module imports, themselves empty). It
is what loading the shared objects and entering their modules costs before a module body runs;
no native module can import for less.

Prints one JSON object: {"cpu": ..., "rounds": ..., "rows": [...], "skipped": [...]}.
"""

import compileall
import importlib.machinery
import json
import os
import pathlib
import statistics
import shlex
import subprocess
import sys
import sysconfig
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROUNDS = int(os.environ.get("BENCH_IMPORT_ROUNDS", "41"))
MODULES = ("ostrel", "tolvar", "palomet", "fennick", "corrab")
KINDS = ("native", "source", "cached", "empty")
SIBLINGS = {"tolvar": ("ostrel",), "palomet": ("tolvar",), "fennick": ("tolvar",)}  # what each one imports

EMPTY_MODULE = r"""
#define PY_SSIZE_T_CLEAN
#include <Python.h>
static struct PyModuleDef definition = {PyModuleDef_HEAD_INIT, "emptyext.%(name)s", NULL, -1, NULL};
PyMODINIT_FUNC PyInit_%(name)s(void) {
    PyObject* module = PyModule_Create(&definition);
    if (module == NULL) return NULL;
    static const char* const siblings[] = {%(siblings)s NULL};
    for (const char* const* sibling = siblings; *sibling != NULL; sibling++) {
        PyObject* imported = PyImport_ImportModule(*sibling);
        if (imported == NULL) {
            Py_DECREF(module);
            return NULL;
        }
        Py_DECREF(imported);
    }
    return module;
}
"""

# Run in the fresh interpreter: argv = [kind, module, cpu, pycache prefix]. Prints the
# nanoseconds that the import statement took.
CHILD = r"""
import os, sys, time
kind, module, cpu, prefix, empty = sys.argv[1:]
if kind == "empty":
    sys.path.insert(0, empty)
if cpu != "-":
    os.sched_setaffinity(0, {int(cpu)})
if kind == "source":
    sys.dont_write_bytecode = True
    sys.pycache_prefix = prefix  # an empty folder: no .pyc is found
import standins
standins.install()
import functools, json, typing, urllib.parse  # what the engine modules import, on both sides
import norv_quib_engine_gitlab, twins
if kind == "empty":
    import emptyext
package = {"native": "norv_quib_engine_gitlab.", "empty": "emptyext."}.get(kind, "twins.")
name = package + module
clock = time.perf_counter_ns
start = clock()
__import__(name)
took = clock() - start
print(took)
"""


def cpu_to_pin():
    if not hasattr(os, "sched_getaffinity"):
        return None
    return max(os.sched_getaffinity(0))


def available(module):
    done = subprocess.run(
        [
            sys.executable,
            "-c",
            f"import importlib.util as u; print(u.find_spec('norv_quib_engine_gitlab.{module}') is not None)",
        ],
        stdout=subprocess.PIPE,
        text=True,
        check=True,
    )
    return done.stdout.strip() == "True"


def build_empty(folder):
    """Builds the package `emptyext` in `folder`: one empty extension module per engine module.
    Answers None when it is built, else why not."""
    package = pathlib.Path(folder, "emptyext")
    package.mkdir()
    (package / "__init__.py").write_text("")
    compiler = shlex.split(os.environ.get("CC") or sysconfig.get_config_var("CC") or "cc")
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    for module in MODULES:
        siblings = "".join(f'"emptyext.{sibling}", ' for sibling in SIBLINGS.get(module, ()))
        source = package / f"{module}.c"
        source.write_text(EMPTY_MODULE % {"name": module, "siblings": siblings})
        command = compiler + [
            "-shared",
            "-fPIC",
            "-O2",
            f"-I{sysconfig.get_paths()['include']}",
            str(source),
            "-o",
            str(package / f"{module}{suffix}"),
        ]
        try:
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        except OSError as error:
            return f"no C compiler ({error})"
        if done.returncode != 0:
            return f"the empty extension modules did not build: {done.stdout.strip()[:200]}"
    return None


def one(kind, module, cpu, prefix, empty):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(HERE), os.environ.get("PYTHONPATH")])))
    done = subprocess.run(
        [sys.executable, "-c", CHILD, kind, module, "-" if cpu is None else str(cpu), prefix, empty],
        stdout=subprocess.PIPE,
        text=True,
        check=True,
        env=env,
        cwd=HERE,
    )
    return int(done.stdout)


def measure(module, cpu, prefix, empty):
    kinds = KINDS if empty else KINDS[:-1]
    times = {kind: [] for kind in kinds}
    for round_ in range(ROUNDS):
        shift = round_ % len(kinds)
        for kind in kinds[shift:] + kinds[:shift]:
            times[kind].append(one(kind, module, cpu, prefix, empty or "-"))
    row = {"module": module}
    for kind in kinds:
        row[f"{kind}_ns"] = statistics.median(times[kind])
    for kind in ("source", "cached"):
        row[f"ratio_{kind}"] = statistics.median(a / b for a, b in zip(times["native"], times[kind]))
    if empty:
        row["ratio_empty_cached"] = statistics.median(a / b for a, b in zip(times["empty"], times["cached"]))
    return row


def main():
    cpu = cpu_to_pin()
    compileall.compile_dir(str(HERE / "twins"), quiet=1)
    compileall.compile_file(str(HERE / "standins.py"), quiet=1)
    rows, skipped = [], []
    with tempfile.TemporaryDirectory() as prefix, tempfile.TemporaryDirectory() as empty:
        failed = build_empty(empty)
        if failed:
            skipped.append(f"empty extension modules: {failed}; their import not timed")
            empty = None
        for module in MODULES:
            if not available(module):
                skipped.append(f"{module}: not installed, its import not timed")
                continue
            rows.append(measure(module, cpu, prefix, empty))
    json.dump({"cpu": cpu, "rounds": ROUNDS, "rows": rows, "skipped": skipped}, sys.stdout)


if __name__ == "__main__":
    main()
