// Built with AVX2 (see dsp/CMakeLists.txt); called only where the processor has it.
#if defined(__SSE2__)
#include "DetectorChainKernel.h"

namespace Brelt
{

void detector_loop_avx2(const DetectorLoop& loop, int64_t size)
{
  detector_loop(loop, size);
}

} // namespace Brelt
#endif
