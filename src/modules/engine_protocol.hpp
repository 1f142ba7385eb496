// The engine protocol, written once for every engine module:
//   - the six class methods (create, get, set, update, fetch, delete) of an engine that
//     keeps each document through its client, over an EngineKind that describes what
//     differs: the client methods it calls, the document keys it hands them, and whether the
//     stored text holds the document's fields or is one field itself;
//   - the client calls on one GitLab object kept by its title (a milestone or an issue):
//     its id by look-up, its URLs, its write, its read and its DELETE, over an ObjectKind.
// A module describes what differs and keeps in its own file only what is its own. Each
// function stands for the Python statements in the comments over it, one statement per step.
#pragma once

#include <array>
#include <cstddef>

#include "engine_steps.hpp"
#include "module.hpp"

namespace protocol {

using namespace norv;
using steps::Keys;

// --- names ----------------------------------------------------------------------------------

inline const Name n_state_event{"state_event"};
inline const Name n_cache_clear{"cache_clear"};
inline const Name n_delete_branch{"delete_branch"};
inline const Name n_get_merge_request_commits{"get_merge_request_commits"};
inline const Name n_merge_merge_request{"merge_merge_request"};

inline const Name k_title{"title"};
inline const Name k_description{"description"};
inline const Name k_state_event{"state_event"};
inline const Name k_name{"name"};
inline const Name k_validated{"validated"};
inline const Name k_status{"status"};
inline const Name s_close{"close"};
inline const Name s_closed{"closed"};
inline const Name s_opened{"opened"};

// --- the engine ------------------------------------------------------------------------------

// How an engine keeps its documents through its client.
struct EngineKind {
    // the keys that name a stored document, in the order its client methods take them
    Keys identity;
    // db_con.<create>(db_content[<create_keys>]..., [content])
    const Name& create;
    Keys create_keys;
    // db_con.<read>(doc_dict[<identity>]...)
    const Name& read;
    // db_con.<write>(doc_dict[<identity>]..., content)
    const Name& write;
    // db_con.<remove>(doc_dict[<identity>]...)
    const Name& remove;
    // The stored text: nullptr when it holds the document's fields (made with
    // cls.db_to_content, read with cls.content_to_dict), else the document key whose value
    // is the text itself.
    const Name* text_key = nullptr;
    // What `create` answers: nullptr for the identifier it was given, else the identity key
    // (the last one) that takes the id GitLab gave the new object, created["id"].
    const Name* created_key = nullptr;
    // `update` over stored fields: db_con.<on_validated>(doc_dict[<identity>]...) when the
    // document turns validated, and the state event that a change of status sends, from
    // state_map(cls) = {(stored status, requested status): state event} (nullptr: neither)
    const Name* on_validated = nullptr;
    Ref (*state_map)(Borrowed cls) = nullptr;
};

// The same engine over a client that makes its objects with another method:
// db_con.<create>(db_content[<create_keys>]..., [content])
inline EngineKind created_with(const EngineKind& kind, const Name& create, Keys create_keys) {
    return {kind.identity, create,        create_keys,      kind.read,         kind.write,
            kind.remove,   kind.text_key, kind.created_key, kind.on_validated, kind.state_map};
}

// --- what every engine method refuses before it sends anything -------------------------------

inline const Name n_id_keys{"id_keys"};
inline const Name n___name__{"__name__"};

// The document class names the keys that find its documents in GitLab, the engine's identity:
//     id_keys = getattr(document_class, "id_keys", None)
//     for key in <identity>:
//         if id_keys is not None and key not in id_keys: raise ValueError(...)
// A class that does not say its keys is taken at its word: its identifiers answer them.
inline void require_identity(const EngineKind& kind, Borrowed cls, Borrowed document_class) {
    Ref id_keys = getattr_or_absent(document_class, n_id_keys);
    if (!id_keys || id_keys.is_none()) return;
    for (const Name* key : kind.identity) {
        if (contains(id_keys, *key)) continue;
        Ref class_name = getattr(document_class, n___name__);
        Ref engine_name = getattr(cls, n___name__);
        raise_format(PyExc_ValueError,
                     "%S.id_keys %R lacks %R, which %S needs to find a document in GitLab: its identifiers "
                     "would name no document it could read or delete",
                     class_name.get(), id_keys.get(), key->get(), engine_name.get());
    }
}

// The text that an engine keeps as it is (a note's "body", a page's "value") is text: GitLab
// would be sent a form-encoded list or dictionary, or a number that comes back as text.
//     if not isinstance(value, str): raise TypeError(...)
inline void require_text_value(const EngineKind& kind, Borrowed cls, Borrowed document_class, Borrowed value) {
    if (is_text(value)) return;
    Ref class_name = getattr(document_class, n___name__);
    Ref engine_name = getattr(cls, n___name__);
    raise_format(PyExc_TypeError, "%R of a %S document must be text for %S, not %s", kind.text_key->get(),
                 class_name.get(), engine_name.get(), type_name(value));
}

// A create given an identifier stores the document that the identifier names, since it answers
// that identifier (engines whose identifiers are the document's own fields):
//     if doc_id is not None and getattr(document_class, "id_keys", None) is not None:
//         named = document_class.id_to_dict(doc_id)
//         for key in <identity>:
//             if named[key] != db_content[key]: raise ValueError(...)
inline void require_same_document(const EngineKind& kind, Borrowed cls, Borrowed document_class,
                                  Borrowed db_content, Borrowed doc_id) {
    if (doc_id.is_none()) return;
    Ref id_keys = getattr_or_absent(document_class, n_id_keys);
    if (!id_keys || id_keys.is_none()) return;
    Ref named = steps::id_to_dict(document_class, doc_id);
    for (const Name* key : kind.identity) {
        Ref named_value = getitem(named, *key);
        Ref own_value = getitem(db_content, *key);
        Ref differs = compare(named_value, own_value, Py_NE);
        if (!truth(differs)) continue;
        Ref class_name = getattr(document_class, n___name__);
        Ref engine_name = getattr(cls, n___name__);
        raise_format(PyExc_ValueError,
                     "doc_id names %R %R, the document to create holds %R (%S, %S): the identifier would "
                     "name another document than the one created",
                     key->get(), named_value.get(), own_value.get(), class_name.get(), engine_name.get());
    }
}

// db_con.<method>(doc_dict[key] for each key, *trailing[, values[value_key]]): the method is
// looked up first, then each key is read in order, then the value read last
inline Ref ask_client(Borrowed db_con, const Name& method, Borrowed doc_dict, const Keys& keys, Args trailing,
                      Borrowed values = {}, const Name* value_key = nullptr) {
    Method ask(db_con, method);
    Arguments arguments;
    for (const Name* key : keys) arguments.add(getitem(doc_dict, *key));
    for (Borrowed value : trailing) arguments.add(Ref::borrow(value));
    if (value_key != nullptr) arguments.add(getitem(values, *value_key));
    return arguments.call(ask);
}

// The read of the document that doc_dict names, into doc_dict, and whether it is there.
// Over stored fields:
//     content = db_con.<read>(doc_dict[<identity>]...)
//     if not content: return {}  (continue, in fetch)
//     doc_dict.update(cls.content_to_dict(document_class, content, doc_dict)); doc_dict["_id"] = doc_id
// Over a stored text:
//     doc_dict[<text key>] = db_con.<read>(doc_dict[<identity>]...)
//     doc_dict["_id"] = doc_id
//     if not doc_dict[<text key>]: return {}  (continue, in fetch)
inline bool read_into(const EngineKind& kind, Borrowed cls, Borrowed document_class, Borrowed db_con,
                      Borrowed doc_dict, Borrowed doc_id) {
    Ref stored = ask_client(db_con, kind.read, doc_dict, kind.identity, {});
    if (kind.text_key == nullptr) {
        if (!truth(stored)) return false;
        steps::fill_document(cls, document_class, stored, doc_dict, doc_id);
        return true;
    }
    setitem(doc_dict, *kind.text_key, stored);
    setitem(doc_dict, steps::k__id, doc_id);
    Ref text_value = getitem(doc_dict, *kind.text_key);
    return truth(text_value);
}

template <const EngineKind& kind>
bool read_into_of(Borrowed cls, Borrowed document_class, Borrowed db_con, Borrowed doc_dict, Borrowed doc_id) {
    return read_into(kind, cls, document_class, db_con, doc_dict, doc_id);
}

template <const EngineKind& kind>
void require_identity_of(Borrowed cls, Borrowed document_class) {
    require_identity(kind, cls, document_class);
}

// def create(cls, document_class, db_content, doc_id=None):
inline Ref engine_create(const EngineKind& kind, const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], db_content = f[2], doc_id = f[3];
    require_identity(kind, cls, document_class);
    Ref db_con = steps::connect(cls, document_class);
    if (kind.created_key == nullptr) require_same_document(kind, cls, document_class, db_content, doc_id);
    // project_name = db_content["target"]; <name> = db_content[<key>]; ...; the text kept as it is last
    Arguments arguments;
    for (const Name* key : kind.create_keys) {
        Ref value = getitem(db_content, *key);
        if (key == kind.text_key) require_text_value(kind, cls, document_class, value);
        arguments.add(std::move(value));
    }
    // content = cls.db_to_content(document_class, db_content), over stored fields
    if (kind.text_key == nullptr) arguments.add(steps::content_of(cls, document_class, db_content));
    // created = db_con.<create>(project_name, <name>, ..., [content])
    Method create(db_con, kind.create);
    Ref created = arguments.call(create);
    // return doc_id
    if (kind.created_key == nullptr) return Ref::borrow(doc_id);
    // return document_class.dict_to_id({"target": db_content["target"], ..., <created key>: created["id"]})
    Method dict_to_id(document_class, steps::n_dict_to_id);
    Ref identity = new_dict();
    for (const Name* key : kind.identity) {
        Ref value = key == kind.created_key ? getitem(created, steps::k_id) : getitem(db_content, *key);
        setitem(identity, *key, value);
    }
    return dict_to_id({identity});
}

