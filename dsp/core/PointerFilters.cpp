#include <algorithm>

#include "InPointerFilter.h"
#include "OutPointerFilter.h"

namespace Brelt
{
namespace
{
int64_t frames_of(int rows, int64_t columns, bool interleaved)
{
  return interleaved ? rows : columns;
}
int channels_of(int rows, int64_t columns, bool interleaved)
{
  return interleaved ? static_cast<int>(columns) : rows;
}
int64_t fitting(int64_t length, int64_t position, int64_t size)
{
  return std::max<int64_t>(0, std::min(length - position, size));
}
} // namespace

InPointerFilter::InPointerFilter(const double* array, int rows, int64_t columns, bool interleaved_)
  : TypedBaseFilter<double>(0, channels_of(rows, columns, interleaved_))
  , buffer(array)
  , length(frames_of(rows, columns, interleaved_))
  , channels(channels_of(rows, columns, interleaved_))
  , interleaved(interleaved_)
{
}

InPointerFilter::~InPointerFilter() = default;

void InPointerFilter::set_pointer(const double* array, int64_t size)
{
  buffer = array;
  length = size;
  position = 0;
}

void InPointerFilter::compute_block(int64_t size)
{
  const int64_t count = fitting(length, position, size);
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
    std::fill(outputs[j] + count, outputs[j] + size, 0.0);
  }
  position += size;
}

OutPointerFilter::OutPointerFilter(double* array, int rows, int64_t columns, bool interleaved_)
  : TypedBaseFilter<double>(channels_of(rows, columns, interleaved_), 0)
  , buffer(array)
  , length(frames_of(rows, columns, interleaved_))
  , channels(channels_of(rows, columns, interleaved_))
  , interleaved(interleaved_)
{
}

OutPointerFilter::~OutPointerFilter() = default;

void OutPointerFilter::set_pointer(double* array, int64_t size)
{
  buffer = array;
  length = size;
  position = 0;
}

void OutPointerFilter::compute_block(int64_t size)
{
  const int64_t count = fitting(length, position, size);
  if(!interleaved)
  {
    for(int j = 0; j < channels; ++j)
    {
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

} // namespace Brelt
