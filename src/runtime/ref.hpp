// Owned and borrowed references to CPython objects.
//
// `Ref` owns one reference and releases it when it goes away; it moves but never copies
// (an extra reference is taken only through `Ref::borrow`). `Borrowed` names an object
// that somebody else keeps alive and never touches the count; it is lent by an owner that
// outlives it, never by a temporary one. Neither converts to `PyObject*` by itself: `.get()`
// says where a raw pointer leaves our hands (on every kind of reference, and on the name and
// number constants of names.hpp), and `.release()` where ownership is handed over.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace norv {

class Ref;

class Borrowed {
  public:
    constexpr Borrowed() noexcept = default;
    constexpr Borrowed(PyObject* p) noexcept : p_(p) {}  // NOLINT: raw pointers we are lent
    Borrowed(const Ref& r) noexcept;                     // NOLINT: an owner lends its object
    Borrowed(Ref&&) = delete;                            // a temporary owner would leave it dangling

    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is(Borrowed other) const noexcept { return p_ == other.p_; }
    bool is_none() const noexcept { return p_ == Py_None; }

  private:
    PyObject* p_ = nullptr;
};

class Ref {
  public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            PyObject* old = std::exchange(p_, std::exchange(other.p_, nullptr));
            Py_XDECREF(old);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    // Takes over a new reference (the result of most C API calls).
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    // Takes an extra reference to an object that somebody else keeps.
    static Ref borrow(Borrowed b) noexcept {
        Py_XINCREF(b.get());
        return Ref(b.get());
    }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    Ref copy() const noexcept { return borrow(p_); }
    void reset() noexcept {
        PyObject* old = std::exchange(p_, nullptr);
        Py_XDECREF(old);
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is(Borrowed other) const noexcept { return p_ == other.get(); }
    bool is_none() const noexcept { return p_ == Py_None; }

  private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

inline Borrowed::Borrowed(const Ref& r) noexcept : p_(r.get()) {}

// The singletons, lent by the interpreter for its whole life.
inline Borrowed none() noexcept { return Py_None; }
inline Borrowed py_true() noexcept { return Py_True; }
inline Borrowed py_false() noexcept { return Py_False; }

}  // namespace norv
