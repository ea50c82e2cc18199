/*
 * Forwards each public kernel to a table of function pointers that is picked from the processor's
 * features during static initialization. A call costs one null test and one indirect jump, and a
 * call made before the pick has run gets the baseline table.
 */
#include "Kernels.h"

#include "KernelLoops.h"

namespace Brelt::kernels
{
namespace
{
const Table sse2_table = {&Loops::scale, &Loops::multiply, &Loops::mix, &Loops::widen, &Loops::narrow, &Loops::peaks, &Loops::mix_peak,
    &Loops::multiply_scale_mix_channels};

const Table* widest()
{
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init(); // may run before the compiler's own start-up code has
  // The wider set is asked for first: a processor with AVX-512F reports AVX2 as well and would
  // otherwise stop at the narrower table.
  if(__builtin_cpu_supports("avx512f"))
  {
    return &avx512_table;
  }
  if(__builtin_cpu_supports("avx2"))
  {
    return &avx2_table;
  }
#endif
  return &sse2_table;
}

const Table* const chosen = widest();

// Null until set, should a kernel run before.
const Table& loops()
{
  // `chosen` is zeroed before any dynamic initializer runs, so a kernel called from another file's
  // static initializer reads null here, not garbage.
  return chosen ? *chosen : sse2_table;
}
} // namespace

void scale(const double* x, double g, double* y, int64_t size)
{
  loops().scale(x, g, y, size);
}

void multiply(const double* a, const double* b, double* y, int64_t size)
{
  loops().multiply(a, b, y, size);
}

void mix(double wa, const double* a, double wb, const double* b, double* y, int64_t size)
{
  loops().mix(wa, a, wb, b, y, size);
}

void widen(const float* x, double* y, int64_t size)
{
  loops().widen(x, y, size);
}

void narrow(const double* x, float* y, int64_t size)
{
  loops().narrow(x, y, size);
}

void peaks(const double* a, const double* b, int64_t size, double* out)
{
  loops().peaks(a, b, size, out);
}

double mix_peak(double wa, const double* a, double wb, const double* b, double* y, int64_t size)
{
  return loops().mix_peak(wa, a, wb, b, y, size);
}

void multiply_scale_mix(const ScaleMixChannel* channels, int count, double wa, double wb, int64_t size, double* peaks)
{
  loops().multiply_scale_mix(channels, count, wa, wb, size, peaks);
}

} // namespace Brelt::kernels
