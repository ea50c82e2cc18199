#pragma once

#include "TypedBaseFilter.h"

namespace Brelt
{

/// Source reading successive blocks of an external array (not owned), one output port per channel.
/// Past the end of the array it yields silence.
class InPointerFilter : public TypedBaseFilter<double>
{
public:
  /// Shape of the array: `rows` rows of `columns` elements. Not interleaved: rows = channels,
  /// columns = length; interleaved: rows = frames, columns = channels.
  InPointerFilter(const double* array, int rows, int64_t columns, bool interleaved);
  ~InPointerFilter() override;

  void compute_block(int64_t size) override;

  /// Restarts at position 0; channel count and layout stay as constructed.
  void set_pointer(const double* array, int64_t size);

  int64_t get_position() const { return position; }

protected:
  int64_t position = 0;
  const double* buffer;
  int64_t length;
  int channels;
  bool interleaved;
};

} // namespace Brelt
