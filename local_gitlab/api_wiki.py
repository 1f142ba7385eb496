"""Project wiki pages."""

from .core import Response, blank, message, not_found, utcnow
from .params import Param
from .routing import route
from .store import WikiPage
from .wiki import (
    FORMATS,
    RESERVED_MESSAGE,
    front_matter,
    is_reserved,
    lf_line_ends,
    path_limit_errors,
    slugify,
    title_of,
)


def _file_name(page):
    return "%s.%s" % (page.slug, FORMATS[page.format])


def page_json(page, with_content=True, with_front_matter=True):
    out = {
        "format": page.format,
        "slug": page.slug,
        "title": title_of(page.slug),
        "wiki_page_meta_id": page.meta_id,
    }
    if with_content:
        # the page's raw text, its front matter block included, as GitLab answers it; the
        # block's mapping beside it
        out["content"] = page.content
        out["encoding"] = "UTF-8"
        if with_front_matter:
            out["front_matter"] = front_matter(page.content)
    return out


def _lookup(project, slug):
    """As given first, then slugified; the file path is matched case-insensitively."""
    for candidate in (slug, slugify(slug)):
        if candidate in project.wiki:
            return project.wiki[candidate]
        low = candidate.lower()
        for page in sorted(project.wiki.values(), key=_file_name):
            if page.slug.lower() == low:
                return page
    return None


def _find(ctx, project):
    page = _lookup(project, ctx.args["slug"])
    if page is None:
        raise not_found("Wiki Page")
    return page


def _duplicate(slug, page_format):
    """GitLab's answer when a page's file is taken; it names the file being written."""
    return message(
        400,
        {
            "base": [
                "Duplicate page: A page with that title already exists in the file %s.%s" % (slug, FORMATS[page_format])
            ]
        },
    )


def _check_free(project, slug, page_format, own=None):
    low = slug.lower()
    for page in project.wiki.values():
        if page is not own and page.slug.lower() == low:
            raise _duplicate(slug, page_format)


def _rename(project, page, new_slug, page_format):
    """Move a page and the pages under its path (matched in any case), as one commit.

    When a page under it would land on a page that is there, nothing moves, and the answer
    names the renamed page's new file, as GitLab answers a commit that failed so.
    """
    prefix = page.slug.lower() + "/"
    under = [p for p in project.wiki.values() if p.slug.lower().startswith(prefix)]
    moves = [(page, new_slug)] + [(p, new_slug + "/" + p.slug[len(prefix) :]) for p in under]
    staying = {p.slug.lower() for p in project.wiki.values() if p is not page and p not in under}
    if any(target.lower() in staying for _, target in moves[1:]):
        raise _duplicate(new_slug, page_format)
    for moved, target in moves:
        del project.wiki[moved.slug]
        moved.slug = target
    for moved, _ in moves:
        project.wiki[moved.slug] = moved


def _check_title(title, slug, reserved):
    if not slug:
        raise message(400, {"title": ["can't be blank"]})
    problems = path_limit_errors(title)
    if reserved:
        problems.append(RESERVED_MESSAGE)
    if problems:
        raise message(400, {"title": problems})


@route("GET", "projects/:id/wikis")
def list_pages(ctx):
    v = ctx.validate(Param("with_content", "boolean"))
    project = ctx.project()
    pages = sorted(project.wiki.values(), key=lambda p: _file_name(p).encode("utf-8"))
    with_content = bool(v.get("with_content"))
    return Response(200, [page_json(p, with_content, with_front_matter=False) for p in pages])


@route("GET", "projects/:id/wikis/:slug")
def get_page(ctx):
    ctx.validate(Param("version"), Param("render_html", "boolean"))
    project = ctx.project()
    return Response(200, page_json(_find(ctx, project)))


@route("POST", "projects/:id/wikis")
def create_page(ctx):
    v = ctx.validate(
        Param("title", required=True),
        Param("content", required=True),
        Param("format", values=tuple(FORMATS), default="markdown"),
    )
    project = ctx.project()
    title = v["title"] or ""
    page_format = v["format"] or "markdown"
    slug = slugify(title)
    _check_title(title, slug, is_reserved(title))
    _check_free(project, slug, page_format)
    page = WikiPage(slug, page_format, lf_line_ends(v["content"] or ""), ctx.state.take_id("wiki_meta"), utcnow())
    project.wiki[slug] = page
    return Response(201, page_json(page))


@route("PUT", "projects/:id/wikis/:slug")
def update_page(ctx):
    v = ctx.validate(
        Param("title"),
        Param("content"),
        Param("format", values=tuple(FORMATS), default="markdown"),
        at_least_one_of=("content", "title", "format"),
    )
    project = ctx.project()
    page = _find(ctx, project)
    page_format = v["format"] or "markdown"
    if v.get("title") is not None:
        title = v["title"]
        if blank(title):
            raise message(400, {"title": ["can't be blank"]})
        directory = page.slug.rsplit("/", 1)[0] if "/" in page.slug else ""
        if "/" in title:
            new_slug = slugify(title)
        else:
            new_slug = slugify(directory + "/" + title)
        # GitLab validates the name only when the title changes
        _check_title(title, new_slug, new_slug != page.slug and is_reserved(title, directory))
        _check_free(project, new_slug, page_format, own=page)
        if new_slug != page.slug:
            _rename(project, page, new_slug, page_format)
    if v.get("content") is not None:
        page.content = lf_line_ends(v["content"])
    page.format = page_format
    page.updated_at = utcnow()
    return Response(200, page_json(page))


@route("DELETE", "projects/:id/wikis/:slug")
def delete_page(ctx):
    project = ctx.project()
    page = _find(ctx, project)
    del project.wiki[page.slug]
    return Response(204)
