#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dsp/core/InPointerFilter.h>
#include <dsp/core/OutPointerFilter.h>

namespace dsp_test
{

using Channels = std::vector<std::vector<double>>;

/// Feeds equal-length input channels to a filter's input ports and collects its output ports,
/// one block per call, the way the plug-in drives its graph.
class Rig
{
public:
  Rig(Brelt::TypedBaseFilter<double>& filter_, const Channels& inputs)
    : filter(filter_)
    , length(static_cast<int64_t>(inputs.empty() ? 0 : inputs[0].size()))
    , input_data(flatten(inputs))
    , output_data(static_cast<size_t>(filter_.get_nb_output_ports() * length))
    , source(input_data.data(), static_cast<int>(inputs.size()), length, false)
    , sink(output_data.data(), filter_.get_nb_output_ports(), length, false)
  {
    // Rates first: the filter may already run at a rate from an earlier rig.
    for(Brelt::BaseFilter* f : {static_cast<Brelt::BaseFilter*>(&source), static_cast<Brelt::BaseFilter*>(&filter),
                                static_cast<Brelt::BaseFilter*>(&sink)})
    {
      f->set_input_rate(44100);
      f->set_output_rate(44100);
    }
    for(int i = 0; i < filter.get_nb_input_ports(); ++i)
    {
      filter.connect_input(i, source, i);
    }
    for(int o = 0; o < filter.get_nb_output_ports(); ++o)
    {
      sink.connect_input(o, filter, o);
    }
  }

  void block(int64_t size) { sink.process(size); }

  /// Runs the whole input, cycling through the block sizes.
  Rig& run(const std::vector<int64_t>& sizes)
  {
    for(size_t b = 0; sink.get_position() < length; ++b)
    {
      block(sizes[b % sizes.size()]);
    }
    return *this;
  }

  /// Starts reading and writing at sample 0 again; the filter keeps its state.
  void rewind()
  {
    source.set_pointer(input_data.data(), length);
    sink.set_pointer(output_data.data(), length);
  }

  std::vector<double> output(int port) const
  {
    const auto begin = output_data.begin() + port * length;
    return std::vector<double>(begin, begin + length);
  }

private:
  static std::vector<double> flatten(const Channels& channels)
  {
    std::vector<double> flat;
    for(const auto& c : channels)
    {
      flat.insert(flat.end(), c.begin(), c.end());
    }
    return flat;
  }

  Brelt::TypedBaseFilter<double>& filter;
  int64_t length;
  std::vector<double> input_data;
  std::vector<double> output_data;
  Brelt::InPointerFilter source;
  Brelt::OutPointerFilter sink;
};

/// Seeded noise in [low, high).
inline std::vector<double> noise(size_t length, unsigned seed, double low = -1, double high = 1)
{
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> dist(low, high);
  std::vector<double> v(length);
  for(auto& x : v)
  {
    x = dist(engine);
  }
  return v;
}

/// Per-sample references of the detectors: the power recurrence from `history`, the follower from 0.
inline std::vector<double> power_reference(const std::vector<double>& x, double m, double history = 0)
{
  std::vector<double> y(x.size());
  for(size_t k = 0; k < x.size(); ++k)
  {
    history = m * history + ((1 - m) * x[k]) * x[k];
    y[k] = history;
  }
  return y;
}

inline std::vector<double> follower_reference(const std::vector<double>& x, double attack, double release)
{
  std::vector<double> y(x.size());
  double previous = 0;
  for(size_t k = 0; k < x.size(); ++k)
  {
    const double g = x[k] < previous ? release : attack;
    previous = (1 - g) * x[k] + g * previous;
    y[k] = previous;
  }
  return y;
}

/// Block splittings every per-sample reference must be invariant under.
inline const std::vector<std::vector<int64_t>>& splittings()
{
  static const std::vector<std::vector<int64_t>> all{{4096}, {1}, {13, 511, 813}, {64, 512}};
  return all;
}

/// Checks that `set` throws std::out_of_range with exactly `message`.
inline void expect_refused(const std::function<void()>& set, const std::string& message)
{
  try
  {
    set();
    ADD_FAILURE() << "accepted; expected \"" << message << "\"";
  }
  catch(const std::out_of_range& e)
  {
    EXPECT_EQ(e.what(), message);
  }
}

} // namespace dsp_test
