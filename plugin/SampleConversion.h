#pragma once

// The single-precision hosts' samples to and from the double-precision graph, in the widest registers
// the processor has (AVX-512, AVX2 or SSE2); the results are the same either way (widening is exact,
// narrowing rounds under the caller's floating-point control word). Real-time safe.
void WidenSamples(const float* from, int count, double* to);
void NarrowSamples(const double* from, int count, float* to);
