// Interned names and constants, made once at first use and kept for the process.
#pragma once

#include <initializer_list>
#include <vector>

#include "error.hpp"

namespace norv {

// An interned text, such as an attribute, key or module name. Declared at namespace
// scope as a constant; the text object is made the first time it is needed.
class Name {
  public:
    constexpr explicit Name(const char* text) noexcept : text_(text) {}
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;

    Borrowed get() const {
        if (obj_ == nullptr) {
            obj_ = PyUnicode_InternFromString(text_);
            if (obj_ == nullptr) raise();
        }
        return obj_;
    }
    operator Borrowed() const { return get(); }  // NOLINT: a name stands for its text object
    const char* text() const noexcept { return text_; }

  private:
    const char* text_;
    mutable PyObject* obj_ = nullptr;
};

// A small integer constant.
class Int {
  public:
    constexpr explicit Int(long value) noexcept : value_(value) {}
    Int(const Int&) = delete;
    Int& operator=(const Int&) = delete;

    Borrowed get() const {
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

// The keyword names of a call, as the tuple that vectorcall wants.
class KwNames {
  public:
    KwNames(std::initializer_list<const char*> names) : names_(names) {}
    KwNames(const KwNames&) = delete;
    KwNames& operator=(const KwNames&) = delete;

    Borrowed tuple() const;
    Py_ssize_t size() const noexcept { return static_cast<Py_ssize_t>(names_.size()); }

  private:
    std::vector<const char*> names_;
    mutable PyObject* tuple_ = nullptr;
};

}  // namespace norv
