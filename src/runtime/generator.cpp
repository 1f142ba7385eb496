/*
 * Implements the generator object that wraps a C++ GeneratorBody and gives it CPython's generator
 * protocol. Iteration and send step the body through run(), which tracks a four-state machine
 * (created, suspended, running, finished) and turns a StopIteration escaping the body into
 * RuntimeError. A throw restores the exception and finishes the generator without resuming the
 * body, and close finishes it directly. finish() is the single place that drops the body and the
 * cached frame, and is shared by run, close, tp_clear and dealloc.
 */
#include "generator.hpp"

#include <frameobject.h>
#include <structmember.h>

namespace norv {

namespace {

enum class State { created, suspended, running, finished };

struct GeneratorObject {
    PyObject_HEAD GeneratorBody* body;
    State state;
    PyObject* name;
    PyObject* qualname;
    PyObject* code;
    PyObject* globals;
    // Cleared by finish(), so a finished generator answers None for gi_frame rather than this
    // frame.
    PyObject* frame;  // made when first asked for
    PyObject* weakreflist;
};

GeneratorObject* as_gen(PyObject* o) { return reinterpret_cast<GeneratorObject*>(o); }

// Ends the generator and lets go of everything its body holds.
void finish(GeneratorObject* g) {
    g->state = State::finished;
    GeneratorBody* body = g->body;
    // The body is detached before it is deleted, so anything reached from its destructor sees no
    // body and a finished state.
    g->body = nullptr;
    Py_CLEAR(g->frame);
    if (body != nullptr) {
        // When an error is pending, the body is deleted inside a SavedError's scope rather than a
        // bare one.
        if (PyErr_Occurred()) {
            SavedError saved;
            delete body;
        } else {
            delete body;
        }
    }
}

// Runs the body to its next yield; the exception to raise at the resumption point, if any,
// is already set. Returns the yielded value, or NULL with StopIteration's meaning (no
// error set) or an error set.
PyObject* run(GeneratorObject* g, bool throwing) {
    // Re-entry, such as a body that calls next() on its own generator, is refused here before the
    // state changes.
    if (g->state == State::running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    // A finished generator returns NULL with no error set, which send turns into StopIteration and
    // tp_iternext reads as exhaustion.
    if (g->state == State::finished) return nullptr;
    if (throwing) {
        // No handler in any body: the exception leaves at the resumption point.
        finish(g);
    } else {
        g->state = State::running;
        // Holds a reference to the generator while the body runs, so it stays alive even if the
        // body drops the last outside one.
        Ref self = Ref::borrow(reinterpret_cast<PyObject*>(g));
        PyObject* value = guard<PyObject*>(nullptr, [&] { return g->body->resume().release(); });
        if (value != nullptr) {
            // Only a yielded value returns the generator to suspended; a NULL result, with or
            // without an error, finishes it.
            g->state = State::suspended;
            return value;
        }
        finish(g);
    }
    // a StopIteration leaving the body: raise RuntimeError("generator raised StopIteration") from it
    guard<int>(0, [] {
        Ref stop = catch_exception(PyExc_StopIteration);
        if (!stop) return 0;
        Ref message = str("generator raised StopIteration");
        Ref error = call(PyExc_RuntimeError, {message});
        // The new RuntimeError gets the StopIteration as both its cause and its context.
        raise_from(error, stop, stop);
    });
    return nullptr;
}

PyObject* gen_iternext(PyObject* self) { return run(as_gen(self), false); }

PyObject* gen_send(PyObject* self, PyObject* arg) {
    GeneratorObject* g = as_gen(self);
    // Only the very first step is checked: send(None) on a created generator starts it like
    // next(), and any other value is a TypeError.
    if (g->state == State::created && arg != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return nullptr;
    }
    if (g->state == State::finished) {
        PyErr_SetNone(PyExc_StopIteration);
        return nullptr;
    }
    PyObject* value = run(g, false);
    // run's silent NULL means the body returned, which send reports as StopIteration.
    if (value == nullptr && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    return value;
}

PyObject* gen_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    GeneratorObject* g = as_gen(self);
    if (!_PyArg_CheckPositional("throw", nargs, 1, 3)) return nullptr;
    PyObject* typ = args[0];
    PyObject* val = nargs > 1 ? args[1] : nullptr;
    PyObject* tb = nargs > 2 ? args[2] : nullptr;
    if (tb == Py_None) {
        tb = nullptr;
    } else if (tb != nullptr && !PyTraceBack_Check(tb)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return nullptr;
    }
    // Each part gets its own reference because PyErr_Restore takes them over; every early return
    // below drops these three.
    Py_INCREF(typ);
    Py_XINCREF(val);
    Py_XINCREF(tb);
    // throw(ValueError, "x") makes a ValueError("x") instance, while throw(ValueError("x"), "y")
    // is refused below.
    if (PyExceptionClass_Check(typ)) {
        PyErr_NormalizeException(&typ, &val, &tb);
    } else if (PyExceptionInstance_Check(typ)) {
        if (val != nullptr && val != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            Py_DECREF(typ);
            Py_XDECREF(val);
            Py_XDECREF(tb);
            return nullptr;
        }
        Py_XDECREF(val);
        val = typ;
        typ = Py_NewRef(reinterpret_cast<PyObject*>(PyExceptionInstance_Class(typ)));
        // With no traceback given, an instance keeps the one it already carries.
        if (tb == nullptr) tb = PyException_GetTraceback(val);
    } else {
        PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(typ)->tp_name);
        Py_DECREF(typ);
        Py_XDECREF(val);
        Py_XDECREF(tb);
        return nullptr;
    }
    PyErr_Restore(typ, val, tb);
    // A finished generator raises the thrown exception as it stands, with no StopIteration check.
    if (g->state == State::finished) return nullptr;  // raised as it stands
    return run(g, true);
}

PyObject* gen_close(PyObject* self, PyObject*) {
    GeneratorObject* g = as_gen(self);
    if (g->state == State::running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    // The body is dropped without being resumed, so no GeneratorExit reaches it; closing twice is
    // harmless.
    finish(g);
    Py_RETURN_NONE;
}

PyObject* get_running(PyObject* self, void*) { return PyBool_FromLong(as_gen(self)->state == State::running); }

PyObject* get_suspended(PyObject* self, void*) { return PyBool_FromLong(as_gen(self)->state == State::suspended); }

PyObject* get_frame(PyObject* self, void*) {
    GeneratorObject* g = as_gen(self);
    if (g->state == State::finished) Py_RETURN_NONE;
    if (g->frame == nullptr) {
        // A frame built from the code and globals only, made once and kept until finish().
        PyFrameObject* frame =
            PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(g->code), g->globals, nullptr);
        if (frame == nullptr) return nullptr;
        g->frame = reinterpret_cast<PyObject*>(frame);
    }
    return Py_NewRef(g->frame);
}

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_gen(self)->name); }
PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(as_gen(self)->qualname); }

