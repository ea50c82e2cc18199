#include "PipelineGlobalSinkFilter.h"

#include <algorithm>

namespace Brelt
{

PipelineGlobalSinkFilter::PipelineGlobalSinkFilter() : BaseFilter(0, 0)
{
}

PipelineGlobalSinkFilter::~PipelineGlobalSinkFilter() = default;

int PipelineGlobalSinkFilter::sample_type() const
{
  return 0;
}

void PipelineGlobalSinkFilter::add_filter(BaseFilter& filter)
{
  if(std::find(endpoints.begin(), endpoints.end(), &filter) == endpoints.end())
  {
    endpoints.push_back(&filter);
  }
}

void PipelineGlobalSinkFilter::compute_block(int64_t size)
{
  // Without an input rate no endpoint size can be derived; such a pass computes nothing.
  if(input_sampling_rate == 0)
  {
    return;
  }
  const uint64_t pass = new_pass();
  for(BaseFilter* endpoint : endpoints)
  {
    endpoint->mark_stale(pass);
  }
  for(BaseFilter* endpoint : endpoints)
  {
    const int rate = endpoint->get_output_rate();
    endpoint->pull_block(rate == input_sampling_rate ? size : size * rate / input_sampling_rate);
  }
}

void PipelineGlobalSinkFilter::gather_inputs(int64_t)
{
}

void PipelineGlobalSinkFilter::reserve_outputs(int64_t)
{
}

void PipelineGlobalSinkFilter::setup()
{
}

} // namespace Brelt
