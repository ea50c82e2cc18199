// Built with AVX2 (see dsp/CMakeLists.txt); called only where the processor has it.
#include "KernelLoops.h"

namespace Brelt::kernels_avx2
{

void scale(const double* x, double g, double* y, int64_t size)
{
  Loops::scale(x, g, y, size);
}

void multiply(const double* a, const double* b, double* y, int64_t size)
{
  Loops::multiply(a, b, y, size);
}

void mix(double wa, const double* a, double wb, const double* b, double* y, int64_t size)
{
  Loops::mix(wa, a, wb, b, y, size);
}

} // namespace Brelt::kernels_avx2
