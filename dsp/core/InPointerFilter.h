#pragma once

#include "PointerEndpoint.h"

namespace Brelt
{

/// Source reading successive blocks of an external array, one output port per channel.
/// Past the end of the array it yields silence.
class InPointerFilter : public PointerEndpoint<const double*>
{
public:
  /// Shape arguments as for PointerEndpoint.
  InPointerFilter(const double* array, int rows, int64_t columns, bool interleaved);
  ~InPointerFilter() override;

  void compute_block(int64_t size) override;
  /// Two filters of this class in one step of a replayed pass: the first's block, then the second's.
  static void compute_pair(BaseFilter& first, BaseFilter& second, int64_t size);

private:
  void compute_general(int64_t size);
};

} // namespace Brelt
