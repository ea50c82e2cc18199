/*
 * Converts sample arrays between float and double with one pair of loops compiled several times
 * for different register widths. The processor is probed once during static initialisation, and
 * both entry points then branch on the stored width, falling back to the baseline loops where no
 * wider build applies.
 */
#include "plugin/SampleConversion.h"

namespace {

// The same loops built for wider registers; which one runs is decided once, at load.
#define TAMSOR_CONVERSIONS(suffix, target)                                                          \
  target void Widen##suffix(const float* from, int count, double* to) {                            \
    for (int i = 0; i < count; ++i) to[i] = from[i];                                               \
  }                                                                                                \
  target void Narrow##suffix(const double* from, int count, float* to) {                           \
    for (int i = 0; i < count; ++i) to[i] = static_cast<float>(from[i]);                           \
  }

// An empty suffix makes plain Widen and Narrow, the pair that exists on every platform.
TAMSOR_CONVERSIONS(, )

#if defined(__x86_64__) && defined(__GNUC__)
TAMSOR_CONVERSIONS(Avx2, __attribute__((target("avx2"))))
#if defined(__clang__)
TAMSOR_CONVERSIONS(Avx512, __attribute__((target("avx512f"))))
#else
TAMSOR_CONVERSIONS(Avx512, __attribute__((target("avx512f,prefer-vector-width=512"))))
#endif

enum Width { kSse2, kAvx2, kAvx512 };

Width Widest() {
  __builtin_cpu_init();  // may run before the compiler's own start-up code has
  // Widest first, because a processor with avx512f also reports avx2 and would otherwise stop at
  // the narrower width.
  if (__builtin_cpu_supports("avx512f")) return kAvx512;
  if (__builtin_cpu_supports("avx2")) return kAvx2;
  return kSse2;
}

const Width kWidth = Widest();  // kSse2 until set, should a conversion run before
#endif

#undef TAMSOR_CONVERSIONS

}  // namespace

void WidenSamples(const float* from, int count, double* to) {
#if defined(__x86_64__) && defined(__GNUC__)
  // The wider builds contain instructions that fault on a processor lacking them, so they are
  // reached only through this test.
  if (kWidth == kAvx512) return WidenAvx512(from, count, to);
  if (kWidth == kAvx2) return WidenAvx2(from, count, to);
#endif
  Widen(from, count, to);
}

void NarrowSamples(const double* from, int count, float* to) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (kWidth == kAvx512) return NarrowAvx512(from, count, to);
  if (kWidth == kAvx2) return NarrowAvx2(from, count, to);
#endif
  Narrow(from, count, to);
}
