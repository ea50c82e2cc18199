#pragma once

#include "TypedBaseFilter.h"

namespace Brelt
{

/// Endpoint writing successive blocks into an external array (not owned), one input port per channel.
/// What does not fit before the end of the array (or of a channel's range) is dropped.
class OutPointerFilter : public TypedBaseFilter<double>
{
public:
  /// Same shape arguments as InPointerFilter.
  OutPointerFilter(double* array, int rows, int64_t columns, bool interleaved);
  ~OutPointerFilter() override;

  void compute_block(int64_t size) override;

  void set_pointer(double* array, int64_t size);

  int64_t get_position() const { return position; }

protected:
  int64_t position = 0;
  double* buffer;
  int64_t length;
  int channels;
  bool interleaved;
};

} // namespace Brelt
