#include "PipelineGlobalSinkFilter.h"

#include <algorithm>
#include <iterator>

namespace Brelt
{

namespace
{
// Room for the plan, reserved at construction so that planning never allocates during a pass.
constexpr size_t max_planned_filters = 256;
constexpr size_t max_histories = 1024;
constexpr uint64_t reserved_passes = 256;
} // namespace

PipelineGlobalSinkFilter::PipelineGlobalSinkFilter() : BaseFilter(0, 0)
{
  schedule.reserve(max_planned_filters);
  scratch.reserve(max_planned_filters);
  members.reserve(max_planned_filters);
  histories.reserve(max_histories);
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
    graph_changed();
  }
}

void PipelineGlobalSinkFilter::compute_block(int64_t size)
{
  // Without an input rate no endpoint size can be derived; such a pass computes nothing.
  if(input_sampling_rate == 0)
  {
    return;
  }
  const uint64_t version = graph_version();
  // A pass that throws may leave blocks of its own length behind: until one goes through, no pass counts
  // as a repetition.
  const bool same_as_last = version == last_version && size == last_size;
  last_size = 0;
  if(planned && version == planned_version && (any_size || size == planned_size))
  {
    // With every filter at one rate, every in-place read of the last pass succeeded and holds again.
    replay(size, any_size && same_as_last);
    last_version = version;
    last_size = size;
    return;
  }
  const uint64_t pass = take_pass();
  for(BaseFilter* endpoint : endpoints)
  {
    endpoint->mark_stale(pass);
  }
  for(BaseFilter* endpoint : endpoints)
  {
    const int rate = endpoint->get_output_rate();
    endpoint->pull_block(rate == input_sampling_rate ? size : size * rate / input_sampling_rate);
  }
  // Only after a pass that went through: the next one of the same graph can replay it.
  last_version = version;
  last_size = size;
  planned = plan(size);
  planned_version = version;
  planned_size = size;
}

int PipelineGlobalSinkFilter::paired_filters() const
{
  int paired = 0;
  if(planned && planned_version == graph_version())
  {
    for(const Step& step : schedule)
    {
      paired += step.partner != nullptr ? 2 : 0;
      if(step.chain != nullptr)
      {
        paired += (step.chained[1] != nullptr ? 2 : 0) + (step.chained[3] != nullptr ? 2 : 0);
      }
    }
  }
  return paired;
}

int PipelineGlobalSinkFilter::chained_filters() const
{
  int chained = 0;
  if(planned && planned_version == graph_version())
  {
    for(const Step& step : schedule)
    {
      if(step.chain != nullptr)
      {
        chained += static_cast<int>(std::count_if(std::begin(step.chained), std::end(step.chained),
                                                   [](const BaseFilter* filter) { return filter != nullptr; }));
      }
    }
  }
  return chained;
}

bool PipelineGlobalSinkFilter::plan(int64_t size)
{
  schedule.clear();
  any_size = true;
  for(BaseFilter* endpoint : endpoints)
  {
    const int rate = endpoint->get_output_rate();
    int level = 0;
    if(!visit(*endpoint, rate == input_sampling_rate ? size : size * rate / input_sampling_rate, level))
    {
      return false;
    }
  }
  // Folding moves filters later, as reordering does, so only where that was allowed.
  if(reorder())
  {
    chain();
  }
  all_declared = true;
  all_repeatable = true;
  for(const Step& step : schedule)
  {
    all_declared = all_declared && step.filter->effects() != Effects::unknown;
    all_repeatable = all_repeatable && step.repeatable && (step.chain == nullptr || step.first_repeatable);
  }
  // What a repeated pass does besides computing, gathered once: every filter's flags and every history.
  members.clear();
  histories.clear();
  members_markings = markings_so_far() - 1;
  for(const Step& step : schedule)
  {
    for(BaseFilter* filter : {step.chained[0], step.chained[1], step.chained[2], step.chained[3], step.filter, step.partner})
    {
      if(filter == nullptr)
      {
        continue;
      }
      members.push_back(filter);
      if(!all_repeatable)
      {
        continue;
      }
      // Repeatable filters are declared typed ones.
      auto& typed = static_cast<TypedBaseFilter<double>&>(*filter);
      for(int o = 0; o < typed.nb_output_ports && typed.output_delay > 0; ++o)
      {
        if(histories.size() == histories.capacity() || !typed.output_storage[o])
        {
          all_repeatable = false;
          break;
        }
        histories.push_back({typed.output_storage[o].get(), &typed.output_block_length[o], typed.output_delay});
      }
    }
  }
  return true;
}

