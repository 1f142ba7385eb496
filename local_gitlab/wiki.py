"""Wiki page naming and front matter."""

import re

from .core import ruby_strip

FORMATS = {"markdown": "md", "rdoc": "rdoc", "asciidoc": "asciidoc", "org": "org"}


def _squish(text):
    """ActiveSupport's squish: whitespace runs to one space, then Ruby's strip."""
    return ruby_strip(re.sub(r"\s+", " ", text))


def slugify(title):
    """Slug of a page title.

    Each "/"-separated part is squished, then the whole is read as a path under
    the root ("." and ".." resolved, empty parts dropped) and spaces become "-";
    case, punctuation and other characters stay.
    """
    parts = []
    for part in (_squish(p) for p in title.split("/")):
        if part in ("", "."):
            continue
        if part == "..":
            if parts:
                parts.pop()
            continue
        parts.append(part)
    return "/".join(parts).replace(" ", "-")


# titles that would stand for the wiki's own routes
RESERVED_TITLES = ("pages", "templates", "new", "-")
RESERVED_MESSAGE = "is a reserved name. Reserved names are: " + ", ".join(RESERVED_TITLES)


def _squish_parts(title):
    """GitLab's deep_title_squish: each "/"-separated part squished, joined again with "/"."""
    parts = title.split("/")
    while parts and parts[-1] == "":  # as Ruby's split, which drops trailing empty fields
        parts.pop()
    joined = ""
    for index, part in enumerate(_squish(p) for p in parts):
        joined += part if index == 0 or joined.endswith("/") else "/" + part
    return joined


def is_reserved(title, directory=None):
    """Whether the whole title, any case, is a reserved name, as GitLab validates it.

    ``directory`` is that of the page being renamed (None on create). A new page's title is
    checked as typed, so "/new" passes; an existing page's loses its leading "/", and one
    without a "/" is taken inside the page's directory, where no name is reserved.
    """
    name = _squish_parts(title)
    if directory is not None:
        if name.startswith("/"):
            name = name[1:]
        elif directory:
            return False
    return name.lower().removesuffix("/") in RESERVED_TITLES


def title_of(slug):
    """The title GitLab shows: the last segment, each '-' a space, nothing decoded."""
    return slug.rsplit("/", 1)[-1].replace("-", " ")


def lf_line_ends(content):
    """A page's text as GitLab stores it: each CRLF becomes LF; a lone CR stays."""
    return content.replace("\r\n", "\n")


# bytes a page's file name (its extension aside) and each directory may take
MAX_TITLE_BYTES = 245
MAX_DIRECTORY_BYTES = 255


def path_limit_errors(title):
    """The model's complaints about a title whose parts are too long, in GitLab's words."""
    *directories, name = title.split("/")
    problems = []
    if len(name.encode("utf-8")) > MAX_TITLE_BYTES:
        problems.append("exceeds the limit of %d bytes" % MAX_TITLE_BYTES)
    for directory in directories:
        if len(directory.encode("utf-8")) > MAX_DIRECTORY_BYTES:
            problems.append('exceeds the limit of %d bytes for directory name "%s"' % (MAX_DIRECTORY_BYTES, directory))
    return problems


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


def front_matter(content):
    """The mapping of the front matter block that opens the content; {} when there is none."""
    match = _BLOCK_RE.match(content)
    if not match:
        return {}
    return _mapping(match.group(1)) or {}