// def get(cls, document_class, doc_id):
//     db_con = cls.get_connection(document_class)
//     doc_dict = document_class.id_to_dict(doc_id)
//     <the read into doc_dict>; return doc_dict, or {} when the document is not there
inline Ref engine_get(const EngineKind& kind, const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2];
    require_identity(kind, cls, document_class);
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    if (!read_into(kind, cls, document_class, db_con, doc_dict, doc_id)) return new_dict();
    return doc_dict;
}

// db_con.<write>(doc_dict[<identity>]..., <the text of `values`>): over stored fields,
// content = cls.db_to_content(document_class, values) first; over a stored text,
// values[<text key>] read last
inline void write_document(const EngineKind& kind, Borrowed cls, Borrowed document_class, Borrowed db_con,
                           Borrowed doc_dict, Borrowed values) {
    if (kind.text_key == nullptr) {
        Ref content = steps::content_of(cls, document_class, values);
        ask_client(db_con, kind.write, doc_dict, kind.identity, {content});
        return;
    }
    Method write(db_con, kind.write);
    Arguments arguments;
    for (const Name* key : kind.identity) arguments.add(getitem(doc_dict, *key));
    Ref value = getitem(values, *kind.text_key);
    require_text_value(kind, cls, document_class, value);
    arguments.add(std::move(value));
    arguments.call(write);
}

