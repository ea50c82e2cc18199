#pragma once

#include <vector>

#include "BaseFilter.h"

namespace Brelt
{

/// Root of a pass over several final filters: marks every endpoint (and so their upstream) stale,
/// then pulls each in registration order, so a filter shared by endpoints computes once per pass.
class PipelineGlobalSinkFilter : public BaseFilter
{
public:
  PipelineGlobalSinkFilter();
  ~PipelineGlobalSinkFilter() override;

  int sample_type() const override;
  void compute_block(int64_t size) override;
  void gather_inputs(int64_t size) override;
  void reserve_outputs(int64_t size) override;
  void setup() override;

  /// Registers a live filter once (a second registration is ignored); no removal.
  void add_filter(BaseFilter& filter);

protected:
  std::vector<BaseFilter*> endpoints;
};

} // namespace Brelt
