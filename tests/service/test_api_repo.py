"""The repository: branches, files and commits with actions (local_gitlab/api_repo.py and
gitrepo.py), driven over real HTTP."""

import base64
import hashlib
import re

import pytest

from conftest import assert_error


# --- branches -----------------------------------------------------------------------


class TestBranches:
    def test_create_get_delete(self, gl):
        head = gl.ok("GET", "~/repository/branches/main")
        assert (head["default"], head["protected"], head["merged"]) == (True, True, False)
        created = gl.branch("feature/x")
        assert created["name"] == "feature/x"
        assert created["commit"]["id"] == head["commit"]["id"]
        assert created["merged"] is True
        assert gl.ok("GET", "~/repository/branches/feature%2Fx")["name"] == "feature/x"
        assert gl.head("~/repository/branches/feature%2Fx").status_code == 204
        gl.ok("DELETE", "~/repository/branches/feature%2Fx")
        assert_error(gl.get("~/repository/branches/feature%2Fx"), 404, {"message": "404 Branch Not Found"})
        assert gl.head("~/repository/branches/feature%2Fx").status_code == 404

    def test_raw_slash_in_branch_does_not_route(self, gl):
        gl.branch("feature/x")
        assert_error(gl.get("~/repository/branches/feature/x"), 404, {"error": "404 Not Found"})

    def test_create_from_sha(self, gl):
        sha = gl.ok("GET", "~/repository/branches/main")["commit"]["id"]
        assert gl.branch("from-sha", ref=sha[:8])["commit"]["id"] == sha

    @pytest.mark.parametrize(
        "data,body",
        [
            ({}, {"error": "branch is missing, ref is missing"}),
            ({"branch": "", "ref": "main"}, {"error": "branch is empty"}),
            ({"branch": "main", "ref": "main"}, {"message": "Branch already exists"}),
            ({"branch": "b", "ref": "nope"}, {"message": "Failed to create branch 'b': invalid reference name 'nope'"}),
            ({"branch": "bad..name", "ref": "main"}, {"message": "Branch name is invalid"}),
            (
                {"branch": "main/sub", "ref": "main"},
                {
                    "message": "Failed to create branch 'main/sub': Branch name conflicts with "
                    "existing branch hierarchy."
                },
            ),
        ],
    )
    def test_create_errors(self, gl, data, body):
        assert_error(gl.post("~/repository/branches", data=data), 400, body)

    def test_delete_errors(self, gl):
        assert_error(
            gl.delete("~/repository/branches/main"),
            400,
            {"message": "The default branch of a project cannot be deleted."},
        )
        assert_error(gl.delete("~/repository/branches/nope"), 404, {"message": "404 Branch Not Found"})

    def test_list_is_paginated(self, gl):
        for name in ("b", "a"):
            gl.branch(name)
        response = gl.get("~/repository/branches", params={"per_page": 2})
        assert [b["name"] for b in response.json()] == ["a", "b"]
        assert response.headers["X-Total"] == "3"


# --- files and commits --------------------------------------------------------------


