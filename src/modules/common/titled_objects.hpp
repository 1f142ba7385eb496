// The client methods of one kind of GitLab object kept by its title, a milestone or an issue:
// its id by look-up, its URLs, its write, its read and its DELETE, over an ObjectKind that
// says what differs; and the validation clean-up's steps on the object's merge request and
// branch. Each stands for the Python lines in the comment over it.
#pragma once

#include "client.hpp"
#include "function.hpp"

namespace common {

using norv::Frame;

inline const Name n_cache_clear{"cache_clear"};
inline const Name n_delete_branch{"delete_branch"};
inline const Name n_get_merge_request_commits{"get_merge_request_commits"};
inline const Name n_merge_merge_request{"merge_merge_request"};
inline const Name k_description{"description"};
inline const Name k_state_event{"state_event"};

// A kind of GitLab object that a client keeps by title.
struct ObjectKind {
    const Name& lookup;         // the memoised look-up of its id by title, on the base client
    const Name& collection;     // its collection below the project: "/milestones"
    const Name& item;           // the same with the separator before an id: "/milestones/"
    const Name& opening_event;  // the state event that opens it again ("close" closes it)
};

// self.<lookup>(self.api_endpoint, self.api_token, project_id, title)
inline Ref id_of(const ObjectKind& kind, Borrowed self, Borrowed project_id, Borrowed title) {
    return look_up(self, kind.lookup, self, {project_id, title});
}

// self.<lookup>.cache_clear()
inline void clear_ids(const ObjectKind& kind, Borrowed self) {
    Ref lookup = norv::getattr(self, kind.lookup);
    Method cache_clear(lookup, n_cache_clear);
    cache_clear({});
}

// f"{self.api_endpoint}/projects/{project_id}<collection>"
inline Ref collection_url(const ObjectKind& kind, Borrowed self, Borrowed project_id) {
    Ref endpoint = norv::getattr(self, n_api_endpoint);
    return norv::text({endpoint, s_projects, project_id, kind.collection});
}

// f"{self.api_endpoint}/projects/{project_id}<collection>/{object_id}"
inline Ref item_url(const ObjectKind& kind, Borrowed self, Borrowed project_id, Borrowed object_id) {
    Ref endpoint = norv::getattr(self, n_api_endpoint);
    return norv::text({endpoint, s_projects, project_id, kind.item, object_id});
}

// payload = {"title": title, "description": content}
inline Ref title_and_description(Borrowed title, Borrowed content) {
    Ref payload = norv::new_dict();
    norv::setitem(payload, k_title, title);
    norv::setitem(payload, k_description, content);
    return payload;
}

// def update_<object>(self, project_name, <object>_name, <object>_content, state_event="", **kwargs):
template <const ObjectKind& kind>
Ref update_object(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], title = f[2], content = f[3], state_event = f[4];
    Ref project_id = project_id_of(self, project_name);
    // object_id = self.<lookup>(self.api_endpoint, self.api_token, project_id, <object>_name)
    Ref object_id = id_of(kind, self, project_id, title);
    Ref endpoint = item_url(kind, self, project_id, object_id);
    Ref payload = title_and_description(title, content);
    // if state_event in ["close", <opening event>]: payload["state_event"] = state_event
    Ref events = norv::new_list({s_close, kind.opening_event});
    if (norv::contains(events, state_event)) norv::setitem(payload, k_state_event, state_event);
    // response = requests.put(endpoint, headers=self.api_headers, data=payload, timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = send_form(f.globals(), n_put, self, endpoint, payload);
    return Ref::borrow(norv::none());
}

// def get_<object>(self, project_name, <object>_name):
template <const ObjectKind& kind>
Ref read_object(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], title = f[2];
    Ref project_id = project_id_of(self, project_name);
    Ref object_id = id_of(kind, self, project_id, title);
    Ref endpoint = item_url(kind, self, project_id, object_id);
    // <the GET>; if status_code == 200: return response.json()["description"]
    Ref description = read_member(f.globals(), self, endpoint, k_description, object_id);
    if (description) return description;
    // return {}
    return norv::new_dict();
}

// What a client does once GitLab has deleted the object: (self, project_id, title, object_id).
using AfterDelete = void (*)(Borrowed, Borrowed, Borrowed, Borrowed);

// Nothing more: the object has no branch of its own to remove (a plain issue).
inline void nothing_after_delete(Borrowed, Borrowed, Borrowed, Borrowed) {}

// def delete_<object>(self, project_name, <object>_name):
template <const ObjectKind& kind, AfterDelete after_delete>
Ref delete_object(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], title = f[2];
    Ref project_id = project_id_of(self, project_name);
    Ref object_id = id_of(kind, self, project_id, title);
    Ref endpoint = item_url(kind, self, project_id, object_id);
    // <the DELETE>; if not 200 <= status_code < 300: return False
    if (!deleted(f.globals(), self, endpoint, object_id)) return Ref::borrow(norv::py_false());
    // self.<lookup>.cache_clear()
    clear_ids(kind, self);
    after_delete(self, project_id, title, object_id);
    return Ref::borrow(norv::py_true());
}

// The validation clean-up's test and merge; false when there was nothing to merge, and the
// caller then deletes the object's branch:
// commits = self.get_merge_request_commits(project_id, merge_request_name)
// if commits: self.merge_merge_request(project_id, merge_request_name)
inline bool merge_if_committed(Borrowed self, Borrowed project_id, Borrowed merge_request_name) {
    Method mr_commits(self, n_get_merge_request_commits);
    Ref commits = mr_commits({project_id, merge_request_name});
    if (!norv::truth(commits)) return false;
    Method merge(self, n_merge_merge_request);
    merge({project_id, merge_request_name});
    return true;
}

// self.delete_branch(project_id, self.<branch name builder>(*arguments))
inline void delete_branch_named(Borrowed self, Borrowed project_id, const Name& builder, Args arguments) {
    Method delete_branch(self, n_delete_branch);
    Method branch_name(self, builder);
    Ref branch = branch_name(arguments);
    delete_branch({project_id, branch});
}

}  // namespace common