// def set(cls, document_class, doc_id, db_content):
inline Ref engine_set(const EngineKind& kind, const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], db_content = f[3];
    require_identity(kind, cls, document_class);
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    write_document(kind, cls, document_class, db_con, doc_dict, db_content);
    // return doc_id
    return Ref::borrow(doc_id);
}

// validate_event = kwargs.get("validated", False) if not doc_data.get("validated", False) else False
inline Ref validate_event_of(Borrowed doc_data, Borrowed kwargs) {
    Method stored_get(doc_data, steps::n_get);
    Ref stored_validated = stored_get({k_validated, py_false()});
    if (truth(stored_validated)) return Ref::borrow(py_false());
    Method kw_get(kwargs, steps::n_get);
    return kw_get({k_validated, py_false()});
}

// state_event = state_map.get((doc_data.get("status", ""), kwargs.get("status", "")), "")
inline Ref state_event_of(const EngineKind& kind, Borrowed cls, Borrowed doc_data, Borrowed kwargs) {
    Ref state_map = kind.state_map(cls);
    Method map_get(state_map, steps::n_get);
    Method stored_status_get(doc_data, steps::n_get);
    Ref stored_status = stored_status_get({k_status, steps::s_empty});
    Method kw_status_get(kwargs, steps::n_get);
    Ref requested_status = kw_status_get({k_status, steps::s_empty});
    Ref pair = new_tuple({stored_status, requested_status});
    return map_get({pair, steps::s_empty});
}

