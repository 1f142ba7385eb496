"""The demo's choice of GitLab: the local service when none of GITLAB_URL, GITLAB_TOKEN and
GITLAB_PROJECT is set, a real GitLab when all three are, and a stop before anything is sent
when only some are."""

import os
import pathlib
import subprocess
import sys

import pytest

DEMO = pathlib.Path(__file__).resolve().parents[2] / "demo" / "demo.py"
TOKEN = "glpat-never-shown-0123456789"
GIVEN = {"GITLAB_URL": "http://127.0.0.1:9/api/v4", "GITLAB_TOKEN": TOKEN, "GITLAB_PROJECT": "group/project"}


def run_demo(**variables):
    env = {k: v for k, v in os.environ.items() if k not in GIVEN}
    env.update(variables)
    # the timeout only keeps a demo that went on anyway from holding the suite
    return subprocess.run([sys.executable, str(DEMO)], env=env, capture_output=True, text=True, timeout=300)


# (the variables set, with an empty one counted as not set; the ones the message names as missing)
PARTIAL = [
    ({"GITLAB_URL"}, {"GITLAB_TOKEN", "GITLAB_PROJECT"}),
    ({"GITLAB_TOKEN"}, {"GITLAB_URL", "GITLAB_PROJECT"}),
    ({"GITLAB_PROJECT"}, {"GITLAB_URL", "GITLAB_TOKEN"}),
    ({"GITLAB_URL", "GITLAB_TOKEN"}, {"GITLAB_PROJECT"}),
    ({"GITLAB_URL", "GITLAB_PROJECT"}, {"GITLAB_TOKEN"}),
    ({"GITLAB_TOKEN", "GITLAB_PROJECT"}, {"GITLAB_URL"}),
]


@pytest.mark.parametrize("given, missing", PARTIAL, ids=lambda names: "+".join(sorted(names)))
@pytest.mark.parametrize("missing_as", ["absent", "empty"])
def test_some_variables_set_stop_the_demo_naming_the_missing_ones(given, missing, missing_as):
    variables = {name: GIVEN[name] for name in given}
    if missing_as == "empty":
        variables.update({name: "" for name in missing})
    done = run_demo(**variables)

    assert done.returncode != 0
    # it stopped before choosing a GitLab (the demo names the one it uses before its first request)
    assert done.stdout == ""
    assert "Traceback" not in done.stderr
    [message] = done.stderr.splitlines()
    named, _, advice = message.partition(" not set")
    assert {name for name in GIVEN if name in named} == missing
    # and says that all three or none are wanted
    assert all(name in advice for name in GIVEN)
    assert "all three" in advice and "none" in advice
    assert TOKEN not in done.stdout + done.stderr


def test_the_demo_takes_a_document_of_each_engine_through_every_method():
    done = run_demo()
    assert done.returncode == 0, done.stderr
    assert done.stdout.rstrip().endswith("Done.")
    # each section's steps, by the method each names first
    sections = {}
    for line in done.stdout.splitlines():
        if line.startswith("== "):
            steps = sections.setdefault(line[3:], set())
        elif line.startswith("  -> "):
            steps.add(line[5:].split()[0].rstrip(":"))
    assert sorted({heading.split(":")[0] for heading in sections}) == [
        "Issue discussion engine (palomet)",
        "Issue engine (tolvar)",
        "Milestone engine (ostrel)",
        "Milestone issue engine (tolvar)",
        "Note engine (fennick)",
        "Wiki engine (corrab)",
    ]
    methods = {"create", "get", "set", "update", "fetch", "delete"}
    assert {heading: methods - steps for heading, steps in sections.items()} == {heading: set() for heading in sections}
