#pragma once

#include <algorithm>

#include "TypedBaseFilter.h"

namespace Brelt
{

/// What the two pointer endpoints share: the external array (not owned), its shape and the running
/// position. `Pointer` is `const double*` for a source and `double*` for a sink endpoint.
template<typename Pointer>
class PointerEndpoint : public TypedBaseFilter<double>
{
public:
  /// Restarts at position 0; channel count and layout stay as constructed.
  void set_pointer(Pointer array, int64_t size)
  {
    buffer = array;
    length = size;
    position = 0;
  }

  int64_t get_position() const { return position; }

protected:
  /// Shape of the array: `rows` rows of `columns` elements. Not interleaved: rows = channels,
  /// columns = length; interleaved: rows = frames, columns = channels. The channels become output
  /// ports of a source and input ports of a sink endpoint.
  PointerEndpoint(bool source, Pointer array, int rows, int64_t columns, bool interleaved_)
    : TypedBaseFilter<double>(source ? 0 : channels_of(rows, columns, interleaved_),
          source ? channels_of(rows, columns, interleaved_) : 0)
    , buffer(array)
    , length(interleaved_ ? rows : columns)
    , channels(channels_of(rows, columns, interleaved_))
    , interleaved(interleaved_)
  {
  }

  /// Samples of a block of `size` that lie before the end of the array.
  int64_t fitting(int64_t size) const { return std::max<int64_t>(0, std::min(length - position, size)); }

  int64_t position = 0;
  Pointer buffer;
  int64_t length;
  int channels;
  bool interleaved;

private:
  static int channels_of(int rows, int64_t columns, bool interleaved_)
  {
    return interleaved_ ? static_cast<int>(columns) : rows;
  }
};

} // namespace Brelt