// def update(cls, _document_class, _doc_id, **kwargs), over stored fields:
inline Ref update_fields(const EngineKind& kind, const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], kwargs = f[3];
    require_identity(kind, cls, document_class);
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    auto identity = steps::keep_identity(doc_dict, kwargs, kind.identity);
    // content = db_con.<read>(doc_dict[<identity>]...)
    Ref content = ask_client(db_con, kind.read, doc_dict, kind.identity, {});
    // doc_data = cls.content_to_dict(_document_class, content, doc_dict)
    Method content_to_dict(cls, steps::n_content_to_dict);
    Ref doc_data = content_to_dict({document_class, content, doc_dict});
    // doc_dict.update(doc_data)
    Method merge_stored(doc_dict, steps::n_update);
    merge_stored({doc_data});
    steps::restore_identity(doc_dict, kind.identity, identity);
    // doc_dict.update(**kwargs)
    Ref merge_keywords = getattr(doc_dict, steps::n_update);
    Ref no_args = new_tuple({});
    call_ex(merge_keywords, no_args, kwargs);
    if (kind.on_validated != nullptr) {
        Ref validate_event = validate_event_of(doc_data, kwargs);
        // if validate_event: db_con.<on_validated>(doc_dict[<identity>]...)
        if (truth(validate_event)) ask_client(db_con, *kind.on_validated, doc_dict, kind.identity, {});
    }
    if (kind.state_map == nullptr) {
        write_document(kind, cls, document_class, db_con, doc_dict, doc_dict);
        return steps::get_again(cls, document_class, doc_id);
    }
    Ref state_event = state_event_of(kind, cls, doc_data, kwargs);
    // content = cls.db_to_content(_document_class, doc_dict)
    Ref new_content = steps::content_of(cls, document_class, doc_dict);
    // db_con.<write>(doc_dict[<identity>]..., content, state_event)
    ask_client(db_con, kind.write, doc_dict, kind.identity, {new_content, state_event});
    return steps::get_again(cls, document_class, doc_id);
}

// def update(cls, _document_class, _doc_id, **kwargs):
//     db_con = cls.get_connection(_document_class)
//     doc_dict = _document_class.id_to_dict(_doc_id)
//     db_con.<write>(doc_dict[<identity>]..., kwargs[<text key>])  (over a stored text)
//     return cls.get(_document_class, _doc_id)
inline Ref engine_update(const EngineKind& kind, const Frame& f) {
    if (kind.text_key == nullptr) return update_fields(kind, f);
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], kwargs = f[3];
    require_identity(kind, cls, document_class);
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    write_document(kind, cls, document_class, db_con, doc_dict, kwargs);
    return steps::get_again(cls, document_class, doc_id);
}