class TestFilesAndCommits:
    def test_files_on_any_branch(self, gl):
        gl.branch("feature/x")
        gl.commit("feature/x", ("create", "docs/only here.md", "x\n"))
        gl.commit("main", ("update", "README.md", "main\n"))
        assert gl.raw("docs/only here.md", ref="feature/x") == "x\n"
        assert gl.raw("docs/only here.md") is None
        assert (gl.raw("README.md", ref="feature/x"), gl.raw("README.md")) == ("# documents\n", "main\n")
        meta = gl.ok("GET", "~/repository/files/docs%2Fonly%20here%2Emd", params={"ref": "feature/x"})
        assert (meta["ref"], base64.b64decode(meta["content"])) == ("feature/x", b"x\n")
        assert gl.head("~/repository/files/docs%2Fonly%20here%2Emd", params={"ref": "main"}).status_code == 404

    def test_seeded_readme(self, gl):
        assert gl.raw("README.md") == "# documents\n"
        assert gl.raw("README.md", ref="HEAD") == "# documents\n"

    def test_commit_actions_and_reads(self, gl):
        created = gl.commit(
            "main", ("create", "docs/a b.md", "one\n"), ("create", "docs/c.md", "x"), message="Add docs\n\nbody"
        )
        assert re.fullmatch(r"[0-9a-f]{40}", created["id"])
        assert (created["title"], created["message"]) == ("Add docs", "Add docs\n\nbody")
        assert created["stats"] == {"additions": 2, "deletions": 0, "total": 2}
        assert gl.raw("docs/a b.md") == "one\n"
        gl.commit("main", ("update", "docs/a b.md", "two\n"), ("delete", "docs/c.md"))
        gl.commit("main", {"action": "move", "file_path": "moved.md", "previous_path": "docs/a b.md"})
        assert (gl.raw("docs/a b.md"), gl.raw("docs/c.md"), gl.raw("moved.md")) == (None, None, "two\n")
        # an older commit still shows the older tree
        assert gl.raw("docs/a b.md", ref=created["id"]) == "one\n"
        assert sorted(gl.server.branch_tree()) == ["README.md", "moved.md"]

    def test_file_metadata_and_headers(self, gl):
        first = gl.commit("main", ("create", "d/f.txt", "héllo"))
        second = gl.commit("main", ("create", "other.txt", "x"))
        response = gl.get("~/repository/files/d%2Ff%2Etxt", params={"ref": "main"})
        meta = response.json()
        data = "héllo".encode()
        assert base64.b64decode(meta["content"]) == data
        assert (meta["file_name"], meta["file_path"], meta["size"], meta["encoding"]) == (
            "f.txt",
            "d/f.txt",
            len(data),
            "base64",
        )
        assert meta["content_sha256"] == hashlib.sha256(data).hexdigest()
        assert (meta["commit_id"], meta["last_commit_id"]) == (second["id"], first["id"])
        raw = gl.get("~/repository/files/d%2Ff.txt/raw", params={"ref": "main"})
        assert raw.content == data
        assert raw.headers["Content-Type"].startswith("text/plain")
        assert raw.headers["X-Gitlab-Last-Commit-Id"] == first["id"]
        assert raw.headers["X-Gitlab-Blob-Id"] == meta["blob_id"]
        head = gl.head("~/repository/files/d%2Ff.txt", params={"ref": "main"})
        assert head.status_code == 200 and head.content == b""
        assert head.headers["X-Gitlab-Size"] == str(len(data))

    @pytest.mark.parametrize(
        "path,params,status,body",
        [
            ("~/repository/files/README.md", {}, 400, {"error": "ref is missing"}),
            ("~/repository/files/README.md/raw", {"ref": "nope"}, 404, {"message": "404 Commit Not Found"}),
            ("~/repository/files/nothing.md/raw", {"ref": "main"}, 404, {"message": "404 File Not Found"}),
            ("~/repository/files/nothing.md", {"ref": "main"}, 404, {"message": "404 File Not Found"}),
            ("~/repository/files/docs/a.md/raw", {"ref": "main"}, 404, {"error": "404 Not Found"}),
        ],
    )
    def test_file_errors(self, gl, path, params, status, body):
        gl.commit("main", ("create", "docs/a.md", "x"))
        assert_error(gl.get(path, params=params), status, body)

    @pytest.mark.parametrize(
        "action,message",
        [
            (["create", "README.md", "x"], "A file with this name already exists"),
            (["update", "nope.md", "x"], "A file with this name doesn't exist"),
            (["delete", "nope.md"], "A file with this name doesn't exist"),
            (
                {"action": "move", "file_path": "n.md", "previous_path": "nope.md"},
                "A file with this name doesn't exist",
            ),
            (
                {"action": "move", "file_path": "docs/a.md", "previous_path": "README.md"},
                "A file with this name already exists",
            ),
            (["create", "docs", "x"], "A directory with this name already exists"),
            (["create", "../x.md", "x"], "Path cannot include directory traversal"),
            (["create", "", "x"], "You must provide a file path"),
        ],
    )
    def test_action_errors_commit_nothing(self, gl, action, message):
        gl.commit("main", ("create", "docs/a.md", "x"))
        before = gl.ok("GET", "~/repository/branches/main")["commit"]["id"]
        if isinstance(action, list):
            action = dict(zip(("action", "file_path", "content"), action))
        body = {
            "branch": "main",
            "commit_message": "m",
            "actions": [{"action": "create", "file_path": "new.md", "content": "n"}, action],
        }
        assert_error(gl.post("~/repository/commits", json=body), 400, {"message": message})
        assert gl.ok("GET", "~/repository/branches/main")["commit"]["id"] == before
        assert gl.raw("new.md") is None

    @pytest.mark.parametrize(
        "body,error",
        [
            ({}, "branch is missing, commit_message is missing, actions is missing"),
            (
                {"branch": "main", "commit_message": "m", "actions": [{"file_path": "a"}]},
                "actions[0][action] is missing",
            ),
            (
                {"branch": "main", "commit_message": "m", "actions": [{"action": "rename", "file_path": "a"}]},
                "actions[0][action] does not have a valid value",
            ),
            (
                {"branch": "main", "commit_message": "m", "actions": [{"action": "update", "file_path": "README.md"}]},
                "actions[0][content] is missing",
            ),
            (
                {"branch": "main", "commit_message": "m", "start_branch": "main", "start_sha": "0" * 40, "actions": []},
                "start_branch, start_sha are mutually exclusive",
            ),
        ],
    )
    def test_parameter_errors(self, gl, body, error):
        assert_error(gl.post("~/repository/commits", json=body), 400, {"error": error})

    @pytest.mark.parametrize("commit_message,status", [("", 400), (None, 400), (" ", 201)])
    def test_commit_message_must_not_be_empty(self, gl, commit_message, status):
        body = {
            "branch": "main",
            "commit_message": commit_message,
            "actions": [{"action": "create", "file_path": "a.md", "content": "a"}],
        }
        response = gl.post("~/repository/commits", json=body)
        if status == 400:
            assert_error(response, 400, {"message": "You must provide a commit message"})
        assert (response.status_code, gl.raw("a.md")) == (status, "a" if status == 201 else None)

    def test_last_commit_id_accepted_when_current(self, gl):
        made = gl.commit("main", ("create", "a.md", "1"))
        gl.commit("main", ("create", "b.md", "1"))
        gl.commit("main", {"action": "update", "file_path": "a.md", "content": "2", "last_commit_id": made["id"]})
        assert gl.raw("a.md") == "2"

    @pytest.fixture
    def history(self, gl):
        """Commits named by where they stand in the history of a.md (changed last on main)."""
        named = {
            "before the file": gl.ok("GET", "~/repository/branches/main")["commit"]["id"],
            "creation": gl.commit("main", ("create", "a.md", "1"))["id"],
            "last change": gl.commit("main", ("update", "a.md", "2"))["id"],
            "unknown": "0" * 40,
        }
        gl.branch("side")
        named["side change"] = gl.commit("side", ("update", "a.md", "side"))["id"]
        named["head"] = gl.commit("main", ("create", "b.md", "b"))["id"]
        return named

    @pytest.mark.parametrize(
        "action,since,conflict",
        [
            ({"action": "update", "content": "new"}, "creation", True),
            ({"action": "update", "content": "new"}, "side change", True),
            ({"action": "update", "content": "new"}, "head", False),
            ({"action": "update", "content": "new"}, "before the file", False),
            ({"action": "update", "content": "new"}, "unknown", False),
            ({"action": "delete"}, "creation", True),
            ({"action": "delete"}, "head", False),
            # a move is checked on the file it moves
            ({"action": "move", "file_path": "moved.md", "previous_path": "a.md"}, "creation", True),
            ({"action": "move", "file_path": "moved.md", "previous_path": "a.md"}, "head", False),
        ],
    )
    def test_last_commit_id_conflicts_only_when_the_file_changed_after_it(self, gl, history, action, since, conflict):
        action = {"file_path": "a.md", **action, "last_commit_id": history[since]}
        body = {"branch": "main", "commit_message": "m", "actions": [action]}
        response = gl.post("~/repository/commits", json=body)
        if conflict:
            assert_error(response, 400, {"message": "The file has changed since you started editing it: a.md"})
            assert gl.ok("GET", "~/repository/branches/main")["commit"]["id"] == history["head"]
        else:
            assert response.status_code == 201, response.text

    def test_stale_last_commit_id_is_found_before_any_action_runs(self, gl, history):
        body = {
            "branch": "main",
            "commit_message": "m",
            "actions": [
                {"action": "update", "file_path": "missing.md", "content": "x"},
                {"action": "delete", "file_path": "a.md", "last_commit_id": history["creation"]},
            ],
        }
        assert_error(
            gl.post("~/repository/commits", json=body),
            400,
            {"message": "The file has changed since you started editing it: a.md"},
        )

    def test_branch_rules(self, gl):
        new = {
            "branch": "topic",
            "commit_message": "m",
            "actions": [{"action": "create", "file_path": "t.md", "content": "t"}],
        }
        assert_error(
            gl.post("~/repository/commits", json=new),
            400,
            {"message": "You can only create or edit files when you are on a branch"},
        )
        made = gl.ok("POST", "~/repository/commits", json=dict(new, start_branch="main"))
        assert gl.ok("GET", "~/repository/branches/topic")["commit"]["id"] == made["id"]
        assert_error(
            gl.post("~/repository/commits", json=dict(new, start_branch="main")),
            400,
            {"message": "A branch called 'topic' already exists. Switch to that branch in order to make changes"},
        )

    def test_form_encoded_nested_actions_and_base64(self, gl):
        data = [
            ("branch", "main"),
            ("commit_message", "m"),
            ("actions[][action]", "create"),
            ("actions[][file_path]", "a.bin"),
            ("actions[][content]", base64.b64encode(b"\x00\xff").decode()),
            ("actions[][encoding]", "base64"),
            ("actions[][action]", "create"),
            ("actions[][file_path]", "b.md"),
            ("actions[][content]", "b"),
        ]
        gl.ok("POST", "~/repository/commits", data=data)
        raw = gl.get("~/repository/files/a.bin/raw", params={"ref": "main"})
        assert raw.content == b"\x00\xff"
        assert gl.raw("b.md") == "b"

    def test_commit_ids_are_git_object_ids(self, gl):
        # the same tree twice in a row makes a different commit (new parent)
        a = gl.commit("main", ("create", "x.md", "x"))
        b = gl.commit("main", ("update", "x.md", "x"))
        assert a["id"] != b["id"] and b["parent_ids"] == [a["id"]]
        blob = gl.get("~/repository/files/x.md", params={"ref": "main"}).json()["blob_id"]
        assert blob == hashlib.sha1(b"blob 1\x00x").hexdigest()
