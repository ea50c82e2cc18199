#pragma once

#include "PointerEndpoint.h"

namespace Brelt
{

/// Endpoint writing successive blocks into an external array, one input port per channel.
/// What does not fit before the end of the array (or of a channel's range) is dropped.
class OutPointerFilter : public PointerEndpoint<double*>
{
public:
  /// Shape arguments as for PointerEndpoint.
  OutPointerFilter(double* array, int rows, int64_t columns, bool interleaved);
  ~OutPointerFilter() override;

  void compute_block(int64_t size) override;
  /// Two filters of this class in one step of a replayed pass: the first's block, then the second's.
  static void compute_pair(BaseFilter& first, BaseFilter& second, int64_t size);

private:
  void compute_general(int64_t size);
};

} // namespace Brelt
