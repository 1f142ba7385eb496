// A memo around a callable: answers a call with the result kept for the same arguments.
//
// Results that are None (nothing found) are not kept, so a look-up that found nothing asks
// again next time. `cache_clear()` empties it. The memo is not a descriptor: stored in a
// class it is reached unchanged through the class and through every instance, so one memo
// serves the class and all its subclasses.
#pragma once

#include "ops.hpp"

namespace norv {

Ref make_memo(Borrowed function);

}  // namespace norv
