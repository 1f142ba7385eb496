"""Wiki page naming and front matter."""

import html
import re

FORMATS = {"markdown": "md", "rdoc": "rdoc", "asciidoc": "asciidoc", "org": "org"}


def slugify(title):
    """Slug of a page title: trimmed, resolved as a path under the root, spaces to '-'."""
    parts = []
    for part in title.strip().split("/"):
        part = re.sub(r"\s+", " ", part)
        if part in ("", "."):
            continue
        if part == "..":
            if parts:
                parts.pop()
            continue
        parts.append(part)
    return "/".join(parts).replace(" ", "-")


def title_of(slug):
    """The title GitLab shows: last segment, each run of '-' turned into a space."""
    return html.unescape(re.sub(r"-+", " ", slug.rsplit("/", 1)[-1]))


_BLOCK_RE = re.compile(r"\A---[ \t]*\r?\n(.*?)^---[ \t]*(?:\r?\n|\Z)", re.S | re.M)
_LINE_RE = re.compile(r"\A([A-Za-z0-9_][A-Za-z0-9_ -]*?)[ \t]*:(?:[ \t]+(.*?))?[ \t]*\Z")


def _scalar(text):
    if text is None or text == "" or text in ("~", "null"):
        return None
    if len(text) >= 2 and text[0] == text[-1] and text[0] in "'\"":
        return text[1:-1]
    if text in ("true", "false"):
        return text == "true"
    if re.fullmatch(r"[+-]?\d+", text):
        return int(text)
    if text.startswith("[") and text.endswith("]"):
        return [_scalar(item.strip()) for item in text[1:-1].split(",") if item.strip()]
    return text


def _mapping(block):
    """A flat ``key: value`` mapping, or None when the block is not one."""
    data = {}
    for line in block.splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        match = _LINE_RE.match(line)
        if not match:
            return None
        data[match.group(1)] = _scalar(match.group(2))
    return data or None


def split_front_matter(content):
    """(front_matter dict, content without it); content untouched when there is none."""
    match = _BLOCK_RE.match(content)
    if not match:
        return {}, content
    data = _mapping(match.group(1))
    if data is None:
        return {}, content
    return data, content[match.end():]
