// Requests to GitLab and its answers: the request, sent through the thread's pooled session
// with its redirects followed here and its retries after a 429, the GitlabError that tells a
// failed answer, the JSON of an answer and lists read page by page.

#include <algorithm>
#include <cmath>

#include "engine.hpp"

using namespace norv;

namespace engine {

const Name n_quote{"quote"};
const KwNames kw_safe{"safe"};
const Name s_dot{"."};
const Name s_dots{".."};
const Name s_dot_escaped{"%2E"};

// _segment(value): urllib.parse.quote(format(value, ""), safe=""), one path segment; "." and
// ".." as "%2E" and "%2E%2E", which no URL folds into its parent
Ref segment(Borrowed globals, Borrowed value) {
    Ref urllib = load_global(globals, n_urllib);
    Ref parse = getattr(urllib, n_parse);
    Ref quote = getattr(parse, n_quote);
    Ref value_text = text({value});
    Ref quoted = call(quote, {value_text, s_empty}, kw_safe);
    // if quoted in (".", ".."): quoted = quoted.replace(".", "%2E")
    Ref dots = new_tuple({s_dot, s_dots});
    if (!contains(dots, quoted)) return quoted;
    Method replace(quoted, n_replace);
    return replace({s_dot, s_dot_escaped});
}

const Name n_split{"split"};

// _project_segment(project): _segment(project), after a ValueError for a path that is or holds
// "." or ".." as a segment: GitLab would read another path than the one given
Ref project_segment(Borrowed globals, Borrowed project) {
    // if isinstance(project, str) and ({".", ".."} & set(project.split("/"))): raise ValueError(...)
    if (is_text(project)) {
        Method split(project, n_split);
        Ref parts = split({s_slash});
        Ref dots = new_tuple({s_dot, s_dots});
        Ref it = iter(parts);
        while (Ref part = next(it)) {
            if (contains(dots, part)) {
                raise(PyExc_ValueError, "project name must not be \".\" or \"..\" nor hold either as a path segment");
            }
        }
    }
    return segment(globals, project);
}

namespace {

const Name n_headers{"headers"};
const Name n_isdecimal{"isdecimal"};
const Name h_retry_after{"Retry-After"};
// The doublings of the pause counted at most: half a second doubled this often is far beyond
// any pause limit, and stays an exponent that ldexp takes.
constexpr long kDoublingsAtMost = 60;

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
    return check(PyFloat_FromDouble(std::ldexp(0.5, static_cast<int>(std::min(tried, kDoublingsAtMost)) - 1)));
}

const Int i_1{1};
const Name n_request{"request"};
const Name n_held{"held"};
const Name n_Session{"Session"};
const Name n_cookies{"cookies"};
const Name n_cookiejar{"cookiejar"};
const Name n_CookieJar{"CookieJar"};
const Name n_DefaultCookiePolicy{"DefaultCookiePolicy"};
const KwNames kw_allowed_domains{"allowed_domains"};

// _session(): this thread's session of the `requests` module in use, made at its first
// request, so that the thread's requests reuse their connections. It keeps no cookie: each
// request goes as requests.request would send it, and the clients that share a thread share
// nothing else.
//     held = getattr(_sessions, "held", None)
//     if held is None or held[0] is not requests:
//         session = requests.Session()
//         session.cookies = http.cookiejar.CookieJar(http.cookiejar.DefaultCookiePolicy(allowed_domains=()))
//         held = _sessions.held = (requests, session)
//     return held[1]
Ref session(Borrowed globals) {
    Ref sessions = load_global(globals, n__sessions);
    Ref held = getattr_or_absent(sessions, n_held);
    Ref requests = load_global(globals, n_requests);
    if (held && !held.is_none()) {
        Ref owner = getitem(held, i_0);
        if (owner.get() == requests.get()) return getitem(held, i_1);
    }
    Method make_session(requests, n_Session);
    Ref made = make_session({});
    Ref http = load_global(globals, n_http);
    Ref cookiejar = getattr(http, n_cookiejar);
    Ref policy_class = getattr(cookiejar, n_DefaultCookiePolicy);
    Ref no_domains = new_tuple({});
    Ref policy = call(policy_class, {no_domains}, kw_allowed_domains);
    Ref jar_class = getattr(cookiejar, n_CookieJar);
    Ref jar = call(jar_class, {policy});
    setattr(made, n_cookies, jar);
    Ref pair = new_tuple({requests, made});
    setattr(sessions, n_held, pair);
    return made;
}

// _session().request(method, url, headers=headers, timeout=timeout, allow_redirects=False, **extra)
Ref request_once(Borrowed globals, Borrowed method, Borrowed url, Borrowed headers, Borrowed timeout,
                 const KwNames& kwnames, Borrowed extra) {
    Ref pooled = session(globals);
    Ref request = getattr(pooled, n_request);
    if (extra) return call(request, {method, url, headers, timeout, py_false(), extra}, kwnames);
    return call(request, {method, url, headers, timeout, py_false()}, kwnames);
}

const Name n_port{"port"};
const Int i_80{80};
const Int i_443{443};

// _origin(url): (scheme, host, port) of the URL, a scheme's own port when it names none
Ref origin(Borrowed globals, Borrowed url) {
    // parts = urllib.parse.urlsplit(url)
    Ref urllib = load_global(globals, n_urllib);
    Ref parse = getattr(urllib, n_parse);
    Method urlsplit(parse, n_urlsplit);
    Ref parts = urlsplit({url});
    // port = parts.port or {"http": 80, "https": 443}.get(parts.scheme)
    Ref scheme = getattr(parts, n_scheme);
    Ref hostname = getattr(parts, n_hostname);
    Ref port = getattr(parts, n_port);
    if (port.is_none()) {
        Ref secure = compare(scheme, s_https, Py_EQ);
        Ref plain = compare(scheme, s_http, Py_EQ);
        if (truth(secure))
            port = Ref::borrow(i_443);
        else if (truth(plain))
            port = Ref::borrow(i_80);
    }
    // return (parts.scheme, parts.hostname, port)
    return new_tuple({scheme, hostname, port});
}

const Name s_private_token{"private-token"};
const Name s_authorization{"authorization"};

// {key: value for key, value in headers.items() if key.lower() not in ("private-token", "authorization")}
Ref without_token(Borrowed headers) {
    Ref kept = new_dict();
    Ref secret = new_tuple({s_private_token, s_authorization});
    Method items(headers, n_items);
    Ref pairs = items({});
    Ref it = iter(pairs);
    while (Ref pair = next(it)) {
        Ref key = getitem(pair, i_0);
        Method lower(key, n_lower);
        Ref name = lower({});
        if (contains(secret, name)) continue;
        Ref value = getitem(pair, i_1);
        setitem(kept, key, value);
    }
    return kept;
}

const Name n_urljoin{"urljoin"};
const Name h_location{"Location"};
const Int i_301{301};
const Int i_302{302};
const Int i_303{303};
const Int i_307{307};
const Int i_308{308};
constexpr int kRedirectLimit = 30;  // as many as requests follows

// _request(method, url, headers, timeout, **extra): one request, its redirects followed here
// as requests follows them, except that the token never leaves GitLab's origin: once a
// redirect points to another scheme, host or port, the token headers stay behind.
Ref request_following(Borrowed globals, Borrowed method, Borrowed url, Borrowed headers, Borrowed timeout,
                      const KwNames& kwnames, Borrowed extra) {
    // home = _origin(url)
    Ref home = origin(globals, url);
    Ref hop_method = Ref::borrow(method);
    Ref hop_url = Ref::borrow(url);
    Ref hop_headers = Ref::borrow(headers);
    const KwNames* hop_kwnames = &kwnames;
    Ref hop_extra = extra ? Ref::borrow(extra) : Ref();
    // response = _session().request(method, url, headers=headers, timeout=timeout, allow_redirects=False, **extra)
    Ref response = request_once(globals, hop_method, hop_url, hop_headers, timeout, *hop_kwnames, hop_extra);
    // for _ in range(30):
    for (int hop = 0; hop < kRedirectLimit; hop++) {
        // if response.status_code not in (301, 302, 303, 307, 308): break
        Ref status_code = getattr(response, n_status_code);
        Ref redirects = new_tuple({i_301, i_302, i_303, i_307, i_308});
        if (!contains(redirects, status_code)) break;
        // location = response.headers.get("Location"); if location is None: break
        Ref response_headers = getattr(response, n_headers);
        Method header_get(response_headers, n_get);
        Ref location = header_get({h_location});
        if (location.is_none()) break;
        // url = urllib.parse.urljoin(url, location)
        Ref urllib = load_global(globals, n_urllib);
        Ref parse = getattr(urllib, n_parse);
        Method urljoin(parse, n_urljoin);
        hop_url = urljoin({hop_url, location});
        // if _origin(url) != home: headers = <headers without the token>
        Ref there = origin(globals, hop_url);
        Ref elsewhere = compare(there, home, Py_NE);
        if (truth(elsewhere)) hop_headers = without_token(hop_headers);
        // 303, and 302 but for HEAD, go on as GET; so does a POST answered 301
        long status = PyLong_AsLong(status_code.get());
        if (status == -1 && PyErr_Occurred()) raise();
        Ref head = compare(hop_method, s_HEAD, Py_EQ);
        Ref post = compare(hop_method, s_POST, Py_EQ);
        if (((status == 302 || status == 303) && !truth(head)) || (status == 301 && truth(post))) {
            hop_method = Ref::borrow(s_GET);
        }
        // only 307 and 308 take the body along; a query is in the URL already
        if ((status != 307 && status != 308) || hop_kwnames == &kw_request_params) {
            hop_kwnames = &kw_request;
            hop_extra = Ref();
        }
        // response = _session().request(method, url, headers=headers, timeout=timeout, allow_redirects=False,
        //                               **extra)
        response = request_once(globals, hop_method, hop_url, hop_headers, timeout, *hop_kwnames, hop_extra);
    }
    return response;
}

}  // namespace

