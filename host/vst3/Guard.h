// The exception barrier of every ABI entry: nothing thrown inside may cross into the host.
#pragma once

#include <new>
#include <type_traits>

#include "host/vst3/abi/base.h"

namespace vst3 {

// Runs f() and answers its result; an exception becomes `onError` (kOutOfMemory for bad_alloc when R is tresult).
template <class R, class F>
R guarded(R onError, F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    if constexpr (std::is_same<R, tresult>::value) return kOutOfMemory;
    return onError;
  } catch (...) {
    return onError;
  }
}

template <class F>
tresult guarded(F&& f) noexcept {
  return guarded<tresult>(kInternalError, static_cast<F&&>(f));
}

}  // namespace vst3
