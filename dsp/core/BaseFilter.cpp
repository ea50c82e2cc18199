/*
 * Runs a pull-driven filter graph: connections hold non-owning pointers to producers, and data
 * flows from them to the filter being asked for output. A pass first walks upstream marking
 * filters stale, then recurses the same way, converting block sizes by rate and computing
 * producers before consumers. The stale flag keeps a shared producer from being computed twice in
 * a pass. Process-wide atomic counters number the passes and signal graph changes and markings.
 */
#include "BaseFilter.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include <boost/lexical_cast.hpp>

namespace Brelt
{

BaseFilter::BaseFilter(int input_ports, int output_ports)
  : nb_input_ports(input_ports), nb_output_ports(output_ports), connections(input_ports)
{
}

BaseFilter::~BaseFilter() = default;

void BaseFilter::set_input_port_count(int n)
{
  // Keeps connections.size() equal to nb_input_ports, which the bounds check in connect_input
  // relies on before indexing.
  connections.resize(n);
  nb_input_ports = n;
  graph_changed();
}

void BaseFilter::set_output_port_count(int n)
{
  nb_output_ports = n;
  graph_changed();
}

void BaseFilter::set_aux_value(int64_t value)
{
  aux_value = value;
}

void BaseFilter::reconfigure()
{
  setup();
}

void BaseFilter::setup()
{
}

void BaseFilter::reserve_storage(int64_t)
{
}

void BaseFilter::connect_input(int input_port, BaseFilter& producer, int output_port)
{
  if(output_port < 0 || output_port >= producer.nb_output_ports)
  {
    throw std::runtime_error("Output port does not exist for this filter");
  }
  if(input_port < 0 || input_port >= nb_input_ports)
  {
    throw std::runtime_error("Input port doesn't exist for this filter");
  }
  Connection& connection = connections[input_port];
  connection.port = output_port;
  // An input_delay of 2 against a producer output_delay of 4 allows in-place reading if the sample
  // types match; 4 against 2 does not.
  connection.in_place = producer.sample_type() == sample_type() && input_delay <= producer.output_delay;
  connection.filter = &producer;
  graph_changed();
  if(producer.output_sampling_rate != input_sampling_rate)
  {
    throw std::runtime_error(
        "Input sample rate from this filter must be equal to the output sample rate of the connected filter");
  }
}

void BaseFilter::set_input_rate(int rate)
{
  graph_changed();
  input_sampling_rate = rate;
  // On a new filter, a first call with 48000 sets both rates; a later call with 96000 leaves the
  // output at 48000.
  if(output_sampling_rate == 0)
  {
    output_sampling_rate = rate;
  }
  reconfigure();
}

void BaseFilter::set_output_rate(int rate)
{
  graph_changed();
  output_sampling_rate = rate;
  reconfigure();
}

void BaseFilter::process(int64_t size)
{
  // Must come before the pull, which returns at once for a filter left non-stale by an earlier
  // pass.
  mark_stale();
  pull_block(size);
}

namespace
{
std::atomic<uint64_t> last_pass{0};
std::atomic<uint64_t> version{0};
std::atomic<uint64_t> markings{0};
} // namespace

uint64_t BaseFilter::graph_version()
{
  return version.load(std::memory_order_relaxed);
}

void BaseFilter::graph_changed()
{
  version.fetch_add(1, std::memory_order_relaxed);
}

uint64_t BaseFilter::markings_so_far()
{
  return markings.load(std::memory_order_relaxed);
}

void BaseFilter::marking()
{
  markings.fetch_add(1, std::memory_order_relaxed);
}

uint64_t BaseFilter::new_pass()
{
  return new_passes(1);
}

uint64_t BaseFilter::new_passes(uint64_t count)
{
  // fetch_add returns the old value, so with last_pass at 7 a count of 3 yields 8 and claims 8 to
  // 10. The first number is 1, leaving 0 to mean unmarked.
  return last_pass.fetch_add(count, std::memory_order_relaxed) + 1;
}

void BaseFilter::mark_stale()
{
  mark_stale(new_pass());
}

void BaseFilter::mark_stale(uint64_t pass)
{
  marking();
  mark_walk(pass);
}

void BaseFilter::mark_walk(uint64_t pass)
{
  // On an acyclic graph, marking a filter before its producers is the same as after; it lets the
  // walk go on to the last producer in this loop instead of one call deeper.
  BaseFilter* filter = this;
  while(filter->marked_pass != pass)
  {
    filter->marked_pass = pass;
    filter->stale = true;
    BaseFilter* next = nullptr;
    for(const Connection& connection : filter->connections)
    {
      if(connection.filter != nullptr && connection.filter->marked_pass != pass)
      {
        // With unmarked producers A, B and C, A and B are walked by recursion and C by the outer
        // loop. If walking A already marked B, the loop condition ends B's walk immediately.
        if(next != nullptr)
        {
          next->mark_walk(pass);
        }
        next = connection.filter;
      }
    }
    if(next == nullptr)
    {
      return;
    }
    filter = next;
  }
}

namespace
{
[[noreturn]] __attribute__((noinline, cold)) void throw_unconnected(int port)
{
  throw std::runtime_error("Input port " + boost::lexical_cast<std::string>(port) + " is not connected");
}
[[noreturn]] __attribute__((noinline, cold)) void throw_no_rate()
{
  throw std::runtime_error("Output sampling rate is 0, must be non 0 to compute the needed size for filters processing");
}
} // namespace

void BaseFilter::pull_block(int64_t size)
{
  if(size == 0)
  {
    return;
  }
  // Checked before the division below. At 96000 in and 48000 out, 64 output samples need 128 input
  // samples.
  if(output_sampling_rate == 0)
  {
    throw_no_rate();
  }
  if(!stale)
  {
    return;
  }
  // Equal rates are the norm; skip the 64-bit division for them.
  const int64_t input_size =
      input_sampling_rate == output_sampling_rate ? size : size * input_sampling_rate / output_sampling_rate;
  for(const Connection& connection : connections)
  {
    BaseFilter* producer = connection.filter;
    if(producer == nullptr)
    {
      // The vector is contiguous, so the pointer difference is the port index.
      throw_unconnected(static_cast<int>(&connection - connections.data()));
    }
    // Skipping the call for a producer already computed in this pass saves a call per shared edge.
    if(producer->stale || producer->output_sampling_rate == 0)
    {
      producer->pull_block(input_size);
    }
  }
  gather_inputs(input_size);
  reserve_outputs(size);
  compute_block(size);
  // Cleared last, so a filter whose pull threw stays stale and is computed again on the next pull.
  stale = false;
}

} // namespace Brelt
