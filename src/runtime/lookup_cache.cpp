// Remembered look-ups, as the interpreter's specialising instructions keep them.
//
// A name keeps a few entries, each for one kind of receiver: an instance of one class, one
// class, one module, and separately the module global of that name. An entry holds no
// references; it holds what proves that a new look-up would find what it found before:
//   - a class's version tag (tp_version_tag), which CPython changes whenever the class or any
//     class it inherits from changes (an attribute set or deleted, __getattr__ added, a base
//     assigned...), and never gives out twice;
//   - a dictionary's version (ma_version_tag), which changes at every change of the
//     dictionary, and is never given out twice either;
//   - for the attributes an instance keeps in the values of its class's shared keys: the
//     place of the name among those keys (shared keys are only ever appended to), or, to
//     prove the name absent, how many keys there were when it was absent.
// Whatever the proof does not cover is looked up afresh: the instance's value itself, a
// descriptor's __get__, the value behind the version. When an entry does not apply, the look-up
// goes the interpreter's own way, and the entry is made again from what it finds.
//
// All of it reads the interpreter's internals (internals.hpp). Built without them
// (NORV_USE_INTERNALS 0), a name remembers nothing and every look-up goes the interpreter's way.
#include <cstdint>

#include "function.hpp"
#include "internals.hpp"
#include "ops.hpp"

namespace norv {

namespace detail {

#if NORV_USE_INTERNALS

namespace {

using internals::dict_version;
using internals::shared_keys_of;
using internals::values_of;
using internals::version_tag;
using internals::versioned;

// The instance dictionary of an object whose class keeps it at a fixed place (tp_dictoffset > 0),
// or the one a managed-dictionary instance has made of its values; NULL when it has none.
PyObject* own_dict_of(PyObject* obj, PyTypeObject* type) noexcept {
    if (PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT)) return internals::managed_dict_of(obj);
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + type->tp_dictoffset);
}

enum class Kind : std::uint8_t {
    empty,
    instance_value,   // the instance's own value, at `index` among the shared keys
    instance_dict,    // looked up in the instance's own dictionary, else `found` on its class
    type_attribute,   // found on the class of an instance; `shadow`: proved absent from the instance
    class_attribute,  // found on the class that is the receiver
    module_value,     // a module's dictionary entry
};

struct Entry {
    Kind kind = Kind::empty;
    bool shadow = false;             // type_attribute: the instance keeps values, the name is not among its keys
    unsigned int version = 0;        // tp_version_tag of `type`
    unsigned int owner_version = 0;  // class_attribute: tp_version_tag of the class
    PyTypeObject* type = nullptr;    // the receiver's type
    PyObject* owner = nullptr;       // class_attribute: the class; module_value: the module's dictionary
    PyObject* found = nullptr;       // what the versions vouch for (kept alive by the dictionary holding it)
    PyDictKeysObject* keys = nullptr;
    Py_ssize_t index = 0;            // instance_value: the place of the name; shadow: how many keys there were
    std::uint64_t dict_version = 0;  // module_value
};

}  // namespace

struct LookupCache {
    static constexpr int kEntries = 4;
    Entry entries[kEntries];
    int next = 0;
    // the module global
    PyObject* globals = nullptr;
    std::uint64_t globals_version = 0;
    PyObject* builtins = nullptr;
    std::uint64_t builtins_version = 0;  // when the value came from the builtins
    PyObject* global_value = nullptr;
    bool from_builtins = false;
};

void drop_lookup_cache(LookupCache* cache) noexcept { delete cache; }

