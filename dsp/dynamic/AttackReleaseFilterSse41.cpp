// Built with SSE4.1 (see dsp/CMakeLists.txt); called only where the processor has it.
#if defined(__SSE2__)
#include "AttackReleaseKernel.h"

namespace Brelt
{

void follow_sse41(int lanes, __m128d attack, __m128d release, const double* const* x, double* const* y, int64_t size,
    double* lowest)
{
  if(lanes == 2)
  {
    follow<2>(attack, release, x, y, size, lowest);
  }
  else
  {
    follow<1>(attack, release, x, y, size, lowest);
  }
}

} // namespace Brelt
#endif