// Mirrors pull_block: producers in port order, each computed by its first puller with that size.
bool PipelineGlobalSinkFilter::visit(BaseFilter& filter, int64_t size, int& level)
{
  for(const Step& step : schedule)
  {
    if(step.filter == &filter)
    {
      level = step.level;
      return true;
    }
  }
  if(size == 0 || filter.output_sampling_rate == 0)
  {
    return false;
  }
  if(filter.input_sampling_rate != filter.output_sampling_rate || filter.output_sampling_rate != input_sampling_rate)
  {
    any_size = false;
  }
  const int64_t input_size = filter.input_sampling_rate == filter.output_sampling_rate
                                 ? size
                                 : size * filter.input_sampling_rate / filter.output_sampling_rate;
  int own_level = 0;
  for(const Connection& connection : filter.connections)
  {
    int producer_level = 0;
    if(connection.filter == nullptr || !visit(*connection.filter, input_size, producer_level))
    {
      return false;
    }
    own_level = std::max(own_level, producer_level + 1);
  }
  if(schedule.size() == schedule.capacity())
  {
    return false;
  }
  auto* typed = filter.effects() != Effects::unknown ? dynamic_cast<TypedBaseFilter<double>*>(&filter) : nullptr;
  schedule.push_back({&filter, nullptr, typed, typed != nullptr && typed->reads_all_in_place(), input_size, size,
                      own_level, nullptr, {}, {}, false});
  level = own_level;
  return true;
}

// Sorts by level, so that filters of one depth, such as the same stage of two channels, come side by
// side, and pairs them up; only when every filter declares what it touches, and the external arrays
// are read and written in the same order as before.
bool PipelineGlobalSinkFilter::reorder()
{
  scratch.assign(schedule.begin(), schedule.end());
  for(const Step& step : schedule)
  {
    if(step.filter->effects() == Effects::unknown)
    {
      return false;
    }
  }
  // Insertion sort: stable, and no temporary storage during a pass.
  for(size_t i = 1; i < scratch.size(); ++i)
  {
    const Step step = scratch[i];
    size_t j = i;
    for(; j > 0 && scratch[j - 1].level > step.level; --j)
    {
      scratch[j] = scratch[j - 1];
    }
    scratch[j] = step;
  }
  auto position = [this](const BaseFilter* filter) {
    size_t p = 0;
    while(scratch[p].filter != filter)
    {
      ++p;
    }
    return p;
  };
  for(size_t i = 0; i < schedule.size(); ++i)
  {
    const Effects a = schedule[i].filter->effects();
    if(a == Effects::own)
    {
      continue;
    }
    for(size_t j = i + 1; j < schedule.size(); ++j)
    {
      const Effects b = schedule[j].filter->effects();
      if((a == Effects::writes_array || b == Effects::writes_array) && b != Effects::own &&
          position(schedule[i].filter) > position(schedule[j].filter))
      {
        scratch.assign(schedule.begin(), schedule.end());
        return false;
      }
    }
  }

  schedule.clear();
  for(size_t i = 0; i < scratch.size(); ++i)
  {
    Step step = scratch[i];
    if(i + 1 < scratch.size())
    {
      const Step& next = scratch[i + 1];
      const PairKernel kernel = step.filter->pair_kernel();
      // Same level: neither depends on the other.
      if(kernel != nullptr && kernel == next.filter->pair_kernel() && next.level == step.level &&
          next.size == step.size && next.input_size == step.input_size &&
          typeid(*step.filter) == typeid(*next.filter))
      {
        step.partner = next.filter;
        step.repeatable = step.repeatable && next.repeatable;
        ++i;
      }
    }
    schedule.push_back(step);
  }
  return true;
}

