"""Project wiki pages (local_gitlab/api_wiki.py and wiki.py), driven over real HTTP."""

import pytest

from conftest import assert_error, enc


# --- wikis --------------------------------------------------------------------------


class TestWikis:
    @pytest.mark.parametrize(
        "title,slug,shown",
        [
            ("My Page", "My-Page", "My Page"),
            ("docs/Setup guide", "docs/Setup-guide", "Setup guide"),
            ("/Top", "Top", "Top"),
            ("a-b", "a-b", "a b"),
            ("  spaced   out  ", "spaced-out", "spaced out"),
            ("x/./y/../z", "x/z", "z"),
            ("Ünïcode & more?", "Ünïcode-&-more?", "Ünïcode & more?"),
            ("docs / Setup  guide", "docs/Setup-guide", "Setup guide"),
            (" a / b / c ", "a/b/c", "c"),
            ("a--b", "a--b", "a  b"),
            ("Tom &amp; Jerry", "Tom-&amp;-Jerry", "Tom &amp; Jerry"),
            ("x\u00a0\u00a0y", "x-y", "x y"),
        ],
    )
    def test_slug_and_title(self, gl, title, slug, shown):
        page = gl.ok("POST", "~/wikis", data={"title": title, "content": "body"})
        assert (page["slug"], page["title"]) == (slug, shown)
        got = gl.ok("GET", "~/wikis/" + enc(slug))
        assert (got["slug"], got["content"], got["format"], got["encoding"]) == (slug, "body", "markdown", "UTF-8")

    @pytest.mark.parametrize(
        "title,problems",
        [
            ("n" * 245, []),
            ("é" * 122 + "n", []),
            ("n" * 246, ["exceeds the limit of 245 bytes"]),
            ("é" * 123, ["exceeds the limit of 245 bytes"]),
            ("d" * 255 + "/page", []),
            ("d" * 256 + "/e" + "/page", ['exceeds the limit of 255 bytes for directory name "%s"' % ("d" * 256)]),
            (
                "d" * 256 + "/" + "n" * 246,
                [
                    "exceeds the limit of 245 bytes",
                    'exceeds the limit of 255 bytes for directory name "%s"' % ("d" * 256),
                ],
            ),
        ],
    )
    def test_name_length_limits(self, gl, title, problems):
        created = gl.post("~/wikis", data={"title": title, "content": "x"})
        gl.ok("POST", "~/wikis", data={"title": "short", "content": "x"})
        renamed = gl.put("~/wikis/short", data={"title": title})
        if problems:
            for response in (created, renamed):
                assert_error(response, 400, {"message": {"title": problems}})
            assert [p["slug"] for p in gl.ok("GET", "~/wikis")] == ["short"]
        else:
            assert (created.status_code, renamed.status_code) == (201, 400)
            assert renamed.json()["message"]["base"][0].startswith("Duplicate page")

    @pytest.mark.parametrize("title", ["", "  ", "/", " / "])
    def test_blank_title(self, gl, title):
        assert_error(
            gl.post("~/wikis", data={"title": title, "content": "x"}), 400, {"message": {"title": ["can't be blank"]}}
        )
        gl.ok("POST", "~/wikis", data={"title": "dir/page", "content": "x"})
        assert_error(
            gl.put("~/wikis/dir%2Fpage", data={"title": title}), 400, {"message": {"title": ["can't be blank"]}}
        )
        assert [p["slug"] for p in gl.ok("GET", "~/wikis")] == ["dir/page"]

    @pytest.mark.parametrize("title", ["new", "NEW", "Pages", "templates", "-", "  new ", "new/"])
    def test_reserved_titles(self, gl, title):
        refused = {"message": {"title": ["is a reserved name. Reserved names are: pages, templates, new, -"]}}
        assert_error(gl.post("~/wikis", data={"title": title, "content": "x"}), 400, refused)
        for page in ("top", "dir/page"):
            gl.ok("POST", "~/wikis", data={"title": page, "content": "x"})
        # a leading "/" moves a page to the top level, where the name is taken as the whole title
        assert_error(gl.put("~/wikis/top", data={"title": title}), 400, refused)
        assert_error(gl.put("~/wikis/dir%2Fpage", data={"title": "/" + title}), 400, refused)
        assert [p["slug"] for p in gl.ok("GET", "~/wikis")] == ["dir/page", "top"]

    @pytest.mark.parametrize(
        "page,title,slug",
        [
            (None, "docs/new", "docs/new"),
            (None, "new page", "new-page"),
            (None, "/new", "new"),  # a new page's title is checked as typed
            ("dir/page", "new", "dir/new"),
            ("dir/page", "pages/x", "pages/x"),
            ("/new", "new", "new"),  # the title did not change
        ],
    )
    def test_reserved_name_only_as_the_whole_title(self, gl, page, title, slug):
        if page is None:
            made = gl.ok("POST", "~/wikis", data={"title": title, "content": "x"})
        else:
            old = gl.ok("POST", "~/wikis", data={"title": page, "content": "x"})["slug"]
            made = gl.ok("PUT", "~/wikis/" + enc(old), data={"title": title})
        assert made["slug"] == slug

    def test_missing_page_and_pages_in_directories(self, gl):
        assert_error(gl.get("~/wikis/nothing"), 404, {"message": "404 Wiki Page Not Found"})
        gl.ok("POST", "~/wikis", data={"title": "a/b/Deep page", "content": "deep"})
        assert_error(gl.get("~/wikis/a%2Fb"), 404, {"message": "404 Wiki Page Not Found"})
        page = gl.ok("GET", "~/wikis/a%2Fb%2FDeep-page")
        assert (page["slug"], page["title"], page["content"]) == ("a/b/Deep-page", "Deep page", "deep")

    def test_raw_slash_in_slug_does_not_route(self, gl):
        gl.ok("POST", "~/wikis", data={"title": "docs/page", "content": "x"})
        assert_error(gl.get("~/wikis/docs/page"), 404, {"error": "404 Not Found"})

    @pytest.mark.parametrize("lookup", ["my-page", "MY-PAGE", "My Page", "my%20page"])
    def test_lookup_is_case_insensitive_and_slugifies(self, gl, lookup):
        gl.ok("POST", "~/wikis", data={"title": "My Page", "content": "x"})
        path = "~/wikis/" + (lookup if "%" in lookup else enc(lookup))
        assert gl.ok("GET", path)["slug"] == "My-Page"

    # the message names the file the new page would take, not the existing page's
    @pytest.mark.parametrize(
        "second,file",
        [
            ("My Page", "My-Page.org"),
            ("my page", "my-page.org"),
            ("MY-PAGE", "MY-PAGE.org"),
            (" docs / ../My  Page", "My-Page.org"),
        ],
    )
    def test_duplicate_page(self, gl, second, file):
        gl.ok("POST", "~/wikis", data={"title": "My Page", "content": "x"})
        assert_error(
            gl.post("~/wikis", data={"title": second, "content": "y", "format": "org"}),
            400,
            {"message": {"base": ["Duplicate page: A page with that title already exists in the file " + file]}},
        )
        assert [(p["slug"], p["format"]) for p in gl.ok("GET", "~/wikis")] == [("My-Page", "markdown")]

    def test_update_rename_and_delete(self, gl):
        gl.ok("POST", "~/wikis", data={"title": "dir/Old", "content": "v1"})
        updated = gl.ok("PUT", "~/wikis/dir%2FOld", data={"content": "v2"})
        assert (updated["slug"], updated["content"]) == ("dir/Old", "v2")
        renamed = gl.ok("PUT", "~/wikis/dir%2FOld", data={"title": "New name"})
        assert (renamed["slug"], renamed["title"], renamed["content"]) == ("dir/New-name", "New name", "v2")
        assert_error(gl.get("~/wikis/dir%2FOld"), 404, {"message": "404 Wiki Page Not Found"})
        moved = gl.ok("PUT", "~/wikis/dir%2FNew-name", data={"title": "/Root"})
        assert moved["slug"] == "Root"
        gl.ok("DELETE", "~/wikis/Root")
        assert_error(gl.delete("~/wikis/Root"), 404, {"message": "404 Wiki Page Not Found"})

    @pytest.mark.parametrize(
        "title,moved",
        [
            ("RQ", ["RQ", "RQ/Kid", "RQ/deep/Grandkid"]),
            ("docs/RQ", ["docs/RQ", "docs/RQ/Kid", "docs/RQ/deep/Grandkid"]),
            ("RP", ["RP", "RP/Kid", "rp/deep/Grandkid"]),
        ],
    )
    def test_rename_moves_the_pages_under_it(self, gl, title, moved):
        for page in ("RP", "RP/Kid", "rp/deep/Grandkid", "RPX", "Other/RP/Kid"):
            gl.ok("POST", "~/wikis", data={"title": page, "content": "c-" + page})
        gl.ok("PUT", "~/wikis/RP", data={"title": title})
        pages = gl.ok("GET", "~/wikis", params={"with_content": "true"})
        assert sorted((p["slug"], p["content"]) for p in pages) == sorted(
            zip(moved + ["RPX", "Other/RP/Kid"], ["c-RP", "c-RP/Kid", "c-rp/deep/Grandkid", "c-RPX", "c-Other/RP/Kid"])
        )

    def test_rename_whose_sub_page_would_land_on_a_page_moves_nothing(self, gl):
        for page in ("RP", "RP/Kid", "RQ/Kid"):
            gl.ok("POST", "~/wikis", data={"title": page, "content": "c-" + page})
        assert_error(
            gl.put("~/wikis/RP", data={"title": "RQ", "format": "org"}),
            400,
            {"message": {"base": ["Duplicate page: A page with that title already exists in the file RQ.org"]}},
        )
        pages = gl.ok("GET", "~/wikis", params={"with_content": "true"})
        assert [(p["slug"], p["format"], p["content"]) for p in pages] == [
            ("RP", "markdown", "c-RP"),
            ("RP/Kid", "markdown", "c-RP/Kid"),
            ("RQ/Kid", "markdown", "c-RQ/Kid"),
        ]

    def test_list_sorted_with_and_without_content(self, gl):
        for title in ("b", "a/z", "A"):
            gl.ok("POST", "~/wikis", data={"title": title, "content": "c-" + title})
        plain = gl.ok("GET", "~/wikis")
        assert [p["slug"] for p in plain] == ["A", "a/z", "b"]
        assert "content" not in plain[0]
        full = gl.ok("GET", "~/wikis", params={"with_content": "true"})
        assert [p["content"] for p in full] == ["c-A", "c-a/z", "c-b"]
        assert "X-Total" not in gl.get("~/wikis").headers

    @pytest.mark.parametrize(
        "content,front_matter",
        [
            ("---\ntitle: Hello\ntags: [a, b]\n---\nBody\n", {"title": "Hello", "tags": ["a", "b"]}),
            # a page that is only its front matter
            ("---\na: 1\n---\n", {"a": 1}),
            ("---\nnot yaml at all\n---\nBody", {}),
            ("Body\n---\nkey: v\n---\n", {}),
        ],
    )
    def test_front_matter_is_given_beside_the_raw_content(self, gl, content, front_matter):
        # GitLab answers `content` with the page's raw text, the block included
        assert gl.ok("POST", "~/wikis", data={"title": "fm", "content": content})["content"] == content
        page = gl.ok("GET", "~/wikis/fm")
        assert (page["front_matter"], page["content"]) == (front_matter, content)
        assert gl.ok("PUT", "~/wikis/fm", data={"content": content + "more"})["content"] == content + "more"
        listed = gl.ok("GET", "~/wikis", params={"with_content": "true"})
        assert [p["content"] for p in listed] == [content + "more"]

    @pytest.mark.parametrize(
        "sent,kept",
        [
            ("a\r\nb\r\n", "a\nb\n"),
            ("lone\rcarriage return", "lone\rcarriage return"),
            ("x\r\r\ny", "x\r\ny"),
        ],
    )
    def test_content_is_stored_with_lf_line_ends(self, gl, sent, kept):
        assert gl.ok("POST", "~/wikis", data={"title": "crlf", "content": sent})["content"] == kept
        assert gl.ok("GET", "~/wikis/crlf")["content"] == kept
        gl.ok("PUT", "~/wikis/crlf", data={"content": "v2 " + sent})
        assert gl.ok("GET", "~/wikis/crlf")["content"] == "v2 " + kept

    @pytest.mark.parametrize(
        "data,error",
        [
            ({"content": "x"}, "title is missing"),
            ({"title": "x"}, "content is missing"),
            ({"title": "x", "content": "x", "format": "html"}, "format does not have a valid value"),
        ],
    )
    def test_create_errors(self, gl, data, error):
        assert_error(gl.post("~/wikis", data=data), 400, {"error": error})

    def test_formats(self, gl):
        page = gl.ok("POST", "~/wikis", data={"title": "o", "content": "* x", "format": "org"})
        assert page["format"] == "org"
        assert gl.ok("PUT", "~/wikis/o", data={"content": "y"})["format"] == "markdown"
