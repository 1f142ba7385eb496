#include "error.hpp"

#include <cstdarg>

namespace norv {

void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw PyError{};
}

void raise(PyObject* type, Borrowed message) {
    PyErr_SetObject(type, message.get());
    throw PyError{};
}

void raise_format(PyObject* type, const char* format, ...) {
    va_list vargs;
    va_start(vargs, format);
    PyErr_FormatV(type, format, vargs);
    va_end(vargs);
    throw PyError{};
}

Ref catch_exception(Borrowed type) {
    if (!PyErr_ExceptionMatches(type.get())) return {};
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    if (tb != nullptr && v != nullptr) PyException_SetTraceback(v, tb);
    Py_XDECREF(t);
    Py_XDECREF(tb);
    if (v == nullptr) raise();  // normalising failed, and said why
    return Ref::steal(v);
}

namespace {

void require_exception(Borrowed exc) {
    if (!PyExceptionInstance_Check(exc.get())) raise(PyExc_TypeError, "exceptions must derive from BaseException");
}

// exc.__context__ = handled, as the interpreter chains an exception raised in a handler:
// nothing when they are one object, and a chain of contexts from `handled` that leads back
// to `exc` is cut there, so no cycle is made.
void set_context(PyObject* exc, PyObject* handled) noexcept {
    if (handled == nullptr || handled == Py_None || handled == exc) return;
    PyObject* o = handled;
    PyObject* slow = o;  // Floyd's cycle detection: a chain may already hold a cycle
    bool advance_slow = false;
    while (PyObject* context = PyException_GetContext(o)) {
        Py_DECREF(context);  // kept alive by `o`
        if (context == exc) {
            PyException_SetContext(o, nullptr);
            break;
        }
        o = context;
        if (o == slow) break;
        if (advance_slow) {
            slow = PyException_GetContext(slow);
            Py_DECREF(slow);
        }
        advance_slow = !advance_slow;
    }
    PyException_SetContext(exc, Py_NewRef(handled));
}

// The exception becomes the pending one as it stands: no further chaining.
[[noreturn]] void restore(Borrowed exc) {
    PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())));
    PyErr_Restore(type, Py_NewRef(exc.get()), PyException_GetTraceback(exc.get()));
    raise();
}

}  // namespace

void raise_exception(Borrowed exc) {
    require_exception(exc);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
    raise();
}

void reraise(Borrowed exc) {
    require_exception(exc);
    restore(exc);
}

void raise_from(Borrowed exc, Borrowed cause, Borrowed handled) {
    require_exception(exc);
    if (!cause.is_none() && !PyExceptionInstance_Check(cause.get())) {
        raise(PyExc_TypeError, "exception causes must derive from BaseException");
    }
    PyException_SetCause(exc.get(), cause.is_none() ? nullptr : Py_NewRef(cause.get()));  // and suppresses the context
    set_context(exc.get(), handled.get());
    restore(exc);
}

void raise_during(Borrowed exc, Borrowed handled) {
    require_exception(exc);
    set_context(exc.get(), handled.get());
    restore(exc);
}

}  // namespace norv
