// The six class methods (create, get, set, update, fetch, delete) of an engine that keeps each
// document through its client, written once for every engine module over an EngineKind that
// describes what differs: the client methods it calls, the document keys it hands them, and
// whether the stored text holds the document's fields or is one field itself. Then the
// engine's class body: its attributes and the six methods with their annotations. Each
// function stands for the Python statements in the comments over it, one statement per step.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>

#include "client.hpp"
#include "generator.hpp"
#include "module.hpp"

namespace common {

using norv::Annotation;
using norv::ClassBody;
using norv::Frame;
using norv::FunctionDef;

// --- what an engine is -------------------------------------------------------------------------

// The keys of a document that a client method takes, in that order (kMost at the most).
class Keys {
  public:
    static constexpr std::size_t kMost = 4;

    Keys(std::initializer_list<const Name*> keys) {
        for (const Name* key : keys) keys_.at(size_++) = key;
    }
    const Name* const* begin() const noexcept { return keys_.data(); }
    const Name* const* end() const noexcept { return keys_.data() + size_; }
    std::size_t size() const noexcept { return size_; }
    const Name& operator[](std::size_t i) const noexcept { return *keys_[i]; }

  private:
    std::array<const Name*, kMost> keys_{};
    std::size_t size_ = 0;
};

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
    // Whether an empty text is refused on every write: GitLab keeps it, but it reads back as
    // no document, which nothing could then reach.
    bool text_never_empty = false;
    // What the client keeps of the text that `create` hands it, from the document's path (the
    // create key <path_key>) and that text; nullptr when it keeps the text as given. Where the
    // text is never empty, what the client keeps must not be empty either.
    const Name* path_key = nullptr;
    Ref (*kept_on_create)(Borrowed path, Borrowed text) = nullptr;
};

// The same engine over a client that makes its objects with another method:
// db_con.<create>(db_content[<create_keys>]..., [content])
inline EngineKind created_with(const EngineKind& kind, const Name& create, Keys create_keys) {
    return {kind.identity,         create,        create_keys,        kind.read,         kind.write,
            kind.remove,           kind.text_key, kind.created_key,   kind.on_validated, kind.state_map,
            kind.text_never_empty, kind.path_key, kind.kept_on_create};
}

// --- what every engine method refuses before it sends anything -------------------------------

inline const Name n_id_keys{"id_keys"};
inline const Name n___name__{"__name__"};

// The document class names the keys that find its documents in GitLab, the engine's identity:
//     id_keys = getattr(document_class, "id_keys", None)
//     for key in <identity>:
//         if id_keys is not None and key not in id_keys: raise ValueError(...)
// A class whose id_keys is absent or None is taken at its word: its identifiers answer them.
inline void require_identity(const EngineKind& kind, Borrowed cls, Borrowed document_class) {
    Ref id_keys = norv::getattr_or_absent(document_class, n_id_keys);
    if (!id_keys || id_keys.is_none()) return;
    for (const Name* key : kind.identity) {
        if (norv::contains(id_keys, *key)) continue;
        Ref class_name = norv::getattr(document_class, n___name__);
        Ref engine_name = norv::getattr(cls, n___name__);
        norv::raise_format(PyExc_ValueError,
                           "%S.id_keys %R lacks %R, which %S needs to find a document in GitLab: its identifiers "
                           "would name no document it could read or delete",
                           class_name.get(), id_keys.get(), key->get(), engine_name.get());
    }
}

// The text that an engine keeps as it is (a note's "body", a page's "value") is text: GitLab
// would be sent a form-encoded list or dictionary, or a number that comes back as text. Where
// an empty text reads back as no document (a page, a file), it is refused too: the engine
// would leave in GitLab a page or file that its get, fetch and delete take for missing.
//     if not isinstance(value, str): raise TypeError(...)
//     if <text never empty> and value == "": raise ValueError(...)
inline void require_text_value(const EngineKind& kind, Borrowed cls, Borrowed document_class, Borrowed value) {
    bool text = norv::is_text(value);
    if (text && (!kind.text_never_empty || PyUnicode_GetLength(value.get()) != 0)) return;
    Ref class_name = norv::getattr(document_class, n___name__);
    Ref engine_name = norv::getattr(cls, n___name__);
    if (!text) {
        norv::raise_format(PyExc_TypeError, "%R of a %S document must be text for %S, not %s", kind.text_key->get(),
                           class_name.get(), engine_name.get(), norv::type_name(value));
    }
    norv::raise_format(PyExc_ValueError,
                       "%R of a %S document must not be empty for %S: GitLab would keep the empty text, which "
                       "reads back as no document",
                       kind.text_key->get(), class_name.get(), engine_name.get());
}