// def delete(cls, document_class, doc_id):
inline Ref engine_delete(const EngineKind& kind, const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2];
    require_identity(kind, cls, document_class);
    Ref db_con = steps::connect(cls, document_class);
    // old_data = cls.get(document_class, doc_id)
    Ref old_data = steps::get_again(cls, document_class, doc_id);
    // if not old_data: return
    if (!truth(old_data)) return Ref::borrow(none());
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    // db_con.<remove>(doc_dict[<identity>]...)
    ask_client(db_con, kind.remove, doc_dict, kind.identity, {});
    return Ref::borrow(none());
}

// An engine method of one kind, as a body of its own: method(kind, frame)
template <const EngineKind& kind, Ref (*method)(const EngineKind&, const Frame&)>
Ref method_of(const Frame& f) {
    return method(kind, f);
}

template <const EngineKind& kind>
inline const FunctionDef def_create{"create", {"cls", "document_class", "db_content", "doc_id"}, nullptr, nullptr,
                                    method_of<kind, engine_create>};
template <const EngineKind& kind>
inline const FunctionDef def_get{"get", {"cls", "document_class", "doc_id"}, nullptr, nullptr,
                                 method_of<kind, engine_get>};
template <const EngineKind& kind>
inline const FunctionDef def_set{"set", {"cls", "document_class", "doc_id", "db_content"}, nullptr, nullptr,
                                 method_of<kind, engine_set>};
template <const EngineKind& kind>
inline const FunctionDef def_update{"update", {"cls", "_document_class", "_doc_id"}, nullptr, "kwargs",
                                    method_of<kind, engine_update>};
template <const EngineKind& kind>
inline const FunctionDef def_fetch{"fetch", {"cls", "document_class"}, "args", nullptr,
                                   steps::fetch<read_into_of<kind>, require_identity_of<kind>>, true};
template <const EngineKind& kind>
inline const FunctionDef def_delete{"delete", {"cls", "document_class", "doc_id"}, nullptr, nullptr,
                                    method_of<kind, engine_delete>};

// The engine's six class methods in their order: create, get, set, update, fetch, delete.
template <const EngineKind& kind>
void engine_methods(ClassBody& b) {
    steps::engine_methods(b, {def_create<kind>, def_get<kind>, def_set<kind>, def_update<kind>, def_fetch<kind>,
                              def_delete<kind>});
}

// The engine's class body: engine_param = "<param>", engine_connector_class = GitlabEngineParam,
// engine_connector = <client class>, then its six class methods.
template <const EngineKind& kind>
void engine_class_body(ClassBody& b, const char* param, const Name& connector_name) {
    steps::engine_attributes(b, param, connector_name);
    engine_methods<kind>(b);
}

// --- the client of one GitLab object kept by its title ---------------------------------------

// A kind of GitLab object that a client keeps by title.
struct ObjectKind {
    const Name& lookup;         // the memoised look-up of its id by title, on the base client
    const Name& collection;     // its collection below the project: "/milestones"
    const Name& item;           // the same with the separator before an id: "/milestones/"
    const Name& opening_event;  // the state event that opens it again ("close" closes it)
};

// self.<lookup>(self.api_endpoint, self.api_token, project_id, title)
inline Ref id_of(const ObjectKind& kind, Borrowed self, Borrowed project_id, Borrowed title) {
    return steps::look_up(self, kind.lookup, self, {project_id, title});
}

// self.<lookup>.cache_clear()
inline void clear_ids(const ObjectKind& kind, Borrowed self) {
    Ref lookup = getattr(self, kind.lookup);
    Method cache_clear(lookup, n_cache_clear);
    cache_clear({});
}