namespace {

// The place of `name` among shared keys, or -1.
Py_ssize_t find_shared(PyDictKeysObject* keys, PyObject* name) noexcept {
    Py_ssize_t count = internals::entry_count(keys);
    for (Py_ssize_t i = 0; i < count; i++) {
        if (internals::key_at(keys, i) == name) return i;
    }
    for (Py_ssize_t i = 0; i < count; i++) {
        PyObject* key = internals::key_at(keys, i);
        if (key != nullptr && PyUnicode_CheckExact(key) && PyUnicode_Compare(key, name) == 0) return i;
    }
    return -1;
}

// Works out what an entry for `obj` would hold; false when the look-up is not one we remember.
bool make_entry(PyObject* obj, PyObject* name, Entry& e) noexcept {
    PyTypeObject* type = Py_TYPE(obj);
    getattrofunc getattro = type->tp_getattro;
    e = Entry{};
    e.type = type;
    if (getattro == PyObject_GenericGetAttr) {
        PyObject* descr = _PyType_Lookup(type, name);
        if (!versioned(type)) return false;
        e.version = version_tag(type);
        e.found = descr;
        if (descr != nullptr) {
            PyTypeObject* dt = Py_TYPE(descr);
            bool method_like = PyType_HasFeature(dt, Py_TPFLAGS_METHOD_DESCRIPTOR);
            if (dt->tp_descr_set != nullptr) {
                // a data descriptor comes before the instance (a method-like one the two look-ups
                // order differently: left to the interpreter)
                if (method_like || dt->tp_descr_get == nullptr) return false;
                e.kind = Kind::type_attribute;
                return true;
            }
        }
        if (PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT)) {
            if (values_of(obj) == nullptr) {  // the instance has a dictionary of its own by now
                e.kind = Kind::instance_dict;
                return true;
            }
            PyDictKeysObject* keys = shared_keys_of(type);
            if (keys == nullptr || !internals::is_split(keys)) return false;
            e.keys = keys;
            Py_ssize_t index = find_shared(keys, name);
            if (index >= 0) {
                e.kind = Kind::instance_value;
                e.index = index;
                return true;
            }
            if (descr == nullptr) return false;
            e.kind = Kind::type_attribute;
            e.shadow = true;
            e.index = internals::entry_count(keys);
            return true;
        }
        if (type->tp_dictoffset > 0) {
            e.kind = Kind::instance_dict;
            return true;
        }
        if (type->tp_dictoffset != 0 || descr == nullptr) return false;
        e.kind = Kind::type_attribute;  // the instance has no attributes of its own
        return true;
    }
    if (getattro == PyType_Type.tp_getattro && PyType_Check(obj)) {
        PyTypeObject* cls = reinterpret_cast<PyTypeObject*>(obj);
        if (_PyType_Lookup(type, name) != nullptr || !versioned(type)) return false;
        PyObject* found = _PyType_Lookup(cls, name);
        if (found == nullptr || !versioned(cls)) return false;
        e.kind = Kind::class_attribute;
        e.version = version_tag(type);
        e.owner = obj;
        e.owner_version = version_tag(cls);
        e.found = found;
        return true;
    }
    if (type == &PyModule_Type) {
        if (_PyType_Lookup(type, name) != nullptr || !versioned(type)) return false;
        e.version = version_tag(type);
        PyObject* dict = PyModule_GetDict(obj);
        if (dict == nullptr || !PyDict_CheckExact(dict)) return false;
        PyObject* value = PyDict_GetItemWithError(dict, name);
        if (value == nullptr) {
            PyErr_Clear();
            return false;
        }
        e.kind = Kind::module_value;
        e.owner = dict;
        e.dict_version = dict_version(dict);
        e.found = value;
        return true;
    }
    return false;
}

enum class Outcome { miss, found, unbound };

// What a class attribute gives for `instance` (NULL when read on the class `owner` itself):
// its __get__'s result, or the attribute itself when it has none. A new reference.
PyObject* bind(PyObject* found, PyObject* instance, PyObject* owner) {
    descrgetfunc get = Py_TYPE(found)->tp_descr_get;
    if (get == nullptr) return Py_NewRef(found);
    Ref keep = Ref::borrow(found);  // __get__ may change the class that holds it
    return check(get(found, instance, owner)).release();
}

// An attribute `found` on the class `type` of the instance `obj`: for a method call, a method
// descriptor itself (to be called with `obj` first), else what its __get__ gives.
[[gnu::always_inline]] inline Outcome through_class(PyObject* found, PyObject* obj, PyTypeObject* type, bool method,
                                                    PyObject** out) {
    if (method && PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        *out = Py_NewRef(found);
        return Outcome::unbound;
    }
    *out = bind(found, obj, reinterpret_cast<PyObject*>(type));
    return Outcome::found;
}

