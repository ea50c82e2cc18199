#include "Kernels.h"

#include "KernelLoops.h"

namespace Brelt::kernels
{
namespace
{
#if defined(__x86_64__) && defined(__GNUC__)
bool has_avx2()
{
  __builtin_cpu_init(); // may run before the compiler's own start-up code has
  return __builtin_cpu_supports("avx2");
}

const bool avx2 = has_avx2();
#else
constexpr bool avx2 = false;
#endif
} // namespace

void scale(const double* x, double g, double* y, int64_t size)
{
  avx2 ? kernels_avx2::scale(x, g, y, size) : Loops::scale(x, g, y, size);
}

void multiply(const double* a, const double* b, double* y, int64_t size)
{
  avx2 ? kernels_avx2::multiply(a, b, y, size) : Loops::multiply(a, b, y, size);
}

void mix(double wa, const double* a, double wb, const double* b, double* y, int64_t size)
{
  avx2 ? kernels_avx2::mix(wa, a, wb, b, y, size) : Loops::mix(wa, a, wb, b, y, size);
}

} // namespace Brelt::kernels
