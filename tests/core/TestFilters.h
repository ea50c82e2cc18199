/*
 * Signal generator and summing recorder for pipeline tests, both computing block by block through
 * compute_block. Filters given the same log append their names to it in turn, so the log shows the
 * order in which blocks were computed. The generator keeps its own running position, while the
 * recorder copies the samples lying just before its current block, which lets a test check the
 * history kept across blocks. set_rate gives a group of filters one common input and output rate.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <dsp/core/TypedBaseFilter.h>

namespace brelt_test
{

using Log = std::vector<std::string>;

/// Emits f(absolute sample index) on every output; appends its name to a log per computed block.
template<typename T>
class SourceFilter : public Brelt::TypedBaseFilter<T>
{
public:
  SourceFilter(std::string name_, Log* log_, std::function<T(int64_t)> f_, int output_ports = 1, int delay = 0)
    : Brelt::TypedBaseFilter<T>(0, output_ports), name(std::move(name_)), log(log_), f(std::move(f_))
  {
    this->output_delay = delay;
  }

  void compute_block(int64_t size) override
  {
    if(log)
    {
      log->push_back(name);
    }
    for(int o = 0; o < this->nb_output_ports; ++o)
    {
      for(int64_t k = 0; k < size; ++k)
      {
        this->outputs[o][k] = f(position + k);
      }
    }
    // Moves on only after every port is filled, so all ports get the same indexes: after a block
    // of 64, the next one starts at f(64).
    position += size;
  }

  std::string name;
  Log* log;
  std::function<T(int64_t)> f;
  int64_t position = 0;
};

/// Sums its inputs into every output. Records, per block, the input history it saw on port 0
/// (positions -input_delay..-1) and the output history on port 0 (positions -output_delay..-1).
class SumRecorder : public Brelt::TypedBaseFilter<double>
{
public:
  SumRecorder(std::string name_, Log* log_, int inputs_ = 1, int outputs_ = 1, int in_delay = 0, int out_delay = 0)
    : TypedBaseFilter<double>(inputs_, outputs_), name(std::move(name_)), log(log_)
  {
    input_delay = in_delay;
    output_delay = out_delay;
  }

  void compute_block(int64_t size) override
  {
    if(log)
    {
      log->push_back(name);
    }
    if(recording)
    {
      record(size);
    }
    // Input samples matching this block: 64 outputs at twice the input rate have 32 inputs, so
    // outputs 32 to 63 become 0 instead of reading past the input. The output rate must not be 0.
    const int64_t input_size = size * input_sampling_rate / output_sampling_rate;
    for(int o = 0; o < nb_output_ports; ++o)
    {
      for(int64_t k = 0; k < size; ++k)
      {
        double sum = 0;
        for(int i = 0; i < nb_input_ports && k < input_size; ++i)
        {
          sum += inputs[i][k];
        }
        outputs[o][k] = sum;
      }
    }
  }

  void record(int64_t size)
  {
    sizes.push_back(size);
    if(nb_input_ports > 0)
    {
      // Copies the samples before the block, so input_delay valid samples must precede inputs[0].
      // A delay of 0 still adds an empty entry, keeping the list aligned with sizes.
      seen_input_history.emplace_back(inputs[0] - input_delay, inputs[0]);
      last_input = inputs[0];
    }
    if(nb_output_ports > 0)
    {
      seen_output_history.emplace_back(outputs[0] - output_delay, outputs[0]);
    }
  }

  const double* output(int port) const { return outputs[port]; }
  const double* input(int port) const { return inputs[port]; }

  std::string name;
  Log* log;
  bool recording = true;
  std::vector<int64_t> sizes;
  std::vector<std::vector<double>> seen_input_history;
  std::vector<std::vector<double>> seen_output_history;
  const double* last_input = nullptr;
};

inline void set_rate(std::initializer_list<Brelt::BaseFilter*> filters, int rate)
{
  for(auto* f : filters)
  {
    f->set_input_rate(rate);
    f->set_output_rate(rate);
  }
}

} // namespace brelt_test
