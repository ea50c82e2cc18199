#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "BaseFilter.h"
#include "SampleType.h"

namespace Brelt
{

/// Adds sample buffers with history to BaseFilter.
///
/// Each output port holds `output_delay` past samples before position 0 of its block (inputs likewise
/// with `input_delay`). An input port reads its producer's output block in place when the types match
/// and the producer keeps enough history; otherwise it keeps its own converted copy.
/// Storage grows only when a block is longer than the previous one on that port, so equal block
/// lengths allocate nothing. `inputs`/`outputs` are valid during `compute_block` only.
/// Producers connected to a typed filter must themselves be typed filters.
template<typename T>
class TypedBaseFilter : public BaseFilter
{
public:
  using DataType = T;

  TypedBaseFilter(int input_ports, int output_ports) : BaseFilter(input_ports, output_ports)
  {
    reset_inputs();
    reset_outputs();
  }

  ~TypedBaseFilter() override = default;

  /// Forgets the input history unless the count is unchanged.
  void set_input_port_count(int n) override
  {
    if(n == nb_input_ports)
    {
      return;
    }
    BaseFilter::set_input_port_count(n);
    reset_inputs();
  }

  void set_output_port_count(int n) override
  {
    if(n == nb_output_ports)
    {
      return;
    }
    BaseFilter::set_output_port_count(n);
    reset_outputs();
  }

  int sample_type() const override { return sample_type_code<T>(); }

  /// The block of output port `port` computed last, valid until the next pass; null before the port has
  /// storage. Which filters a pass computed is the caller's to know.
  const T* get_output_block(int port) const { return outputs[port]; }
  /// Where that block's address is kept, for a reader that looks every pass; it stays while the port count does.
  const T* const* output_block_address(int port) const { return &outputs[port]; }

  /// Silences all history, keeping the storage, then runs `setup`. Allocates nothing.
  void reconfigure() override
  {
    clear_history(input_storage, input_block_length, input_delay);
    clear_history(output_storage, output_block_length, output_delay);
    graph_changed();
    BaseFilter::reconfigure();
  }

  /// Room for blocks of up to `size` samples on every output port and on every input port that keeps its
  /// own copy, so that passes of that length allocate nothing; history and contents are kept. On
  /// std::bad_alloc the ports not yet reached keep their storage. An input port connected later that
  /// cannot read in place still grows on its first block.
  void reserve_storage(int64_t size) override
  {
    graph_changed();
    for(int o = 0; o < nb_output_ports; ++o)
    {
      grow(output_storage[o], output_block_length[o], output_capacity[o], output_delay, size);
      // Room for 0 samples allocates nothing, and a null pointer takes no offset.
      outputs[o] = output_storage[o] ? output_storage[o].get() + output_delay : nullptr;
    }
    for(int i = 0; i < nb_input_ports; ++i)
    {
      if(connections[i].filter && !connections[i].in_place)
      {
        grow(input_storage[i], input_block_length[i], input_capacity[i], input_delay, size);
      }
    }
  }

  void compute_block(int64_t) override {}

  /// The buffer steps of a block of `size`, the sink's last length, when no storage has moved since (the
  /// graph version is unchanged) and every input reads its producer in place: the pointers already hold
  /// what `gather_inputs` and `reserve_outputs` would set, so only the output history moves, from the end
  /// of whatever block was computed last (another puller may have asked for another length).
  void repeat_buffer_steps(int64_t size)
  {
    const int delay = output_delay;
    if(delay == 0)
    {
      return;
    }
    // The usual history of one sample, without the general loop's set-up.
    if(delay == 1)
    {
      for(int o = 0; o < nb_output_ports; ++o)
      {
        T* data = output_storage[o].get();
        data[0] = data[output_block_length[o]];
        output_block_length[o] = size;
      }
      return;
    }
    repeat_longer_histories(size);
  }
  /// True when every input port reads its producer in place (as connected; the block lengths are checked
  /// by the caller's conditions).
  bool reads_all_in_place() const
  {
    for(const Connection& connection : connections)
    {
      if(!connection.in_place)
      {
        return false;
      }
    }
    return true;
  }

  void gather_inputs(int64_t size) override
  {
    for(int i = 0; i < nb_input_ports; ++i)
    {
      if(!read_in_place(i, size))
      {
        gather_by_copy(i, size);
        return;
      }
    }
  }

  void reserve_outputs(int64_t size) override
  {
    const int delay = output_delay;
    if(delay > 1)
    {
      reserve_outputs_from(0, size);
      return;
    }
    const int64_t* capacity = output_capacity.data();
    const std::unique_ptr<T[]>* storage = output_storage.data();
    int64_t* length = output_block_length.data();
    T** out = outputs.data();
    for(int o = 0; o < nb_output_ports; ++o)
    {
      if(capacity[o] < size)
      {
        reserve_outputs_from(o, size);
        return;
      }
      T* data = storage[o].get();
      if(delay == 1)
      {
        data[0] = data[length[o]];
      }
      length[o] = size;
      out[o] = data + delay;
    }
  }

protected:
  template<typename>
  friend class TypedBaseFilter;
  friend class PipelineGlobalSinkFilter;

  std::vector<std::unique_ptr<T[]>> input_storage;
  std::vector<const T*> inputs;
  std::vector<int64_t> input_block_length;
  std::vector<std::unique_ptr<T[]>> output_storage;
  std::vector<T*> outputs;
  std::vector<int64_t> output_block_length;

private:
  // Room for the longest block so far, so that hosts varying their block size stop allocating
  // once they have sent their longest block.
  std::vector<int64_t> input_capacity;
  std::vector<int64_t> output_capacity;

