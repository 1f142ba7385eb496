// norv_quib_engine_gitlab.engine: what every GitLab engine stands on.
//
// The settings of one engine (`GitlabEngineParam`), the connected client with its name
// look-ups, branch and merge-request names and repository operations
// (`GitlabEngineClient`), GitLab's failures as one exception (`GitlabError`), and the root
// engine class that turns a document into the text kept in GitLab and back
// (`GitlabEngine`).
//
// Each function below stands for one Python function or method and reads like it, one
// statement per step; the comment over a group of statements shows the Python line it
// performs. Helpers without a class stand for the module's private functions.
#include <algorithm>
#include <cmath>

#include "module.hpp"
#include "memo.hpp"

using namespace norv;

namespace {

// --- names ------------------------------------------------------------------------------

const Name n_hashlib{"hashlib"};
const Name n_json{"json"};
const Name n_re{"re"};
const Name n_time{"time"};
const Name n_unicodedata{"unicodedata"};
const Name n_urllib{"urllib"};
const Name n_urllib_parse{"urllib.parse"};
const Name n_requests{"requests"};
const Name n_norv_engine{"norv_engine"};
const Name n_Engine{"Engine"};
const Name n_LOOKUP_TIMEOUT{"LOOKUP_TIMEOUT"};
const Name n_RATE_LIMIT_TRIES{"RATE_LIMIT_TRIES"};
const Name n_RATE_LIMIT_WAIT{"RATE_LIMIT_WAIT"};
const Name n_GitlabError{"GitlabError"};
const Name n_GitlabEngineParam{"GitlabEngineParam"};
const Name n_GitlabEngineClient{"GitlabEngineClient"};
const Name n_GitlabEngine{"GitlabEngine"};
const Name n___doc__{"__doc__"};
const Name n___init__{"__init__"};
const Name n___str__{"__str__"};
const Name n___repr__{"__repr__"};
const Name n___name__{"__name__"};
const Name n_staticmethod{"staticmethod"};
const Name n_Exception{"Exception"};
const Name n_min{"min"};

// attributes and methods of our own objects
const Name n_status_code{"status_code"};
const Name n_message{"message"};
const Name n_method{"method"};
const Name n_url{"url"};
const Name n_api_endpoint{"api_endpoint"};
const Name n_api_token{"api_token"};
const Name n_api_headers{"api_headers"};
const Name n_api_timeout{"api_timeout"};
const Name n_timeout{"timeout"};
const Name n_merge_wait{"merge_wait"};
const Name n_id_keys{"id_keys"};
const Name n_get_project_id_from_name{"get_project_id_from_name"};
const Name n_get_issue_iid_from_name{"get_issue_iid_from_name"};
const Name n_get_milestone_id_from_name{"get_milestone_id_from_name"};
const Name n_get_default_branch_from_name{"get_default_branch_from_name"};
const Name n_get_milestone_branch_name{"get_milestone_branch_name"};
const Name n_get_issue_branch_name{"get_issue_branch_name"};
const Name n_get_milestone_mr_name{"get_milestone_mr_name"};
const Name n_get_issue_mr_name{"get_issue_mr_name"};
const Name n_get_issue_commit_name{"get_issue_commit_name"};
const Name n_check_response{"check_response"};
const Name n_create_branch{"create_branch"};
const Name n_delete_branch{"delete_branch"};
const Name n_create_merge_request{"create_merge_request"};
const Name n_get_merge_request_commits{"get_merge_request_commits"};
const Name n_merge_merge_request{"merge_merge_request"};
const Name n_commit_file{"commit_file"};
const Name n_get_file_content{"get_file_content"};
const Name n_db_to_content{"db_to_content"};
const Name n_content_to_dict{"content_to_dict"};

// attributes and methods of library objects
const Name n_request{"request"};
const Name n_headers{"headers"};
const Name n_reason{"reason"};
const Name n_text{"text"};
const Name n_content{"content"};
const Name n_json_method{"json"};
const Name n_parse{"parse"};
const Name n_quote{"quote"};
const Name n_urlsplit{"urlsplit"};
const Name n_scheme{"scheme"};
const Name n_hostname{"hostname"};
const Name n_username{"username"};
const Name n_password{"password"};
const Name n_query{"query"};
const Name n_fragment{"fragment"};
const Name n_search{"search"};
const Name n_fullmatch{"fullmatch"};
const Name n_sub{"sub"};
const Name n_normalize{"normalize"};
const Name n_sha1{"sha1"};
const Name n_hexdigest{"hexdigest"};
const Name n_encode{"encode"};
const Name n_decode{"decode"};
const Name n_monotonic{"monotonic"};
const Name n_sleep{"sleep"};
const Name n_dumps{"dumps"};
const Name n_loads{"loads"};
const Name n_get{"get"};
const Name n_items{"items"};
const Name n_extend{"extend"};
const Name n_join{"join"};
const Name n_strip{"strip"};
const Name n_rstrip{"rstrip"};
const Name n_lower{"lower"};
const Name n_replace{"replace"};
const Name n_isdecimal{"isdecimal"};
const Name n_startswith{"startswith"};
const Name n_endswith{"endswith"};
const Name n_find{"find"};

// keys, header names and literal texts
const Name k_message{"message"};
const Name k_error{"error"};
const Name k_error_description{"error_description"};
const Name k_id{"id"};
const Name k_iid{"iid"};
const Name k_title{"title"};
const Name k_default_branch{"default_branch"};
const Name k_branch{"branch"};
const Name k_ref{"ref"};
const Name k_source_branch{"source_branch"};
const Name k_target_branch{"target_branch"};
const Name k_milestone_id{"milestone_id"};
const Name k_search{"search"};
const Name k_in{"in"};
const Name k_state{"state"};
const Name k_page{"page"};
const Name k_per_page{"per_page"};
const Name k_draft{"draft"};
const Name k_work_in_progress{"work_in_progress"};
const Name k_merge_status{"merge_status"};
const Name k_detailed_merge_status{"detailed_merge_status"};
const Name k_commit_message{"commit_message"};
const Name k_actions{"actions"};
const Name k_action{"action"};
const Name k_file_path{"file_path"};
const Name k_content{"content"};
const Name k__id{"_id"};
const Name h_private_token{"PRIVATE-TOKEN"};
const Name h_retry_after{"Retry-After"};
const Name h_next_page{"X-Next-Page"};

const Name s_empty{""};
const Name s_slash{"/"};
const Name s_dash{"-"};
const Name s_stars{"***"};
const Name s_comma{", "};
const Name s_semicolon{"; "};
const Name s_colon{": "};
const Name s_utf8{"utf-8"};
const Name s_NFKD{"NFKD"};
const Name s_http{"http"};
const Name s_https{"https"};
const Name s_blank_re{"\\s"};
const Name s_token_re{"[\\x21-\\x7e]+"};
const Name s_slug_re{"[^a-z0-9]+"};
const Name s_untitled{"untitled"};
const Name s_GET{"GET"};
const Name s_HEAD{"HEAD"};
const Name s_POST{"POST"};
const Name s_PUT{"PUT"};
const Name s_DELETE{"DELETE"};
const Name s_all{"all"};
const Name s_opened{"opened"};
const Name s_create{"create"};
const Name s_update{"update"};
const Name s_delete{"delete"};
const Name s_json{"json"};
const Name s_fence{"```"};
const Name s_fence_open{"```json\n"};
const Name s_fence_close{"\n```"};
const Name s_newline{"\n"};
const Name s_ellipsis{"\xe2\x80\xa6"};
const Name s_projects{"/projects/"};
const Name s_issues{"/issues"};
const Name s_milestones{"/milestones"};
const Name s_branches{"/repository/branches"};
const Name s_branches_slash{"/repository/branches/"};
const Name s_merge_requests{"/merge_requests"};
const Name s_merge_requests_slash{"/merge_requests/"};
const Name s_commits{"/commits"};
const Name s_merge{"/merge"};
const Name s_files_slash{"/repository/files/"};
const Name s_raw{"/raw"};
const Name s_repository_commits{"/repository/commits"};
const Name s_branch_exists{"Branch already exists"};
const Name s_milestone_dash{"milestone-"};
const Name s_issue_dash{"issue-"};
const Name s_none{"none"};
const Name s_milestone_colon{"Milestone: "};
const Name s_issue_hash{"Issue #"};
const Name s_update_space{"Update "};
const Name s_for_issue_hash{" for issue #"};
const Name s_on{" on "};
const Name s_answered{"GitLab answered "};
const Name s_to{" to "};
const Name s_space{" "};
const Name s_not_json{"the answer is not JSON"};
const Name s_not_list{"the answer is not a list"};

const Int i_0{0};
const Int i_1{1};
const Int i_2{2};
const Int i_30{30};
const Int i_4{4};
const Int i_10{10};
const Int i_200{200};
const Int i_300{300};
const Int i_400{400};
const Int i_404{404};
const Int i_405{405};
const Int i_406{406};
const Int i_422{422};
const Int i_429{429};
const Int i_60{60};
const Int i_100{100};

// lengths that GitLab or git set
constexpr Py_ssize_t kMessageLimit = 500;  // GitLab's message, as far as an error keeps it
constexpr Py_ssize_t kSlugLimit = 40;      // the title's part of a branch name
constexpr Py_ssize_t kTitleLimit = 248;    // a merge-request title, room left for "Draft: " within 255


// What GitLab says of a merge request that it is still preparing.
const Name s_preparing{"preparing"};
const Name s_checking{"checking"};
const Name s_unchecked{"unchecked"};
const Name s_approvals_syncing{"approvals_syncing"};
const Name s_recheck{"cannot_be_merged_recheck"};
const Name s_mergeable{"mergeable"};

// The title prefixes of a draft merge request; GitLab puts the first in front of the title
// of a merge request opened without commits.
const Name s_draft_colon_space{"Draft: "};
const Name s_draft_brackets{"[Draft] "};
const Name s_draft_parentheses{"(Draft) "};
const Name s_draft_colon{"Draft:"};
const Name s_wip{"WIP: "};
const Name* const k_draft_prefixes[] = {&s_draft_colon_space, &s_draft_brackets, &s_draft_parentheses,
                                        &s_draft_colon, &s_wip};

const KwNames kw_safe{"safe"};
const KwNames kw_request{"headers", "timeout"};
const KwNames kw_request_params{"headers", "timeout", "params"};
const KwNames kw_request_data{"headers", "timeout", "data"};
const KwNames kw_request_json{"headers", "timeout", "json"};
const KwNames kw_dumps{"ensure_ascii", "indent", "allow_nan"};

// --- private functions ------------------------------------------------------------------

// raise exc, for an exception object already made
[[noreturn]] void raise_object(Borrowed exc) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
    raise();
}