void PipelineGlobalSinkFilter::mark(const Step* first, const Step* last, uint64_t pass)
{
  marking();
  for(const Step* step = first; step != last; ++step)
  {
    step->filter->marked_pass = pass;
    step->filter->stale = true;
    if(step->partner != nullptr)
    {
      step->partner->marked_pass = pass;
      step->partner->stale = true;
    }
    if(step->chain != nullptr)
    {
      for(BaseFilter* filter : step->chained)
      {
        if(filter != nullptr)
        {
          filter->marked_pass = pass;
          filter->stale = true;
        }
      }
    }
  }
}

void PipelineGlobalSinkFilter::chain()
{
  auto reads = [](const BaseFilter* reader, const BaseFilter* filter) {
    return reader != nullptr && std::any_of(reader->connections.begin(), reader->connections.end(),
                                            [filter](const Connection& c) { return c.filter == filter; });
  };
  // Whether any filter of the schedule but those of `reader` reads `filter`.
  auto read_elsewhere = [this, &reads](const BaseFilter* filter, const Step& reader) {
    if(filter == nullptr)
    {
      return false;
    }
    auto reads_it = [&reads, filter](const BaseFilter* f) { return reads(f, filter); };
    for(const Step& step : schedule)
    {
      // A folded step's filters are read as part of the step they were folded into.
      if(&step == &reader || step.filter == nullptr)
      {
        continue;
      }
      if(reads_it(step.filter) || reads_it(step.partner) ||
         (step.chain != nullptr && std::any_of(std::begin(step.chained), std::end(step.chained), reads_it)))
      {
        return true;
      }
    }
    return false;
  };
  // The one plain step of class `type` that computes producers of `reader`, when exactly one does; only
  // declared filters (a step of unknown effects is not where reorder left it) and no chain.
  auto feeder = [this](const Step& reader, const std::type_info& type) -> Step* {
    Step* found = nullptr;
    for(const BaseFilter* filter : {reader.filter, reader.partner})
    {
      if(filter == nullptr)
      {
        continue;
      }
      for(const Connection& connection : filter->connections)
      {
        for(Step& step : schedule)
        {
          if(step.filter == nullptr || (step.filter != connection.filter && step.partner != connection.filter) ||
             typeid(*step.filter) != type)
          {
            continue;
          }
          if((found != nullptr && found != &step) || step.chain != nullptr || step.typed == nullptr)
          {
            return nullptr;
          }
          found = &step;
        }
      }
    }
    return found;
  };
  // Whether every input of the filters of `reader` is a filter of `from`.
  auto reads_only = [](const Step& reader, const Step& from) {
    for(const BaseFilter* filter : {reader.filter, reader.partner})
    {
      if(filter != nullptr &&
         !std::all_of(filter->connections.begin(), filter->connections.end(), [&from](const Connection& c) {
           return c.filter == from.filter || (c.filter != nullptr && c.filter == from.partner);
         }))
      {
        return false;
      }
    }
    return true;
  };
  bool folded = false;
  for(Step& last : schedule)
  {
    const std::type_info* const* classes = nullptr;
    BaseFilter::ChainFits fits = nullptr;
    const BaseFilter::ChainKernel kernel = last.filter != nullptr ? last.filter->chain_kernel(classes, fits) : nullptr;
    if(kernel == nullptr || fits == nullptr || !last.repeatable)
    {
      continue;
    }
    Step* middle = feeder(last, *classes[1]);
    if(middle == nullptr || !middle->repeatable)
    {
      continue;
    }
    // The first step's inputs are computed before the chain, so they may be read in any way.
    Step* first = feeder(*middle, *classes[0]);
    if(first == nullptr || !reads_only(*middle, *first) ||
       reads(last.filter, first->filter) || reads(last.partner, first->filter) ||
       (first->partner != nullptr && (reads(last.filter, first->partner) || reads(last.partner, first->partner))))
    {
      continue;
    }
    auto own = [](const BaseFilter* filter) { return filter == nullptr || filter->effects() == Effects::own; };
    if(!own(first->filter) || !own(first->partner) || !own(middle->filter) || !own(middle->partner) ||
       first->size != middle->size || middle->size != last.size || first->input_size != last.input_size ||
       read_elsewhere(first->filter, *middle) || read_elsewhere(first->partner, *middle) ||
       read_elsewhere(middle->filter, last) || read_elsewhere(middle->partner, last))
    {
      continue;
    }
    BaseFilter* const filters[6] = {first->filter, first->partner, middle->filter, middle->partner, last.filter,
                                    last.partner};
    if(!fits(filters))
    {
      continue;
    }
    last.chain = kernel;
    last.chained[0] = first->filter;
    last.chained[1] = first->partner;
    last.chained[2] = middle->filter;
    last.chained[3] = middle->partner;
    std::copy(std::begin(filters), std::end(filters), last.folded);
    last.first_repeatable = first->repeatable;
    first->filter = middle->filter = nullptr; // folded; removed below
    folded = true;
  }
  if(folded)
  {
    schedule.erase(std::remove_if(schedule.begin(), schedule.end(), [](const Step& step) { return step.filter == nullptr; }),
                   schedule.end());
  }
}