// The text that `create` hands its client is refused as above, and so is one of which the
// client would keep the empty text (a code/ file's text that is one empty fenced block):
//     <the checks above>
//     if <text never empty> and isinstance(path, str) and <kept on create>(path, value) == "":
//         raise ValueError(<as for the empty text>)
// A path that is not text is left to the client, which fails on it as it always has.
inline void require_created_text(const EngineKind& kind, Borrowed cls, Borrowed document_class, Borrowed path,
                                 Borrowed value) {
    require_text_value(kind, cls, document_class, value);
    if (kind.kept_on_create == nullptr || !path || !norv::is_text(path)) return;
    Ref kept = kind.kept_on_create(path, value);
    require_text_value(kind, cls, document_class, kept);
}

// doc_dict = document_class.id_to_dict(doc_id)
inline const Name n_id_to_dict{"id_to_dict"};

inline Ref id_to_dict(Borrowed document_class, Borrowed doc_id) {
    Method to_dict(document_class, n_id_to_dict);
    return to_dict({doc_id});
}

// A create given an identifier stores the document that the identifier names, since it answers
// that identifier (engines whose identifiers are the document's own fields):
//     if doc_id is not None and getattr(document_class, "id_keys", None) is not None:
//         named = document_class.id_to_dict(doc_id)
//         for key in <identity>:
//             if named[key] != db_content[key]: raise ValueError(...)
inline void require_same_document(const EngineKind& kind, Borrowed cls, Borrowed document_class, Borrowed db_content,
                                  Borrowed doc_id) {
    if (doc_id.is_none()) return;
    Ref id_keys = norv::getattr_or_absent(document_class, n_id_keys);
    if (!id_keys || id_keys.is_none()) return;
    Ref named = id_to_dict(document_class, doc_id);
    for (const Name* key : kind.identity) {
        Ref named_value = norv::getitem(named, *key);
        Ref own_value = norv::getitem(db_content, *key);
        Ref differs = norv::compare(named_value, own_value, Py_NE);
        if (!norv::truth(differs)) continue;
        Ref class_name = norv::getattr(document_class, n___name__);
        Ref engine_name = norv::getattr(cls, n___name__);
        norv::raise_format(PyExc_ValueError,
                           "doc_id names %R %R, the document to create holds %R (%S, %S): the identifier would "
                           "name another document than the one created",
                           key->get(), named_value.get(), own_value.get(), class_name.get(), engine_name.get());
    }
}

// The identifier names the document: its identifying values are kept, and a keyword that
// would point the write at another document is refused before anything else is called.
// kept = [doc_dict[key] for key in keys]
// for key, value in zip(keys, kept):
//     if key in kwargs and kwargs[key] != value:
//         raise ValueError(f"keyword {key!r} does not match the document identifier: {kwargs[key]!r} given, "
//                          f"the identifier names {value!r} ({_document_class.__name__}, {cls.__name__})")
inline std::array<Ref, Keys::kMost> keep_identity(Borrowed cls, Borrowed document_class, Borrowed doc_dict,
                                                  Borrowed kwargs, const Keys& keys) {
    std::array<Ref, Keys::kMost> kept;
    for (std::size_t i = 0; i < keys.size(); i++) kept[i] = norv::getitem(doc_dict, keys[i]);
    for (std::size_t i = 0; i < keys.size(); i++) {
        Ref given = norv::getitem_or_absent(kwargs, keys[i]);
        if (!given) continue;
        Ref differs = norv::compare(given, kept[i], Py_NE);
        if (!norv::truth(differs)) continue;
        Ref class_name = norv::getattr(document_class, n___name__);
        Ref engine_name = norv::getattr(cls, n___name__);
        norv::raise_format(PyExc_ValueError,
                           "keyword %R does not match the document identifier: %R given, the identifier names %R "
                           "(%S, %S)",
                           keys[i].get(), given.get(), kept[i].get(), class_name.get(), engine_name.get());
    }
    return kept;
}

