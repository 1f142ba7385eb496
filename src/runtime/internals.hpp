// The interpreter internals that the runtime relies on, every one behind one switch.
//
// NORV_USE_INTERNALS is 1 unless the build says 0 (the CMake option of that name). With it, the
// runtime reads what CPython 3.11 keeps in its own structures where the C API would make a
// call or go a longer way, and relies on:
//   - for the remembered look-ups (lookup_cache.cpp):
//       * a class's version tag (tp_version_tag, valid while Py_TPFLAGS_VALID_VERSION_TAG is
//         set), which changes at every change of the class or of a class it inherits from,
//         and is never given out twice;
//       * a dictionary's version (PyDictObject.ma_version_tag), which changes at every change
//         of the dictionary, and is never given out twice either;
//       * the keys of a dictionary (PyDictKeysObject: its kind, its entries and how many) and
//         the values of a split one (PyDictValues), as pycore_dict.h lays them out;
//       * the keys that a class's instances share (PyHeapTypeObject.ht_cached_keys), which are
//         only ever appended to;
//       * an instance's managed dictionary and values, kept in the two pointers before its GC
//         header (pycore_object.h's _PyObject_ManagedDictPointer and _PyObject_ValuesPointer,
//         a header C++ cannot include);
//       * a module's dictionary (PyModuleObject.md_dict, pycore_moduleobject.h);
//       * a classmethod's callable (the struct of funcobject.c, which no header declares);
//   - for a call (ops.cpp): the thread state's pending exception (curexc_type), read where
//     PyErr_Occurred would make a call.
// What can be checked at compile time is: the interpreter's version, the size of the GC header
// that places the managed dictionary, and every other field through CPython's own
// declarations. The classmethod's struct, which no header declares, is checked against what
// its type says of its size and of the place of its __dict__ before it is read.
//
// With NORV_USE_INTERNALS 0 none of this is compiled: the runtime stands on the C API (with the
// private functions that CPython's public cpython/ headers declare, such as
// _PyObject_GetMethod), every remembered look-up takes the plain way (PyObject_GetAttr,
// _PyObject_GetMethod, the module's dictionary then the builtins'), and a call asks
// PyErr_Occurred. The answers are the same.
//
// Only the runtime's .cpp files include this header: it defines Py_BUILD_CORE around CPython's
// internal headers.
#pragma once

#include "ref.hpp"

#ifndef NORV_USE_INTERNALS
#define NORV_USE_INTERNALS 1
#endif

#if NORV_USE_INTERNALS

static_assert(PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000,
              "the interpreter internals read here are CPython 3.11's: build with NORV_USE_INTERNALS=0");

#define Py_BUILD_CORE 1
#undef _PyGC_FINALIZED  // the public headers' spelling, which pycore_gc.h replaces with the core one
#include <internal/pycore_dict.h>
#include <internal/pycore_gc.h>
#include <internal/pycore_moduleobject.h>
#undef Py_BUILD_CORE

#include <cstddef>
#include <cstdint>

#endif

namespace norv::internals {

#if NORV_USE_INTERNALS

// tp_version_tag of a class (0 once the class has changed, until it is given a new one), and
// whether it is valid.
inline unsigned int version_tag(PyTypeObject* type) noexcept { return type->tp_version_tag; }
inline bool versioned(PyTypeObject* type) noexcept {
    return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) && type->tp_version_tag != 0;
}

// ma_version_tag of a dictionary (an exact dict).
inline std::uint64_t dict_version(PyObject* dict) noexcept {
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}

// Whether a dictionary (an exact dict) has only text keys, where looking a name up runs no code.
inline bool has_text_keys(PyObject* dict) noexcept {
    return DK_IS_UNICODE(reinterpret_cast<PyDictObject*>(dict)->ma_keys);
}

// The keys that the instances of a class share, or NULL.
inline PyDictKeysObject* shared_keys_of(PyTypeObject* type) noexcept {
    return reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys;
}

// Whether keys are a split table's, how many entries they have, and the key of entry i (NULL
// when it was deleted).
inline bool is_split(PyDictKeysObject* keys) noexcept { return keys->dk_kind == DICT_KEYS_SPLIT; }
inline Py_ssize_t entry_count(PyDictKeysObject* keys) noexcept { return keys->dk_nentries; }
inline PyObject* key_at(PyDictKeysObject* keys, Py_ssize_t i) noexcept { return DK_UNICODE_ENTRIES(keys)[i].me_key; }

// The value at `index` among an instance's values (NULL when it has none there).
inline PyObject* value_at(PyDictValues* values, Py_ssize_t index) noexcept { return values->values[index]; }

// An instance whose class has Py_TPFLAGS_MANAGED_DICT keeps two pointers before its GC header:
// its dictionary (once it has made one) just before it, its values (while it keeps them) before
// that.
static_assert(sizeof(PyGC_Head) == 2 * sizeof(PyObject*), "the GC header is the two pointers before an object");
constexpr std::ptrdiff_t kManagedDictSlot = -3;
constexpr std::ptrdiff_t kManagedValuesSlot = -4;

inline PyDictValues* values_of(PyObject* obj) noexcept {
    return *(reinterpret_cast<PyDictValues**>(obj) + kManagedValuesSlot);
}
inline PyObject* managed_dict_of(PyObject* obj) noexcept {
    return *(reinterpret_cast<PyObject**>(obj) + kManagedDictSlot);
}

// A module's dictionary, read where the module keeps it (PyModule_GetDict, without the call).
inline PyObject* module_dict_of(PyObject* module) noexcept {
    return reinterpret_cast<PyModuleObject*>(module)->md_dict;
}

// The function that a classmethod object wraps, or NULL when its type is not laid out as
// funcobject.c's classmethod struct is in 3.11: the header, the callable, the __dict__.
struct ClassMethodLayout {
    PyObject_HEAD PyObject* callable;
    PyObject* dict;
};

inline PyObject* classmethod_callable(PyObject* classmethod) noexcept {
    if (PyClassMethod_Type.tp_basicsize != static_cast<Py_ssize_t>(sizeof(ClassMethodLayout)) ||
        PyClassMethod_Type.tp_dictoffset != static_cast<Py_ssize_t>(offsetof(ClassMethodLayout, dict))) {
        return nullptr;
    }
    return reinterpret_cast<ClassMethodLayout*>(classmethod)->callable;
}

// Whether the thread has an exception pending: PyErr_Occurred, read in the thread state.
inline bool error_pending(PyThreadState* tstate) noexcept { return tstate->curexc_type != nullptr; }

#else

// Whether the thread has an exception pending.
inline bool error_pending(PyThreadState*) noexcept { return PyErr_Occurred() != nullptr; }

#endif

}  // namespace norv::internals
