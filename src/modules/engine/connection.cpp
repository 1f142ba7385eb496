// The settings of one engine (`GitlabEngineParam`) and the client connected with them.

#include <cmath>

#include "engine.hpp"

using namespace norv;

namespace engine {

const Name h_authorization{"Authorization"};
const Name s_bearer{"Bearer "};

// {"Authorization": f"Bearer {api_token}"}: GitLab takes an access token so, and requests
// drops the header when a redirect leads to another scheme, host or port
Ref token_headers(Borrowed api_token) {
    Ref headers = new_dict();
    Ref credentials = text({s_bearer, api_token});
    setitem(headers, h_authorization, credentials);
    return headers;
}

// _timeouts: the timeout of the latest client made for each endpoint and token, kept for the
// process as the memos keep what they found
Borrowed lookup_timeouts() {
    static PyObject* timeouts = nullptr;
    if (timeouts == nullptr) timeouts = new_dict().release();
    return timeouts;
}

namespace {

// A number of seconds: int or float, never a truth value.
void require_seconds(Borrowed value, const char* what) {
    bool number = !PyBool_Check(value.get()) && (PyLong_Check(value.get()) || PyFloat_Check(value.get()));
    if (!number) raise_format(PyExc_TypeError, "%s must be a number of seconds, not %s", what, type_name(value));
}

const Name n_timeout{"timeout"};
const Name n_username{"username"};
const Name n_password{"password"};
const Name n_query{"query"};
const Name n_fragment{"fragment"};
const Name n_search{"search"};
const Name n_fullmatch{"fullmatch"};
const Name s_blank_re{"\\s"};
const Name s_token_re{"[\\x21-\\x7e]+"};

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
    Ref endpoint_repr = repr(endpoint);
    Ref timeout = getattr(self, n_timeout);
    Ref timeout_repr = repr(timeout);
    Ref merge_wait = getattr(self, n_merge_wait);
    Ref merge_wait_repr = repr(merge_wait);
    return text({s_param_repr_head, endpoint_repr, s_param_repr_token, timeout_repr, s_param_repr_wait, merge_wait_repr,
                 s_close_parenthesis});
}

}  // namespace

const FunctionDef def_param_init{
    "__init__", {"self", "api_endpoint", "api_token", "timeout", "merge_wait"}, nullptr, nullptr, param_init};

const FunctionDef def_param_repr{"__repr__", {"self"}, nullptr, nullptr, param_repr};

namespace {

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
    // self.api_headers = {"Authorization": f"Bearer {param.api_token}"}
    Ref token = getattr(param, n_api_token);
    Ref api_headers = token_headers(token);
    setattr(self, n_api_headers, api_headers);
    // self.api_timeout = param.timeout
    Ref timeout = getattr(param, n_timeout);
    setattr(self, n_api_timeout, timeout);
    // self.merge_wait = param.merge_wait
    Ref merge_wait = getattr(param, n_merge_wait);
    setattr(self, n_merge_wait, merge_wait);
    // _timeouts[(self.api_endpoint, self.api_token)] = self.api_timeout: the look-ups, which
    // are given the endpoint and the token only, take the timeout configured with them
    Ref key = new_tuple({api_endpoint, api_token});
    setitem(lookup_timeouts(), key, timeout);
    return Ref::borrow(none());
}

const Name s_client_repr_endpoint{"(api_endpoint="};
const Name s_client_repr_token{", api_token=***)"};
const Name n___name__{"__name__"};

Ref client_repr(const Frame& f) {
    Borrowed self = f[0];
    // return f"{type(self).__name__}(api_endpoint={self.api_endpoint!r}, api_token=***)"
    Borrowed type = reinterpret_cast<PyObject*>(Py_TYPE(self.get()));
    Ref class_name = getattr(type, n___name__);
    Ref endpoint = getattr(self, n_api_endpoint);
    Ref endpoint_repr = repr(endpoint);
    return text({class_name, s_client_repr_endpoint, endpoint_repr, s_client_repr_token});
}

}  // namespace

const FunctionDef def_client_init{"__init__", {"self", "param"}, nullptr, nullptr, client_init};
const FunctionDef def_client_repr{"__repr__", {"self"}, nullptr, nullptr, client_repr};

}  // namespace engine
