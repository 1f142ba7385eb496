// The client's repository operations: branches, merge requests and files.

#include <algorithm>

#include "engine.hpp"

using namespace norv;

namespace engine {

namespace {

// self._project_url(project_id): f"{self.api_endpoint}/projects/{_project_segment(project_id)}"
Ref project_url(Borrowed globals, Borrowed self, Borrowed project_id) {
    Ref endpoint = getattr(self, n_api_endpoint);
    Ref project = project_segment(globals, project_id);
    return text({endpoint, s_projects, project});
}

// _send(method, url, self.api_headers, self.api_timeout, **extra)
Ref client_send(Borrowed globals, Borrowed self, Borrowed method, Borrowed url, const KwNames& kwnames = kw_request,
                Borrowed extra = {}) {
    Ref headers = getattr(self, n_api_headers);
    Ref timeout = getattr(self, n_api_timeout);
    return send(globals, method, url, headers, timeout, kwnames, extra);
}

const Name s_merge_requests_slash{"/merge_requests/"};

// f"{self._project_url(project_id)}/merge_requests/{_segment(mr['iid'])}"
Ref merge_request_url(Borrowed globals, Borrowed self, Borrowed project_id, Borrowed mr) {
    Ref project = project_url(globals, self, project_id);
    Ref iid = getitem(mr, k_iid);
    Ref iid_segment = segment(globals, iid);
    return text({project, s_merge_requests_slash, iid_segment});
}

const Name n_check_response{"check_response"};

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

Ref check_lookup_response(const Frame& f) {
    Borrowed response = f[0], api_token = f[1];
    // _check(response, api_token)
    check_answer(f.globals(), response, api_token);
    return Ref::borrow(none());
}

const Name k_branch{"branch"};
const Name k_ref{"ref"};
const Name s_branches{"/repository/branches"};
const Name s_branch_exists{"Branch already exists"};
const Int i_400{400};
const KwNames kw_request_data{"headers", "timeout", "allow_redirects", "data"};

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

const Name k_source_branch{"source_branch"};
const Name k_target_branch{"target_branch"};
const Name k_source_project_id{"source_project_id"};
const Name k_target_project_id{"target_project_id"};
const Name s_merge_requests{"/merge_requests"};
const Name s_opened{"opened"};

// mr.get(key) == wanted
bool holds(Borrowed mr, Borrowed key, Borrowed wanted) {
    Method get(mr, n_get);
    Ref value = get({key});
    Ref same = compare(value, wanted, Py_EQ);
    return truth(same);
}

// self._open_merge_requests(project_id, source_branch, target_branch=None): the open merge
// requests from the project's own branch source_branch (into target_branch when given);
// GitLab's filters are checked again on what it answers, and one from a fork's branch of the
// same name is not ours
Ref open_merge_requests(Borrowed globals, Borrowed self, Borrowed project_id, Borrowed source_branch,
                        Borrowed target_branch = {}) {
    // params = {"state": "opened", "source_branch": source_branch[, "target_branch": target_branch]}
    Ref params = new_dict();
    setitem(params, k_state, s_opened);
    setitem(params, k_source_branch, source_branch);
    if (target_branch) setitem(params, k_target_branch, target_branch);
    // found = _pages(self._project_url(project_id) + "/merge_requests", ..., params, self.api_token)
    Ref project = project_url(globals, self, project_id);
    Ref url = text({project, s_merge_requests});
    Ref headers = getattr(self, n_api_headers);
    Ref timeout = getattr(self, n_api_timeout);
    Ref api_token = getattr(self, n_api_token);
    Ref found = pages(globals, url, headers, timeout, params, api_token);
    // return [mr for mr in found if mr.get("state") == "opened" and mr.get("source_branch") == source_branch
    //         and (target_branch is None or mr.get("target_branch") == target_branch)
    //         and mr.get("source_project_id") == mr.get("target_project_id")]
    Ref kept = new_list({});
    Ref it = iter(found);
    while (Ref mr = next(it)) {
        if (!holds(mr, k_state, s_opened)) continue;
        if (!holds(mr, k_source_branch, source_branch)) continue;
        if (target_branch && !holds(mr, k_target_branch, target_branch)) continue;
        Method get(mr, n_get);
        Ref target_project = get({k_target_project_id});
        if (!holds(mr, k_source_project_id, target_project)) continue;
        list_append(kept, mr);
    }
    return kept;
}

const Name s_DELETE{"DELETE"};
const Name s_PUT{"PUT"};
const Name s_branches_slash{"/repository/branches/"};
const Name k_state_event{"state_event"};
const Name s_close{"close"};

Ref delete_branch(const Frame& f) {
    Borrowed self = f[0], project_id = f[1], branch = f[2];
    // url = self._project_url(project_id) + "/repository/branches/" + _segment(branch)
    Ref project = project_url(f.globals(), self, project_id);
    Ref branch_segment = segment(f.globals(), branch);
    Ref url = text({project, s_branches_slash, branch_segment});
    // GitLab closes the merge requests still open from a deleted branch only later, in the
    // background: until then a new merge request between the same branches is refused. So:
    // for mr in self._open_merge_requests(project_id, branch):
    //     response = _send("PUT", <its url>, ..., data={"state_event": "close"}); self.check_response(response)
    Ref still_open = open_merge_requests(f.globals(), self, project_id, branch);
    Ref it = iter(still_open);
    while (Ref mr = next(it)) {
        Ref mr_url = merge_request_url(f.globals(), self, project_id, mr);
        Ref payload = new_dict();
        setitem(payload, k_state_event, s_close);
        Ref closed = client_send(f.globals(), self, s_PUT, mr_url, kw_request_data, payload);
        check_response_of(self, closed);
    }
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

const Name k_milestone_id{"milestone_id"};
const Int i_409{409};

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
    // response = _send("POST", url, ..., data=payload)
    Ref response = client_send(f.globals(), self, s_POST, url, kw_request_data, payload);
    // if response.status_code == 409: one is open between these branches already (left by a
    // document deleted while GitLab had not yet closed it, or by a create that failed after
    // it): that one is taken, given the title and milestone a new one would have
    Ref status_code = getattr(response, n_status_code);
    Ref duplicate = compare(status_code, i_409, Py_EQ);
    if (truth(duplicate)) {
        // found = self._open_merge_requests(project_id, source_branch, target_branch)
        Ref found = open_merge_requests(f.globals(), self, project_id, source_branch, target_branch);
        // if found: response = _send("PUT", <url of found[0]>, ..., data={"title": title[, "milestone_id":
        // milestone_id]})
        if (PyList_GET_SIZE(found.get()) > 0) {
            Ref existing = getitem(found, i_0);
            Ref mr_url = merge_request_url(f.globals(), self, project_id, existing);
            Ref changes = new_dict();
            setitem(changes, k_title, title);
            if (!milestone_id.is_none()) setitem(changes, k_milestone_id, milestone_id);
            response = client_send(f.globals(), self, s_PUT, mr_url, kw_request_data, changes);
        }
    }
    // self.check_response(response)
    check_response_of(self, response);
    // return response.json()
    Method json(response, n_json_method);
    return json({});
}

// The title prefixes of a draft merge request: marking one a draft puts the first in front of
// its title (as GitLab's web form does for one opened without commits; its API keeps titles
// as sent).
const Name s_draft_colon_space{"Draft: "};
const Name s_draft_brackets{"[Draft] "};
const Name s_draft_parentheses{"(Draft) "};
const Name s_draft_colon{"Draft:"};
const Name s_wip{"WIP: "};
const Name* const k_draft_prefixes[] = {&s_draft_colon_space, &s_draft_brackets, &s_draft_parentheses, &s_draft_colon,
                                        &s_wip};

// title == wanted, or title is a draft prefix followed by wanted
bool titled_as(Borrowed title, Borrowed wanted) {
    Ref same = compare(title, wanted, Py_EQ);
    if (truth(same)) return true;
    if (!is_text(title)) return false;
    // for prefix in ("Draft: ", "[Draft] ", "(Draft) ", "Draft:", "WIP: "):
    for (const Name* prefix : k_draft_prefixes) {
        // if title.startswith(prefix) and _gitlab_strip(title[len(prefix):]) == wanted: return True
        Method startswith(title, n_startswith);
        Ref starts = startswith({*prefix});
        if (!truth(starts)) continue;
        Ref rest = check(PySequence_GetSlice(title.get(), PyUnicode_GetLength(prefix->get()), PY_SSIZE_T_MAX));
        Ref stripped = gitlab_strip(rest);
        Ref matches = compare(stripped, wanted, Py_EQ);
        if (truth(matches)) return true;
    }
    return false;
}

// self._find_merge_request(project_id, merge_request_name): the newest open merge request
// titled so, also under a draft prefix; None when none
Ref find_merge_request(Borrowed globals, Borrowed self, Borrowed project_id, Borrowed merge_request_name) {
    // wanted = _gitlab_strip(_title_text(merge_request_name))
    Ref name = title_text(merge_request_name, "merge request name");
    Ref wanted = gitlab_strip(name);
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

const Name k_merge_status{"merge_status"};
const Name k_detailed_merge_status{"detailed_merge_status"};

// What GitLab says of a merge request that it is still preparing.
const Name s_preparing{"preparing"};
const Name s_checking{"checking"};
const Name s_unchecked{"unchecked"};
const Name s_approvals_syncing{"approvals_syncing"};
const Name s_recheck{"cannot_be_merged_recheck"};
const Name s_mergeable{"mergeable"};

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

const Name n_monotonic{"monotonic"};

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
            raise(PyExc_TimeoutError, message);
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

const Name s_commits{"/commits"};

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

const Name s_reason{"; detailed_merge_status: "};

// _refusal(response, mr, api_token): the GitlabError of a merge that GitLab refused, with
// the reason the merge request gives (a conflict, no commits, a draft ...):
//     error = _error_for(response, api_token)
//     reason = mr.get("detailed_merge_status")
//     if reason is None: return error
//     return GitlabError(error.status_code, f"{error.message}; detailed_merge_status: {reason}",
//                        error.method, error.url)
Ref refusal(Borrowed globals, Borrowed response, Borrowed mr, Borrowed api_token) {
    Ref error = error_for(globals, response, api_token);
    Method get_detailed(mr, n_get);
    Ref reason = get_detailed({k_detailed_merge_status});
    if (reason.is_none()) return error;
    Ref status_code = getattr(error, n_status_code);
    Ref message = getattr(error, n_message);
    Ref explained = text({message, s_reason, reason});
    Ref method = getattr(error, n_method);
    Ref url = getattr(error, n_url);
    return make_error(globals, status_code, explained, method, url);
}

const Name s_no_merge_request{"no open merge request titled "};
const Name s_merge{"/merge"};
const Int i_405{405};
const Int i_406{406};
const Int i_422{422};

Ref merge_merge_request(const Frame& f) {
    Borrowed self = f[0], project_id = f[1], merge_request_name = f[2];
    // mr = self._find_merge_request(project_id, merge_request_name)
    Ref mr = find_merge_request(f.globals(), self, project_id, merge_request_name);
    // if mr is None: raise GitlabError(404, f"no open merge request titled {merge_request_name!r}")
    if (mr.is_none()) {
        Ref name_repr = repr(merge_request_name);
        Ref message = text({s_no_merge_request, name_repr});
        Ref error = make_error(f.globals(), i_404, message, none(), none());
        raise_exception(error);
    }
    // deadline = time.monotonic() + self.merge_wait
    Ref deadline = merge_deadline(f.globals(), self);
    // wanted = _gitlab_strip(_title_text(merge_request_name)); mr_url = <its url>
    Ref name = title_text(merge_request_name, "merge request name");
    Ref wanted = gitlab_strip(name);
    Ref mr_url = merge_request_url(f.globals(), self, project_id, mr);
    // if mr["title"] != wanted: found under a draft prefix: its own title back marks it ready
    // (GitLab keeps a title as sent: one without the prefix is no draft of ours)
    Ref title = getitem(mr, k_title);
    Ref drafted = compare(title, wanted, Py_NE);
    if (truth(drafted)) {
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
        // GitLab refuses while it prepares, and for a moment after saying it may merge; what
        // it says of the merge request now tells which:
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
        // if time.monotonic() >= deadline: break
        Ref now = monotonic(f.globals());
        Ref late = compare(now, deadline, Py_GE);
        if (truth(late)) break;
        // time.sleep(delay); delay = min(delay * 2, 1.0)
        sleep_for(f.globals(), delay);
        delay = std::min(delay * 2, 1.0);
        // mr = self._wait_prepared(project_id, mr, deadline)
        mr = wait_prepared(f.globals(), self, project_id, std::move(mr), deadline);
    }
    // if response.status_code in (405, 406, 422): raise _refusal(response, mr, self.api_token)
    Ref status_code = getattr(response, n_status_code);
    if (contains(refusals, status_code)) {
        Ref api_token = getattr(self, n_api_token);
        Ref error = refusal(f.globals(), response, mr, api_token);
        raise_exception(error);
    }
    // self.check_response(response); return response.json()
    check_response_of(self, response);
    Method json(response, n_json_method);
    return json({});
}

// A repository path: a text; whether it is empty (no file has that path).
bool empty_file_path(Borrowed file_path) {
    if (!is_text(file_path)) {
        raise_format(PyExc_TypeError, "file path must be a text, not %s", type_name(file_path));
    }
    return PyUnicode_GetLength(file_path.get()) == 0;
}

const Name k_commit_message{"commit_message"};
const Name k_actions{"actions"};
const Name k_action{"action"};
const Name k_file_path{"file_path"};
const Name k_content{"content"};
const Name s_create{"create"};
const Name s_update{"update"};
const Name s_delete{"delete"};
const Name s_files_slash{"/repository/files/"};
const Name s_repository_commits{"/repository/commits"};
const KwNames kw_request_json{"headers", "timeout", "allow_redirects", "json"};

Ref commit_file(const Frame& f) {
    Borrowed self = f[0], project_id = f[1], branch = f[2], file_path = f[3], commit_message = f[4], content = f[5];
    // if not isinstance(file_path, str): raise TypeError(...)
    bool no_path = empty_file_path(file_path);
    // if content is not None and not isinstance(content, str): raise TypeError(...)
    if (!content.is_none() && !is_text(content)) {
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

const Name n_content{"content"};
const Name n_decode{"decode"};
const Name s_raw{"/raw"};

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

}  // namespace

const FunctionDef def_check_response{"check_response", {"self", "response"}, nullptr, nullptr, check_response};

const FunctionDef def_check_lookup_response{
    "check_lookup_response", {"response", "api_token"}, nullptr, nullptr, check_lookup_response};

const FunctionDef def_create_branch{
    "create_branch", {"self", "project_id", "branch", "ref"}, nullptr, nullptr, create_branch};

const FunctionDef def_delete_branch{"delete_branch", {"self", "project_id", "branch"}, nullptr, nullptr, delete_branch};

const FunctionDef def_create_merge_request{
    "create_merge_request",
    {"self", "project_id", "title", "source_branch", "target_branch", "milestone_id"},
    nullptr,
    nullptr,
    create_merge_request};

const FunctionDef def_get_merge_request_commits{"get_merge_request_commits",
                                                {"self", "project_id", "merge_request_name"},
                                                nullptr,
                                                nullptr,
                                                get_merge_request_commits};

const FunctionDef def_merge_merge_request{
    "merge_merge_request", {"self", "project_id", "merge_request_name"}, nullptr, nullptr, merge_merge_request};

const FunctionDef def_commit_file{"commit_file",
                                  {"self", "project_id", "branch", "file_path", "commit_message", "content"},
                                  nullptr,
                                  nullptr,
                                  commit_file};

const FunctionDef def_get_file_content{
    "get_file_content", {"self", "project_id", "branch", "file_path"}, nullptr, nullptr, get_file_content};

}  // namespace engine