// raise <type>(message)
[[noreturn]] void raise_text(PyObject* type, Borrowed message) {
    PyErr_SetObject(type, message.get());
    raise();
}

// `except <type> as exc`: the pending exception, taken off the indicator, when it is one
// of `type`; an empty Ref, with the indicator left as it is, when it is not.
Ref catch_pending(Borrowed type) {
    if (!pending_is(type.get())) return {};
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    if (tb != nullptr && v != nullptr) PyException_SetTraceback(v, tb);
    Py_XDECREF(t);
    Py_XDECREF(tb);
    return Ref::steal(v);
}

// type(value).__name__
const char* type_name(Borrowed value) { return _PyType_Name(Py_TYPE(value.get())); }

// a + b
Ref add(Borrowed a, Borrowed b) { return check(PyNumber_Add(a.get(), b.get())); }

// _segment(value): urllib.parse.quote(format(value, ""), safe=""), one path segment
Ref segment(Borrowed globals, Borrowed value) {
    Ref urllib = load_global(globals, n_urllib);
    Ref parse = getattr(urllib, n_parse);
    Ref quote = getattr(parse, n_quote);
    Ref value_text = text({value});
    return call(quote, {value_text, s_empty}, kw_safe);
}

// _retry_delay(response, tries): the pause GitLab asks for in Retry-After (whole seconds),
// else half a second, doubled at each try
Ref retry_delay(Borrowed response, Borrowed tries) {
    // given = response.headers.get("Retry-After", "").strip()
    Ref headers = getattr(response, n_headers);
    Method header_get(headers, n_get);
    Ref header = header_get({h_retry_after, s_empty});
    Method strip(header, n_strip);
    Ref given = strip({});
    // if given.isdecimal(): return int(given)
    Method isdecimal(given, n_isdecimal);
    Ref decimal = isdecimal({});
    if (truth(decimal)) return check(PyNumber_Long(given.get()));
    // return 0.5 * 2 ** (tries - 1)
    long tried = PyLong_AsLong(tries.get());
    if (tried == -1 && PyErr_Occurred()) raise();
    return check(PyFloat_FromDouble(std::ldexp(0.5, static_cast<int>(std::min(tried, 60L)) - 1)));
}

// _send(method, url, headers, timeout, **extra): one request; after a 429 it is sent again
// once GitLab's pause is over, RATE_LIMIT_TRIES requests in all and RATE_LIMIT_WAIT seconds
// of pauses at most; beyond that the 429 is the answer.
Ref send(Borrowed globals, Borrowed method, Borrowed url, Borrowed headers, Borrowed timeout,
         const KwNames& kwnames = kw_request, Borrowed extra = {}) {
    // tries = 1; waited = 0
    Ref tries = Ref::borrow(i_1);
    Ref waited = Ref::borrow(i_0);
    for (;;) {
        // response = requests.request(method, url, headers=headers, timeout=timeout, **extra)
        Ref requests = load_global(globals, n_requests);
        Ref request = getattr(requests, n_request);
        Ref response = extra ? call(request, {method, url, headers, timeout, extra}, kwnames)
                             : call(request, {method, url, headers, timeout}, kwnames);
        // if response.status_code != 429: return response
        Ref status_code = getattr(response, n_status_code);
        Ref answered = compare(status_code, i_429, Py_NE);
        if (truth(answered)) return response;
        // if tries >= RATE_LIMIT_TRIES: return response
        Ref tries_limit = load_global(globals, n_RATE_LIMIT_TRIES);
        Ref spent = compare(tries, tries_limit, Py_GE);
        if (truth(spent)) return response;
        // delay = _retry_delay(response, tries)
        Ref delay = retry_delay(response, tries);
        // if waited + delay > RATE_LIMIT_WAIT: return response
        Ref total = add(waited, delay);
        Ref wait_limit = load_global(globals, n_RATE_LIMIT_WAIT);
        Ref too_long = compare(total, wait_limit, Py_GT);
        if (truth(too_long)) return response;
        // time.sleep(delay)
        Ref time = load_global(globals, n_time);
        Method sleep(time, n_sleep);
        sleep({delay});
        // waited = waited + delay; tries = tries + 1
        waited = std::move(total);
        tries = add(tries, i_1);
    }
}

// _message_text(value): GitLab's message as one text, whatever shape it came in
Ref message_text(Borrowed globals, Borrowed value) {
    // if isinstance(value, str): return value
    if (PyUnicode_Check(value.get())) return Ref::borrow(value);
    // if isinstance(value, list): return ", ".join([_message_text(item) for item in value])
    if (PyList_Check(value.get())) {
        Method join(s_comma, n_join);
        Ref parts = new_list({});
        Ref it = iter(value);
        while (Ref item = next(it)) {
            Ref part = message_text(globals, item);
            list_append(parts, part);
        }
        return join({parts});
    }
    // if isinstance(value, dict):
    //     return "; ".join([f"{key}: {_message_text(item)}" for key, item in value.items()])
    if (PyDict_Check(value.get())) {
        Method join(s_semicolon, n_join);
        Ref parts = new_list({});
        Method items(value, n_items);
        Ref pairs = items({});
        Ref it = iter(pairs);
        while (Ref pair = next(it)) {
            Ref key = getitem(pair, i_0);
            Ref item = getitem(pair, i_1);
            Ref item_text = message_text(globals, item);
            Ref part = text({key, s_colon, item_text});
            list_append(parts, part);
        }
        return join({parts});
    }
    // return json.dumps(value)
    Ref json = load_global(globals, n_json);
    Method dumps(json, n_dumps);
    return dumps({value});
}

// response.request.method and response.request.url, None where the response has none
void request_of(Borrowed response, Ref& method, Ref& url) {
    // request = getattr(response, "request", None)
    Ref request = getattr_or_absent(response, n_request);
    if (!request) request = Ref::borrow(none());
    // method = getattr(request, "method", None); url = getattr(request, "url", None)
    method = getattr_or_absent(request, n_method);
    if (!method) method = Ref::borrow(none());
    url = getattr_or_absent(request, n_url);
    if (!url) url = Ref::borrow(none());
}

// text.replace(api_token, "***") when there is a token to hide
Ref scrub(Borrowed value, Borrowed api_token) {
    if (!PyUnicode_Check(value.get()) || !PyUnicode_Check(api_token.get())) return Ref::borrow(value);
    if (!truth(api_token)) return Ref::borrow(value);
    Method replace(value, n_replace);
    return replace({api_token, s_stars});
}

// GitlabError(status_code, message, method, url)
Ref make_error(Borrowed globals, Borrowed status_code, Borrowed message, Borrowed method, Borrowed url) {
    Ref error_class = load_global(globals, n_GitlabError);
    return call(error_class, {status_code, message, method, url});
}

// _error_for(response, api_token): the GitlabError that tells what GitLab answered
Ref error_for(Borrowed globals, Borrowed response, Borrowed api_token) {
    // status_code = response.status_code
    Ref status_code = getattr(response, n_status_code);
    // try: data = response.json()
    Ref data;
    try {
        Method json(response, n_json_method);
        data = json({});
    } catch (const PyError&) {
        if (!pending_is(PyExc_ValueError)) throw;
        clear_pending();
    }
    Ref message;
    if (!data) {
        // except ValueError: message = response.text.strip() or response.reason or ""
        Ref body = getattr(response, n_text);
        Method strip(body, n_strip);
        message = strip({});
        if (!truth(message)) message = getattr(response, n_reason);
        if (!truth(message)) message = Ref::borrow(s_empty);
    } else if (PyDict_Check(data.get()) && contains(data, k_message)) {
        // message = _message_text(data["message"])
        Ref value = getitem(data, k_message);
        message = message_text(globals, value);
    } else if (PyDict_Check(data.get()) && contains(data, k_error)) {
        // message = _message_text(data["error"])
        Ref value = getitem(data, k_error);
        message = message_text(globals, value);
        // if "error_description" in data: message += ": " + _message_text(data["error_description"])
        if (contains(data, k_error_description)) {
            Ref description = getitem(data, k_error_description);
            Ref description_text = message_text(globals, description);
            message = text({message, s_colon, description_text});
        }
    } else {
        // message = _message_text(data)
        message = message_text(globals, data);
    }
    Ref method, url;
    request_of(response, method, url);
    // message = message.replace(api_token, "***")[:500]; url = url.replace(api_token, "***")
    Ref hidden = scrub(message, api_token);
    message = check(PySequence_GetSlice(hidden.get(), 0, kMessageLimit));
    url = scrub(url, api_token);
    // return GitlabError(status_code, message, method, url)
    return make_error(globals, status_code, message, method, url);
}

// _check(response, api_token): raises the GitlabError of any answer outside 200..299
void check_answer(Borrowed globals, Borrowed response, Borrowed api_token) {
    // if 200 <= response.status_code < 300: return
    Ref status_code = getattr(response, n_status_code);
    Ref lower = compare(i_200, status_code, Py_LE);
    bool success = truth(lower);
    if (success) {
        Ref upper = compare(status_code, i_300, Py_LT);
        success = truth(upper);
    }
    if (success) return;
    // raise _error_for(response, api_token)
    Ref error = error_for(globals, response, api_token);
    raise_object(error);
}

