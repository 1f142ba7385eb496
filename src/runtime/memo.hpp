// A memo around a callable: answers a call with the result kept for the same arguments.
//
// It keeps at most `max_size` results (one at least); a new one beyond that drops the least
// recently used, a call answered from the memo making its result the most recent, as
// functools.lru_cache does. Results that are None (nothing found) are not kept, so a look-up
// that found nothing asks again next time. `cache_clear()` empties it, `cache_size()` tells
// how many results it keeps. The memo is not a descriptor: stored in a class it is reached
// unchanged through the class and through every instance, so one memo serves the class and
// all its subclasses.
#pragma once

#include "ops.hpp"

namespace norv {

Ref make_memo(Borrowed function, Py_ssize_t max_size);

}  // namespace norv