// for key, value in zip(keys, kept): doc_dict[key] = value
inline void restore_identity(Borrowed doc_dict, const Keys& keys, const std::array<Ref, Keys::kMost>& kept) {
    for (std::size_t i = 0; i < keys.size(); i++) norv::setitem(doc_dict, keys[i], kept[i]);
}

// --- the steps of the methods ----------------------------------------------------------------

inline const Name n_get_connection{"get_connection"};
inline const Name n_dict_to_id{"dict_to_id"};
inline const Name n_content_to_dict{"content_to_dict"};
inline const Name n_db_to_content{"db_to_content"};
inline const Name n_update{"update"};
inline const Name k_validated{"validated"};
inline const Name k_status{"status"};

// db_con = cls.get_connection(document_class)
inline Ref connect(Borrowed cls, Borrowed document_class) {
    Method get_connection(cls, n_get_connection);
    return get_connection({document_class});
}

// content = cls.db_to_content(document_class, fields)
inline Ref content_of(Borrowed cls, Borrowed document_class, Borrowed fields) {
    Method db_to_content(cls, n_db_to_content);
    return db_to_content({document_class, fields});
}

// return cls.get(_document_class, _doc_id)
inline Ref get_again(Borrowed cls, Borrowed document_class, Borrowed doc_id) {
    Method get(cls, n_get);
    return get({document_class, doc_id});
}

