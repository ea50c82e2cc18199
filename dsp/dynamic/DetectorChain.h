#pragma once

#include <cstdint>

namespace Brelt
{
class BaseFilter;

/// The attack/release filter's chain kernel: two power filters, the two gain filters they alone feed and
/// the two attack/release filters those alone feed, in one loop with the two channels in the two lanes of
/// a register, so that the power and follower recurrences overlap. Each filter's arithmetic, outputs and
/// block figures (the follower's block minimum) are its own kernel's; a gain filter between tables, or power
/// filters of more than one channel, run the three pair kernels in turn.
void compute_detector_chain(BaseFilter* const* filters, int64_t size);
/// The wirings compute_detector_chain takes: power filter c feeding gain filter c alone, and that follower c.
bool detector_chain_fits(BaseFilter* const* filters);
} // namespace Brelt