  void reset_inputs()
  {
    input_storage.clear();
    input_storage.resize(nb_input_ports);
    inputs.assign(nb_input_ports, nullptr);
    input_block_length.assign(nb_input_ports, 0);
    input_capacity.assign(nb_input_ports, 0);
  }

  void reset_outputs()
  {
    output_storage.clear();
    output_storage.resize(nb_output_ports);
    outputs.assign(nb_output_ports, nullptr);
    output_block_length.assign(nb_output_ports, 0);
    output_capacity.assign(nb_output_ports, 0);
  }

  static void clear_history(std::vector<std::unique_ptr<T[]>>& storage, std::vector<int64_t>& length, int delay)
  {
    for(size_t p = 0; p < storage.size(); ++p)
    {
      if(storage[p])
      {
        std::fill_n(storage[p].get(), delay, T());
      }
      length[p] = 0;
    }
  }

  /// Capacity for `size` samples, the whole current content (history and block) copied over.
  static void grow(std::unique_ptr<T[]>& storage, int64_t length, int64_t& capacity, int delay, int64_t size)
  {
    if(capacity >= size)
    {
      return;
    }
    std::unique_ptr<T[]> grown(new T[delay + size]());
    if(storage)
    {
      std::copy_n(storage.get(), delay + length, grown.get());
    }
    storage = std::move(grown);
    capacity = size;
  }

  // The steady state of the two buffer steps (storage kept, at most one history sample, inputs read
  // in place) stays inline without a stack frame; from the first port that needs more, the rest of
  // the ports go through the general path out of line.

  /// Room for `size` samples after `delay` history samples, keeping the last `delay` samples of the
  /// previous block (silence when there was none). A failed allocation leaves the port unchanged.
  static T* prepare_block(std::unique_ptr<T[]>& storage, int64_t& length, int64_t& capacity, int delay, int64_t size)
  {
    if(capacity >= size)
    {
      // Forward is right even when the ranges overlap: the source lies after the destination.
      T* data = storage.get();
      for(int k = 0; k < delay; ++k)
      {
        data[k] = data[length + k];
      }
      length = size;
      return data + delay;
    }
    std::unique_ptr<T[]> grown(new T[delay + size]);
    graph_changed();
    if(length == 0)
    {
      std::fill_n(grown.get(), delay, T());
    }
    else
    {
      std::copy_n(storage.get() + length, delay, grown.get());
    }
    storage = std::move(grown);
    length = size;
    capacity = size;
    return storage.get() + delay;
  }

  __attribute__((noinline)) void repeat_longer_histories(int64_t size)
  {
    for(int o = 0; o < nb_output_ports; ++o)
    {
      T* data = output_storage[o].get();
      const int64_t length = output_block_length[o];
      for(int k = 0; k < output_delay; ++k)
      {
        data[k] = data[length + k];
      }
      output_block_length[o] = size;
    }
  }

  __attribute__((noinline)) void reserve_outputs_from(int first, int64_t size)
  {
    for(int o = first; o < nb_output_ports; ++o)
    {
      outputs[o] = prepare_block(output_storage[o], output_block_length[o], output_capacity[o], output_delay, size);
    }
  }

  bool read_in_place(int port, int64_t size)
  {
    const Connection& connection = connections[port];
    if(!connection.in_place)
    {
      return false;
    }
    const auto& typed = static_cast<const TypedBaseFilter<T>&>(*connection.filter);
    if(typed.output_block_length[connection.port] < size)
    {
      return false;
    }
    inputs[port] = typed.outputs[connection.port];
    return true;
  }

  /// Ports from `first` on, each in place when it can, else by a private copy of the producer's
  /// block converted to T. A producer block shorter than `size` (possible only right after a
  /// rewiring) is followed by silence rather than read past its end.
  __attribute__((noinline)) void gather_by_copy(int first, int64_t size)
  {
    for(int i = first; i < nb_input_ports; ++i)
    {
      if(!read_in_place(i, size))
      {
        copy_input(i, size);
      }
    }
  }

  void copy_input(int port, int64_t size)
  {
    const BaseFilter& producer = *connections[port].filter;
    const int producer_port = connections[port].port;
    const int code = producer.sample_type();
    T* destination = prepare_block(input_storage[port], input_block_length[port], input_capacity[port], input_delay, size);
    inputs[port] = destination;
    int64_t available = 0;
    switch(code)
    {
    case SampleTypeInt16:
      available = convert_from<int16_t>(producer, producer_port, destination, size);
      break;
    case SampleTypeInt32:
      available = convert_from<int32_t>(producer, producer_port, destination, size);
      break;
    case SampleTypeInt64:
      available = convert_from<int64_t>(producer, producer_port, destination, size);
      break;
    case SampleTypeFloat:
      available = convert_from<float>(producer, producer_port, destination, size);
      break;
    case SampleTypeDouble:
      available = convert_from<double>(producer, producer_port, destination, size);
      break;
    default:
      return; // unknown type: the block is left unwritten
    }
    std::fill(destination + available, destination + size, T());
  }

  template<typename From>
  static int64_t convert_from(const BaseFilter& producer, int producer_port, T* destination, int64_t size)
  {
    const auto& typed = static_cast<const TypedBaseFilter<From>&>(producer);
    const int64_t available = std::min(size, typed.output_block_length[producer_port]);
    if constexpr(std::is_same_v<From, T>)
    {
      std::copy_n(typed.outputs[producer_port], available, destination);
    }
    else
    {
      convert_samples(typed.outputs[producer_port], destination, available, 0, 1);
    }
    return available;
  }
};

extern template class TypedBaseFilter<double>;

} // namespace Brelt