// db_con.<method>(doc_dict[key] for each key, *trailing[, values[value_key]]): the method is
// looked up first, then each key is read in order, then the value read last
inline Ref ask_client(Borrowed db_con, const Name& method, Borrowed doc_dict, const Keys& keys, Args trailing,
                      Borrowed values = {}, const Name* value_key = nullptr) {
    Method ask(db_con, method);
    norv::Arguments arguments;
    for (const Name* key : keys) arguments.add(norv::getitem(doc_dict, *key));
    for (Borrowed value : trailing) arguments.add(Ref::borrow(value));
    if (value_key != nullptr) arguments.add(norv::getitem(values, *value_key));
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
inline bool read_into(const EngineKind& kind, Borrowed cls, Borrowed document_class, Borrowed db_con, Borrowed doc_dict,
                      Borrowed doc_id) {
    Ref stored = ask_client(db_con, kind.read, doc_dict, kind.identity, {});
    if (kind.text_key == nullptr) {
        if (!norv::truth(stored)) return false;
        // doc_data = cls.content_to_dict(document_class, content, doc_dict)
        Method content_to_dict(cls, n_content_to_dict);
        Ref doc_data = content_to_dict({document_class, stored, doc_dict});
        // doc_dict.update(doc_data)
        Method update(doc_dict, n_update);
        update({doc_data});
        // doc_dict["_id"] = doc_id
        norv::setitem(doc_dict, k__id, doc_id);
        return true;
    }
    norv::setitem(doc_dict, *kind.text_key, stored);
    norv::setitem(doc_dict, k__id, doc_id);
    Ref text_value = norv::getitem(doc_dict, *kind.text_key);
    return norv::truth(text_value);
}

// db_con.<write>(doc_dict[<identity>]..., <the text of `values`>): over stored fields,
// content = cls.db_to_content(document_class, values) first; over a stored text,
// values[<text key>] read last
inline void write_document(const EngineKind& kind, Borrowed cls, Borrowed document_class, Borrowed db_con,
                           Borrowed doc_dict, Borrowed values) {
    if (kind.text_key == nullptr) {
        Ref content = content_of(cls, document_class, values);
        ask_client(db_con, kind.write, doc_dict, kind.identity, {content});
        return;
    }
    Method write(db_con, kind.write);
    norv::Arguments arguments;
    for (const Name* key : kind.identity) arguments.add(norv::getitem(doc_dict, *key));
    Ref value = norv::getitem(values, *kind.text_key);
    require_text_value(kind, cls, document_class, value);
    arguments.add(std::move(value));
    arguments.call(write);
}

// validate_event = kwargs.get("validated", False) if not doc_data.get("validated", False) else False
inline Ref validate_event_of(Borrowed doc_data, Borrowed kwargs) {
    Method stored_get(doc_data, n_get);
    Ref stored_validated = stored_get({k_validated, norv::py_false()});
    if (norv::truth(stored_validated)) return Ref::borrow(norv::py_false());
    Method kw_get(kwargs, n_get);
    return kw_get({k_validated, norv::py_false()});
}

// state_event = state_map.get((doc_data.get("status", ""), kwargs.get("status", "")), "")
inline Ref state_event_of(const EngineKind& kind, Borrowed cls, Borrowed doc_data, Borrowed kwargs) {
    Ref state_map = kind.state_map(cls);
    Method map_get(state_map, n_get);
    Method stored_status_get(doc_data, n_get);
    Ref stored_status = stored_status_get({k_status, s_empty});
    Method kw_status_get(kwargs, n_get);
    Ref requested_status = kw_status_get({k_status, s_empty});
    Ref pair = norv::new_tuple({stored_status, requested_status});
    return map_get({pair, s_empty});
}

// --- the six methods -------------------------------------------------------------------------

// def create(cls, document_class, db_content, doc_id=None):
inline Ref engine_create(const EngineKind& kind, const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], db_content = f[2], doc_id = f[3];
    require_identity(kind, cls, document_class);
    Ref db_con = connect(cls, document_class);
    if (kind.created_key == nullptr) require_same_document(kind, cls, document_class, db_content, doc_id);
    // project_name = db_content["target"]; <name> = db_content[<key>]; ...; the text kept as it is last
    norv::Arguments arguments;
    Borrowed path;  // the document's path, kept alive by the arguments
    for (const Name* key : kind.create_keys) {
        Ref value = norv::getitem(db_content, *key);
        if (key == kind.path_key) path = value;
        if (key == kind.text_key) require_created_text(kind, cls, document_class, path, value);
        arguments.add(std::move(value));
    }
    // content = cls.db_to_content(document_class, db_content), over stored fields
    if (kind.text_key == nullptr) arguments.add(content_of(cls, document_class, db_content));
    // created = db_con.<create>(project_name, <name>, ..., [content])
    Method create(db_con, kind.create);
    Ref created = arguments.call(create);
    // return doc_id
    if (kind.created_key == nullptr) return Ref::borrow(doc_id);
    // return document_class.dict_to_id({"target": db_content["target"], ..., <created key>: created["id"]})
    Method dict_to_id(document_class, n_dict_to_id);
    Ref identity = norv::new_dict();
    for (const Name* key : kind.identity) {
        Ref value = key == kind.created_key ? norv::getitem(created, k_id) : norv::getitem(db_content, *key);
        norv::setitem(identity, *key, value);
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
    Ref db_con = connect(cls, document_class);
    Ref doc_dict = id_to_dict(document_class, doc_id);
    if (!read_into(kind, cls, document_class, db_con, doc_dict, doc_id)) return norv::new_dict();
    return doc_dict;
}

// def set(cls, document_class, doc_id, db_content):
inline Ref engine_set(const EngineKind& kind, const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], db_content = f[3];
    require_identity(kind, cls, document_class);
    Ref db_con = connect(cls, document_class);
    Ref doc_dict = id_to_dict(document_class, doc_id);
    write_document(kind, cls, document_class, db_con, doc_dict, db_content);
    // return doc_id
    return Ref::borrow(doc_id);
}

