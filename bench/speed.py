"""The engine layer's cost: each operation of every engine built, in C++ and as its Python
twin, both over the same cheap stand-ins (standins.py), so only the engine layer differs.

A third side is the floor (floor.py): an engine that makes the operation's outside calls and
does nothing else, the least that any engine layer can cost on these stand-ins.

Pinned to one CPU; paired rounds, the three sides in turn (each goes first in its round),
each round a batch of calls on each side; the medians of the rounds per side, and the median
of the rounds' ratios to the Python twin. Before timing, both sides run the operation once
with the stand-ins tracing, and the bench notes whether the twin made the same outside calls
with the same arguments in the same order, and gave the same result. An operation that
raises is not timed.

Prints one JSON object: {"cpu": ..., "rows": [...], "skipped": [...]}.
"""

import gc
import importlib
import json
import os
import statistics
import sys
import time

import standins

standins.install()

from norv_engine import BaseDocument  # noqa: E402  (the stand-in)

import engines  # noqa: E402
import floor  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "41"))
ROUND_NS = int(float(os.environ.get("BENCH_ROUND_MS", "2")) * 1e6)  # one side's batch, about


def pin():
    """Pins the process to the last CPU it may use; answers that CPU, or None where the system
    offers no pinning."""
    if not hasattr(os, "sched_setaffinity"):
        return None
    cpu = max(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})
    return cpu


def document_class(keys):
    """A document class whose identifiers are tuples of the identifying values in key order; it
    names its identifying keys, as the framework's document classes do."""

    class Document(BaseDocument):
        id_keys = tuple(keys)

        @classmethod
        def id_to_dict(cls, doc_id):
            if standins.TRACE is not None:
                standins.TRACE.append(("id_to_dict", doc_id))
            return dict(zip(keys, doc_id))

        @classmethod
        def dict_to_id(cls, doc_dict):
            if standins.TRACE is not None:
                standins.TRACE.append(("dict_to_id", dict(doc_dict)))
            return tuple(doc_dict.values())

    return Document


def traced(call):
    standins.TRACE = []
    try:
        result = call()
    except Exception as error:  # the trace and the error both tell the twin apart
        result = error
    calls, standins.TRACE = standins.TRACE, None
    return calls, result


def batch_ns(call, count):
    """Nanoseconds per call over one batch of `count` calls."""
    clock = time.perf_counter_ns
    start = clock()
    for _ in range(count):
        call()
    return (clock() - start) / count


def paired(native, twin, least):
    """Median nanoseconds per call of each side over paired rounds, and the medians of the
    rounds' ratios (C++ over Python, floor over Python): a slow spell of the machine falls on
    every side of a round, so the ratio of a round holds where the medians may not."""
    count = 1
    while batch_ns(native, count) * count < ROUND_NS / 4 and count < 1 << 20:
        count *= 2
    count *= 4
    order = [native, twin, least]
    sides = {call: [] for call in order}
    gc.collect()
    gc.disable()
    try:
        for round_ in range(ROUNDS):
            for call in order[round_ % 3 :] + order[: round_ % 3]:  # each side goes first in turn
                sides[call].append(batch_ns(call, count))
    finally:
        gc.enable()
    ratios = [a / b for a, b in zip(sides[native], sides[twin])]
    floor_ratios = [a / b for a, b in zip(sides[least], sides[twin])]
    return (
        statistics.median(sides[native]),
        statistics.median(sides[twin]),
        statistics.median(sides[least]),
        statistics.median(ratios),
        statistics.median(floor_ratios),
    )


def measure(entry, native_module, twin_module):
    native_engine = getattr(native_module, entry.engine)
    twin_engine = getattr(twin_module, entry.engine)
    document = document_class(entry.keys)
    content = dict(entry.content)
    doc_id = tuple(content[key] for key in entry.keys if key in content)
    rows = []
    for operation in entry.operations():

        def on(engine, operation=operation, doc_id=doc_id):
            return lambda: engines.run(operation, engine, document, entry, doc_id, content)

        native, twin = on(native_engine), on(twin_engine)
        native_calls, native_result = traced(native)
        twin_calls, twin_result = traced(twin)
        same = native_calls == twin_calls and repr(native_result) == repr(twin_result)
        row = {
            "module": entry.module,
            "engine": entry.label,
            "operation": operation,
            "same_calls": same,
            "difference": None if same else first_difference(native_calls, twin_calls, native_result, twin_result),
        }
        failed = [
            f"{side} raised {result!r}"
            for side, result in (("C++", native_result), ("Python", twin_result))
            if isinstance(result, Exception)
        ]
        if failed:
            row["failed"] = ", ".join(failed)
        else:
            floor_engine = floor.engine(native, [document])
            floor_side = on(floor_engine)
            (row["native_ns"], row["python_ns"], row["floor_ns"], row["ratio"], row["floor_ratio"]) = paired(
                native, twin, floor_side
            )
        rows.append(row)
        if operation == "create" and entry.new_id:
            doc_id = native_result
    return rows


def first_difference(native_calls, twin_calls, native_result, twin_result):
    """Where the twin first parts from the C++, in words that do not depend on the engine."""
    for native, twin in zip(native_calls, twin_calls):
        if native[0] != twin[0]:
            return f"C++ calls {native[0]} where Python calls {twin[0]}"
        for position, (a, b) in enumerate(zip(native[1:], twin[1:]), 1):
            if a != b:
                return f"{native[0]}, traced value {position}: C++ {a!r}, Python {b!r}"
        if len(native) != len(twin):
            return f"{native[0]}: C++ passes {len(native) - 1} traced values, Python {len(twin) - 1}"
    if len(native_calls) != len(twin_calls):
        return f"C++ makes {len(native_calls)} outside calls, Python {len(twin_calls)}"
    return f"results: C++ {native_result!r}, Python {twin_result!r}"


def main():
    cpu = pin()
    names = dict(engines.NAMES, discussion=standins.ANSWERS["discussions"].body["id"])
    rows, skipped, modules = [], [], {}
    for entry in engines.entries("demo/documents", names):
        if entry.module not in modules:
            try:
                native = importlib.import_module(f"norv_quib_engine_gitlab.{entry.module}")
            except ImportError as error:
                native = error
            modules[entry.module] = native
        native = modules[entry.module]
        if isinstance(native, ImportError):
            skipped.append(f"{entry.module} ({entry.label}): not installed, skipped")
            continue
        twin = importlib.import_module(f"twins.{entry.module}")
        rows.extend(measure(entry, native, twin))
    json.dump({"cpu": cpu, "rounds": ROUNDS, "rows": rows, "skipped": skipped}, sys.stdout)


if __name__ == "__main__":
    main()
