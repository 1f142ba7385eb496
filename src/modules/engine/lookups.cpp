// The client's look-ups of GitLab's numbers by name (no self; the memoised ones share one
// memo each) and the names it builds for branches, merge requests and commits.

#include "engine.hpp"

using namespace norv;

namespace engine {

// [item[key] for item in found if item["title"] == wanted]
Ref titled(Borrowed found, Borrowed wanted, Borrowed key) {
    Ref matches = new_list({});
    Ref it = iter(found);
    while (Ref item = next(it)) {
        Ref title = getitem(item, k_title);
        Ref same = compare(title, wanted, Py_EQ);
        if (!truth(same)) continue;
        Ref value = getitem(item, key);
        list_append(matches, value);
    }
    return matches;
}

namespace {

const Name n_min{"min"};

// min(values), or None when there are none
Ref lowest(Borrowed globals, Borrowed values) {
    if (!truth(values)) return Ref::borrow(none());
    Ref min = load_global(globals, n_min);
    return call(min, {values});
}

}  // namespace

// A setting that must be text: a TypeError naming what it is otherwise.
void require_text(Borrowed value, const char* what) {
    if (!is_text(value)) {
        raise_format(PyExc_TypeError, "%s must be a text, not %s", what, type_name(value));
    }
}

// _title_text(title, what): a title given to a look-up or a name builder as text: a whole
// number is the text of its digits, as a form sends it when the title is created; a
// TypeError naming what it is for anything else
Ref title_text(Borrowed title, const char* what) {
    // if isinstance(title, str): return title
    if (is_text(title)) return Ref::borrow(title);
    // if isinstance(title, int) and not isinstance(title, bool): return format(title, "")
    if (PyLong_Check(title.get()) && !PyBool_Check(title.get())) return text({title});
    raise_format(PyExc_TypeError, "%s must be a text or a whole number, not %s", what, type_name(title));
}

// what Ruby's String#strip takes off: ASCII whitespace and NUL
constexpr char kRubyBlanks[] = " \t\n\v\f\r\0";

// _gitlab_strip(title): title.strip(" \t\n\v\f\r\0"), the title as GitLab keeps it; a
// no-break or other Unicode space stays
Ref gitlab_strip(Borrowed title) {
    Method strip(title, n_strip);
    Ref blanks = check(PyUnicode_FromStringAndSize(kRubyBlanks, sizeof kRubyBlanks - 1));
    return strip({blanks});
}

namespace {

// _lookup_timeout(api_endpoint, api_token): the timeout of the latest client made for this
// GitLab and token, LOOKUP_TIMEOUT when there is none:
// _timeouts.get((api_endpoint.rstrip("/"), api_token), LOOKUP_TIMEOUT)
Ref lookup_timeout(Borrowed globals, Borrowed api_endpoint, Borrowed api_token) {
    Method rstrip(api_endpoint, n_rstrip);
    Ref endpoint = rstrip({s_slash});
    Ref key = new_tuple({endpoint, api_token});
    PyObject* configured = PyDict_GetItemWithError(lookup_timeouts().get(), key.get());
    if (configured != nullptr) return Ref::borrow(configured);
    if (PyErr_Occurred()) raise();
    return load_global(globals, n_LOOKUP_TIMEOUT);
}

// f"{api_endpoint.rstrip('/')}/projects/{_project_segment(project_id)}"
Ref lookup_project_url(Borrowed globals, Borrowed api_endpoint, Borrowed project_id) {
    Method rstrip(api_endpoint, n_rstrip);
    Ref endpoint = rstrip({s_slash});
    Ref project = project_segment(globals, project_id);
    return text({endpoint, s_projects, project});
}

const Name k_id{"id"};
const Name s_project_space{"project "};
const Name s_not_found{
    " not found, or the token cannot see it, or api_endpoint is not GitLab's API root (https://<host>/api/v4)"};

// raise GitlabError(404, f"project {project_name!r} not found, or the token cannot see it, or api_endpoint is "
//                        "not GitLab's API root (https://<host>/api/v4)", <the request's method and url>)
[[noreturn]] void raise_project_not_found(Borrowed globals, Borrowed response, Borrowed project_name,
                                          Borrowed api_token) {
    Ref name_repr = repr(project_name);
    Ref message = text({s_project_space, name_repr, s_not_found});
    raise_unreadable(globals, response, message, api_token);
}

Ref get_project_id_from_name(const Frame& f) {
    Borrowed api_endpoint = f[0], api_token = f[1], project_name = f[2];
    // if isinstance(project_name, bool) or not isinstance(project_name, (str, int)): raise TypeError(...)
    bool usable = !PyBool_Check(project_name.get()) && (is_text(project_name) || PyLong_Check(project_name.get()));
    if (!usable) {
        raise_format(PyExc_TypeError, "project name must be a text or a project id, not %s", type_name(project_name));
    }
    // if project_name == "": raise ValueError("project name is empty")
    if (is_text(project_name) && PyUnicode_GetLength(project_name.get()) == 0) {
        raise(PyExc_ValueError, "project name is empty");
    }
    // url = f"{api_endpoint.rstrip('/')}/projects/{_project_segment(project_name)}"
    Ref url = lookup_project_url(f.globals(), api_endpoint, project_name);
    // response = _send("GET", url, _token_headers(api_token), _lookup_timeout(api_endpoint, api_token))
    Ref headers = token_headers(api_token);
    Ref timeout = lookup_timeout(f.globals(), api_endpoint, api_token);
    Ref response = send(f.globals(), s_GET, url, headers, timeout);
    // if response.status_code == 404:
    //     raise GitlabError(404, f"project {project_name!r} not found, or the token cannot see it, ...", ...)
    // A wrong path, a project the token may not read and an endpoint that is no API root all
    // answer so; none of them is a missing document.
    Ref status_code = getattr(response, n_status_code);
    Ref missing = compare(status_code, i_404, Py_EQ);
    if (truth(missing)) raise_project_not_found(f.globals(), response, project_name, api_token);
    // _check(response, api_token)
    check_answer(f.globals(), response, api_token);
    // return _json(response, api_token)["id"]
    Ref project = json_of(f.globals(), response, api_token);
    return getitem(project, k_id);
}

const Name k_search{"search"};
const Name k_in{"in"};
const Name s_all{"all"};
const Name s_issues{"/issues"};

Ref get_issue_iid_from_name(const Frame& f) {
    Borrowed api_endpoint = f[0], api_token = f[1], project_id = f[2], issue_title = f[3];
    // if issue_title is None or project_id is None: return None
    if (issue_title.is_none() || project_id.is_none()) return Ref::borrow(none());
    // wanted = _gitlab_strip(_title_text(issue_title)); if not wanted: return None
    Ref title = title_text(issue_title, "issue title");
    Ref wanted = gitlab_strip(title);
    if (!truth(wanted)) return Ref::borrow(none());
    // url = f"{api_endpoint.rstrip('/')}/projects/{_project_segment(project_id)}/issues"
    Ref project_url = lookup_project_url(f.globals(), api_endpoint, project_id);
    Ref url = text({project_url, s_issues});
    // headers = _token_headers(api_token); timeout = _lookup_timeout(api_endpoint, api_token)
    Ref headers = token_headers(api_token);
    Ref timeout = lookup_timeout(f.globals(), api_endpoint, api_token);
    // GitLab's search is fuzzy: look for the exact title among what it finds
    // params = {"search": wanted, "in": "title", "state": "all"}
    Ref params = new_dict();
    setitem(params, k_search, wanted);
    setitem(params, k_in, k_title);
    setitem(params, k_state, s_all);
    // try: found = _pages(url, headers, timeout, params, api_token)
    Ref error_class = load_global(f.globals(), n_GitlabError);
    Ref found;
    try {
        found = pages(f.globals(), url, headers, timeout, params, api_token);
    } catch (const PyError&) {
        // except GitlabError as exc: if exc.status_code != 429: raise; found = []
        Ref exc = catch_exception(error_class);
        if (!exc) throw;
        Ref status_code = getattr(exc, n_status_code);
        Ref throttled = compare(status_code, i_429, Py_EQ);
        if (!truth(throttled)) reraise(exc);
        found = new_list({});
    }
    // iids = [issue["iid"] for issue in found if issue["title"] == wanted]
    Ref iids = titled(found, wanted, k_iid);
    // if not iids: the search missed it (stop words, stemming, its rate limit): list them all
    if (!truth(iids)) {
        // found = _pages(url, headers, timeout, {"state": "all"}, api_token)
        Ref all_params = new_dict();
        setitem(all_params, k_state, s_all);
        Ref listed = pages(f.globals(), url, headers, timeout, all_params, api_token);
        iids = titled(listed, wanted, k_iid);
    }
    // return min(iids) if iids else None
    return lowest(f.globals(), iids);
}

const Name s_milestones{"/milestones"};

Ref get_milestone_id_from_name(const Frame& f) {
    Borrowed api_endpoint = f[0], api_token = f[1], project_id = f[2], milestone_title = f[3];
    // if milestone_title is None or project_id is None: return None
    if (milestone_title.is_none() || project_id.is_none()) return Ref::borrow(none());
    // wanted = _gitlab_strip(_title_text(milestone_title)); if not wanted: return None
    Ref title = title_text(milestone_title, "milestone title");
    Ref wanted = gitlab_strip(title);
    if (!truth(wanted)) return Ref::borrow(none());
    // url = f"{api_endpoint.rstrip('/')}/projects/{_project_segment(project_id)}/milestones"
    Ref project_url = lookup_project_url(f.globals(), api_endpoint, project_id);
    Ref url = text({project_url, s_milestones});
    // headers = _token_headers(api_token); timeout = _lookup_timeout(api_endpoint, api_token)
    Ref headers = token_headers(api_token);
    Ref timeout = lookup_timeout(f.globals(), api_endpoint, api_token);
    // found = _pages(url, headers, timeout, {"title": wanted, "state": "all"}, api_token)
    Ref params = new_dict();
    setitem(params, k_title, wanted);
    setitem(params, k_state, s_all);
    Ref found = pages(f.globals(), url, headers, timeout, params, api_token);
    // ids = [m["id"] for m in found if m["title"] == wanted]; return min(ids) if ids else None
    Ref ids = titled(found, wanted, k_id);
    return lowest(f.globals(), ids);
}

const Name k_default_branch{"default_branch"};

Ref get_default_branch_from_name(const Frame& f) {
    Borrowed api_endpoint = f[0], api_token = f[1], project_id = f[2];
    // if project_id is None: return None
    if (project_id.is_none()) return Ref::borrow(none());
    // response = _send("GET", f"{api_endpoint.rstrip('/')}/projects/{_project_segment(project_id)}",
    //                  _token_headers(api_token), _lookup_timeout(api_endpoint, api_token))
    Ref url = lookup_project_url(f.globals(), api_endpoint, project_id);
    Ref headers = token_headers(api_token);
    Ref timeout = lookup_timeout(f.globals(), api_endpoint, api_token);
    Ref response = send(f.globals(), s_GET, url, headers, timeout);
    // _check(response, api_token)
    check_answer(f.globals(), response, api_token);
    // return _json(response, api_token)["default_branch"]
    Ref project = json_of(f.globals(), response, api_token);
    return getitem(project, k_default_branch);
}

Ref get_lookup_timeout(const Frame& f) {
    Borrowed api_endpoint = f[0], api_token = f[1];
    // return _lookup_timeout(api_endpoint, api_token)
    return lookup_timeout(f.globals(), api_endpoint, api_token);
}

}  // namespace

const FunctionDef def_lookup_timeout{
    "lookup_timeout", {"api_endpoint", "api_token"}, nullptr, nullptr, get_lookup_timeout};

const FunctionDef def_get_project_id_from_name{"get_project_id_from_name",
                                               {"api_endpoint", "api_token", "project_name"},
                                               nullptr,
                                               nullptr,
                                               get_project_id_from_name};

const FunctionDef def_get_issue_iid_from_name{"get_issue_iid_from_name",
                                              {"api_endpoint", "api_token", "project_id", "issue_title"},
                                              nullptr,
                                              nullptr,
                                              get_issue_iid_from_name};

const FunctionDef def_get_milestone_id_from_name{"get_milestone_id_from_name",
                                                 {"api_endpoint", "api_token", "project_id", "milestone_title"},
                                                 nullptr,
                                                 nullptr,
                                                 get_milestone_id_from_name};

const FunctionDef def_get_default_branch_from_name{"get_default_branch_from_name",
                                                   {"api_endpoint", "api_token", "project_id"},
                                                   nullptr,
                                                   nullptr,
                                                   get_default_branch_from_name};

namespace {

const Name s_combining_re{"[\\u0300-\\u036f]"};
const Name n_sub{"sub"};
const Name n_normalize{"normalize"};
const Name s_dash{"-"};
const Name s_NFKD{"NFKD"};
const Name s_slug_re{"[^a-z0-9]+"};
const Name s_untitled{"untitled"};
constexpr Py_ssize_t kSlugLimit = 40;  // the title's part of a branch name

// _slug(title): the title as a piece of a branch name: lower-case ASCII letters and digits,
// each run of anything else one "-", at most 40 characters, "untitled" when nothing is left
Ref slug(Borrowed globals, Borrowed title) {
    // folded = unicodedata.normalize("NFKD", title.lower())
    Ref unicodedata = load_global(globals, n_unicodedata);
    Method normalize(unicodedata, n_normalize);
    Method lower(title, n_lower);
    Ref lowered = lower({});
    Ref folded = normalize({s_NFKD, lowered});
    // bare = re.sub("[\u0300-\u036f]", "", folded): accents go, their letters stay
    Ref re = load_global(globals, n_re);
    Method drop_marks(re, n_sub);
    Ref bare = drop_marks({s_combining_re, s_empty, folded});
    // dashed = re.sub("[^a-z0-9]+", "-", bare).strip("-")
    Ref re_again = load_global(globals, n_re);
    Method dash_runs(re_again, n_sub);
    Ref replaced = dash_runs({s_slug_re, s_dash, bare});
    Method strip(replaced, n_strip);
    Ref dashed = strip({s_dash});
    // cut = dashed[:40].rstrip("-")
    Ref head = check(PySequence_GetSlice(dashed.get(), 0, kSlugLimit));
    Method rstrip(head, n_rstrip);
    Ref cut = rstrip({s_dash});
    // return cut or "untitled"
    if (truth(cut)) return cut;
    return Ref::borrow(s_untitled);
}

const Name s_none{"none"};

// _issue_number(issue_iid): the issue number as text; "none" when no issue has the title
Ref issue_number(Borrowed issue_iid) {
    if (issue_iid.is_none()) return Ref::borrow(s_none);
    if (PyBool_Check(issue_iid.get()) || !PyLong_Check(issue_iid.get())) {
        raise_format(PyExc_TypeError, "issue number must be a whole number, not %s", type_name(issue_iid));
    }
    Ref negative = compare(issue_iid, i_0, Py_LT);
    if (truth(negative)) raise(PyExc_ValueError, "issue number must not be negative");
    return text({issue_iid});
}

const Name s_ellipsis{"\xe2\x80\xa6"};
constexpr Py_ssize_t kTitleLimit = 248;  // a merge-request title, room left for "Draft: " within 255

// _mr_title(name): within GitLab's 255 characters, with room for the "Draft: " that marking it
// a draft puts in front
Ref mr_title(Borrowed name) {
    // if len(name) > 248: return name[:247] + "…"
    if (PyUnicode_GetLength(name.get()) > kTitleLimit) {
        Ref head = check(PySequence_GetSlice(name.get(), 0, kTitleLimit - 1));
        return text({head, s_ellipsis});
    }
    return Ref::borrow(name);
}

const Name n_sha1{"sha1"};
const Name n_hexdigest{"hexdigest"};
const Name n_encode{"encode"};
const Name s_milestone_dash{"milestone-"};

Ref get_milestone_branch_name(const Frame& f) {
    Borrowed given_title = f[1];
    // milestone_title = _title_text(milestone_title)
    Ref milestone_title = title_text(given_title, "milestone title");
    // digest = hashlib.sha1(milestone_title.encode("utf-8")).hexdigest()
    Ref hashlib = load_global(f.globals(), n_hashlib);
    Method sha1(hashlib, n_sha1);
    Method encode(milestone_title, n_encode);
    Ref title_bytes = encode({s_utf8});
    Ref hash = sha1({title_bytes});
    Method hexdigest(hash, n_hexdigest);
    Ref digest = hexdigest({});
    // return "milestone-" + _slug(milestone_title) + "-" + digest[:8]
    Ref title_slug = slug(f.globals(), milestone_title);
    Ref short_digest = check(PySequence_GetSlice(digest.get(), 0, 8));
    return text({s_milestone_dash, title_slug, s_dash, short_digest});
}

const Name s_issue_dash{"issue-"};

Ref get_issue_branch_name(const Frame& f) {
    Borrowed given_title = f[1], issue_iid = f[2];
    // issue_title = _title_text(issue_title)
    Ref issue_title = title_text(given_title, "issue title");
    // return "issue-" + _issue_number(issue_iid) + "-" + _slug(issue_title)
    // (GitLab links a branch named "<digits>-..." to that issue: the number never leads)
    Ref number = issue_number(issue_iid);
    Ref title_slug = slug(f.globals(), issue_title);
    return text({s_issue_dash, number, s_dash, title_slug});
}

const Name s_milestone_colon{"Milestone: "};

Ref get_milestone_mr_name(const Frame& f) {
    Borrowed given_title = f[1];
    // milestone_title = _title_text(milestone_title)
    Ref milestone_title = title_text(given_title, "milestone title");
    // return _mr_title("Milestone: " + milestone_title)
    Ref name = text({s_milestone_colon, milestone_title});
    return mr_title(name);
}

const Name s_issue_hash{"Issue #"};

Ref get_issue_mr_name(const Frame& f) {
    Borrowed given_title = f[1], issue_iid = f[2];
    // issue_title = _title_text(issue_title)
    Ref issue_title = title_text(given_title, "issue title");
    // return _mr_title("Issue #" + _issue_number(issue_iid) + ": " + issue_title)
    Ref number = issue_number(issue_iid);
    Ref name = text({s_issue_hash, number, s_colon, issue_title});
    return mr_title(name);
}

const Name s_update_space{"Update "};
const Name s_for_issue_hash{" for issue #"};
const Name s_on{" on "};

Ref get_issue_commit_name(const Frame& f) {
    Borrowed given_title = f[1], issue_iid = f[2], file_paths = f[3];
    // issue_title = _title_text(issue_title)
    Ref issue_title = title_text(given_title, "issue title");
    // if isinstance(file_paths, str): raise TypeError(...)
    if (is_text(file_paths)) raise(PyExc_TypeError, "file_paths must be a list of texts, not one text");
    // paths = ", ".join(file_paths)
    Method join(s_comma, n_join);
    Ref paths = join({file_paths});
    // if issue_iid is None: return "Update " + paths + " on " + issue_title
    if (issue_iid.is_none()) return text({s_update_space, paths, s_on, issue_title});
    // return "Update " + paths + " for issue #" + _issue_number(issue_iid) + ": " + issue_title
    Ref number = issue_number(issue_iid);
    return text({s_update_space, paths, s_for_issue_hash, number, s_colon, issue_title});
}

}  // namespace

const FunctionDef def_get_milestone_branch_name{
    "get_milestone_branch_name", {"self", "milestone_title"}, nullptr, nullptr, get_milestone_branch_name};

const FunctionDef def_get_issue_branch_name{
    "get_issue_branch_name", {"self", "issue_title", "issue_iid"}, nullptr, nullptr, get_issue_branch_name};

const FunctionDef def_get_milestone_mr_name{
    "get_milestone_mr_name", {"self", "milestone_title"}, nullptr, nullptr, get_milestone_mr_name};

const FunctionDef def_get_issue_mr_name{
    "get_issue_mr_name", {"self", "issue_title", "issue_iid"}, nullptr, nullptr, get_issue_mr_name};

const FunctionDef def_get_issue_commit_name{"get_issue_commit_name",
                                            {"self", "issue_title", "issue_iid", "file_paths"},
                                            nullptr,
                                            nullptr,
                                            get_issue_commit_name};

}  // namespace engine