uint64_t PipelineGlobalSinkFilter::take_pass()
{
  if(next_pass == passes_end)
  {
    next_pass = new_passes(reserved_passes);
    passes_end = next_pass + reserved_passes;
  }
  return next_pass++;
}

void PipelineGlobalSinkFilter::process(int64_t size)
{
  // The steady state: a pass of the last length over the graph of the last pass, every step repeatable;
  // as compute_block would replay it, without the protocol around.
  if(size == last_size && size != 0 && all_repeatable && any_size && planned && connections.empty() &&
     output_sampling_rate != 0 && input_sampling_rate != 0 && graph_version() == last_version &&
     last_version == planned_version)
  {
    last_size = 0;
    run_repeated(size);
    last_size = size;
    stale = false;
    return;
  }
  const uint64_t pass = take_pass();
  if(!connections.empty())
  {
    mark_stale(pass);
    pull_block(size);
    return;
  }
  marked_pass = pass;
  stale = true;
  if(size == 0 || output_sampling_rate == 0)
  {
    pull_block(size); // returns, or throws the protocol's error
    return;
  }
  // The pull protocol without inputs, its buffer steps empty.
  compute_block(size);
  stale = false;
}

void PipelineGlobalSinkFilter::replay(int64_t size, bool repeat)
{
  const uint64_t pass = take_pass();
  if(!all_declared)
  {
    // A filter of unknown effects may look at any other's state: all are marked before the first computes.
    mark(schedule.data(), schedule.data() + schedule.size(), pass);
  }
  if(repeat && all_repeatable)
  {
    run_repeated(size);
  }
  else
  {
    run(pass, size, repeat);
  }
}

