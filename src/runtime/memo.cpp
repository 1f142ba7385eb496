#include "memo.hpp"

#include <structmember.h>

#include <cstddef>

namespace norv {

namespace {

// A place in a memo's order of use: a ring through the memo's own place, from the least
// recently used entry (the memo's `next`) to the most recent one (its `prev`). Unlinked, both
// are NULL.
struct Links {
    Links* prev;
    Links* next;
};

void unlink(Links& l) noexcept {
    if (l.next == nullptr) return;
    l.prev->next = l.next;
    l.next->prev = l.prev;
    l.prev = l.next = nullptr;
}

// The entry becomes the most recently used one of the ring `order`.
void make_newest(Links& order, Links& l) noexcept {
    unlink(l);
    l.prev = order.prev;
    l.next = &order;
    order.prev->next = &l;
    order.prev = &l;
}

// One kept result: the value of its key in the memo's dictionary, and a place in the order
// of use. The dictionary holds the entry (it has no other owner that lasts), and an entry
// leaves the order when it goes away, so the order never holds one that is gone; whatever
// Python code runs in between (a key's __eq__, a result's __del__) finds every entry of the
// dictionary alive.
struct Entry {
    PyObject_HEAD Links links;
    PyObject* key;
    PyObject* result;
    Py_hash_t hash;
};

Entry* as_entry(PyObject* o) { return reinterpret_cast<Entry*>(o); }

Entry* entry_at(Links* l) { return reinterpret_cast<Entry*>(reinterpret_cast<char*>(l) - offsetof(Entry, links)); }

void entry_dealloc(PyObject* self) {
    Entry* e = as_entry(self);
    unlink(e->links);
    Py_XDECREF(e->key);
    Py_XDECREF(e->result);
    PyObject_Free(self);
}

// Not tracked by the garbage collector: the memo that keeps them visits what they hold.
PyTypeObject EntryType = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(&t, 1);  // as PyVarObject_HEAD_INIT(NULL, 0) starts a static type
    t.tp_name = "memo entry";
    t.tp_basicsize = sizeof(Entry);
    t.tp_dealloc = entry_dealloc;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    return t;
}();

struct MemoObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject* function;
    PyObject* cache;  // dict: argument key -> Entry
    Links order;      // the entries, least recently used first
    Py_ssize_t max_size;
    unsigned long long clears;  // how many times the memo was emptied
    PyObject* dict;
    PyObject* weakreflist;
};

MemoObject* as_memo(PyObject* o) { return reinterpret_cast<MemoObject*>(o); }

// Between the positional arguments and the keyword pairs of a key: an object of its own
// that no caller holds, so no positional call has the key of a keyword call.
Borrowed keyword_mark() {
    static PyObject* mark = nullptr;
    if (mark == nullptr) mark = check(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type))).release();
    return mark;
}

// The key of one call: the positional arguments, then the marker and the keyword pairs.
Ref make_key(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    Borrowed mark = nkw ? keyword_mark() : Borrowed();
    Ref key = check(PyTuple_New(nargs + (nkw ? 1 + 2 * nkw : 0)));
    Py_ssize_t i = 0;
    for (; i < nargs; i++) PyTuple_SET_ITEM(key.get(), i, Py_NewRef(args[i]));
    if (nkw) {
        PyTuple_SET_ITEM(key.get(), i++, Py_NewRef(mark.get()));
        for (Py_ssize_t k = 0; k < nkw; k++) {
            PyTuple_SET_ITEM(key.get(), i++, Py_NewRef(PyTuple_GET_ITEM(kwnames, k)));
            PyTuple_SET_ITEM(key.get(), i++, Py_NewRef(args[nargs + k]));
        }
    }
    return key;
}

// Drops the least recently used entries until one more fits. Each step reads the memo afresh:
// the removal from the dictionary may run a key's __eq__, and an entry that goes away its
// key's or result's __del__.
void make_room(MemoObject* m, Borrowed cache) {
    while (PyDict_GET_SIZE(cache.get()) >= m->max_size && m->order.next != &m->order) {
        Ref oldest = Ref::borrow(reinterpret_cast<PyObject*>(entry_at(m->order.next)));
        Entry* e = as_entry(oldest.get());
        unlink(e->links);
        Ref key = Ref::borrow(e->key);
        if (_PyDict_DelItem_KnownHash(cache.get(), key.get(), e->hash) < 0) {
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) raise();
            PyErr_Clear();  // gone already: emptied meanwhile
        }
    }
}

// Keeps `result` for `key`, the most recently used entry, unless the memo was emptied since
// the call began (`clears`, as it was then): the result may be stale.
void keep(MemoObject* m, Borrowed cache, Borrowed key, Py_hash_t hash, Borrowed result, unsigned long long clears) {
    Entry* made = PyObject_New(Entry, &EntryType);
    if (made == nullptr) raise();
    made->links = {nullptr, nullptr};
    made->key = Py_NewRef(key.get());
    made->result = Py_NewRef(result.get());
    made->hash = hash;
    Ref entry = Ref::steal(reinterpret_cast<PyObject*>(made));
    make_room(m, cache);
    // making room runs code too (a dropped result's __del__, a key's __eq__), which may empty it
    if (m->clears != clears) return;
    check_status(_PyDict_SetItem_KnownHash(cache.get(), key.get(), entry.get(), hash));
    make_newest(m->order, made->links);
}

