#pragma once

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// Sets flush-to-zero and denormals-are-zero on the calling thread for the life of the object and
// restores the caller's whole floating-point control word when it goes, however the scope is left.
// A host's process call wraps itself in one: a detector decaying towards silence otherwise spends
// every later sample on subnormal arithmetic. Results change only where a subnormal number would
// have been read or produced.
class ScopedFlushDenormals {
 public:
#if defined(__SSE2__)
  ScopedFlushDenormals() : mSaved(_mm_getcsr()) { _mm_setcsr(mSaved | kFlushToZero | kDenormalsAreZero); }
  ~ScopedFlushDenormals() { _mm_setcsr(mSaved); }
#else
  ScopedFlushDenormals() = default;
#endif
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
#if defined(__SSE2__)
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  unsigned mSaved;
#endif
};
