#pragma once

#include <cstdint>

namespace Brelt
{
class BaseFilter;

/// The dry/wet filter's chain kernel: an apply-gain filter of two channels, the two volume filters that
/// alone read its outputs (output c the only input of the c-th) and a dry/wet filter of two channels whose
/// pair c takes the c-th volume filter first, each channel in one loop. Each filter's outputs and the mix's
/// block peaks are its own kernel's.
void compute_output_tail(BaseFilter* const* filters, int64_t size);
/// The wirings compute_output_tail takes, those above.
bool output_tail_fits(BaseFilter* const* filters);
} // namespace Brelt