PyObject* memo_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        MemoObject* m = as_memo(self);
        Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
        Ref key = make_key(args, nargs, kwnames);
        Ref cache = Ref::borrow(m->cache);
        if (!cache) raise(PyExc_ReferenceError, "memo already cleared away");
        Py_hash_t hash = PyObject_Hash(key.get());
        if (hash == -1) raise();
        // a hit becomes the most recently used entry; nothing runs between the look-up and
        // the answer
        PyObject* found = _PyDict_GetItem_KnownHash(cache.get(), key.get(), hash);
        if (found != nullptr) {
            Entry* e = as_entry(found);
            make_newest(m->order, e->links);
            return Py_NewRef(e->result);
        }
        if (PyErr_Occurred()) raise();
        // A clear while the function runs (in it, or in another thread) wins: the result
        // may already be stale, so it is answered but not kept.
        unsigned long long clears = m->clears;
        Ref function = Ref::borrow(m->function);
        Ref result = check(PyObject_Vectorcall(function.get(), args, nargsf, kwnames));
        if (!result.is_none() && m->clears == clears) keep(m, cache, key, hash, result, clears);
        return result.release();
    });
}

PyObject* memo_cache_clear(PyObject* self, PyObject*) {
    MemoObject* m = as_memo(self);
    m->clears++;
    if (m->cache != nullptr) PyDict_Clear(m->cache);
    Py_RETURN_NONE;
}

PyObject* memo_cache_size(PyObject* self, PyObject*) {
    MemoObject* m = as_memo(self);
    return PyLong_FromSsize_t(m->cache != nullptr ? PyDict_GET_SIZE(m->cache) : 0);
}

PyMethodDef memo_methods[] = {
    {"cache_clear", memo_cache_clear, METH_NOARGS, "Forget every kept result."},
    {"cache_size", memo_cache_size, METH_NOARGS, "How many results are kept."},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef memo_members[] = {
    {"__wrapped__", T_OBJECT, offsetof(MemoObject, function), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(MemoObject, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef memo_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

int memo_traverse(PyObject* self, visitproc visit, void* arg) {
    MemoObject* m = as_memo(self);
    Py_VISIT(m->function);
    Py_VISIT(m->cache);
    Py_VISIT(m->dict);
    // what the entries hold, each entry once: the collector does not track them
    if (m->cache != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *key, *entry;
        while (PyDict_Next(m->cache, &pos, &key, &entry)) {
            Py_VISIT(as_entry(entry)->key);
            Py_VISIT(as_entry(entry)->result);
        }
    }
    return 0;
}

int memo_clear(PyObject* self) {
    MemoObject* m = as_memo(self);
    // the entries leave the order first: one that outlives the memo never reaches back
    for (Links* l = m->order.next; l != &m->order;) {
        Links* next = l->next;
        l->prev = l->next = nullptr;
        l = next;
    }
    m->order.prev = m->order.next = &m->order;
    Py_CLEAR(m->function);
    Py_CLEAR(m->cache);
    Py_CLEAR(m->dict);
    return 0;
}

void memo_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    if (as_memo(self)->weakreflist != nullptr) PyObject_ClearWeakRefs(self);
    memo_clear(self);
    PyObject_GC_Del(self);
}

PyObject* memo_repr(PyObject* self) { return PyUnicode_FromFormat("<memo of %R>", as_memo(self)->function); }

PyTypeObject MemoType = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(&t, 1);  // as PyVarObject_HEAD_INIT(NULL, 0) starts a static type
    t.tp_name = "memo";
    t.tp_basicsize = sizeof(MemoObject);
    t.tp_dealloc = memo_dealloc;
    t.tp_vectorcall_offset = offsetof(MemoObject, vectorcall);
    t.tp_repr = memo_repr;
    t.tp_call = PyVectorcall_Call;
    t.tp_getattro = PyObject_GenericGetAttr;
    t.tp_setattro = PyObject_GenericSetAttr;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL;
    t.tp_traverse = memo_traverse;
    t.tp_clear = memo_clear;
    t.tp_weaklistoffset = offsetof(MemoObject, weakreflist);
    t.tp_methods = memo_methods;
    t.tp_members = memo_members;
    t.tp_getset = memo_getset;
    t.tp_dictoffset = offsetof(MemoObject, dict);
    return t;
}();

const Name kAttributes[] = {Name{"__module__"}, Name{"__name__"}, Name{"__qualname__"}, Name{"__doc__"}};

}  // namespace

Ref make_memo(Borrowed function, Py_ssize_t max_size) {
    if (max_size < 1) raise(PyExc_SystemError, "a memo keeps one result at least");
    if (!(EntryType.tp_flags & Py_TPFLAGS_READY)) check_status(PyType_Ready(&EntryType));
    if (!(MemoType.tp_flags & Py_TPFLAGS_READY)) check_status(PyType_Ready(&MemoType));
    Ref cache = new_dict();
    Ref dict = new_dict();
    // the wrapped function's names, as functools.update_wrapper copies them
    for (const Name& name : kAttributes) {
        Ref value = getattr_or_absent(function, name);
        if (value) setitem(dict, name, value);
    }
    MemoObject* m = PyObject_GC_New(MemoObject, &MemoType);
    if (m == nullptr) raise();
    m->vectorcall = memo_vectorcall;
    m->function = Py_NewRef(function.get());
    m->cache = cache.release();
    m->order.prev = m->order.next = &m->order;
    m->max_size = max_size;
    m->clears = 0;
    m->dict = dict.release();
    m->weakreflist = nullptr;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(m));
    return Ref::steal(reinterpret_cast<PyObject*>(m));
}

}  // namespace norv
