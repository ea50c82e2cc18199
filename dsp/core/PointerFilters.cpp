/*
 * Copies samples block by block between external arrays and the port buffers of a filter graph, in
 * either direction. Each block continues where the previous one ended, until set_pointer restarts
 * the position. A single non-interleaved channel with the whole block in range takes a one-copy
 * path; other shapes and the end of the array go through the general routines.
 */
#include <algorithm>

#include "InPointerFilter.h"
#include "OutPointerFilter.h"

namespace Brelt
{
InPointerFilter::InPointerFilter(const double* array, int rows, int64_t columns, bool interleaved_)
  : PointerEndpoint<const double*>(true, array, rows, columns, interleaved_)
{
  declare(typeid(InPointerFilter), Effects::reads_array, &InPointerFilter::compute_pair);
}

InPointerFilter::~InPointerFilter() = default;

void InPointerFilter::compute_block(int64_t size)
{
  // One channel with the whole block inside the array, the way the plug-in points its endpoints at host
  // buffers: one copy, with no set-up for the other shapes.
  if(channels == 1 && !interleaved && length - position >= size)
  {
    std::copy_n(buffer + position, size, outputs[0]);
    position += size;
    return;
  }
  compute_general(size);
}

__attribute__((noinline)) void InPointerFilter::compute_general(int64_t size)
{
  // With length 100 and position 96, a block of 8 gives a count of 4; once position is at or past
  // the end, the count is 0.
  const int64_t count = fitting(size);
  if(!interleaved)
  {
    for(int j = 0; j < channels; ++j)
    {
      std::copy_n(buffer + j * length + position, count, outputs[j]);
    }
  }
  else
  {
    for(int64_t t = 0; t < count; ++t)
    {
      const double* frame = buffer + (position + t) * channels;
      for(int j = 0; j < channels; ++j)
      {
        outputs[j][t] = frame[j];
      }
    }
  }
  for(int j = 0; j < channels; ++j)
  {
    // Without this, samples from count onwards would keep whatever the port buffer held before.
    std::fill(outputs[j] + count, outputs[j] + size, 0.0);
  }
  // Advances by the full block even past the end, so position counts samples requested, not
  // samples read.
  position += size;
}

OutPointerFilter::OutPointerFilter(double* array, int rows, int64_t columns, bool interleaved_)
  : PointerEndpoint<double*>(false, array, rows, columns, interleaved_)
{
  declare(typeid(OutPointerFilter), Effects::writes_array, &OutPointerFilter::compute_pair);
}

OutPointerFilter::~OutPointerFilter() = default;

void OutPointerFilter::compute_block(int64_t size)
{
  if(channels == 1 && !interleaved && length - position >= size)
  {
    std::copy_n(inputs[0], size, buffer + position);
    position += size;
    return;
  }
  compute_general(size);
}

__attribute__((noinline)) void OutPointerFilter::compute_general(int64_t size)
{
  const int64_t count = fitting(size);
  if(!interleaved)
  {
    for(int j = 0; j < channels; ++j)
    {
      // Channel j owns the elements from j * length up to (j + 1) * length; copying more than
      // count would spill into the next channel, or past the array for the last one.
      std::copy_n(inputs[j], count, buffer + j * length + position);
    }
  }
  else
  {
    for(int64_t t = 0; t < count; ++t)
    {
      double* frame = buffer + (position + t) * channels;
      for(int j = 0; j < channels; ++j)
      {
        frame[j] = inputs[j][t];
      }
    }
  }
  position += size;
}

// The order stays the pull order's: the first endpoint's array, then the second's.
void InPointerFilter::compute_pair(BaseFilter& first, BaseFilter& second, int64_t size)
{
  // The qualified call bypasses virtual dispatch. The casts rely on both filters being exactly of
  // this class, which the sink establishes before pairing them.
  static_cast<InPointerFilter&>(first).InPointerFilter::compute_block(size);
  static_cast<InPointerFilter&>(second).InPointerFilter::compute_block(size);
}

void OutPointerFilter::compute_pair(BaseFilter& first, BaseFilter& second, int64_t size)
{
  static_cast<OutPointerFilter&>(first).OutPointerFilter::compute_block(size);
  static_cast<OutPointerFilter&>(second).OutPointerFilter::compute_block(size);
}

} // namespace Brelt