// f"{self.api_endpoint}/projects/{project_id}<collection>"
inline Ref collection_url(const ObjectKind& kind, Borrowed self, Borrowed project_id) {
    Ref endpoint = getattr(self, steps::n_api_endpoint);
    return text({endpoint, steps::s_projects, project_id, kind.collection});
}

// f"{self.api_endpoint}/projects/{project_id}<collection>/{object_id}"
inline Ref item_url(const ObjectKind& kind, Borrowed self, Borrowed project_id, Borrowed object_id) {
    Ref endpoint = getattr(self, steps::n_api_endpoint);
    return text({endpoint, steps::s_projects, project_id, kind.item, object_id});
}

// payload = {"title": title, "description": content}
inline Ref title_and_description(Borrowed title, Borrowed content) {
    Ref payload = new_dict();
    setitem(payload, k_title, title);
    setitem(payload, k_description, content);
    return payload;
}

// def update_<object>(self, project_name, <object>_name, <object>_content, state_event="", **kwargs):
template <const ObjectKind& kind>
Ref update_object(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], title = f[2], content = f[3], state_event = f[4];
    Ref project_id = steps::project_id_of(self, project_name);
    // object_id = self.<lookup>(self.api_endpoint, self.api_token, project_id, <object>_name)
    Ref object_id = id_of(kind, self, project_id, title);
    Ref endpoint = item_url(kind, self, project_id, object_id);
    Ref payload = title_and_description(title, content);
    // if state_event in ["close", <opening event>]: payload["state_event"] = state_event
    Ref events = new_list({s_close, kind.opening_event});
    if (contains(events, state_event)) setitem(payload, k_state_event, state_event);
    // response = requests.put(endpoint, headers=self.api_headers, data=payload, timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = steps::send_form(f.globals(), steps::n_put, self, endpoint, payload);
    return Ref::borrow(none());
}

// def get_<object>(self, project_name, <object>_name):
template <const ObjectKind& kind>
Ref read_object(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], title = f[2];
    Ref project_id = steps::project_id_of(self, project_name);
    Ref object_id = id_of(kind, self, project_id, title);
    Ref endpoint = item_url(kind, self, project_id, object_id);
    // <the GET>; if status_code == 200: return response.json()["description"]
    Ref description = steps::read_member(f.globals(), self, endpoint, k_description, object_id);
    if (description) return description;
    // return {}
    return new_dict();
}

// What a client does once GitLab has deleted the object: (self, project_id, title, object_id).
using AfterDelete = void (*)(Borrowed, Borrowed, Borrowed, Borrowed);

// def delete_<object>(self, project_name, <object>_name):
template <const ObjectKind& kind, AfterDelete after_delete>
Ref delete_object(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], title = f[2];
    Ref project_id = steps::project_id_of(self, project_name);
    Ref object_id = id_of(kind, self, project_id, title);
    Ref endpoint = item_url(kind, self, project_id, object_id);
    // <the DELETE>; if not 200 <= status_code < 300: return False
    if (!steps::deleted(f.globals(), self, endpoint, object_id)) return Ref::borrow(py_false());
    // self.<lookup>.cache_clear()
    clear_ids(kind, self);
    if constexpr (after_delete != nullptr) after_delete(self, project_id, title, object_id);
    return Ref::borrow(py_true());
}

// The validation clean-up's test and merge; false when there was nothing to merge, and the
// caller then deletes the object's branch:
// commits = self.get_merge_request_commits(project_id, merge_request_name)
// if commits: self.merge_merge_request(project_id, merge_request_name)
inline bool merge_if_committed(Borrowed self, Borrowed project_id, Borrowed merge_request_name) {
    Method mr_commits(self, n_get_merge_request_commits);
    Ref commits = mr_commits({project_id, merge_request_name});
    if (!truth(commits)) return false;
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

}  // namespace protocol