// Applies one entry to `obj`: miss when it does not hold for it, else the result in *out (a
// new reference; for `unbound`, the function to call with `obj` before the arguments).
// Throws when a descriptor's __get__ raises. The kinds go in the order of how often a running
// engine meets them: an instance's own value, a class attribute read through an instance, one
// read on a class, a module global, and last the look-up in an instance's own dictionary.
[[gnu::always_inline]] inline Outcome apply(const Entry& e, PyObject* obj, const Name& name, bool method,
                                            PyObject** out) {
    PyTypeObject* type = Py_TYPE(obj);
    if (e.type != type || version_tag(type) != e.version) return Outcome::miss;
    Kind kind = e.kind;
    if (kind == Kind::instance_value) [[likely]] {
        if (type->tp_getattro != PyObject_GenericGetAttr) return Outcome::miss;
        PyDictValues* values = values_of(obj);
        if (values == nullptr || shared_keys_of(type) != e.keys) return Outcome::miss;
        PyObject* value = internals::value_at(values, e.index);
        if (value == nullptr) return Outcome::miss;
        *out = Py_NewRef(value);
        return Outcome::found;
    }
    if (kind == Kind::type_attribute) {
        if (type->tp_getattro != PyObject_GenericGetAttr) return Outcome::miss;
        if (e.shadow) {
            if (values_of(obj) == nullptr || shared_keys_of(type) != e.keys ||
                internals::entry_count(e.keys) != e.index) {
                return Outcome::miss;
            }
        }
        return through_class(e.found, obj, type, method, out);
    }
    if (kind == Kind::class_attribute) {
        if (obj != e.owner || version_tag(reinterpret_cast<PyTypeObject*>(obj)) != e.owner_version ||
            type->tp_getattro != PyType_Type.tp_getattro) {
            return Outcome::miss;
        }
        PyObject* found = e.found;
        PyTypeObject* ft = Py_TYPE(found);
        if (method && ft == &PyClassMethod_Type) {
            // cls.f where f is a classmethod of a function: the bound method would be
            // (function, cls); call the function with cls first instead of making it
            PyObject* callable = internals::classmethod_callable(found);
            if (callable != nullptr && (PyFunction_Check(callable) || is_function(callable))) {
                *out = Py_NewRef(callable);
                return Outcome::unbound;
            }
        }
        *out = bind(found, nullptr, obj);
        return Outcome::found;
    }
    if (kind == Kind::module_value) {
        if (internals::module_dict_of(obj) != e.owner || dict_version(e.owner) != e.dict_version) return Outcome::miss;
        *out = Py_NewRef(e.found);
        return Outcome::found;
    }
    if (kind == Kind::instance_dict) {
        // as the generic look-up goes: the instance's dictionary, then the class attribute
        if (type->tp_getattro != PyObject_GenericGetAttr) return Outcome::miss;
        if (PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) && values_of(obj) != nullptr) return Outcome::miss;
        if (PyObject* dict = own_dict_of(obj, type)) {
            // only a dictionary of text keys, where looking a name up runs no code
            if (!PyDict_CheckExact(dict) || !internals::has_text_keys(dict)) return Outcome::miss;
            if (PyObject* value = PyDict_GetItemWithError(dict, name.get())) {
                *out = Py_NewRef(value);
                return Outcome::found;
            }
            if (PyErr_Occurred()) raise();
        }
        if (e.found == nullptr) return Outcome::miss;  // AttributeError: the interpreter's way
        return through_class(e.found, obj, type, method, out);
    }
    return Outcome::miss;
}

LookupCache& cache_of(const Name& name) {
    LookupCache*& cache = name.lookup_cache();
    if (cache == nullptr) cache = new LookupCache;
    return *cache;
}

