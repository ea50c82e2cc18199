/*
 * Runs power, gain lookup and follower for two channels, in one loop over the samples where
 * possible. The six filters come in stage order: power at 0 and 1, gain at 2 and 3, followers at 4
 * and 5. detector_chain_fits checks the wiring, and compute_detector_chain then packs factors,
 * tables and buffers into a DetectorLoop.
 */
#include "DetectorChain.h"

#include <cmath>

#include "AttackReleaseFilter.h"
#include "GainFilter.h"
#include "PowerFilter.h"

#if defined(__SSE2__)
#include "DetectorChainKernel.h"
#endif

namespace Brelt
{

namespace
{
bool has_avx2()
{
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init(); // may run before the compiler's own start-up code has
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

const bool avx2 = has_avx2();
} // namespace

bool detector_chain_fits(BaseFilter* const* filters)
{
  // Two channels, each power filter feeding its gain filter alone and that its follower.
  auto feeds = [](const BaseFilter* producer, const BaseFilter* reader) {
    return producer != nullptr && reader != nullptr && reader->get_nb_input_ports() == 1 &&
           reader->reads_from(0, *producer, 0);
  };
  // Channel 1 is 0, 2, 4 and channel 2 is 1, 3, 5. The power filters' own input counts are not
  // checked here, so compute_detector_chain tests them.
  return feeds(filters[0], filters[2]) && feeds(filters[1], filters[3]) && feeds(filters[2], filters[4]) &&
         feeds(filters[3], filters[5]);
}

void compute_detector_chain(BaseFilter* const* filters, int64_t size)
{
  auto& p1 = static_cast<PowerFilter&>(*filters[0]);
  auto& p2 = static_cast<PowerFilter&>(*filters[1]);
  auto& g1 = static_cast<GainFilter&>(*filters[2]);
  auto& g2 = static_cast<GainFilter&>(*filters[3]);
  auto& a1 = static_cast<AttackReleaseFilter&>(*filters[4]);
  auto& a2 = static_cast<AttackReleaseFilter&>(*filters[5]);
  // Fetched once per block, so the null test, the lookup and the fallback all use the same
  // pointer.
  const double* const t1 = g1.block_table();
  const double* const t2 = g2.block_table();
#if defined(__SSE2__)
  // The gain filters and followers have one channel each (detector_chain_fits).
  if(t1 && t2 && p1.nb_input_ports == 1 && p2.nb_input_ports == 1)
  {
    DetectorLoop loop;
    PowerFilter* const power[2] = {&p1, &p2};
    GainFilter* const gain[2] = {&g1, &g2};
    AttackReleaseFilter* const follow[2] = {&a1, &a2};
    const double* const table[2] = {t1, t2};
    for(int c = 0; c < 2; ++c)
    {
      loop.memory[c] = power[c]->memory;
      // Weight of the squared input: memory 0.9, previous power 1 and input 2 give 0.9 · 1 + 0.1 ·
      // 2 · 2 = 1.3.
      loop.weight[c] = 1 - power[c]->memory;
      loop.scale[c] = gain[c]->threshold_reciprocal;
      loop.resolution[c] = static_cast<double>(gain[c]->table_resolution);
      loop.attack[c] = follow[c]->attack;
      loop.release[c] = follow[c]->release;
      loop.lookup[c] = gain[c]->lookup_of(table[c]);
      loop.x[c] = power[c]->inputs[0];
      loop.power[c] = power[c]->outputs[0];
      loop.gain[c] = gain[c]->outputs[0];
      loop.follow[c] = follow[c]->outputs[0];
      loop.power_history[c] = history(loop.power[c]);
      loop.follow_history[c] = history(loop.follow[c]);
      // The loop writes each lane's minimum straight into the follower's channel 0, so nothing is
      // copied back afterwards.
      loop.lowest[c] = follow[c]->block_minimum.data();
    }
    (avx2 ? detector_loop_avx2 : detector_loop)(loop, size);
    return;
  }
#endif
  // The order matters: each stage reads the block the stage before it has just written.
  PowerFilter::compute_pair(p1, p2, size);
  g1.compute_from(t1, size);
  g2.compute_from(t2, size);
  AttackReleaseFilter::compute_pair(a1, a2, size);
}

} // namespace Brelt