// def update(cls, _document_class, _doc_id, **kwargs), over stored fields:
inline Ref update_fields(const EngineKind& kind, const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], kwargs = f[3];
    require_identity(kind, cls, document_class);
    Ref db_con = connect(cls, document_class);
    Ref doc_dict = id_to_dict(document_class, doc_id);
    auto identity = keep_identity(cls, document_class, doc_dict, kwargs, kind.identity);
    // content = db_con.<read>(doc_dict[<identity>]...)
    Ref content = ask_client(db_con, kind.read, doc_dict, kind.identity, {});
    // doc_data = cls.content_to_dict(_document_class, content, doc_dict)
    Method content_to_dict(cls, n_content_to_dict);
    Ref doc_data = content_to_dict({document_class, content, doc_dict});
    // doc_dict.update(doc_data)
    Method merge_stored(doc_dict, n_update);
    merge_stored({doc_data});
    restore_identity(doc_dict, kind.identity, identity);
    // doc_dict.update(**kwargs)
    Ref merge_keywords = norv::getattr(doc_dict, n_update);
    Ref no_args = norv::new_tuple({});
    norv::call_ex(merge_keywords, no_args, kwargs);
    if (kind.on_validated != nullptr) {
        Ref validate_event = validate_event_of(doc_data, kwargs);
        // if validate_event: db_con.<on_validated>(doc_dict[<identity>]...)
        if (norv::truth(validate_event)) ask_client(db_con, *kind.on_validated, doc_dict, kind.identity, {});
    }
    if (kind.state_map == nullptr) {
        write_document(kind, cls, document_class, db_con, doc_dict, doc_dict);
        return get_again(cls, document_class, doc_id);
    }
    Ref state_event = state_event_of(kind, cls, doc_data, kwargs);
    // content = cls.db_to_content(_document_class, doc_dict)
    Ref new_content = content_of(cls, document_class, doc_dict);
    // db_con.<write>(doc_dict[<identity>]..., content, state_event)
    ask_client(db_con, kind.write, doc_dict, kind.identity, {new_content, state_event});
    return get_again(cls, document_class, doc_id);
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
    Ref db_con = connect(cls, document_class);
    Ref doc_dict = id_to_dict(document_class, doc_id);
    write_document(kind, cls, document_class, db_con, doc_dict, kwargs);
    return get_again(cls, document_class, doc_id);
}

// The generator of `fetch`: the connection at the first step (after the document class has
// been looked at), then one pair per identifier whose document is there.
class FetchBody final : public norv::GeneratorBody {
  public:
    FetchBody(const EngineKind& kind, Borrowed cls, Borrowed document_class, Borrowed args)
        : kind_(kind), cls_(Ref::borrow(cls)), document_class_(Ref::borrow(document_class)), args_(Ref::borrow(args)) {}

    Ref resume() override {
        if (!started_) {
            started_ = true;
            require_identity(kind_, cls_, document_class_);
            // db_con = cls.get_connection(document_class)
            db_con_ = connect(cls_, document_class_);
            // for doc_id in args:
            it_ = norv::iter(args_);
        }
        while ((doc_id_ = norv::next(it_))) {
            // doc_dict = document_class.id_to_dict(doc_id); <the read into doc_dict>, else continue
            doc_dict_ = id_to_dict(document_class_, doc_id_);
            if (!read_into(kind_, cls_, document_class_, db_con_, doc_dict_, doc_id_)) continue;
            // yield doc_id, doc_dict
            return norv::new_tuple({doc_id_, doc_dict_});
        }
        return {};
    }

    int traverse(visitproc visit, void* arg) override {
        return norv::visit_all(visit, arg, cls_, document_class_, args_, db_con_, it_, doc_id_, doc_dict_);
    }

  private:
    const EngineKind& kind_;
    Ref cls_, document_class_, args_;
    bool started_ = false;
    Ref db_con_, it_, doc_id_, doc_dict_;
};

// def fetch(cls, document_class, *args): the generator above, made at the call
inline Ref engine_fetch(const EngineKind& kind, const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], args = f[2];
    auto body = std::make_unique<FetchBody>(kind, cls, document_class, args);
    return norv::make_generator(std::move(body), f.name(), f.qualname(), f.code(), f.globals());
}

// def delete(cls, document_class, doc_id):
inline Ref engine_delete(const EngineKind& kind, const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2];
    require_identity(kind, cls, document_class);
    Ref db_con = connect(cls, document_class);
    // old_data = cls.get(document_class, doc_id)
    Ref old_data = get_again(cls, document_class, doc_id);
    // if not old_data: return
    if (!norv::truth(old_data)) return Ref::borrow(norv::none());
    Ref doc_dict = id_to_dict(document_class, doc_id);
    // db_con.<remove>(doc_dict[<identity>]...)
    ask_client(db_con, kind.remove, doc_dict, kind.identity, {});
    return Ref::borrow(norv::none());
}

