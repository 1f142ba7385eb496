"""`make bench`: one table of every engine operation of every module built.

Per operation: what the C++ engine layer costs and what the same method written in plain
Python costs, both over the same in-process stand-ins (speed.py), their ratio, the floor (the
operation's outside calls alone, floor.py) and its ratio to the Python cost, and the HTTP
requests and new TCP connections that the real C++ operation makes against the local GitLab
service (wire.py). The two run in processes of their own: a native module runs its body once
per process, so the stand-ins and the real base module cannot both stand behind it in one.

Below it, a second small table: what importing each engine module costs, in C++ and as its
Python twin compiled from source and from a warm .pyc cache, and what an empty extension
module of the same name costs (imports.py).
"""

import json
import math
import pathlib
import subprocess
import sys

from engines import FETCHED

HERE = pathlib.Path(__file__).resolve().parent


def collect(script):
    done = subprocess.run([sys.executable, str(HERE / script)], stdout=subprocess.PIPE, check=True)
    return json.loads(done.stdout)


def table(speed, wire):
    counts = {(row["module"], row["engine"], row["operation"]): row for row in wire["rows"]}
    lines = [
        "| engine | operation | C++ µs | Python µs | C++/Python | floor µs | floor/Python | requests "
        "| new connections |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    ratios, floor_ratios, notes = [], [], {}  # note text -> the operations it is about

    def note(text, name):
        notes.setdefault(text, []).append(name)
        return f" [{list(notes).index(text) + 1}]"

    for row in speed["rows"]:
        name = f"{row['module']} {row['engine']} {row['operation']}"
        if "failed" in row:
            native_text = python_text = floor_text = floor_ratio_text = "-"
            ratio_text = "-" + note(f"{row['failed']}, not timed", name)
        else:
            native_text, python_text = f"{row['native_ns'] / 1000:.2f}", f"{row['python_ns'] / 1000:.2f}"
            ratios.append(row["ratio"])
            floor_ratios.append(row["floor_ratio"])
            ratio_text = f"{row['ratio']:.2f}"
            floor_text, floor_ratio_text = f"{row['floor_ns'] / 1000:.2f}", f"{row['floor_ratio']:.2f}"
        if not row["same_calls"]:
            ratio_text += note(f"the Python twin differs: {row['difference']}", name)
        counted = counts.get((row["module"], row["engine"], row["operation"]), {})
        requests_text, connections_text = (str(counted.get(key, "-")) for key in ("requests", "connections"))
        if "failed" in counted:
            requests_text += note(f"against the local GitLab the operation raised {counted['failed']}", name)
        elif counted and not counted["worked"]:
            requests_text += note(
                "against the local GitLab the operation did not do its work, so its requests are of another path", name
            )
        lines.append(
            f"| {row['module']} {row['engine']} | {row['operation']} | {native_text} | {python_text} "
            f"| {ratio_text} | {floor_text} | {floor_ratio_text} | {requests_text} | {connections_text} |"
        )
    if ratios:

        def geomean(values):
            return math.exp(sum(map(math.log, values)) / len(values))

        lines.append(
            f"| geomean | {len(ratios)} operations | | | {geomean(ratios):.2f} | | {geomean(floor_ratios):.2f} | | |"
        )
    pinned = "not pinned" if speed["cpu"] is None else f"CPU {speed['cpu']}"
    legend = [
        f"Engine layer over in-process stand-ins: {pinned}, {speed['rounds']} paired rounds, "
        f"medians (the ratio: of the rounds' ratios); fetch reads {FETCHED} identifiers. "
        "Floor: the operation's outside calls alone, made from Python with the arguments they "
        "received, the least that any engine layer costs on these stand-ins. "
        "Requests and connections: the real operation against the local GitLab service, warm."
    ]
    legend += [f"[{index}] {text} ({', '.join(names)})" for index, (text, names) in enumerate(notes.items(), 1)]
    legend += list(dict.fromkeys(speed["skipped"] + wire["skipped"]))
    return "\n".join(lines + [""] + legend)


def import_table(imports):
    lines = [
        "| module | C++ import µs | Python import µs, from source | C++/Python | "
        "Python import µs, warm .pyc | C++/Python | empty extension µs | empty/Python |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for row in imports["rows"]:
        empty = f"{row['empty_ns'] / 1000:.0f} | {row['ratio_empty_cached']:.2f}" if "empty_ns" in row else "- | -"
        lines.append(
            f"| {row['module']} | {row['native_ns'] / 1000:.0f} | {row['source_ns'] / 1000:.0f} "
            f"| {row['ratio_source']:.2f} | {row['cached_ns'] / 1000:.0f} | {row['ratio_cached']:.2f} "
            f"| {empty} |"
        )
    pinned = "not pinned" if imports["cpu"] is None else f"CPU {imports['cpu']}"
    legend = [
        f"Import of each module with the sibling modules it imports, each in a fresh interpreter "
        f"({pinned}), over the same stand-ins of requests, the framework and the base module, "
        f"{imports['rounds']} paired rounds, medians (the ratio: of the rounds' ratios). The empty "
        "extension: the same import of empty extension modules of the same names, the least that "
        "any native module costs to import; empty/Python is against the warm .pyc."
    ]
    return "\n".join(lines + [""] + legend + imports["skipped"])


def main():
    print(table(collect("speed.py"), collect("wire.py")))
    print()
    print(import_table(collect("imports.py")))


if __name__ == "__main__":
    main()
