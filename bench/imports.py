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

Prints one JSON object: {"cpu": ..., "rounds": ..., "rows": [...], "skipped": [...]}.
"""

import compileall
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROUNDS = int(os.environ.get("BENCH_IMPORT_ROUNDS", "41"))
MODULES = ("ostrel", "tolvar", "palomet", "fennick", "corrab")
KINDS = ("native", "source", "cached")

# Run in the fresh interpreter: argv = [kind, module, cpu, pycache prefix]. Prints the
# nanoseconds that the import statement took.
CHILD = r"""
import os, sys, time
kind, module, cpu, prefix = sys.argv[1:]
if cpu != "-":
    os.sched_setaffinity(0, {int(cpu)})
if kind == "source":
    sys.dont_write_bytecode = True
    sys.pycache_prefix = prefix  # an empty folder: no .pyc is found
import standins
standins.install()
import functools, json, typing, urllib.parse  # what the engine modules import, on both sides
import norv_quib_engine_gitlab, twins
name = ("norv_quib_engine_gitlab." if kind == "native" else "twins.") + module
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
    done = subprocess.run([sys.executable, "-c", f"import importlib.util as u; "
                           f"print(u.find_spec('norv_quib_engine_gitlab.{module}') is not None)"],
                          stdout=subprocess.PIPE, text=True, check=True)
    return done.stdout.strip() == "True"


def one(kind, module, cpu, prefix):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(HERE), os.environ.get("PYTHONPATH")])))
    done = subprocess.run([sys.executable, "-c", CHILD, kind, module, "-" if cpu is None else str(cpu), prefix],
                          stdout=subprocess.PIPE, text=True, check=True, env=env, cwd=HERE)
    return int(done.stdout)


def measure(module, cpu, prefix):
    times = {kind: [] for kind in KINDS}
    for round_ in range(ROUNDS):
        shift = round_ % len(KINDS)
        for kind in KINDS[shift:] + KINDS[:shift]:
            times[kind].append(one(kind, module, cpu, prefix))
    row = {"module": module}
    for kind in KINDS:
        row[f"{kind}_ns"] = statistics.median(times[kind])
    for kind in ("source", "cached"):
        row[f"ratio_{kind}"] = statistics.median(a / b for a, b in zip(times["native"], times[kind]))
    return row


def main():
    cpu = cpu_to_pin()
    compileall.compile_dir(str(HERE / "twins"), quiet=1)
    compileall.compile_file(str(HERE / "standins.py"), quiet=1)
    rows, skipped = [], []
    with tempfile.TemporaryDirectory() as prefix:
        for module in MODULES:
            if not available(module):
                skipped.append(f"{module}: not installed, its import not timed")
                continue
            rows.append(measure(module, cpu, prefix))
    json.dump({"cpu": cpu, "rounds": ROUNDS, "rows": rows, "skipped": skipped}, sys.stdout)


if __name__ == "__main__":
    main()