// raise GitlabError(response.status_code, problem, <its request>) for an answer we cannot read
[[noreturn]] void raise_unreadable(Borrowed globals, Borrowed response, Borrowed problem, Borrowed api_token) {
    Ref status_code = getattr(response, n_status_code);
    Ref method, url;
    request_of(response, method, url);
    Ref hidden_url = scrub(url, api_token);
    Ref error = make_error(globals, status_code, problem, method, hidden_url);
    raise_object(error);
}

// _json(response, api_token): the answer's JSON; a GitlabError when it is none
Ref json_of(Borrowed globals, Borrowed response, Borrowed api_token) {
    // try: return response.json()
    try {
        Method json(response, n_json_method);
        return json({});
    } catch (const PyError&) {
        // except ValueError: raise GitlabError(..., "the answer is not JSON", ...) from None
        if (!pending_is(PyExc_ValueError)) throw;
        clear_pending();
    }
    raise_unreadable(globals, response, s_not_json, api_token);
}

// _pages(url, headers, timeout, params, api_token): every item of a list that GitLab
// hands out page by page, following X-Next-Page
Ref pages(Borrowed globals, Borrowed url, Borrowed headers, Borrowed timeout, Borrowed params,
          Borrowed api_token) {
    // items = []; page = 1
    Ref items = new_list({});
    Ref page = Ref::borrow(i_1);
    for (;;) {
        // page_params = dict(params, page=page, per_page=100)
        Ref page_params = check(PyDict_Copy(params.get()));
        setitem(page_params, k_page, page);
        setitem(page_params, k_per_page, i_100);
        // response = _send("GET", url, headers, timeout, params=page_params)
        Ref response = send(globals, s_GET, url, headers, timeout, kw_request_params, page_params);
        // _check(response, api_token)
        check_answer(globals, response, api_token);
        // data = _json(response, api_token)
        Ref data = json_of(globals, response, api_token);
        // if not isinstance(data, list): raise GitlabError(..., "the answer is not a list", ...)
        if (!PyList_Check(data.get())) raise_unreadable(globals, response, s_not_list, api_token);
        // items.extend(data)
        Method extend(items, n_extend);
        extend({data});
        // next_page = response.headers.get("X-Next-Page", "").strip()
        Ref response_headers = getattr(response, n_headers);
        Method header_get(response_headers, n_get);
        Ref header = header_get({h_next_page, s_empty});
        Method strip(header, n_strip);
        Ref next_page = strip({});
        // if not next_page.isdecimal() or int(next_page) <= page: return items
        Method isdecimal(next_page, n_isdecimal);
        Ref decimal = isdecimal({});
        if (!truth(decimal)) return items;
        Ref number = check(PyNumber_Long(next_page.get()));
        Ref behind = compare(number, page, Py_LE);
        if (truth(behind)) return items;
        // page = int(next_page)
        page = std::move(number);
    }
}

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

// min(values), or None when there are none
Ref lowest(Borrowed globals, Borrowed values) {
    if (!truth(values)) return Ref::borrow(none());
    Ref min = load_global(globals, n_min);
    return call(min, {values});
}

// A title given to a look-up or a name builder: text, or a TypeError naming what it is.
void require_text(Borrowed value, const char* what) {
    if (!PyUnicode_Check(value.get())) {
        raise_format(PyExc_TypeError, "%s must be a text, not %s", what, type_name(value));
    }
}

// f"{api_endpoint.rstrip('/')}/projects/{_segment(project_id)}"
Ref lookup_project_url(Borrowed globals, Borrowed api_endpoint, Borrowed project_id) {
    Method rstrip(api_endpoint, n_rstrip);
    Ref endpoint = rstrip({s_slash});
    Ref project = segment(globals, project_id);
    return text({endpoint, s_projects, project});
}

// {"PRIVATE-TOKEN": api_token}
Ref token_headers(Borrowed api_token) {
    Ref headers = new_dict();
    setitem(headers, h_private_token, api_token);
    return headers;
}

// --- GitlabError ------------------------------------------------------------------------

Ref error_init(const Frame& f) {
    Borrowed self = f[0], status_code = f[1], message = f[2], method = f[3], url = f[4];
    // Exception.__init__(self, status_code, message, method, url)
    Ref exception = load_global(f.globals(), n_Exception);
    Ref init = getattr(exception, n___init__);
    call(init, {self, status_code, message, method, url});
    // self.status_code = status_code; self.message = message; self.method = method; self.url = url
    setattr(self, n_status_code, status_code);
    setattr(self, n_message, message);
    setattr(self, n_method, method);
    setattr(self, n_url, url);
    return Ref::borrow(none());
}

Ref error_str(const Frame& f) {
    Borrowed self = f[0];
    // if self.method is None: return f"GitLab answered {self.status_code}: {self.message}"
    Ref method = getattr(self, n_method);
    if (method.is_none()) {
        Ref status_code = getattr(self, n_status_code);
        Ref message = getattr(self, n_message);
        return text({s_answered, status_code, s_colon, message});
    }
    // return f"GitLab answered {self.status_code} to {self.method} {self.url}: {self.message}"
    Ref status_code = getattr(self, n_status_code);
    Ref method_again = getattr(self, n_method);
    Ref url = getattr(self, n_url);
    Ref message = getattr(self, n_message);
    return text({s_answered, status_code, s_to, method_again, s_space, url, s_colon, message});
}

const FunctionDef def_error_init{"__init__", {"self", "status_code", "message", "method", "url"}, nullptr, nullptr,
                                 error_init};
const FunctionDef def_error_str{"__str__", {"self"}, nullptr, nullptr, error_str};

// --- GitlabEngineParam ------------------------------------------------------------------

// A number of seconds: int or float, never a truth value.
void require_seconds(Borrowed value, const char* what) {
    bool number = !PyBool_Check(value.get()) && (PyLong_Check(value.get()) || PyFloat_Check(value.get()));
    if (!number) raise_format(PyExc_TypeError, "%s must be a number of seconds, not %s", what, type_name(value));
}

Ref param_init(const Frame& f) {
    Borrowed self = f[0], api_endpoint = f[1], api_token = f[2], timeout = f[3], merge_wait = f[4];
    // if not isinstance(api_endpoint, str): raise TypeError(...)
    require_text(api_endpoint, "api_endpoint");
    // parts = urllib.parse.urlsplit(api_endpoint)
    Ref urllib = load_global(f.globals(), n_urllib);
    Ref parse = getattr(urllib, n_parse);
    Method urlsplit(parse, n_urlsplit);
    Ref parts = urlsplit({api_endpoint});
    // if (parts.scheme not in ("http", "https") or not parts.hostname
    //         or re.search(r"\s", api_endpoint)): raise ValueError(...)
    Ref scheme = getattr(parts, n_scheme);
    Ref schemes = new_tuple({s_http, s_https});
    bool valid = contains(schemes, scheme);
    if (valid) {
        Ref hostname = getattr(parts, n_hostname);
        valid = truth(hostname);
    }
    if (valid) {
        Ref re = load_global(f.globals(), n_re);
        Method search(re, n_search);
        Ref blank = search({s_blank_re, api_endpoint});
        valid = blank.is_none();
    }
    if (!valid) {
        raise(PyExc_ValueError, "api_endpoint must be an http or https URL, such as https://gitlab.example.com/api/v4");
    }
    // if (parts.username is not None or parts.password is not None or parts.query
    //         or parts.fragment): raise ValueError(...)
    Ref username = getattr(parts, n_username);
    bool plain = username.is_none();
    if (plain) {
        Ref password = getattr(parts, n_password);
        plain = password.is_none();
    }
    if (plain) {
        Ref query = getattr(parts, n_query);
        plain = !truth(query);
    }
    if (plain) {
        Ref fragment = getattr(parts, n_fragment);
        plain = !truth(fragment);
    }
    if (!plain) {
        raise(PyExc_ValueError,
              "api_endpoint must hold no user, password, query or fragment; the token goes in api_token");
    }
    // if not isinstance(api_token, str): raise TypeError(...)
    require_text(api_token, "api_token");
    // if not re.fullmatch("[\x21-\x7e]+", api_token): raise ValueError(...)
    Ref re = load_global(f.globals(), n_re);
    Method fullmatch(re, n_fullmatch);
    Ref printable = fullmatch({s_token_re, api_token});
    if (printable.is_none()) {
        raise(PyExc_ValueError, "api_token must be a non-empty text of printable ASCII characters without blanks");
    }
    Ref infinity = check(PyFloat_FromDouble(HUGE_VAL));
    // if isinstance(timeout, bool) or not isinstance(timeout, (int, float)): raise TypeError(...)
    require_seconds(timeout, "timeout");
    // if not 0 < timeout < float("inf"): raise ValueError(...)
    Ref positive = compare(i_0, timeout, Py_LT);
    bool in_range = truth(positive);
    if (in_range) {
        Ref finite = compare(timeout, infinity, Py_LT);
        in_range = truth(finite);
    }
    if (!in_range) raise(PyExc_ValueError, "timeout must be a positive, finite number of seconds");
    // if isinstance(merge_wait, bool) or not isinstance(merge_wait, (int, float)): raise TypeError(...)
    require_seconds(merge_wait, "merge_wait");
    // if not 0 <= merge_wait < float("inf"): raise ValueError(...)
    Ref not_negative = compare(i_0, merge_wait, Py_LE);
    in_range = truth(not_negative);
    if (in_range) {
        Ref finite = compare(merge_wait, infinity, Py_LT);
        in_range = truth(finite);
    }
    if (!in_range) raise(PyExc_ValueError, "merge_wait must be a finite number of seconds, zero or more");
    // self.api_endpoint = api_endpoint; self.api_token = api_token
    // self.timeout = timeout; self.merge_wait = merge_wait
    setattr(self, n_api_endpoint, api_endpoint);
    setattr(self, n_api_token, api_token);
    setattr(self, n_timeout, timeout);
    setattr(self, n_merge_wait, merge_wait);
    return Ref::borrow(none());
}

const Name s_param_repr_head{"GitlabEngineParam(api_endpoint="};
const Name s_param_repr_token{", api_token=***, timeout="};
const Name s_param_repr_wait{", merge_wait="};
const Name s_close_parenthesis{")"};