// _send(method, url, headers, timeout, **extra): one request; after a 429 it is sent again
// once GitLab's pause is over, RATE_LIMIT_TRIES requests in all and RATE_LIMIT_WAIT seconds
// of pauses at most; beyond that the 429 is the answer.
Ref send(Borrowed globals, Borrowed method, Borrowed url, Borrowed headers, Borrowed timeout, const KwNames& kwnames,
         Borrowed extra) {
    // tries = 1; waited = 0
    Ref tries = Ref::borrow(i_1);
    Ref waited = Ref::borrow(i_0);
    for (;;) {
        // response = _request(method, url, headers, timeout, **extra)
        Ref response = request_following(globals, method, url, headers, timeout, kwnames, extra);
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

namespace {

const Name s_semicolon{"; "};

// _message_text(value): GitLab's message as one text, whatever shape it came in
Ref message_text(Borrowed globals, Borrowed value) {
    // a call of its own, as in Python: an answer nested too deep, or holding itself, raises
    // RecursionError
    RecursionGuard depth;
    // if isinstance(value, str): return value
    if (is_text(value)) return Ref::borrow(value);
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

const Name s_stars{"***"};

// text.replace(api_token, "***") when there is a token to hide
Ref scrub(Borrowed value, Borrowed api_token) {
    if (!is_text(value) || !is_text(api_token)) return Ref::borrow(value);
    if (!truth(api_token)) return Ref::borrow(value);
    Method replace(value, n_replace);
    return replace({api_token, s_stars});
}

}  // namespace

// GitlabError(status_code, message, method, url)
Ref make_error(Borrowed globals, Borrowed status_code, Borrowed message, Borrowed method, Borrowed url) {
    Ref error_class = load_global(globals, n_GitlabError);
    return call(error_class, {status_code, message, method, url});
}

namespace {

// GitlabError(response.status_code, problem, <its request>) for an answer we cannot read, or one
// that says more than GitLab does; the token shows as "***" in the problem and the url
Ref unreadable(Borrowed globals, Borrowed response, Borrowed problem, Borrowed api_token) {
    Ref status_code = getattr(response, n_status_code);
    Ref method, url;
    request_of(response, method, url);
    Ref hidden_problem = scrub(problem, api_token);
    Ref hidden_url = scrub(url, api_token);
    return make_error(globals, status_code, hidden_problem, method, hidden_url);
}

}  // namespace

const Name n_reason{"reason"};
const Name n_text{"text"};
const Name k_message{"message"};
const Name k_error{"error"};
const Name k_error_description{"error_description"};
constexpr Py_ssize_t kMessageLimit = 500;  // GitLab's message, as far as an error keeps it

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

const Int i_200{200};
const Int i_300{300};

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
    raise_exception(error);
}

// raise GitlabError(response.status_code, problem, <its request>): an answer we cannot read,
// or one that says more than GitLab's own message does
[[noreturn]] void raise_unreadable(Borrowed globals, Borrowed response, Borrowed problem, Borrowed api_token) {
    Ref error = unreadable(globals, response, problem, api_token);
    raise_exception(error);
}

const Name s_not_json{"the answer is not JSON"};

// _json(response, api_token): the answer's JSON; a GitlabError when it is none
Ref json_of(Borrowed globals, Borrowed response, Borrowed api_token) {
    // try: return response.json()
    try {
        Method json(response, n_json_method);
        return json({});
    } catch (const PyError&) {
        // except ValueError: raise GitlabError(..., "the answer is not JSON", ...) from None
        Ref exc = catch_exception(PyExc_ValueError);
        if (!exc) throw;
        Ref error = unreadable(globals, response, s_not_json, api_token);
        raise_from(error, none(), exc);
    }
}

const Name n_extend{"extend"};
const Name k_page{"page"};
const Name k_per_page{"per_page"};
const Name h_next_page{"X-Next-Page"};
const Name s_not_list{"the answer is not a list"};
const Int i_100{100};

// _pages(url, headers, timeout, params, api_token): every item of a list that GitLab
// hands out page by page, following X-Next-Page
Ref pages(Borrowed globals, Borrowed url, Borrowed headers, Borrowed timeout, Borrowed params, Borrowed api_token) {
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

namespace {

const Name n___init__{"__init__"};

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

const Name s_answered{"GitLab answered "};
const Name s_to{" to "};
const Name s_space{" "};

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

}  // namespace

const FunctionDef def_error_init{
    "__init__", {"self", "status_code", "message", "method", "url"}, nullptr, nullptr, error_init};

const FunctionDef def_error_str{"__str__", {"self"}, nullptr, nullptr, error_str};

}  // namespace engine
