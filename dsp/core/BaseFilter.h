#pragma once

#include <cstdint>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Brelt
{

/// Root of every filter: numbered ports, sampling rates and the pull protocol.
///
/// A pass starts with `mark_stale` (through `process` or a sink) and computes every reachable
/// filter once, producers first, in depth-first post-order of the input ports.
/// Graph errors throw std::runtime_error. Not thread-safe: the owner serialises passes and
/// configuration.
class BaseFilter
{
public:
  BaseFilter(int input_ports, int output_ports);
  virtual ~BaseFilter();

  BaseFilter(const BaseFilter&) = delete;
  BaseFilter& operator=(const BaseFilter&) = delete;

  /// Keeps the connections of ports below min(old, n); new ports are unconnected.
  virtual void set_input_port_count(int n);
  virtual void set_output_port_count(int n);
  virtual void set_aux_value(int64_t value);
  /// Code of the output sample type (see SampleType.h).
  virtual int sample_type() const = 0;
  /// Called by every rate change; the typed layer silences its history first.
  virtual void reconfigure();
  virtual void compute_block(int64_t size) = 0;
  /// `size` is counted at the input rate.
  virtual void gather_inputs(int64_t size) = 0;
  virtual void reserve_outputs(int64_t size) = 0;
  /// Recomputes what depends on the sampling rates.
  virtual void setup();
  /// Makes room for blocks of up to `size` samples ahead of time; nothing here (no storage).
  virtual void reserve_storage(int64_t size);

  /// Checks the output port, then the input port; a rate mismatch throws after connecting.
  void connect_input(int input_port, BaseFilter& producer, int output_port);

  /// Sets the output rate too while it is still 0. Always reconfigures, even for the same rate.
  void set_input_rate(int rate);
  void set_output_rate(int rate);
  int get_input_rate() const { return input_sampling_rate; }
  int get_output_rate() const { return output_sampling_rate; }
  int get_input_delay() const { return input_delay; }
  int get_output_delay() const { return output_delay; }
  int get_nb_input_ports() const { return nb_input_ports; }
  int get_nb_output_ports() const { return nb_output_ports; }
  int64_t get_aux_value() const { return aux_value; }
  /// Whether input port `port` is connected to output port `output` of `producer`.
  bool reads_from(int port, const BaseFilter& producer, int output) const
  {
    return port >= 0 && port < nb_input_ports && connections[port].filter == &producer && connections[port].port == output;
  }
  bool is_stale() const { return stale; }

  /// One pass computing `size` output samples of this filter and what it depends on.
  void process(int64_t size);
  /// Computes the block if the filter is stale; a later pull in the same pass returns at once.
  void pull_block(int64_t size);
  /// Starts a new pass at this filter: marks it and its upstream stale.
  void mark_stale();
  /// Marks this filter and its upstream stale for pass `pass` (from new_pass); stops only at filters
  /// already marked for it, so one walk serves several roots of the same pass.
  void mark_stale(uint64_t pass);
  /// A pass number never handed out before, on any thread. Lock-free.
  static uint64_t new_pass();
  /// The first of `count` consecutive pass numbers never handed out before, on any thread. Lock-free.
  static uint64_t new_passes(uint64_t count);

  /// Changes whenever any graph, on any thread, changes its connections, port counts, rates or
  /// sink endpoints; a pass order worked out before is valid while it stays the same. Lock-free.
  static uint64_t graph_version();

  /// What `compute_block` of a filter class touches besides its own ports and state.
  enum class Effects : uint8_t
  {
    unknown,       ///< anything: passes keep its computation exactly where the pull order puts it
    own,           ///< its inputs, its settings, its own outputs and state, nothing else
    reads_array,   ///< as `own`, and reads an external array
    writes_array,  ///< as `own`, and writes an external array
  };
  /// Computes the blocks of two filters of one class that are independent of each other, exactly
  /// as their `compute_block` calls in turn would; their buffers are prepared.
  using PairKernel = void (*)(BaseFilter& first, BaseFilter& second, int64_t size);

  /// The class's declaration, or `unknown` for a subclass that made none of its own.
  Effects effects() const { return declared_type && typeid(*this) == *declared_type ? declared_effects : Effects::unknown; }
  /// Null unless the filter's own class declared one.
  PairKernel pair_kernel() const { return effects() != Effects::unknown ? declared_pair : nullptr; }
  /// Computes three steps in one, exactly as the `compute_block` calls of their filters in turn would:
  /// `filters` are three (filter, partner) slots, the partner null for a filter computed alone: a step of
  /// the first class, the step of the second class that alone reads it, then the step of the declaring class
  /// that alone reads that one. Every buffer is prepared.
  using ChainKernel = void (*)(BaseFilter* const* filters, int64_t size);
  /// Whether the kernel fuses these filters (as above) as they are wired; asked when the pass is planned.
  using ChainFits = bool (*)(BaseFilter* const* filters);
  /// Null unless the filter's own class declared one; `classes` then says which the two steps before must
  /// be, exactly, and `fits` which wirings of them the kernel takes.
  ChainKernel chain_kernel(const std::type_info* const*& classes, ChainFits& fits) const
  {
    classes = chain_classes;
    fits = declared_chain_fits;
    return effects() != Effects::unknown ? declared_chain : nullptr;
  }

protected:
  /// Called by the constructor of a filter class about instances of exactly that class.
  void declare(const std::type_info& type, Effects effects, PairKernel pair = nullptr)
  {
    declared_type = &type;
    declared_effects = effects;
    declared_pair = pair;
  }
  /// After `declare`: steps of this class fed by a step of `second`, itself fed by a step of `first`, each
  /// read by nothing but the next, are computed by `kernel` in one.
  void declare_chain(const std::type_info& first, const std::type_info& second, ChainKernel kernel, ChainFits fits)
  {
    chain_classes[0] = &first;
    chain_classes[1] = &second;
    declared_chain = kernel;
    declared_chain_fits = fits;
  }
  static void graph_changed();
  /// Changes whenever any filter, on any thread, may have been marked stale since: a walk or a sink's own
  /// marking announces itself first. Lock-free.
  static uint64_t markings_so_far();
  static void marking();

  struct Connection
  {
    int port = -1;
    /// The producer has this filter's sample type and at least its `input_delay` of output history,
    /// so the typed layer reads its block in place. Decided when connecting: types and delays are
    /// fixed once a filter is constructed.
    bool in_place = false;
    BaseFilter* filter = nullptr;
  };

  bool stale = true;
  /// The pass that last marked this filter (0: none). Marking stops at this, not at `stale`, so a
  /// filter that is stale without having been marked in this pass (never computed, or left by a
  /// pass that threw) cannot hide its producers.
  uint64_t marked_pass = 0;
  int nb_input_ports;
  int nb_output_ports;
  int input_sampling_rate = 0;
  int output_sampling_rate = 0;
  std::vector<Connection> connections;
  int input_delay = 0;
  int output_delay = 0;
  int64_t aux_value = 0;

private:
  friend class PipelineGlobalSinkFilter;
  void mark_walk(uint64_t pass);

  const std::type_info* declared_type = nullptr;
  Effects declared_effects = Effects::unknown;
  PairKernel declared_pair = nullptr;
  const std::type_info* chain_classes[2] = {nullptr, nullptr};
  ChainKernel declared_chain = nullptr;
  ChainFits declared_chain_fits = nullptr;
};

} // namespace Brelt