// The look-up that no entry answered: an entry made for this receiver, in the place of one
// for the same receiver if there is one, then applied. Miss when the look-up is not one we
// remember (then nothing has run).
[[gnu::noinline]] Outcome remember(const Name& name, PyObject* obj, bool method, PyObject** out) {
    LookupCache& cache = cache_of(name);
    Entry made;
    if (!make_entry(obj, name.get(), made)) return Outcome::miss;
    Entry* slot = nullptr;
    for (Entry& e : cache.entries) {
        if (e.kind == Kind::empty || (e.type == made.type && e.owner == made.owner)) {
            slot = &e;
            break;
        }
    }
    if (slot == nullptr) {
        slot = &cache.entries[cache.next];
        cache.next = (cache.next + 1) % LookupCache::kEntries;
    }
    *slot = made;
    return apply(*slot, obj, name, method, out);
}

// obj.<name> through the remembered entries, else as remember() finds it.
inline Outcome lookup(const Name& name, PyObject* obj, bool method, PyObject** out) {
    if (const LookupCache* cache = name.lookup_cache()) {
        PyTypeObject* type = Py_TYPE(obj);
        for (const Entry& e : cache->entries) {
            if (e.type != type) {
                if (e.kind == Kind::empty) break;
                continue;
            }
            Outcome outcome = apply(e, obj, name, method, out);
            if (outcome != Outcome::miss) [[likely]]
                return outcome;
        }
    }
    return remember(name, obj, method, out);
}

}  // namespace

#else

// Nothing is remembered: no name ever makes a cache.
struct LookupCache {};

void drop_lookup_cache(LookupCache*) noexcept {}

#endif

}  // namespace detail

#if NORV_USE_INTERNALS

Ref getattr(Borrowed obj, const Name& name) {
    PyObject* out = nullptr;
    if (detail::lookup(name, obj.get(), false, &out) != detail::Outcome::miss) return Ref::steal(out);
    return getattr(obj, name.get());
}

Method::Found Method::find(Borrowed obj, const Name& name) {
    PyObject* out = nullptr;
    detail::Outcome outcome = detail::lookup(name, obj.get(), true, &out);
    if (outcome == detail::Outcome::miss) [[unlikely]] {
        int unbound = _PyObject_GetMethod(obj.get(), name.get(), &out);
        if (out == nullptr) raise();
        if (unbound) outcome = detail::Outcome::unbound;
    }
    return {out, outcome == detail::Outcome::unbound ? obj.get() : nullptr};
}

Ref load_global(Borrowed globals, const Name& name) {
    detail::LookupCache& c = detail::cache_of(name);
    PyObject* g = globals.get();
    if (c.globals == g && detail::dict_version(g) == c.globals_version &&
        (!c.from_builtins ||
         (builtins_dict().get() == c.builtins && detail::dict_version(c.builtins) == c.builtins_version))) {
        return Ref::borrow(c.global_value);
    }
    // the module dictionary, then the builtins, then NameError, remembering where it was found
    PyObject* n = name.get();
    PyObject* builtins = builtins_dict().get();
    bool from_builtins = false;
    PyObject* value = PyDict_GetItemWithError(g, n);
    if (value == nullptr) {
        if (PyErr_Occurred()) raise();
        value = PyDict_GetItemWithError(builtins, n);
        if (value == nullptr) {
            if (PyErr_Occurred()) raise();
            raise_name_error(name);
        }
        from_builtins = true;
    }
    if (PyDict_CheckExact(g)) {
        c.globals = g;
        c.globals_version = detail::dict_version(g);
        c.from_builtins = from_builtins;
        c.builtins = builtins;
        c.builtins_version = detail::dict_version(builtins);
        c.global_value = value;
    }
    return Ref::borrow(value);
}

#else

// The plain C API: every look-up of a name constant goes the interpreter's own way, as one of
// a name object does.

Ref getattr(Borrowed obj, const Name& name) { return getattr(obj, name.get()); }

Method::Found Method::find(Borrowed obj, const Name& name) { return find(obj, name.get()); }

Ref load_global(Borrowed globals, const Name& name) { return load_global(globals, name.get()); }

#endif

}  // namespace norv