void PipelineGlobalSinkFilter::run_repeated(int64_t size)
{
  // Nothing reads the history a filter had before this block, nor the rest of the block before its own
  // computation, so every history moves first.
  for(const History& history : histories)
  {
    double* const data = history.data;
    const int64_t length = *history.length;
    if(history.delay == 1)
    {
      data[0] = data[length];
    }
    else
    {
      for(int k = 0; k < history.delay; ++k)
      {
        data[k] = data[length + k];
      }
    }
    *history.length = size;
  }
  const Step* step = schedule.data();
  const Step* const end = step + schedule.size();
  try
  {
    // Declared filters look at no other's flags, so those are set once the pass is through.
    for(; step != end; ++step)
    {
      BaseFilter& filter = *step->filter;
      if(step->chain != nullptr)
      {
        step->chain(step->folded, size);
      }
      else if(step->partner != nullptr)
      {
        filter.declared_pair(filter, *step->partner, size);
      }
      else
      {
        filter.compute_block(size);
      }
    }
  }
  catch(...)
  {
    const uint64_t pass = take_pass();
    for(const Step* done = schedule.data(); done != step; ++done)
    {
      mark(done, done + 1, pass);
      for(BaseFilter* filter : {done->chained[0], done->chained[1], done->chained[2], done->chained[3], done->filter,
                                done->partner})
      {
        if(filter != nullptr)
        {
          filter->stale = false;
        }
      }
    }
    mark(step, end, pass);
    throw;
  }
  // The pass number marks filters only while a pass walks the graph; no later walk uses this one. The
  // flags are those the last pass left unless something marked since.
  const uint64_t markings = markings_so_far();
  if(markings != members_markings)
  {
    for(BaseFilter* filter : members)
    {
      filter->stale = false;
    }
    members_markings = markings;
  }
}

void PipelineGlobalSinkFilter::run(uint64_t pass, int64_t size, bool repeat)
{
  // Locals: stores through the filters could alias the members, which would be reloaded every step.
  const Step* step = schedule.data();
  const Step* const end = step + schedule.size();
  const bool sized = any_size;
  // Declared classes keep the typed base's buffer steps, so those are called without dispatch.
  auto prepare = [repeat](BaseFilter& filter, TypedBaseFilter<double>* typed, bool repeatable, int64_t input_size,
                     int64_t output_size) {
    if(repeat && repeatable)
    {
      typed->repeat_buffer_steps(output_size);
    }
    else if(typed != nullptr)
    {
      typed->TypedBaseFilter<double>::gather_inputs(input_size);
      typed->TypedBaseFilter<double>::reserve_outputs(output_size);
    }
    else
    {
      filter.gather_inputs(input_size);
      filter.reserve_outputs(output_size);
    }
  };
  try
  {
    for(; step != end; ++step)
    {
      BaseFilter& filter = *step->filter;
      const int64_t input_size = sized ? size : step->input_size;
      const int64_t output_size = sized ? size : step->size;
      filter.marked_pass = pass;
      if(step->chain != nullptr)
      {
        // Producers first, so that each reader's in-place inputs point into buffers already reserved.
        for(int i = 0; i < 4; ++i)
        {
          if(BaseFilter* chained = step->chained[i])
          {
            chained->marked_pass = pass;
            prepare(*chained, static_cast<TypedBaseFilter<double>*>(chained), i >= 2 || step->first_repeatable,
                    input_size, output_size);
          }
        }
      }
      prepare(filter, step->typed, step->repeatable, input_size, output_size);
      if(step->chain != nullptr)
      {
        BaseFilter* const partner = step->partner;
        if(partner != nullptr)
        {
          partner->marked_pass = pass;
          prepare(*partner, static_cast<TypedBaseFilter<double>*>(partner), true, input_size, output_size);
        }
        step->chain(step->folded, output_size);
        for(BaseFilter* chained : step->chained)
        {
          if(chained != nullptr)
          {
            chained->stale = false;
          }
        }
        if(partner != nullptr)
        {
          partner->stale = false;
        }
      }
      else if(step->partner == nullptr)
      {
        filter.compute_block(output_size);
      }
      else
      {
        BaseFilter& partner = *step->partner;
        partner.marked_pass = pass;
        // Partners are of the filter's own declared class.
        prepare(partner, step->typed ? static_cast<TypedBaseFilter<double>*>(step->partner) : nullptr,
                step->repeatable, input_size, output_size);
        filter.declared_pair(filter, partner, output_size);
        partner.stale = false;
      }
      filter.stale = false;
    }
  }
  catch(...)
  {
    // As the protocol leaves a pass that failed: every filter marked for it, those not computed stale.
    mark(step, end, pass);
    throw;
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
