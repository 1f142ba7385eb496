// Interned names and constants, made once at first use.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "error.hpp"

namespace norv {

namespace detail {

// Gives back a reference that a name or constant took, while the interpreter is there to
// take it: a namespace-scope constant goes away only after the interpreter has ended (its
// object then stays with the process), one made inside a function gives it back at once.
inline void release_kept(PyObject* obj) noexcept {
    if (obj != nullptr && Py_IsInitialized() && PyGILState_Check()) Py_DECREF(obj);
}

// What the look-ups of one name have proved (lookup_cache.cpp): made at the first look-up,
// it holds no references, only what it needs to see that a result still stands.
struct LookupCache;
void drop_lookup_cache(LookupCache* cache) noexcept;

}  // namespace detail

// An interned text, such as an attribute, key or module name. Declared at namespace
// scope as a constant; the text object is made the first time it is needed, and the name
// gives it back when it goes away, so a name made for one statement costs nothing.
class Name {
  public:
    constexpr explicit Name(const char* text) noexcept : text_(text) {}
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;
    static void* operator new(std::size_t) = delete;  // never on the heap, where nothing would give it back
    static void* operator new[](std::size_t) = delete;
    ~Name() {
        detail::drop_lookup_cache(cache_);
        detail::release_kept(obj_);
    }

    // The text object, made at the first call (a throw when that fails), as a raw pointer:
    // the name keeps it.
    PyObject* get() const {
        PyObject* obj = get_or_null();
        if (obj == nullptr) raise();
        return obj;
    }
    // The text object, or NULL with the error set; for code that must not throw.
    PyObject* get_or_null() const noexcept {
        if (obj_ == nullptr) obj_ = PyUnicode_InternFromString(text_);
        return obj_;
    }
    operator Borrowed() const { return get(); }  // NOLINT: a name stands for its text object
    const char* text() const noexcept { return text_; }
    // The look-ups of this name remembered so far (empty until the first one).
    detail::LookupCache*& lookup_cache() const noexcept { return cache_; }

  private:
    const char* text_;
    mutable PyObject* obj_ = nullptr;
    mutable detail::LookupCache* cache_ = nullptr;
};

// A small integer constant.
class Int {
  public:
    constexpr explicit Int(long value) noexcept : value_(value) {}
    Int(const Int&) = delete;
    Int& operator=(const Int&) = delete;
    static void* operator new(std::size_t) = delete;  // never on the heap, where nothing would give it back
    static void* operator new[](std::size_t) = delete;
    ~Int() { detail::release_kept(obj_); }

    // The int object, made at the first call (a throw when that fails), as a raw pointer.
    PyObject* get() const {
        if (obj_ == nullptr) {
            obj_ = PyLong_FromLong(value_);
            if (obj_ == nullptr) raise();
        }
        return obj_;
    }
    operator Borrowed() const { return get(); }  // NOLINT

  private:
    long value_;
    mutable PyObject* obj_ = nullptr;
};

// The keyword names of a call, as the tuple that vectorcall wants. A call with these names
// takes at least as many arguments as there are names: the last ones are their values.
class KwNames {
  public:
    KwNames(std::initializer_list<const char*> names) : names_(names) {}
    KwNames(const KwNames&) = delete;
    KwNames& operator=(const KwNames&) = delete;
    static void* operator new(std::size_t) = delete;  // never on the heap, where nothing would give it back
    static void* operator new[](std::size_t) = delete;
    ~KwNames() { detail::release_kept(tuple_); }

    Borrowed tuple() const { return tuple_ != nullptr ? Borrowed(tuple_) : make_tuple(); }
    Py_ssize_t size() const noexcept { return static_cast<Py_ssize_t>(names_.size()); }

  private:
    Borrowed make_tuple() const;
    std::vector<const char*> names_;
    mutable PyObject* tuple_ = nullptr;
};

}  // namespace norv