// An engine method of one kind, as a body of its own: method(kind, frame)
template <const EngineKind& kind, Ref (*method)(const EngineKind&, const Frame&)>
Ref method_of(const Frame& f) {
    return method(kind, f);
}

// clang-format off: one definition a method, as a table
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
                                   method_of<kind, engine_fetch>, true};
template <const EngineKind& kind>
inline const FunctionDef def_delete{"delete", {"cls", "document_class", "doc_id"}, nullptr, nullptr,
                                    method_of<kind, engine_delete>};
// clang-format on

// --- the engine class body -------------------------------------------------------------------

inline const Name n_engine_param{"engine_param"};
inline const Name n_engine_connector_class{"engine_connector_class"};
inline const Name n_engine_connector{"engine_connector"};
inline const Name n_document_class{"document_class"};
inline const Name n__document_class{"_document_class"};
inline const Name n_db_content{"db_content"};
inline const Name n_doc_id{"doc_id"};
inline const Name n__doc_id{"_doc_id"};

// Type[BaseDocument], read inside the class body
inline Annotation document_type(const Name& key) { return Annotation::subscript(key, n_Type, n_BaseDocument); }

// engine_param = "<param>"
// engine_connector_class = GitlabEngineParam
// engine_connector = <client class>
inline void engine_attributes(ClassBody& body, const char* param_name, const Name& connector_name) {
    Ref param = norv::str(param_name);
    body.set(n_engine_param, param);
    Ref connector_class = body.lookup(n_GitlabEngineParam);
    body.set(n_engine_connector_class, connector_class);
    Ref connector = body.lookup(connector_name);
    body.set(n_engine_connector, connector);
}

// @classmethod
// def create(cls, document_class: Type[BaseDocument], db_content: dict, doc_id: str = None) -> str:
template <const EngineKind& kind>
void define_create(ClassBody& b) {
    using A = Annotation;
    Ref create_defaults = norv::new_tuple({norv::none()});
    b.def_classmethod(def_create<kind>, create_defaults,
                      {document_type(n_document_class), A::dict(n_db_content), A::str(n_doc_id), A::str(n_return)}, {});
}

// The engine's six class methods in their order, each a class method of its own annotations:
// create(cls, document_class: Type[BaseDocument], db_content: dict, doc_id: str = None) -> str
// get(cls, document_class: Type[BaseDocument], doc_id: str) -> dict
// set(cls, document_class: Type[BaseDocument], doc_id: str, db_content: dict) -> str
// update(cls, _document_class: Type[BaseDocument], _doc_id: str, **kwargs) -> dict
// fetch(cls, document_class: Type[BaseDocument], *args)
// delete(cls, document_class: Type[BaseDocument], doc_id: str)
template <const EngineKind& kind>
void engine_methods(ClassBody& b) {
    using A = Annotation;
    define_create<kind>(b);
    b.def_classmethod(def_get<kind>, {}, {document_type(n_document_class), A::str(n_doc_id), A::dict(n_return)}, {});
    b.def_classmethod(def_set<kind>, {},
                      {document_type(n_document_class), A::str(n_doc_id), A::dict(n_db_content), A::str(n_return)}, {});
    b.def_classmethod(def_update<kind>, {}, {document_type(n__document_class), A::str(n__doc_id), A::dict(n_return)},
                      {});
    b.def_classmethod(def_fetch<kind>, {}, {document_type(n_document_class)}, {});
    b.def_classmethod(def_delete<kind>, {}, {document_type(n_document_class), A::str(n_doc_id)}, {});
}

// The engine's class body: engine_param = "<param>", engine_connector_class = GitlabEngineParam,
// engine_connector = <client class>, then its six class methods.
template <const EngineKind& kind>
void engine_class_body(ClassBody& b, const char* param, const Name& connector_name) {
    engine_attributes(b, param, connector_name);
    engine_methods<kind>(b);
}

}  // namespace common
