// The steps of an engine module's client that the modules take the same way: a look-up of the
// base client, a request to GitLab and the reading of its answer, and the pieces of a URL made
// from what the caller gave. Each stands for the Python lines in the comment over it.
#pragma once

#include "constants.hpp"
#include "ops.hpp"

namespace common {

using norv::Args;
using norv::Borrowed;
using norv::Method;
using norv::Name;
using norv::Ref;

// <owner>.<method>(self.api_endpoint, self.api_token, *arguments): a look-up of the base client,
// memoised on its class
inline Ref look_up(Borrowed owner, const Name& method, Borrowed self, Args arguments) {
    Method lookup(owner, method);
    norv::Arguments all;
    all.add(norv::getattr(self, n_api_endpoint));
    all.add(norv::getattr(self, n_api_token));
    for (Borrowed argument : arguments) all.add(Ref::borrow(argument));
    return all.call(lookup);
}

// project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
inline Ref project_id_of(Borrowed self, Borrowed project_name) {
    return look_up(self, n_get_project_id_from_name, self, {project_name});
}

// issue_iid = GitlabIssueEngineClient.get_issue_iid_from_name(self.api_endpoint, self.api_token,
//                                                             project_id, issue_name)
// The issue client is the module global of that name at the time of the call.
inline Ref issue_iid_of(Borrowed globals, Borrowed self, Borrowed project_id, Borrowed issue_name) {
    Ref issue_client = norv::load_global(globals, n_GitlabIssueEngineClient);
    return look_up(issue_client, n_get_issue_iid_from_name, self, {project_id, issue_name});
}

// response = requests.<verb>(url, headers=self.api_headers, timeout=self.api_timeout)
inline Ref send(Borrowed globals, const Name& verb, Borrowed self, Borrowed url) {
    Ref requests = norv::load_global(globals, n_requests);
    Ref send = norv::getattr(requests, verb);
    Ref headers = norv::getattr(self, n_api_headers);
    Ref timeout = norv::getattr(self, n_api_timeout);
    return norv::call(send, {url, headers, timeout}, kw_headers_timeout);
}

inline const norv::KwNames kw_headers_data_timeout{"headers", "data", "timeout"};

// response = requests.<verb>(url, headers=self.api_headers, data=payload, timeout=self.api_timeout)
// self.check_response(response)
inline Ref send_form(Borrowed globals, const Name& verb, Borrowed self, Borrowed url, Borrowed payload) {
    Ref requests = norv::load_global(globals, n_requests);
    Ref send = norv::getattr(requests, verb);
    Ref headers = norv::getattr(self, n_api_headers);
    Ref timeout = norv::getattr(self, n_api_timeout);
    Ref response = norv::call(send, {url, headers, payload, timeout}, kw_headers_data_timeout);
    Method check_response(self, n_check_response);
    check_response({response});
    return response;
}

inline const norv::Int i_400{400};
inline const norv::Int i_404{404};

// status_code >= 400 and status_code != 404: GitLab refused or failed the request, which a
// read or delete must not take for a missing object
inline bool refused(Borrowed status_code) {
    Ref failed = norv::compare(status_code, i_400, Py_GE);
    if (!norv::truth(failed)) return false;
    Ref other = norv::compare(status_code, i_404, Py_NE);
    return norv::truth(other);
}

// A read or delete that GitLab refused or failed is an error, not a missing document:
// if status_code >= 400 and status_code != 404: self.check_response(response)
inline void raise_if_failed(Borrowed self, Borrowed response, Borrowed status_code) {
    if (!refused(status_code)) return;
    Method check_response(self, n_check_response);
    check_response({response});
}

// The same for a request whose URL holds an id that a look-up gave: when the look-up found
// nothing (None), GitLab's 400 for "None" in the URL means the object is missing, and the
// answer stays the not-found value.
// if looked_up is not None and status_code >= 400 and status_code != 404: self.check_response(response)
inline void raise_if_failed(Borrowed self, Borrowed response, Borrowed status_code, Borrowed looked_up) {
    if (looked_up.is_none()) return;
    raise_if_failed(self, response, status_code);
}

inline const norv::Int i_300{300};

// 200 <= status_code < 300, on a status read once: the upper bound only when the lower holds
inline bool in_success_range(Borrowed status_code) {
    Ref lower = norv::compare(i_200, status_code, Py_LE);
    if (!norv::truth(lower)) return false;
    Ref upper = norv::compare(status_code, i_300, Py_LT);
    return norv::truth(upper);
}

// The read of one object's member; an empty Ref when GitLab does not hold the object.
// `looked_up` is the id in the URL that a look-up gave (empty when the URL holds none).
//     response = requests.get(url, headers=self.api_headers, timeout=self.api_timeout)
//     status_code = response.status_code
//     if status_code == 200: return response.json()[key]
//     if looked_up is not None and status_code >= 400 and status_code != 404: self.check_response(response)
inline Ref read_member(Borrowed globals, Borrowed self, Borrowed url, const Name& key, Borrowed looked_up) {
    Ref response = send(globals, n_get, self, url);
    Ref status_code = norv::getattr(response, n_status_code);
    Ref found = norv::compare(status_code, i_200, Py_EQ);
    if (norv::truth(found)) {
        Method json(response, n_json_method);
        Ref answer = json({});
        return norv::getitem(answer, key);
    }
    raise_if_failed(self, response, status_code, looked_up);
    return {};
}

// The DELETE of one object, and whether GitLab deleted it:
//     response = requests.delete(url, headers=self.api_headers, timeout=self.api_timeout)
//     status_code = response.status_code
//     if not 200 <= status_code < 300:
//         if looked_up is not None and status_code >= 400 and status_code != 404: self.check_response(response)
//         return False
inline bool deleted(Borrowed globals, Borrowed self, Borrowed url, Borrowed looked_up) {
    Ref response = send(globals, n_delete, self, url);
    Ref status_code = norv::getattr(response, n_status_code);
    if (in_success_range(status_code)) return true;
    raise_if_failed(self, response, status_code, looked_up);
    return false;
}

inline const Name s_dot{"."};
inline const Name s_dot_dot{".."};

// A path segment "." or ".." is refused: requests resolves them before sending, so in a URL
// they would move to another path.
inline void refuse_dot_segment(Borrowed piece) {
    Ref is_dot = norv::compare(piece, s_dot, Py_EQ);
    Ref is_dot_dot = norv::compare(piece, s_dot_dot, Py_EQ);
    if (norv::truth(is_dot) || norv::truth(is_dot_dot)) {
        norv::raise_format(PyExc_ValueError, "%R is no GitLab identifier: in a URL it would move to another path",
                           piece.get());
    }
}

// quote(f"{value}", safe=""): an identifier from the caller as one path segment, so that a
// "/", "?" or "#" in it stays inside it. "." and ".." would be taken as a move in the path
// (requests resolves them before sending), so they are refused.
inline Ref path_segment(Borrowed value) {
    Ref piece = norv::text({value});
    refuse_dot_segment(piece);
    return norv::quote_segment(piece);
}

// f"{api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions/{quote(discussion_id)}"
inline Ref discussion_url(Borrowed api_endpoint, Borrowed project_id, Borrowed issue_iid, Borrowed discussion_id) {
    Ref issue_discussions =
        norv::text({api_endpoint, s_projects, project_id, s_issues_slash, issue_iid, s_discussions_slash});
    Ref segment = path_segment(discussion_id);
    return norv::text({issue_discussions, segment});
}

// payload = {<key>: value}
inline Ref form(const Name& key, Borrowed value) {
    Ref payload = norv::new_dict();
    norv::setitem(payload, key, value);
    return payload;
}

}  // namespace common
