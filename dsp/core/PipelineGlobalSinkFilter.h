#pragma once

#include <cstdint>
#include <vector>

#include "BaseFilter.h"
#include "TypedBaseFilter.h"

namespace Brelt
{

/// Root of a pass over several final filters: marks every endpoint (and so their upstream) stale,
/// then pulls each in registration order, so a filter shared by endpoints computes once per pass.
///
/// After a pass, the sink works out the order in which the pull protocol computes the graph and
/// replays it while the graph stays as it is (no change to connections, port counts, rates or
/// endpoints anywhere): the same filters, marked and computed once each with the same sizes, and
/// the same state afterwards, without walking the graph again. Filters whose classes declare that
/// they touch nothing but their own ports and state may be computed earlier than the pull order
/// would, and two independent ones of a class with a pair kernel together, or later, three steps of
/// declared classes in one by a chain kernel; the rest keep the pull order among themselves (external
/// arrays: readers stay before the writers they preceded, writers in their order).
class PipelineGlobalSinkFilter final : public BaseFilter
{
public:
  PipelineGlobalSinkFilter();
  ~PipelineGlobalSinkFilter() override;

  int sample_type() const override;
  void compute_block(int64_t size) override;
  void gather_inputs(int64_t size) override;
  void reserve_outputs(int64_t size) override;
  void setup() override;

  /// As BaseFilter::process, with the pass number taken from the sink's own block of them, so that a pass
  /// in the steady state touches no counter shared with other threads.
  void process(int64_t size);

  /// Registers a live filter once (a second registration is ignored); no removal.
  void add_filter(BaseFilter& filter);

  /// How many filters the next pass of the current graph computes two at a time (0 until a pass
  /// of it went through).
  int paired_filters() const;
  /// How many filters it computes as the first two steps of a chain (0 until a pass went through).
  int chained_filters() const;

private:
  std::vector<BaseFilter*> endpoints;

  struct Step
  {
    BaseFilter* filter;
    BaseFilter* partner;  ///< computed together with `filter` by its pair kernel, or null
    /// `filter` as the typed base whose buffer steps it keeps (a declared class), so that they are called
    /// directly; null otherwise.
    TypedBaseFilter<double>* typed;
    /// `typed`, and every input of it and of `partner` read in place: a pass of the same length over an
    /// unchanged graph only moves its history.
    bool repeatable;
    int64_t input_size;
    int64_t size;
    int level;            ///< longest path from a filter without inputs
    /// The two steps that feed this one, computed with it by `chain`: the first step's filter and partner,
    /// then the second's (a partner null for a filter computed alone), their steps gone from the schedule;
    /// null without a chain.
    BaseFilter::ChainKernel chain;
    BaseFilter* chained[4];
    /// What `chain` is given: `chained`, then `filter` and `partner`.
    BaseFilter* folded[6];
    /// Whether the first step is `repeatable` (the second must be: it reads in place from filters
    /// prepared but not yet computed).
    bool first_repeatable;
  };

  /// The graph's pass order for blocks of `size`; false when a pass of that size would not be a
  /// plain computation of every reachable filter (an unconnected port, a rate of 0, a size of 0,
  /// more filters than the room reserved).
  bool plan(int64_t size);
  bool visit(BaseFilter& filter, int64_t size, int& level);
  /// False where the pull order stays.
  bool reorder();
  /// Folds chains of three steps into their last, where each filter of the first two is read by nothing
  /// but the next step.
  void chain();
  /// `repeat`: the same length as the last pass, over a graph unchanged since.
  void replay(int64_t size, bool repeat);
  /// A pass number from the sink's block, never handed out to anyone else.
  uint64_t take_pass();
  /// Marks the filters of steps [first, last) for `pass`, stale.
  static void mark(const Step* first, const Step* last, uint64_t pass);
  /// Marks and computes each step in turn.
  void run(uint64_t pass, int64_t size, bool repeat);
  /// A `repeat` pass with every step repeatable: the histories move, the steps compute, the flags are set.
  void run_repeated(int64_t size);

  /// An output port's history: its storage, starting with the `delay` samples kept, and its block length.
  struct History
  {
    double* data;
    int64_t* length;
    int delay;
  };

  std::vector<Step> schedule;
  std::vector<Step> scratch;
  /// Every filter the plan computes, and the histories of their outputs while every step is repeatable.
  std::vector<BaseFilter*> members;
  std::vector<History> histories;
  /// markings_so_far() when a repeated pass last set the members' flags.
  uint64_t members_markings = 0;
  uint64_t planned_version = 0;
  /// The graph version and block length of the last pass that went through.
  uint64_t last_version = 0;
  int64_t last_size = 0;
  int64_t planned_size = 0;
  /// Pass numbers taken from the shared counter in blocks: [next_pass, passes_end) are this sink's.
  uint64_t next_pass = 0;
  uint64_t passes_end = 0;
  bool planned = false;
  /// Every filter runs at the sink's rate, so one plan serves every block size.
  bool any_size = false;
  /// Every planned filter declares what it touches, so none looks at another's `stale` and each can be
  /// marked just before it is computed.
  bool all_declared = false;
  bool all_repeatable = false;
};

} // namespace Brelt
