"""A small in-memory git repository: commits with full trees, and branches.

Object ids are computed the way git computes them (blob, tree and commit
objects hashed with SHA-1), so equal content gives equal ids and ids look
like the real thing.
"""

import difflib
import hashlib
import re
import time

from .core import USER_EMAIL, USER_NAME


def blob_sha(data):
    return hashlib.sha1(b"blob %d\x00" % len(data) + data).hexdigest()


def tree_sha(tree):
    root = {}
    for path, data in tree.items():
        node = root
        parts = path.split("/")
        for part in parts[:-1]:
            node = node.setdefault(part, {})
        node[parts[-1]] = data

    def write(node):
        entries = []
        for name, value in node.items():
            raw_name = name.encode("utf-8")
            if isinstance(value, dict):
                entries.append((raw_name + b"/", b"40000 " + raw_name + b"\x00" + bytes.fromhex(write(value))))
            else:
                entries.append((raw_name, b"100644 " + raw_name + b"\x00" + bytes.fromhex(blob_sha(value))))
        entries.sort(key=lambda entry: entry[0])
        body = b"".join(entry[1] for entry in entries)
        return hashlib.sha1(b"tree %d\x00" % len(body) + body).hexdigest()

    return write(root)


class Commit:
    """One commit: its parents and the whole tree (path -> bytes)."""

    __slots__ = ("sha", "parents", "tree", "message", "author_name", "author_email", "timestamp", "seq")

    def __init__(self, sha, parents, tree, message, author_name, author_email, timestamp, seq):
        self.sha = sha
        self.parents = tuple(parents)
        self.tree = tree
        self.message = message
        self.author_name = author_name
        self.author_email = author_email
        self.timestamp = timestamp
        self.seq = seq

    @property
    def title(self):
        return self.message.split("\n", 1)[0]

    @property
    def body(self):
        """The message without its title line, as git shows a commit body."""
        parts = self.message.split("\n", 1)
        return parts[1].strip() if len(parts) > 1 else ""


_INVALID_REF_CHARS = re.compile(r"[\x00-\x20\x7f~^:?*\[\\]")


def valid_branch_name(name):
    """git check-ref-format rules for a branch name."""
    if not name or name == "@" or name == "HEAD":
        return False
    if _INVALID_REF_CHARS.search(name):
        return False
    if ".." in name or "@{" in name or "//" in name:
        return False
    if name.startswith("/") or name.endswith("/") or name.endswith("."):
        return False
    if name.startswith("-"):
        return False
    for component in name.split("/"):
        if component.startswith(".") or component.endswith(".lock"):
            return False
    return True


class Repository:
    def __init__(self, default_branch="main"):
        self.commits = {}
        self.branches = {}
        self.default_branch = default_branch
        self._seq = 0

    # --- writing ------------------------------------------------------------

    def make_commit(self, parents, tree, message, timestamp=None, author_name=USER_NAME, author_email=USER_EMAIL):
        timestamp = int(time.time()) if timestamp is None else int(timestamp)
        ident = "%s <%s> %d +0000" % (author_name, author_email, timestamp)
        text = "tree %s\n" % tree_sha(tree)
        text += "".join("parent %s\n" % parent for parent in parents)
        text += "author %s\ncommitter %s\n\n%s" % (ident, ident, message)
        raw = text.encode("utf-8")
        sha = hashlib.sha1(b"commit %d\x00" % len(raw) + raw).hexdigest()
        if sha in self.commits:
            return self.commits[sha]
        self._seq += 1
        commit = Commit(sha, parents, dict(tree), message, author_name, author_email, timestamp, self._seq)
        self.commits[sha] = commit
        return commit

    # --- reading ------------------------------------------------------------

    def head(self, branch):
        sha = self.branches.get(branch)
        return self.commits[sha] if sha else None

    def resolve(self, ref):
        """A branch name, a full sha or an unambiguous sha prefix (7+ chars)."""
        if ref is None:
            return None
        if ref in self.branches:
            return self.commits[self.branches[ref]]
        if ref == "HEAD":
            return self.head(self.default_branch)
        low = ref.lower()
        if re.fullmatch(r"[0-9a-f]{7,40}", low):
            if low in self.commits:
                return self.commits[low]
            found = [c for sha, c in self.commits.items() if sha.startswith(low)]
            if len(found) == 1:
                return found[0]
        return None

    def ancestors(self, sha):
        """The commit and everything reachable from it."""
        seen = set()
        todo = [sha]
        while todo:
            current = todo.pop()
            if current in seen:
                continue
            seen.add(current)
            todo.extend(self.commits[current].parents)
        return seen

    def is_ancestor(self, older, newer):
        return older in self.ancestors(newer)

    def merge_base(self, a, b):
        common = self.ancestors(a) & self.ancestors(b)
        if not common:
            return None
        return max(common, key=lambda sha: self.commits[sha].seq)

    def commits_between(self, base_sha, head_sha):
        """Commits reachable from head but not from base, newest first."""
        excluded = self.ancestors(base_sha) if base_sha else set()
        found = self.ancestors(head_sha) - excluded
        return sorted((self.commits[sha] for sha in found), key=lambda c: c.seq, reverse=True)

    def last_commit_for_path(self, sha, path):
        """What ``git log -1 <sha> -- <path>`` shows, with history simplification."""
        commit = self.commits[sha]
        while True:
            blob = commit.tree.get(path)
            if not commit.parents:
                return commit if blob is not None else None
            same = [p for p in commit.parents if self.commits[p].tree.get(path) == blob]
            if not same:
                return commit
            commit = self.commits[same[0]]


def tree_conflicts(tree):
    """True when some path is both a file and a directory in ``tree``."""
    paths = set(tree)
    for path in paths:
        parts = path.split("/")
        for i in range(1, len(parts)):
            if "/".join(parts[:i]) in paths:
                return True
    return False


def three_way_merge(base_tree, ours, theirs):
    """Merge two trees file by file; None when both sides changed a file differently."""
    merged = {}
    for path in set(base_tree) | set(ours) | set(theirs):
        base, mine, other = base_tree.get(path), ours.get(path), theirs.get(path)
        if mine == other:
            result = mine
        elif mine == base:
            result = other
        elif other == base:
            result = mine
        else:
            return None
        if result is not None:
            merged[path] = result
    if tree_conflicts(merged):
        return None
    return merged


def line_stats(old_tree, new_tree):
    """(additions, deletions) in lines between two trees."""
    additions = deletions = 0
    for path in set(old_tree) | set(new_tree):
        old, new = old_tree.get(path), new_tree.get(path)
        if old == new:
            continue
        old_lines = old.decode("utf-8", "replace").splitlines() if old is not None else []
        new_lines = new.decode("utf-8", "replace").splitlines() if new is not None else []
        matcher = difflib.SequenceMatcher(None, old_lines, new_lines, autojunk=False)
        for tag, i1, i2, j1, j2 in matcher.get_opcodes():
            if tag in ("replace", "delete"):
                deletions += i2 - i1
            if tag in ("replace", "insert"):
                additions += j2 - j1
    return additions, deletions
