// Built with AVX2 (see dsp/CMakeLists.txt); called only where the processor has it.
#include "KernelLoops.h"

namespace Brelt::kernels
{
const Table avx2_table = {&Loops::scale, &Loops::multiply, &Loops::mix, &Loops::widen, &Loops::narrow, &Loops::peaks, &Loops::mix_peak,
    &Loops::multiply_scale_mix_channels};
} // namespace Brelt::kernels