Ref param_repr(const Frame& f) {
    Borrowed self = f[0];
    // return (f"GitlabEngineParam(api_endpoint={self.api_endpoint!r}, api_token=***, "
    //         f"timeout={self.timeout!r}, merge_wait={self.merge_wait!r})")
    Ref endpoint = getattr(self, n_api_endpoint);
    Ref endpoint_repr = check(PyObject_Repr(endpoint.get()));
    Ref timeout = getattr(self, n_timeout);
    Ref timeout_repr = check(PyObject_Repr(timeout.get()));
    Ref merge_wait = getattr(self, n_merge_wait);
    Ref merge_wait_repr = check(PyObject_Repr(merge_wait.get()));
    return text({s_param_repr_head, endpoint_repr, s_param_repr_token, timeout_repr, s_param_repr_wait,
                 merge_wait_repr, s_close_parenthesis});
}

const FunctionDef def_param_init{"__init__", {"self", "api_endpoint", "api_token", "timeout", "merge_wait"},
                                 nullptr, nullptr, param_init};
const FunctionDef def_param_repr{"__repr__", {"self"}, nullptr, nullptr, param_repr};

// --- GitlabEngineClient: the connection -------------------------------------------------

Ref client_init(const Frame& f) {
    Borrowed self = f[0], param = f[1];
    // self.api_endpoint = param.api_endpoint.rstrip("/")
    Ref endpoint = getattr(param, n_api_endpoint);
    Method rstrip(endpoint, n_rstrip);
    Ref api_endpoint = rstrip({s_slash});
    setattr(self, n_api_endpoint, api_endpoint);
    // self.api_token = param.api_token
    Ref api_token = getattr(param, n_api_token);
    setattr(self, n_api_token, api_token);
    // self.api_headers = {"PRIVATE-TOKEN": param.api_token}
    Ref token = getattr(param, n_api_token);
    Ref api_headers = token_headers(token);
    setattr(self, n_api_headers, api_headers);
    // self.api_timeout = param.timeout
    Ref timeout = getattr(param, n_timeout);
    setattr(self, n_api_timeout, timeout);
    // self.merge_wait = param.merge_wait
    Ref merge_wait = getattr(param, n_merge_wait);
    setattr(self, n_merge_wait, merge_wait);
    return Ref::borrow(none());
}

const Name s_client_repr_endpoint{"(api_endpoint="};
const Name s_client_repr_token{", api_token=***)"};

Ref client_repr(const Frame& f) {
    Borrowed self = f[0];
    // return f"{type(self).__name__}(api_endpoint={self.api_endpoint!r}, api_token=***)"
    Borrowed type = reinterpret_cast<PyObject*>(Py_TYPE(self.get()));
    Ref class_name = getattr(type, n___name__);
    Ref endpoint = getattr(self, n_api_endpoint);
    Ref endpoint_repr = check(PyObject_Repr(endpoint.get()));
    return text({class_name, s_client_repr_endpoint, endpoint_repr, s_client_repr_token});
}

const FunctionDef def_client_init{"__init__", {"self", "param"}, nullptr, nullptr, client_init};
const FunctionDef def_client_repr{"__repr__", {"self"}, nullptr, nullptr, client_repr};

// --- GitlabEngineClient: look-ups (no self; the memoised ones share one memo each) -------

Ref get_project_id_from_name(const Frame& f) {
    Borrowed api_endpoint = f[0], api_token = f[1], project_name = f[2];
    // if isinstance(project_name, bool) or not isinstance(project_name, (str, int)): raise TypeError(...)
    bool usable = !PyBool_Check(project_name.get()) &&
                  (PyUnicode_Check(project_name.get()) || PyLong_Check(project_name.get()));
    if (!usable) {
        raise_format(PyExc_TypeError, "project name must be a text or a project id, not %s", type_name(project_name));
    }
    // if project_name == "": raise ValueError("project name is empty")
    if (PyUnicode_Check(project_name.get()) && PyUnicode_GetLength(project_name.get()) == 0) {
        raise(PyExc_ValueError, "project name is empty");
    }
    // url = f"{api_endpoint.rstrip('/')}/projects/{_segment(project_name)}"
    Ref url = lookup_project_url(f.globals(), api_endpoint, project_name);
    // response = _send("GET", url, {"PRIVATE-TOKEN": api_token}, LOOKUP_TIMEOUT)
    Ref headers = token_headers(api_token);
    Ref timeout = load_global(f.globals(), n_LOOKUP_TIMEOUT);
    Ref response = send(f.globals(), s_GET, url, headers, timeout);
    // if response.status_code == 404: return None
    Ref status_code = getattr(response, n_status_code);
    Ref missing = compare(status_code, i_404, Py_EQ);
    if (truth(missing)) return Ref::borrow(none());
    // _check(response, api_token)
    check_answer(f.globals(), response, api_token);
    // return _json(response, api_token)["id"]
    Ref project = json_of(f.globals(), response, api_token);
    return getitem(project, k_id);
}

Ref get_issue_iid_from_name(const Frame& f) {
    Borrowed api_endpoint = f[0], api_token = f[1], project_id = f[2], issue_title = f[3];
    // if issue_title is None or project_id is None: return None
    if (issue_title.is_none() || project_id.is_none()) return Ref::borrow(none());
    // wanted = issue_title.strip(); if not wanted: return None
    require_text(issue_title, "issue title");
    Method strip(issue_title, n_strip);
    Ref wanted = strip({});
    if (!truth(wanted)) return Ref::borrow(none());
    // url = f"{api_endpoint.rstrip('/')}/projects/{_segment(project_id)}/issues"
    Ref project_url = lookup_project_url(f.globals(), api_endpoint, project_id);
    Ref url = text({project_url, s_issues});
    Ref headers = token_headers(api_token);
    Ref timeout = load_global(f.globals(), n_LOOKUP_TIMEOUT);
    // GitLab's search is fuzzy: look for the exact title among what it finds
    // params = {"search": wanted, "in": "title", "state": "all"}
    Ref params = new_dict();
    setitem(params, k_search, wanted);
    setitem(params, k_in, k_title);
    setitem(params, k_state, s_all);
    // try: found = _pages(url, headers, LOOKUP_TIMEOUT, params, api_token)
    Ref error_class = load_global(f.globals(), n_GitlabError);
    Ref found;
    try {
        found = pages(f.globals(), url, headers, timeout, params, api_token);
    } catch (const PyError&) {
        // except GitlabError as exc: if exc.status_code != 429: raise; found = []
        Ref exc = catch_pending(error_class);
        if (!exc) throw;
        Ref status_code = getattr(exc, n_status_code);
        Ref throttled = compare(status_code, i_429, Py_EQ);
        if (!truth(throttled)) raise_object(exc);
        found = new_list({});
    }
    // iids = [issue["iid"] for issue in found if issue["title"] == wanted]
    Ref iids = titled(found, wanted, k_iid);
    // if not iids: the search missed it (stop words, stemming, its rate limit): list them all
    if (!truth(iids)) {
        // found = _pages(url, headers, LOOKUP_TIMEOUT, {"state": "all"}, api_token)
        Ref all_params = new_dict();
        setitem(all_params, k_state, s_all);
        Ref listed = pages(f.globals(), url, headers, timeout, all_params, api_token);
        iids = titled(listed, wanted, k_iid);
    }
    // return min(iids) if iids else None
    return lowest(f.globals(), iids);
}

Ref get_milestone_id_from_name(const Frame& f) {
    Borrowed api_endpoint = f[0], api_token = f[1], project_id = f[2], milestone_title = f[3];
    // if milestone_title is None or project_id is None: return None
    if (milestone_title.is_none() || project_id.is_none()) return Ref::borrow(none());
    // wanted = milestone_title.strip(); if not wanted: return None
    require_text(milestone_title, "milestone title");
    Method strip(milestone_title, n_strip);
    Ref wanted = strip({});
    if (!truth(wanted)) return Ref::borrow(none());
    // url = f"{api_endpoint.rstrip('/')}/projects/{_segment(project_id)}/milestones"
    Ref project_url = lookup_project_url(f.globals(), api_endpoint, project_id);
    Ref url = text({project_url, s_milestones});
    Ref headers = token_headers(api_token);
    Ref timeout = load_global(f.globals(), n_LOOKUP_TIMEOUT);
    // found = _pages(url, headers, LOOKUP_TIMEOUT, {"title": wanted, "state": "all"}, api_token)
    Ref params = new_dict();
    setitem(params, k_title, wanted);
    setitem(params, k_state, s_all);
    Ref found = pages(f.globals(), url, headers, timeout, params, api_token);
    // ids = [m["id"] for m in found if m["title"] == wanted]; return min(ids) if ids else None
    Ref ids = titled(found, wanted, k_id);
    return lowest(f.globals(), ids);
}

Ref get_default_branch_from_name(const Frame& f) {
    Borrowed api_endpoint = f[0], api_token = f[1], project_id = f[2];
    // if project_id is None: return None
    if (project_id.is_none()) return Ref::borrow(none());
    // response = _send("GET", f"{api_endpoint.rstrip('/')}/projects/{_segment(project_id)}", ...)
    Ref url = lookup_project_url(f.globals(), api_endpoint, project_id);
    Ref headers = token_headers(api_token);
    Ref timeout = load_global(f.globals(), n_LOOKUP_TIMEOUT);
    Ref response = send(f.globals(), s_GET, url, headers, timeout);
    // _check(response, api_token)
    check_answer(f.globals(), response, api_token);
    // return _json(response, api_token)["default_branch"]
    Ref project = json_of(f.globals(), response, api_token);
    return getitem(project, k_default_branch);
}

const FunctionDef def_get_project_id_from_name{
    "get_project_id_from_name", {"api_endpoint", "api_token", "project_name"}, nullptr, nullptr,
    get_project_id_from_name};
const FunctionDef def_get_issue_iid_from_name{
    "get_issue_iid_from_name", {"api_endpoint", "api_token", "project_id", "issue_title"}, nullptr, nullptr,
    get_issue_iid_from_name};
