"""`make bench`: one table of every engine operation of every module built.

Per operation: what the C++ engine layer costs and what the same method written in plain
Python costs, both over the same in-process stand-ins (speed.py), their ratio, and the HTTP
requests and new TCP connections that the real C++ operation makes against the local GitLab
service (wire.py). The two run in processes of their own: a native module runs its body once
per process, so the stand-ins and the real base module cannot both stand behind it in one.
"""

import json
import math
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent


def collect(script):
    done = subprocess.run([sys.executable, str(HERE / script)], stdout=subprocess.PIPE, check=True)
    return json.loads(done.stdout)


def table(speed, wire):
    counts = {(row["module"], row["engine"], row["operation"]): row for row in wire["rows"]}
    lines = [
        "| engine | operation | C++ µs | Python µs | C++/Python | requests | new connections |",
        "|---|---|---:|---:|---:|---:|---:|",
    ]
    ratios, differences = [], []
    for row in speed["rows"]:
        key = (row["module"], row["engine"], row["operation"])
        ratio = row["native_ns"] / row["python_ns"]
        ratios.append(ratio)
        mark = ""
        if not row["same_calls"]:
            differences.append(f"{row['module']} {row['engine']} {row['operation']}: {row['difference']}")
            mark = f" [{len(differences)}]"
        counted = counts.get(key, {})
        lines.append(f"| {row['module']} {row['engine']} | {row['operation']} | {row['native_ns'] / 1000:.2f} "
                     f"| {row['python_ns'] / 1000:.2f} | {ratio:.2f}{mark} | {counted.get('requests', '-')} "
                     f"| {counted.get('connections', '-')} |")
    if ratios:
        geomean = math.exp(sum(map(math.log, ratios)) / len(ratios))
        lines.append(f"| geomean | {len(ratios)} operations | | | {geomean:.2f} | | |")
    notes = [f"Engine layer over in-process stand-ins: CPU {speed['cpu']}, {speed['rounds']} paired rounds, "
             "medians; fetch reads 3 identifiers. Requests and connections: the real operation against "
             "the local GitLab service, warm."]
    notes += [f"[{index}] the Python twin differs: {text}" for index, text in enumerate(differences, 1)]
    notes += list(dict.fromkeys(speed["skipped"] + wire["skipped"]))
    return "\n".join(lines + [""] + notes)


def main():
    print(table(collect("speed.py"), collect("wire.py")))


if __name__ == "__main__":
    main()