int set_name(PyObject* self, PyObject* value, void*) {
    return assign_text(as_gen(self)->name, value, "__name__ must be set to a string object");
}

int set_qualname(PyObject* self, PyObject* value, void*) {
    return assign_text(as_gen(self)->qualname, value, "__qualname__ must be set to a string object");
}

// Serves gi_yieldfrom, which is always None.
PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }

PyGetSetDef gen_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"gi_running", get_running, nullptr, nullptr, nullptr},
    {"gi_suspended", get_suspended, nullptr, nullptr, nullptr},
    {"gi_frame", get_frame, nullptr, nullptr, nullptr},
    {"gi_yieldfrom", get_none, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef gen_members[] = {
    {"gi_code", T_OBJECT, offsetof(GeneratorObject, code), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef gen_methods[] = {
    {"send", gen_send, METH_O, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gen_throw)), METH_FASTCALL, nullptr},
    {"close", gen_close, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* gen_repr(PyObject* self) {
    return PyUnicode_FromFormat("<generator object %U at %p>", as_gen(self)->qualname, self);
}

int gen_traverse(PyObject* self, visitproc visit, void* arg) {
    GeneratorObject* g = as_gen(self);
    Py_VISIT(g->name);
    Py_VISIT(g->qualname);
    Py_VISIT(g->code);
    Py_VISIT(g->globals);
    Py_VISIT(g->frame);
    // The body reports its own references through its traverse.
    if (g->body != nullptr) return g->body->traverse(visit, arg);
    return 0;
}

int gen_clear(PyObject* self) {
    GeneratorObject* g = as_gen(self);
    // A running body is still in use, so it is left alone while running.
    if (g->state != State::running) finish(g);
    return 0;
}

void gen_dealloc(PyObject* self) {
    GeneratorObject* g = as_gen(self);
    // Untracked first so the collector never visits an object part way through teardown.
    PyObject_GC_UnTrack(self);
    if (g->weakreflist != nullptr) PyObject_ClearWeakRefs(self);
    // finish() releases the body and the frame; the four references it does not touch are cleared
    // after it.
    finish(g);
    Py_CLEAR(g->name);
    Py_CLEAR(g->qualname);
    Py_CLEAR(g->code);
    Py_CLEAR(g->globals);
    PyObject_GC_Del(self);
}

// Built field by field in a lambda; the reference count of 1 stands in for the head macro, and the
// type is readied lazily in make_generator.
PyTypeObject GeneratorType = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(&t, 1);  // as PyVarObject_HEAD_INIT(NULL, 0) starts a static type
    t.tp_name = "generator";
    t.tp_basicsize = sizeof(GeneratorObject);
    t.tp_dealloc = gen_dealloc;
    t.tp_repr = gen_repr;
    t.tp_getattro = PyObject_GenericGetAttr;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = gen_traverse;
    t.tp_clear = gen_clear;
    t.tp_weaklistoffset = offsetof(GeneratorObject, weakreflist);
    t.tp_iter = PyObject_SelfIter;
    t.tp_iternext = gen_iternext;
    t.tp_methods = gen_methods;
    t.tp_members = gen_members;
    t.tp_getset = gen_getset;
    return t;
}();

}  // namespace

Ref make_generator(std::unique_ptr<GeneratorBody> body, Borrowed name, Borrowed qualname, Borrowed code,
                   Borrowed globals) {
    // PyType_Ready runs on the first generator made, not at load time.
    if (!(GeneratorType.tp_flags & Py_TPFLAGS_READY)) check_status(PyType_Ready(&GeneratorType));
    GeneratorObject* g = PyObject_GC_New(GeneratorObject, &GeneratorType);
    if (g == nullptr) raise();
    // Ownership of the body passes from the unique_ptr to the object, and finish() deletes it.
    g->body = body.release();
    g->state = State::created;
    g->name = Py_NewRef(name.get());
    g->qualname = Py_NewRef(qualname.get());
    g->code = Py_NewRef(code.get());
    g->globals = Py_NewRef(globals.get());
    g->frame = nullptr;
    g->weakreflist = nullptr;
    // Tracked only once every field is set, because gen_traverse reads them all.
    PyObject_GC_Track(reinterpret_cast<PyObject*>(g));
    return Ref::steal(reinterpret_cast<PyObject*>(g));
}

}  // namespace norv
