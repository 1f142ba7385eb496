// CPython's error indicator carried through C++.
//
// `PyError` carries nothing: whenever it is thrown, the interpreter's error indicator is
// already set, and it stays there while C++ unwinds, so the exception that reaches Python
// is exactly the one that was raised. Every entry from Python catches it in one place
// (`guard`) and answers NULL or -1.
#pragma once

#include <exception>
#include <new>

#include "ref.hpp"

namespace norv {

struct PyError {};

[[noreturn]] inline void raise() { throw PyError{}; }

// Sets a Python exception and throws: raise <type>(message), the message given as UTF-8, as
// a text object already made, or made from a PyUnicode_FromFormat format.
[[noreturn]] void raise(PyObject* type, const char* message);
[[noreturn]] void raise(PyObject* type, Borrowed message);
[[noreturn]] void raise_format(PyObject* type, const char* format, ...);

// A new reference from the C API, or a throw when it is NULL.
inline Ref check(PyObject* p) {
    if (p == nullptr) raise();
    return Ref::steal(p);
}

// A status from the C API, or a throw when it is negative.
inline int check_status(int status) {
    if (status < 0) raise();
    return status;
}

// Runs `body` and turns a PyError into the failure value the caller's protocol wants.
template <class R, class F>
R guard(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (const PyError&) {
        return failure;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return failure;
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
        return failure;
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
        return failure;
    }
}

// The pending exception, set aside while something that must not replace it runs.
class SavedError {
  public:
    SavedError() noexcept { PyErr_Fetch(&type_, &value_, &tb_); }
    ~SavedError() { PyErr_Restore(type_, value_, tb_); }
    SavedError(const SavedError&) = delete;
    SavedError& operator=(const SavedError&) = delete;

  private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* tb_ = nullptr;
};

// One level of a C++ recursion over caller or server data (the values nested in a list or a
// dictionary), counted in the interpreter's recursion depth as the call of the Python function
// it stands for would be: a value nested too deep, or one that holds itself, raises
// RecursionError ("maximum recursion depth exceeded") where the stack would otherwise overflow.
class RecursionGuard {
  public:
    RecursionGuard() {
        if (Py_EnterRecursiveCall("") != 0) raise();
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

// In an `except` clause: whether the pending exception is an instance of `type`, and
// dropping it once it has been handled.
inline bool pending_is(PyObject* type) noexcept { return PyErr_ExceptionMatches(type) != 0; }
inline void clear_pending() noexcept { PyErr_Clear(); }

// Exceptions as objects, and chaining them as the interpreter does.
//
// `except <type> as e`: the pending exception as the handler binds it (normalised, carrying
// its traceback), taken off the indicator; an empty Ref, with the indicator as it was, when
// the pending exception is not an instance of `type` (a class or a tuple of classes).
Ref catch_exception(Borrowed type);
// `raise e` for an exception instance. Outside a handler of ours, it is chained to the
// exception that the calling Python code is handling, as any raise is.
[[noreturn]] void raise_exception(Borrowed exc);
// A bare `raise` in the handler of `exc`: raised again as it stands, its context and
// traceback kept.
[[noreturn]] void reraise(Borrowed exc);
// `raise exc from cause` in the handler of `handled`: __cause__ = cause (None for
// `from None`), __suppress_context__ = True, and __context__ = handled.
[[noreturn]] void raise_from(Borrowed exc, Borrowed cause, Borrowed handled);
// `raise exc` in the handler of `handled`: __context__ = handled.
[[noreturn]] void raise_during(Borrowed exc, Borrowed handled);

}  // namespace norv
