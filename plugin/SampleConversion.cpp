#include "plugin/SampleConversion.h"

namespace {

void Widen(const float* from, int count, double* to) {
  for (int i = 0; i < count; ++i) to[i] = from[i];
}

void Narrow(const double* from, int count, float* to) {
  for (int i = 0; i < count; ++i) to[i] = static_cast<float>(from[i]);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void WidenAvx2(const float* from, int count, double* to) {
  for (int i = 0; i < count; ++i) to[i] = from[i];
}

__attribute__((target("avx2"))) void NarrowAvx2(const double* from, int count, float* to) {
  for (int i = 0; i < count; ++i) to[i] = static_cast<float>(from[i]);
}

bool HasAvx2() {
  __builtin_cpu_init();  // may run before the compiler's own start-up code has
  return __builtin_cpu_supports("avx2");
}

const bool kAvx2 = HasAvx2();
#endif

}  // namespace

void WidenSamples(const float* from, int count, double* to) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (kAvx2) return WidenAvx2(from, count, to);
#endif
  Widen(from, count, to);
}

void NarrowSamples(const double* from, int count, float* to) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (kAvx2) return NarrowAvx2(from, count, to);
#endif
  Narrow(from, count, to);
}
