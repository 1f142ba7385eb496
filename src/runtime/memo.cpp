#include "memo.hpp"

#include <structmember.h>

namespace norv {

namespace {

struct MemoObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* function;
    PyObject* cache;  // dict: argument key -> result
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

PyObject* memo_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        MemoObject* m = as_memo(self);
        Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
        Ref key = make_key(args, nargs, kwnames);
        Ref cache = Ref::borrow(m->cache);
        if (!cache) raise(PyExc_ReferenceError, "memo already cleared away");
        PyObject* kept = PyDict_GetItemWithError(cache.get(), key.get());
        if (kept != nullptr) return Py_NewRef(kept);
        if (PyErr_Occurred()) raise();
        // A clear while the function runs (in it, or in another thread) wins: the result
        // may already be stale, so it is answered but not kept.
        unsigned long long clears = m->clears;
        Ref function = Ref::borrow(m->function);
        Ref result = check(PyObject_Vectorcall(function.get(), args, nargsf, kwnames));
        if (!result.is_none() && m->clears == clears) check_status(PyDict_SetItem(cache.get(), key.get(), result.get()));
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
    return 0;
}

int memo_clear(PyObject* self) {
    MemoObject* m = as_memo(self);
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

PyObject* memo_repr(PyObject* self) {
    return PyUnicode_FromFormat("<memo of %R>", as_memo(self)->function);
}

PyTypeObject MemoType = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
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

Ref make_memo(Borrowed function) {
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
    m->clears = 0;
    m->dict = dict.release();
    m->weakreflist = nullptr;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(m));
    return Ref::steal(reinterpret_cast<PyObject*>(m));
}

}  // namespace norv