const FunctionDef def_get_milestone_id_from_name{
    "get_milestone_id_from_name", {"api_endpoint", "api_token", "project_id", "milestone_title"}, nullptr, nullptr,
    get_milestone_id_from_name};
const FunctionDef def_get_default_branch_from_name{
    "get_default_branch_from_name", {"api_endpoint", "api_token", "project_id"}, nullptr, nullptr,
    get_default_branch_from_name};

// --- GitlabEngineClient: names ----------------------------------------------------------

const Name s_combining_re{"[\\u0300-\\u036f]"};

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

// _mr_title(name): within GitLab's 255 characters, with room for the "Draft: " it may add
Ref mr_title(Borrowed name) {
    // if len(name) > 248: return name[:247] + "…"
    if (PyUnicode_GetLength(name.get()) > kTitleLimit) {
        Ref head = check(PySequence_GetSlice(name.get(), 0, kTitleLimit - 1));
        return text({head, s_ellipsis});
    }
    return Ref::borrow(name);
}

Ref get_milestone_branch_name(const Frame& f) {
    Borrowed milestone_title = f[1];
    require_text(milestone_title, "milestone title");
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

Ref get_issue_branch_name(const Frame& f) {
    Borrowed issue_title = f[1], issue_iid = f[2];
    require_text(issue_title, "issue title");
    // return "issue-" + _issue_number(issue_iid) + "-" + _slug(issue_title)
    // (GitLab links a branch named "<digits>-..." to that issue: the number never leads)
    Ref number = issue_number(issue_iid);
    Ref title_slug = slug(f.globals(), issue_title);
    return text({s_issue_dash, number, s_dash, title_slug});
}

Ref get_milestone_mr_name(const Frame& f) {
    Borrowed milestone_title = f[1];
    require_text(milestone_title, "milestone title");
    // return _mr_title("Milestone: " + milestone_title)
    Ref name = text({s_milestone_colon, milestone_title});
    return mr_title(name);
}

Ref get_issue_mr_name(const Frame& f) {
    Borrowed issue_title = f[1], issue_iid = f[2];
    require_text(issue_title, "issue title");
    // return _mr_title("Issue #" + _issue_number(issue_iid) + ": " + issue_title)
    Ref number = issue_number(issue_iid);
    Ref name = text({s_issue_hash, number, s_colon, issue_title});
    return mr_title(name);
}

Ref get_issue_commit_name(const Frame& f) {
    Borrowed issue_title = f[1], issue_iid = f[2], file_paths = f[3];
    require_text(issue_title, "issue title");
    // if isinstance(file_paths, str): raise TypeError(...)
    if (PyUnicode_Check(file_paths.get())) raise(PyExc_TypeError, "file_paths must be a list of texts, not one text");
    // paths = ", ".join(file_paths)
    Method join(s_comma, n_join);
    Ref paths = join({file_paths});
    // if issue_iid is None: return "Update " + paths + " on " + issue_title
    if (issue_iid.is_none()) return text({s_update_space, paths, s_on, issue_title});
    // return "Update " + paths + " for issue #" + _issue_number(issue_iid) + ": " + issue_title
    Ref number = issue_number(issue_iid);
    return text({s_update_space, paths, s_for_issue_hash, number, s_colon, issue_title});
}

const FunctionDef def_get_milestone_branch_name{"get_milestone_branch_name", {"self", "milestone_title"}, nullptr,
                                                nullptr, get_milestone_branch_name};
const FunctionDef def_get_issue_branch_name{"get_issue_branch_name", {"self", "issue_title", "issue_iid"}, nullptr,
                                            nullptr, get_issue_branch_name};
const FunctionDef def_get_milestone_mr_name{"get_milestone_mr_name", {"self", "milestone_title"}, nullptr, nullptr,
                                            get_milestone_mr_name};
const FunctionDef def_get_issue_mr_name{"get_issue_mr_name", {"self", "issue_title", "issue_iid"}, nullptr, nullptr,
                                        get_issue_mr_name};
const FunctionDef def_get_issue_commit_name{"get_issue_commit_name", {"self", "issue_title", "issue_iid", "file_paths"},
                                            nullptr, nullptr, get_issue_commit_name};

// --- GitlabEngineClient: repository -----------------------------------------------------

// self._project_url(project_id): f"{self.api_endpoint}/projects/{_segment(project_id)}"
Ref project_url(Borrowed globals, Borrowed self, Borrowed project_id) {
    Ref endpoint = getattr(self, n_api_endpoint);
    Ref project = segment(globals, project_id);
    return text({endpoint, s_projects, project});
}

// _send(method, url, self.api_headers, self.api_timeout, **extra)
Ref client_send(Borrowed globals, Borrowed self, Borrowed method, Borrowed url,
                const KwNames& kwnames = kw_request, Borrowed extra = {}) {
    Ref headers = getattr(self, n_api_headers);
    Ref timeout = getattr(self, n_api_timeout);
    return send(globals, method, url, headers, timeout, kwnames, extra);
}

// self.check_response(response)
void check_response_of(Borrowed self, Borrowed response) {
    Method check_response(self, n_check_response);
    check_response({response});
}

Ref check_response(const Frame& f) {
    Borrowed self = f[0], response = f[1];
    // _check(response, self.api_token)
    Ref api_token = getattr(self, n_api_token);
    check_answer(f.globals(), response, api_token);
    return Ref::borrow(none());
}

Ref create_branch(const Frame& f) {
    Borrowed self = f[0], project_id = f[1], branch = f[2], ref = f[3];
    // url = self._project_url(project_id) + "/repository/branches"
    Ref project = project_url(f.globals(), self, project_id);
    Ref url = text({project, s_branches});
    // response = _send("POST", url, ..., data={"branch": branch, "ref": ref})
    Ref payload = new_dict();
    setitem(payload, k_branch, branch);
    setitem(payload, k_ref, ref);
    Ref response = client_send(f.globals(), self, s_POST, url, kw_request_data, payload);
    // if response.status_code == 400 and _error_for(response, self.api_token).message == "Branch already exists":
    //     response = _send("GET", url + "/" + _segment(branch), ...): made already, so it is done
    Ref status_code = getattr(response, n_status_code);
    Ref refused = compare(status_code, i_400, Py_EQ);
    if (truth(refused)) {
        Ref api_token = getattr(self, n_api_token);
        Ref error = error_for(f.globals(), response, api_token);
        Ref message = getattr(error, n_message);
        Ref exists = compare(message, s_branch_exists, Py_EQ);
        if (truth(exists)) {
            Ref branch_segment = segment(f.globals(), branch);
            Ref branch_url = text({url, s_slash, branch_segment});
            response = client_send(f.globals(), self, s_GET, branch_url);
        }
    }
    // self.check_response(response)
    check_response_of(self, response);
    // return response.json()
    Method json(response, n_json_method);
    return json({});
}

Ref delete_branch(const Frame& f) {
    Borrowed self = f[0], project_id = f[1], branch = f[2];
    // url = self._project_url(project_id) + "/repository/branches/" + _segment(branch)
    Ref project = project_url(f.globals(), self, project_id);
    Ref branch_segment = segment(f.globals(), branch);
    Ref url = text({project, s_branches_slash, branch_segment});
    // response = _send("DELETE", url, ...)
    Ref response = client_send(f.globals(), self, s_DELETE, url);
    // if response.status_code == 404: return False (gone already)
    Ref status_code = getattr(response, n_status_code);
    Ref gone = compare(status_code, i_404, Py_EQ);
    if (truth(gone)) return Ref::borrow(py_false());
    // self.check_response(response); return True
    check_response_of(self, response);
    return Ref::borrow(py_true());
}

Ref create_merge_request(const Frame& f) {
    Borrowed self = f[0], project_id = f[1], title = f[2], source_branch = f[3], target_branch = f[4],
             milestone_id = f[5];
    // url = self._project_url(project_id) + "/merge_requests"
    Ref project = project_url(f.globals(), self, project_id);
    Ref url = text({project, s_merge_requests});
    // payload = {"title": title, "source_branch": source_branch, "target_branch": target_branch}
    Ref payload = new_dict();
    setitem(payload, k_title, title);
    setitem(payload, k_source_branch, source_branch);
    setitem(payload, k_target_branch, target_branch);
    // if milestone_id is not None: payload["milestone_id"] = milestone_id
    if (!milestone_id.is_none()) setitem(payload, k_milestone_id, milestone_id);
    // response = _send("POST", url, ..., data=payload); self.check_response(response)
    Ref response = client_send(f.globals(), self, s_POST, url, kw_request_data, payload);
    check_response_of(self, response);
    // return response.json()
    Method json(response, n_json_method);
    return json({});
}

// title == wanted, or title is a draft prefix followed by wanted
bool titled_as(Borrowed title, Borrowed wanted) {
    Ref same = compare(title, wanted, Py_EQ);
    if (truth(same)) return true;
    if (!PyUnicode_Check(title.get())) return false;
    // for prefix in ("Draft: ", "[Draft] ", "(Draft) ", "Draft:", "WIP: "):
    for (const Name* prefix : k_draft_prefixes) {
        // if title.startswith(prefix) and title[len(prefix):].strip() == wanted: return True
        Method startswith(title, n_startswith);
        Ref starts = startswith({*prefix});
        if (!truth(starts)) continue;
        Ref rest = check(PySequence_GetSlice(title.get(), PyUnicode_GetLength(prefix->get().get()), PY_SSIZE_T_MAX));
        Method strip(rest, n_strip);
        Ref stripped = strip({});
        Ref matches = compare(stripped, wanted, Py_EQ);
        if (truth(matches)) return true;
    }
    return false;
}

// self._find_merge_request(project_id, merge_request_name): the newest open merge request
// titled so, also as the draft GitLab makes of one opened without commits; None when none
Ref find_merge_request(Borrowed globals, Borrowed self, Borrowed project_id, Borrowed merge_request_name) {
    // wanted = merge_request_name.strip()
    Method strip(merge_request_name, n_strip);
    Ref wanted = strip({});
    // found = _pages(self._project_url(project_id) + "/merge_requests", ..., {"state": "opened"}, ...)
    Ref project = project_url(globals, self, project_id);
    Ref url = text({project, s_merge_requests});
    Ref headers = getattr(self, n_api_headers);
    Ref timeout = getattr(self, n_api_timeout);
    Ref params = new_dict();
    setitem(params, k_state, s_opened);
    Ref api_token = getattr(self, n_api_token);
    Ref found = pages(globals, url, headers, timeout, params, api_token);
    // best = None
    Ref best = Ref::borrow(none());
    // for mr in found:
    Ref it = iter(found);
    while (Ref mr = next(it)) {
        // if not _titled_as(mr["title"], wanted): continue
        Ref title = getitem(mr, k_title);
        if (!titled_as(title, wanted)) continue;
        // if best is None or mr["iid"] > best["iid"]: best = mr
        if (!best.is_none()) {
            Ref iid = getitem(mr, k_iid);
            Ref best_iid = getitem(best, k_iid);
            Ref newer = compare(iid, best_iid, Py_GT);
            if (!truth(newer)) continue;
        }
        best = std::move(mr);
    }
    return best;
}

// _preparing(mr): whether GitLab is still working out the merge request's commits and
// mergeability
bool preparing(Borrowed mr) {
    // mr.get("detailed_merge_status") in ("preparing", "checking", "unchecked", "approvals_syncing")
    Method get_detailed(mr, n_get);
    Ref detailed = get_detailed({k_detailed_merge_status});
    Ref busy_detailed = new_tuple({s_preparing, s_checking, s_unchecked, s_approvals_syncing});
    if (contains(busy_detailed, detailed)) return true;
    // or mr.get("merge_status") in ("unchecked", "checking", "preparing", "cannot_be_merged_recheck")
    Method get_status(mr, n_get);
    Ref status = get_status({k_merge_status});
    Ref busy_status = new_tuple({s_unchecked, s_checking, s_preparing, s_recheck});
    return contains(busy_status, status);
}

// f"{self._project_url(project_id)}/merge_requests/{_segment(mr['iid'])}"
Ref merge_request_url(Borrowed globals, Borrowed self, Borrowed project_id, Borrowed mr) {
    Ref project = project_url(globals, self, project_id);
    Ref iid = getitem(mr, k_iid);
    Ref iid_segment = segment(globals, iid);
    return text({project, s_merge_requests_slash, iid_segment});
}

// time.monotonic()
Ref monotonic(Borrowed globals) {
    Ref time = load_global(globals, n_time);
    Method clock(time, n_monotonic);
    return clock({});
}

// time.sleep(seconds)
void sleep_for(Borrowed globals, double seconds) {
    Ref time = load_global(globals, n_time);
    Method sleep(time, n_sleep);
    Ref pause = check(PyFloat_FromDouble(seconds));
    sleep({pause});
}

const Name s_still_preparing{"GitLab was still preparing merge request !"};
const Name s_after{" after "};
const Name s_seconds{" seconds"};

// self._wait_prepared(project_id, mr, deadline): the merge request once GitLab has prepared
// it, read again every 0.2 s growing to 1 s; TimeoutError past the deadline
Ref wait_prepared(Borrowed globals, Borrowed self, Borrowed project_id, Ref mr, Borrowed deadline) {
    // delay = 0.2
    double delay = 0.2;
    // while _preparing(mr):
    while (preparing(mr)) {
        // left = deadline - time.monotonic()
        Ref now = monotonic(globals);
        Ref left = check(PyNumber_Subtract(deadline.get(), now.get()));
        double left_seconds = PyFloat_AsDouble(left.get());
        if (left_seconds == -1.0 && PyErr_Occurred()) raise();
        // if left <= 0: raise TimeoutError(f"GitLab was still preparing merge request !{mr['iid']} ...")
        if (left_seconds <= 0) {
            Ref iid = getitem(mr, k_iid);
            Ref merge_wait = getattr(self, n_merge_wait);
            Ref message = text({s_still_preparing, iid, s_after, merge_wait, s_seconds});
            raise_text(PyExc_TimeoutError, message);
        }
        // time.sleep(min(delay, left)); delay = min(delay * 2, 1.0)
        sleep_for(globals, std::min(delay, left_seconds));
        delay = std::min(delay * 2, 1.0);
        // response = _send("GET", <its url>, ...); self.check_response(response); mr = response.json()
        Ref url = merge_request_url(globals, self, project_id, mr);
        Ref response = client_send(globals, self, s_GET, url);
        check_response_of(self, response);
        Method json(response, n_json_method);
        mr = json({});
    }
    return mr;
}

// deadline = time.monotonic() + self.merge_wait
Ref merge_deadline(Borrowed globals, Borrowed self) {
    Ref now = monotonic(globals);
    Ref merge_wait = getattr(self, n_merge_wait);
    return add(now, merge_wait);
}

Ref get_merge_request_commits(const Frame& f) {
    Borrowed self = f[0], project_id = f[1], merge_request_name = f[2];
    // mr = self._find_merge_request(project_id, merge_request_name); if mr is None: return []
    Ref mr = find_merge_request(f.globals(), self, project_id, merge_request_name);
    if (mr.is_none()) return new_list({});
    // mr = self._wait_prepared(project_id, mr, time.monotonic() + self.merge_wait)
    Ref deadline = merge_deadline(f.globals(), self);
    Ref prepared = wait_prepared(f.globals(), self, project_id, std::move(mr), deadline);
    // return _pages(<its url> + "/commits", self.api_headers, self.api_timeout, {}, self.api_token)
    Ref mr_url = merge_request_url(f.globals(), self, project_id, prepared);
    Ref url = text({mr_url, s_commits});
    Ref headers = getattr(self, n_api_headers);
    Ref timeout = getattr(self, n_api_timeout);
    Ref params = new_dict();
    Ref api_token = getattr(self, n_api_token);
    return pages(f.globals(), url, headers, timeout, params, api_token);
}

const Name s_no_merge_request{"no open merge request titled "};

Ref merge_merge_request(const Frame& f) {
    Borrowed self = f[0], project_id = f[1], merge_request_name = f[2];
    // mr = self._find_merge_request(project_id, merge_request_name)
    Ref mr = find_merge_request(f.globals(), self, project_id, merge_request_name);
    // if mr is None: raise GitlabError(404, f"no open merge request titled {merge_request_name!r}")
    if (mr.is_none()) {
        Ref name_repr = check(PyObject_Repr(merge_request_name.get()));
        Ref message = text({s_no_merge_request, name_repr});
        Ref error = make_error(f.globals(), i_404, message, none(), none());
        raise_object(error);
    }
    // deadline = time.monotonic() + self.merge_wait
    Ref deadline = merge_deadline(f.globals(), self);
    // wanted = merge_request_name.strip(); mr_url = <its url>
    Method strip(merge_request_name, n_strip);
    Ref wanted = strip({});
    Ref mr_url = merge_request_url(f.globals(), self, project_id, mr);
    // if mr["title"] != wanted or mr.get("draft") or mr.get("work_in_progress"):
    //     a draft: its own title back marks it ready
    Ref title = getitem(mr, k_title);
    Ref renamed = compare(title, wanted, Py_NE);
    bool draft = truth(renamed);
    if (!draft) {
        Method get_draft(mr, n_get);
        Ref draft_flag = get_draft({k_draft});
        draft = truth(draft_flag);
    }
    if (!draft) {
        Method get_wip(mr, n_get);
        Ref wip_flag = get_wip({k_work_in_progress});
        draft = truth(wip_flag);
    }
    if (draft) {
        // response = _send("PUT", mr_url, ..., data={"title": wanted}); self.check_response(response)
        Ref payload = new_dict();
        setitem(payload, k_title, wanted);
        Ref response = client_send(f.globals(), self, s_PUT, mr_url, kw_request_data, payload);
        check_response_of(self, response);
        // mr = response.json()
        Method json(response, n_json_method);
        mr = json({});
    }
    // mr = self._wait_prepared(project_id, mr, deadline)
    mr = wait_prepared(f.globals(), self, project_id, std::move(mr), deadline);
    // merge_url = mr_url + "/merge"; delay = 0.2
    Ref merge_url = text({mr_url, s_merge});
    double delay = 0.2;
    Ref refusals = new_tuple({i_405, i_406, i_422});
    Ref response;
    for (;;) {
        // response = _send("PUT", merge_url, ...)
        response = client_send(f.globals(), self, s_PUT, merge_url);
        // if response.status_code not in (405, 406, 422): break
        Ref status_code = getattr(response, n_status_code);
        if (!contains(refusals, status_code)) break;
        // if time.monotonic() >= deadline: break
        Ref now = monotonic(f.globals());
        Ref late = compare(now, deadline, Py_GE);
        if (truth(late)) break;
        // GitLab refuses while it prepares, and for a moment after saying it may merge:
        // state = _send("GET", mr_url, ...); self.check_response(state); mr = state.json()
        Ref state = client_send(f.globals(), self, s_GET, mr_url);
        check_response_of(self, state);
        Method json(state, n_json_method);
        mr = json({});
        // if not _preparing(mr) and mr.get("detailed_merge_status") != "mergeable": break
        if (!preparing(mr)) {
            Method get_detailed(mr, n_get);
            Ref detailed = get_detailed({k_detailed_merge_status});
            Ref other = compare(detailed, s_mergeable, Py_NE);
            if (truth(other)) break;
        }
        // time.sleep(delay); delay = min(delay * 2, 1.0)
        sleep_for(f.globals(), delay);
        delay = std::min(delay * 2, 1.0);
        // mr = self._wait_prepared(project_id, mr, deadline)
        mr = wait_prepared(f.globals(), self, project_id, std::move(mr), deadline);
    }
    // self.check_response(response); return response.json()
    check_response_of(self, response);
    Method json(response, n_json_method);
    return json({});
}

// A repository path: a text; whether it is empty (no file has that path).
bool empty_file_path(Borrowed file_path) {
    if (!PyUnicode_Check(file_path.get())) {
        raise_format(PyExc_TypeError, "file path must be a text, not %s", type_name(file_path));
    }
    return PyUnicode_GetLength(file_path.get()) == 0;
}

Ref commit_file(const Frame& f) {
    Borrowed self = f[0], project_id = f[1], branch = f[2], file_path = f[3], commit_message = f[4],
             content = f[5];
    // if not isinstance(file_path, str): raise TypeError(...)
    bool no_path = empty_file_path(file_path);
    // if content is not None and not isinstance(content, str): raise TypeError(...)
    if (!content.is_none() && !PyUnicode_Check(content.get())) {
        raise_format(PyExc_TypeError, "file content must be a text or None, not %s", type_name(content));
    }
    // if not file_path: no file has it: nothing to remove, nothing to write
    if (no_path) {
        // if content is None: return None
        if (content.is_none()) return Ref::borrow(none());
        // raise ValueError("file path is empty")
        raise(PyExc_ValueError, "file path is empty");
    }
    // file_url = self._project_url(project_id) + "/repository/files/" + _segment(file_path)
    Ref project = project_url(f.globals(), self, project_id);
    Ref path_segment = segment(f.globals(), file_path);
    Ref file_url = text({project, s_files_slash, path_segment});
    // probe = _send("HEAD", file_url, ..., params={"ref": branch})
    Ref ref_params = new_dict();
    setitem(ref_params, k_ref, branch);
    Ref probe = client_send(f.globals(), self, s_HEAD, file_url, kw_request_params, ref_params);
    // exists = probe.status_code != 404, after self.check_response(probe) when it is not 404
    Ref status_code = getattr(probe, n_status_code);
    Ref absent = compare(status_code, i_404, Py_EQ);
    bool exists = !truth(absent);
    if (exists) check_response_of(self, probe);
    // action = {"action": ..., "file_path": file_path[, "content": content]}
    Ref action = new_dict();
    if (content.is_none()) {
        // if not exists: return None (removed already)
        if (!exists) return Ref::borrow(none());
        setitem(action, k_action, s_delete);
        setitem(action, k_file_path, file_path);
    } else {
        setitem(action, k_action, exists ? s_update : s_create);
        setitem(action, k_file_path, file_path);
        setitem(action, k_content, content);
    }
    // payload = {"branch": branch, "commit_message": commit_message, "actions": [action]}
    Ref payload = new_dict();
    setitem(payload, k_branch, branch);
    setitem(payload, k_commit_message, commit_message);
    Ref actions = new_list({action});
    setitem(payload, k_actions, actions);
    // response = _send("POST", self._project_url(project_id) + "/repository/commits", ..., json=payload)
    Ref project_again = project_url(f.globals(), self, project_id);
    Ref url = text({project_again, s_repository_commits});
    Ref response = client_send(f.globals(), self, s_POST, url, kw_request_json, payload);
    // self.check_response(response); return response.json()
    check_response_of(self, response);
    Method json(response, n_json_method);
    return json({});
}

Ref get_file_content(const Frame& f) {
    Borrowed self = f[0], project_id = f[1], branch = f[2], file_path = f[3];
    // if not isinstance(file_path, str): raise TypeError(...)
    // if not file_path: return "" (no file has it)
    if (empty_file_path(file_path)) return Ref::borrow(s_empty);
    // url = self._project_url(project_id) + "/repository/files/" + _segment(file_path) + "/raw"
    Ref project = project_url(f.globals(), self, project_id);
    Ref path_segment = segment(f.globals(), file_path);
    Ref url = text({project, s_files_slash, path_segment, s_raw});
    // response = _send("GET", url, ..., params={"ref": branch})
    Ref ref_params = new_dict();
    setitem(ref_params, k_ref, branch);
    Ref response = client_send(f.globals(), self, s_GET, url, kw_request_params, ref_params);
    // if response.status_code == 404: return ""
    Ref status_code = getattr(response, n_status_code);
    Ref absent = compare(status_code, i_404, Py_EQ);
    if (truth(absent)) return Ref::borrow(s_empty);
    // self.check_response(response); return response.content.decode("utf-8")
    check_response_of(self, response);
    Ref raw = getattr(response, n_content);
    Method decode(raw, n_decode);
    return decode({s_utf8});
}

const FunctionDef def_check_response{"check_response", {"self", "response"}, nullptr, nullptr, check_response};
const FunctionDef def_create_branch{"create_branch", {"self", "project_id", "branch", "ref"}, nullptr, nullptr,
                                    create_branch};
const FunctionDef def_delete_branch{"delete_branch", {"self", "project_id", "branch"}, nullptr, nullptr,
                                    delete_branch};
const FunctionDef def_create_merge_request{
    "create_merge_request", {"self", "project_id", "title", "source_branch", "target_branch", "milestone_id"},
    nullptr, nullptr, create_merge_request};
const FunctionDef def_get_merge_request_commits{"get_merge_request_commits",
                                                {"self", "project_id", "merge_request_name"}, nullptr, nullptr,
                                                get_merge_request_commits};
const FunctionDef def_merge_merge_request{"merge_merge_request", {"self", "project_id", "merge_request_name"},
                                          nullptr, nullptr, merge_merge_request};
const FunctionDef def_commit_file{"commit_file",
                                  {"self", "project_id", "branch", "file_path", "commit_message", "content"}, nullptr,
                                  nullptr, commit_file};
const FunctionDef def_get_file_content{"get_file_content", {"self", "project_id", "branch", "file_path"}, nullptr,
                                       nullptr, get_file_content};

// --- GitlabEngine -----------------------------------------------------------------------

// _same_value(a, b): equal, and of the same type at every level, keys included
bool same_value(Borrowed a, Borrowed b) {
    // if type(a) is not type(b): return False
    if (Py_TYPE(a.get()) != Py_TYPE(b.get())) return false;
    // dictionaries: the same keys in the same order, and the same values
    if (PyDict_Check(a.get())) {
        if (PyDict_GET_SIZE(a.get()) != PyDict_GET_SIZE(b.get())) return false;
        Ref a_items = check(PyDict_Items(a.get()));
        Ref b_items = check(PyDict_Items(b.get()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(a_items.get()); i++) {
            Borrowed a_pair = PyList_GET_ITEM(a_items.get(), i);
            Borrowed b_pair = PyList_GET_ITEM(b_items.get(), i);
            if (!same_value(PyTuple_GET_ITEM(a_pair.get(), 0), PyTuple_GET_ITEM(b_pair.get(), 0))) return false;
            if (!same_value(PyTuple_GET_ITEM(a_pair.get(), 1), PyTuple_GET_ITEM(b_pair.get(), 1))) return false;
        }
        return true;
    }
    // lists: the same items
    if (PyList_Check(a.get())) {
        if (PyList_GET_SIZE(a.get()) != PyList_GET_SIZE(b.get())) return false;
        Ref a_items = check(PyList_AsTuple(a.get()));
        Ref b_items = check(PyList_AsTuple(b.get()));
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(a_items.get()); i++) {
            if (!same_value(PyTuple_GET_ITEM(a_items.get(), i), PyTuple_GET_ITEM(b_items.get(), i))) return false;
        }
        return true;
    }
    // return a == b
    Ref equal = compare(a, b, Py_EQ);
    return truth(equal);
}

const Name s_cannot_store{"document cannot be stored: "};

Ref db_to_content(const Frame& f) {
    Borrowed document_class = f[1], doc = f[2];
    // id_keys = getattr(document_class, "id_keys", ())
    Ref id_keys = getattr_or_absent(document_class, n_id_keys);
    if (!id_keys) id_keys = new_tuple({});
    // fields = {key: doc[key] for key in doc if key != "_id" and key not in id_keys}
    Ref fields = new_dict();
    Ref it = iter(doc);
    while (Ref key = next(it)) {
        Ref is_id = compare(key, k__id, Py_EQ);
        if (truth(is_id)) continue;
        if (contains(id_keys, key)) continue;
        Ref value = getitem(doc, key);
        setitem(fields, key, value);
    }
    // try: text = json.dumps(fields, ensure_ascii=False, indent=2, allow_nan=False)
    Ref json = load_global(f.globals(), n_json);
    Ref dumped;
    try {
        Method dumps(json, n_dumps);
        dumped = dumps({fields, py_false(), i_2, py_false()}, kw_dumps);
    } catch (const PyError&) {
        // except (TypeError, ValueError) as exc: raise ValueError(f"document cannot be stored: {exc}") from None
        Ref exc = catch_pending(PyExc_TypeError);
        if (!exc) exc = catch_pending(PyExc_ValueError);
        if (!exc) throw;
        Ref message = text({s_cannot_store, exc});
        raise_text(PyExc_ValueError, message);
    }
    // if not _same_value(json.loads(text), fields): raise ValueError(...): it would not come back
    Ref json_again = load_global(f.globals(), n_json);
    Method loads(json_again, n_loads);
    Ref back = loads({dumped});
    if (!same_value(back, fields)) {
        raise(PyExc_ValueError,
              "document cannot be stored exactly: only text keys and the JSON values dict, list, str, int, "
              "float, bool and None come back as they were");
    }
    // return "```json\n" + text + "\n```": a code block, so GitLab shows it as such and runs no
    // line of it as a quick action
    return text({s_fence_open, dumped, s_fence_close});
}

const Name s_not_document{"stored text is not a document: "};
const Name s_a{"a "};
const Name s_not_text{", not text"};
const Name s_unclosed{"stored text is not a document: an unclosed code block"};
const Name s_code_block{" code block"};
const Name s_json_space{"JSON "};
const Name s_not_object{", not an object"};

Ref content_to_dict(const Frame& f) {
    Borrowed content = f[2];
    // if not content: return {}
    if (!truth(content)) return new_dict();
    // if not isinstance(content, str):
    //     raise ValueError(f"stored text is not a document: a {type(content).__name__}, not text")
    if (!PyUnicode_Check(content.get())) {
        Ref kind = str(type_name(content));
        Ref message = text({s_not_document, s_a, kind, s_not_text});
        raise_text(PyExc_ValueError, message);
    }
    // body = content.strip()
    Method strip(content, n_strip);
    Ref body = strip({});
    // if body.startswith("```"):
    Method startswith(body, n_startswith);
    Ref fenced = startswith({s_fence});
    if (truth(fenced)) {
        // first_end = body.find("\n")
        Method find(body, n_find);
        Ref newline_at = find({s_newline});
        Py_ssize_t first_end = PyLong_AsSsize_t(newline_at.get());
        if (first_end == -1 && PyErr_Occurred()) raise();
        // if first_end < 0 or not body.endswith("```") or len(body) < first_end + 4: raise ValueError(...)
        bool closed = first_end >= 0;
        if (closed) {
            Method endswith(body, n_endswith);
            Ref ends = endswith({s_fence});
            closed = truth(ends) && PyUnicode_GetLength(body.get()) >= first_end + 4;
        }
        if (!closed) raise_text(PyExc_ValueError, s_unclosed);
        // info = body[3:first_end].strip()
        Ref info_line = check(PySequence_GetSlice(body.get(), 3, first_end));
        Method strip_info(info_line, n_strip);
        Ref info = strip_info({});
        // if info not in ("", "json"): raise ValueError(f"stored text is not a document: a {info} code block")
        Ref languages = new_tuple({s_empty, s_json});
        if (!contains(languages, info)) {
            Ref message = text({s_not_document, s_a, info, s_code_block});
            raise_text(PyExc_ValueError, message);
        }
        // body = body[first_end + 1:-3]
        Ref inner = check(PySequence_GetSlice(body.get(), first_end + 1, PyUnicode_GetLength(body.get()) - 3));
        body = std::move(inner);
    }
    // try: data = json.loads(body)
    Ref json = load_global(f.globals(), n_json);
    Ref data;
    try {
        Method loads(json, n_loads);
        data = loads({body});
    } catch (const PyError&) {
        // except ValueError as exc: raise ValueError(f"stored text is not a document: {exc}") from None
        Ref exc = catch_pending(PyExc_ValueError);
        if (!exc) throw;
        Ref message = text({s_not_document, exc});
        raise_text(PyExc_ValueError, message);
    }
    // if not isinstance(data, dict):
    //     raise ValueError(f"stored text is not a document: JSON {type(data).__name__}, not an object")
    if (!PyDict_Check(data.get())) {
        Ref kind = str(type_name(data));
        Ref message = text({s_not_document, s_json_space, kind, s_not_object});
        raise_text(PyExc_ValueError, message);
    }
    return data;
}

const FunctionDef def_db_to_content{"db_to_content", {"cls", "document_class", "doc"}, nullptr, nullptr,
                                    db_to_content};
const FunctionDef def_content_to_dict{"content_to_dict", {"cls", "document_class", "content", "doc_dict"}, nullptr,
                                      nullptr, content_to_dict};

// --- documentation texts ----------------------------------------------------------------

const Name doc_module{
    "The base of the GitLab engines: the settings of one engine, the connected client with its look-ups,\n"
    "names and repository operations, GitLab's failures as GitlabError, and the root engine class."};
const Name doc_error{
    "GitLab answered a request with a failure status.\n\n"
    "status_code, message (GitLab's message as text), method and url (of the request, None when unknown).\n"
    "The access token never shows in any of them."};
const Name doc_param{
    "The settings of one GitLab engine.\n\n"
    "api_endpoint: the API root, an http or https URL (https://gitlab.example.com/api/v4)\n"
    "api_token: the access token, sent in the PRIVATE-TOKEN header only\n"
    "timeout: seconds a request of the connected client may take (30)\n"
    "merge_wait: seconds to wait while GitLab prepares a merge request (60)"};
const Name doc_client{
    "A client connected to one GitLab: look-ups of GitLab's numbers by name, the names of branches,\n"
    "merge requests and commits, and the repository operations the engines share."};
const Name doc_engine{"The root of the GitLab engines: a document and the text kept in GitLab."};
const Name doc_get_project_id_from_name{
    "The id of the project with this path (or id); None when GitLab knows none. Memoised."};
const Name doc_get_issue_iid_from_name{
    "The number of the issue with exactly this title (the lowest of several); None when none. Memoised."};
const Name doc_get_milestone_id_from_name{
    "The id of the milestone with exactly this title; None when none. Memoised."};
const Name doc_get_default_branch_from_name{"The name of the project's default branch."};
const Name doc_check_response{"Raises GitlabError for an answer outside 200..299."};
const Name doc_create_branch{"Makes a branch from ref; one made already is accepted. The branch's JSON."};
const Name doc_delete_branch{"Deletes a branch: True, or False when it was gone already."};
const Name doc_create_merge_request{"Opens a merge request; milestone_id is sent when not None. Its JSON."};
const Name doc_get_merge_request_commits{
    "The commits of the open merge request with this title (also as a draft), once GitLab has prepared it;\n"
    "[] when there is no such merge request."};
const Name doc_merge_merge_request{
    "Merges the open merge request with this title, marking a draft ready first. The merged request's JSON."};
const Name doc_commit_file{
    "Commits the text as the file on the branch, creating or updating it; None as the text removes the\n"
    "file (nothing is sent when it is absent). The commit's JSON, or None."};
const Name doc_get_file_content{"The file's text on the branch; \"\" when it is absent."};
const Name doc_db_to_content{
    "The text kept in GitLab for a document: its fields but the identifying keys and \"_id\", as a JSON\n"
    "code block. ValueError when the document would not come back exactly."};
const Name doc_content_to_dict{
    "The fields held in a stored text, as a new dictionary; {} when nothing is stored. ValueError when the\n"
    "text is no document."};

// --- the module body --------------------------------------------------------------------

// name = memo(<the function>): one memo in the class namespace, reached unchanged through
// the class, its subclasses and every instance
void memo_lookup(ClassBody& b, const Name& name, const FunctionDef& def, Borrowed doc) {
    Ref function = b.make_method(def, {}, {}, doc);
    Ref memo = make_memo(function);
    b.set(name, memo);
}

// @staticmethod
void static_lookup(ClassBody& b, const FunctionDef& def, Borrowed doc) {
    Ref decorator = b.lookup(n_staticmethod);
    b.def_decorated(decorator, def, {}, {}, doc);
}

void body(Module& m) {
    // """The base of the GitLab engines ..."""
    m.bind(n___doc__, doc_module);
    // import hashlib, json, re, time, unicodedata
    for (const Name* name : {&n_hashlib, &n_json, &n_re, &n_time, &n_unicodedata}) {
        Ref module = m.import_name(*name, {});
        m.bind(*name, module);
    }
    // import urllib.parse
    Ref urllib = m.import_name(n_urllib_parse, {});
    m.bind(n_urllib, urllib);
    // import requests
    Ref requests = m.import_name(n_requests, {});
    m.bind(n_requests, requests);
    // from norv_engine import Engine
    Ref framework_names = new_tuple({n_Engine});
    Ref framework = m.import_name(n_norv_engine, framework_names);
    Ref engine_class = m.import_from(framework, n_Engine);
    m.bind(n_Engine, engine_class);

    // LOOKUP_TIMEOUT = 30: seconds a look-up's request may take
    m.bind(n_LOOKUP_TIMEOUT, i_30);
    // RATE_LIMIT_TRIES = 4; RATE_LIMIT_WAIT = 10: a 429 is asked again 3 times at most, and
    // the pauses GitLab asks for are taken up to 10 seconds in all
    m.bind(n_RATE_LIMIT_TRIES, i_4);
    m.bind(n_RATE_LIMIT_WAIT, i_10);

    // class GitlabError(Exception):
    Ref exception = m.global(n_Exception);
    build_class(m, n_GitlabError, {exception}, doc_error, [](ClassBody& b) {
        Ref defaults = new_tuple({none(), none()});
        b.def(def_error_init, defaults, {}, {});
        b.def(def_error_str, {}, {}, {});
    });

    // class GitlabEngineParam:
    build_class(m, n_GitlabEngineParam, {}, doc_param, [](ClassBody& b) {
        Ref defaults = new_tuple({i_30, i_60});
        b.def(def_param_init, defaults, {}, {});
        b.def(def_param_repr, {}, {}, {});
    });

    // class GitlabEngineClient:
    build_class(m, n_GitlabEngineClient, {}, doc_client, [](ClassBody& b) {
        b.def(def_client_init, {}, {}, {});
        b.def(def_client_repr, {}, {}, {});
        memo_lookup(b, n_get_project_id_from_name, def_get_project_id_from_name, doc_get_project_id_from_name);
        memo_lookup(b, n_get_issue_iid_from_name, def_get_issue_iid_from_name, doc_get_issue_iid_from_name);
        memo_lookup(b, n_get_milestone_id_from_name, def_get_milestone_id_from_name,
                    doc_get_milestone_id_from_name);
        static_lookup(b, def_get_default_branch_from_name,
                      doc_get_default_branch_from_name);
        b.def(def_get_milestone_branch_name, {}, {}, {});
        b.def(def_get_issue_branch_name, {}, {}, {});
        b.def(def_get_milestone_mr_name, {}, {}, {});
        b.def(def_get_issue_mr_name, {}, {}, {});
        b.def(def_get_issue_commit_name, {}, {}, {});
        b.def(def_check_response, {}, {}, doc_check_response);
        b.def(def_create_branch, {}, {}, doc_create_branch);
        b.def(def_delete_branch, {}, {}, doc_delete_branch);
        b.def(def_create_merge_request, {}, {}, doc_create_merge_request);
        b.def(def_get_merge_request_commits, {}, {}, doc_get_merge_request_commits);
        b.def(def_merge_merge_request, {}, {}, doc_merge_merge_request);
        b.def(def_commit_file, {}, {}, doc_commit_file);
        b.def(def_get_file_content, {}, {}, doc_get_file_content);
    });

    // class GitlabEngine(Engine):
    Ref engine_base = m.global(n_Engine);
    build_class(m, n_GitlabEngine, {engine_base}, doc_engine, [](ClassBody& b) {
        b.def_classmethod(def_db_to_content, {}, {}, doc_db_to_content);
        b.def_classmethod(def_content_to_dict, {}, {}, doc_content_to_dict);
    });
}

}  // namespace

NORV_MODULE(engine, body)
