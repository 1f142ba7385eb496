"""The service's command line (local_gitlab/__main__.py)."""

import contextlib
import os
import re
import signal
import subprocess
import sys
import time

import pytest
import requests

from conftest import ROOT


@contextlib.contextmanager
def command_line(*args):
    """Run the service's command line; yields (API URL, process)."""
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    process = subprocess.Popen(
        [sys.executable, "-m", "local_gitlab", *args],
        cwd=str(ROOT),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=env,
    )
    try:
        lines = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not any("Ctrl-C" in line for line in lines):
            lines.append(process.stdout.readline())
        text = "".join(lines)
        process.banner = text
        yield re.search(r"(http://127\.0\.0\.1:\d+/api/v4)", text).group(1), process
    finally:
        if process.returncode is None:
            process.send_signal(signal.SIGTERM)
            process.communicate(timeout=10)


@pytest.mark.parametrize("stop_signal", [signal.SIGINT, signal.SIGTERM])
def test_command_line_prints_url_and_token_and_serves(stop_signal):
    with command_line("--token", "cli-token", "--project", "g/p") as (url, process):
        assert "cli-token" in process.banner and "g/p" in process.banner
        response = requests.get(url + "/projects/g%2Fp", headers={"PRIVATE-TOKEN": "cli-token"})
        assert response.json()["path_with_namespace"] == "g/p"
        process.send_signal(stop_signal)
        out, err = process.communicate(timeout=10)
    assert process.returncode == 0, err
    assert "stopped" in out


@pytest.mark.parametrize(
    "args,allowed",
    [
        ((), 30),
        (("--search-rate-limit", "3"), 3),
        (("--search-rate-limit", "0"), None),
    ],
)
def test_command_line_limits_searches_as_gitlab_does(args, allowed):
    with command_line("--token", "t", *args) as (url, process):
        session = requests.Session()
        session.headers["PRIVATE-TOKEN"] = "t"
        issues = url + "/projects/demo%2Fdocuments/issues"
        statuses = [session.get(issues, params={"search": "x"}).status_code for _ in range((allowed or 40) + 1)]
        if allowed is None:
            assert set(statuses) == {200}
        else:
            assert statuses == [200] * allowed + [429]
            assert session.get(issues, params={"search": "x"}).headers["Retry-After"] == "60"
