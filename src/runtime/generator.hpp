// Our generator type: what calling a generator function returns.
//
// The body is a small state machine written in C++: `resume` runs from where the last
// yield left off to the next one and answers the yielded value, or an empty Ref when the
// body returns. The generator object around it gives CPython's protocol: nothing runs
// before the first step; `send`, `throw`, `close`, `gi_running`, `gi_suspended`, the
// "generator already executing" and just-started checks, and a StopIteration escaping the
// body turned into RuntimeError. A body has no exception handlers of its own, so an
// exception thrown in finishes the generator and leaves it.
#pragma once

#include <memory>

#include "ops.hpp"

namespace norv {

class GeneratorBody {
  public:
    virtual ~GeneratorBody() = default;
    virtual Ref resume() = 0;
    virtual int traverse(visitproc visit, void* arg) = 0;
};

// Visits every reference a body holds (for the garbage collector).
template <class... Refs>
int visit_all(visitproc visit, void* arg, const Refs&... refs) {
    for (PyObject* p : {refs.get()...}) {
        if (p != nullptr) {
            int r = visit(p, arg);
            if (r != 0) return r;
        }
    }
    return 0;
}

// The generator of one call of a generator function: `name`, `qualname`, `code` and `globals`
// are the function's (Frame's), and become the generator's __name__, __qualname__, gi_code
// and the globals of the frame that gi_frame shows.
Ref make_generator(std::unique_ptr<GeneratorBody> body, Borrowed name, Borrowed qualname, Borrowed code,
                   Borrowed globals);

}  // namespace norv
