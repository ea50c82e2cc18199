#include <gtest/gtest.h>

#include <deque>
#include <new>
#include <numeric>
#include <vector>

#include <dsp/core/InPointerFilter.h>
#include <dsp/core/OutPointerFilter.h>
#include <dsp/core/PipelineGlobalSinkFilter.h>

#include "TestFilters.h"
#include "support/AllocationCounter.h"

using namespace brelt_test;

namespace
{
double ramp(int64_t k)
{
  return static_cast<double>(k + 1);
}
} // namespace

TEST(Sink, SharedProducerComputesOncePerPassBeforeTheFirstEndpoint)
{
  Log log;
  SourceFilter<double> shared("shared", &log, ramp);
  SumRecorder left("left", &log), right("right", &log);
  left.connect_input(0, shared, 0);
  right.connect_input(0, shared, 0);
  Brelt::PipelineGlobalSinkFilter sink;
  sink.add_filter(left);
  sink.add_filter(right);
  sink.add_filter(left); // ignored
  set_rate({&shared, &left, &right, &sink}, 48000);

  sink.process(16);
  sink.process(16);
  EXPECT_EQ((Log{"shared", "left", "right", "shared", "left", "right"}), log);
}

TEST(Sink, UpstreamEndpointRegisteredLaterIsNotRecomputed)
{
  Log log;
  SourceFilter<double> src("src", &log, ramp);
  SumRecorder a("A", &log), b("B", &log);
  a.connect_input(0, src, 0);
  b.connect_input(0, a, 0);
  Brelt::PipelineGlobalSinkFilter sink;
  sink.add_filter(b);
  sink.add_filter(a);
  set_rate({&src, &a, &b, &sink}, 48000);
  sink.process(8);
  EXPECT_EQ((Log{"src", "A", "B"}), log);
}

TEST(Sink, EndpointSizeFollowsItsRate)
{
  SourceFilter<double> src("src", nullptr, ramp);
  SumRecorder fast("fast", nullptr);
  fast.connect_input(0, src, 0);
  set_rate({&src, &fast}, 96000);
  Brelt::PipelineGlobalSinkFilter sink;
  sink.add_filter(fast);
  set_rate({&sink}, 48000);
  sink.process(256);
  ASSERT_EQ(1u, fast.sizes.size());
  EXPECT_EQ(512, fast.sizes[0]);
}

// A sink given input ports of its own marks and pulls their producers on every pass, as any filter does.
TEST(Sink, ProducersOfTheSinkItselfComputeEveryPass)
{
  Log log;
  SourceFilter<double> src("src", &log, ramp);
  Brelt::PipelineGlobalSinkFilter sink;
  sink.set_input_port_count(1);
  set_rate({&src, &sink}, 48000);
  sink.connect_input(0, src, 0);
  sink.process(4);
  sink.process(4);
  EXPECT_EQ((Log{"src", "src"}), log);
}

TEST(Sink, EdgeCasesDoNothing)
{
  Log log;
  SumRecorder unconnected("U", &log);
  Brelt::PipelineGlobalSinkFilter sink;
  // No endpoints, rates set: succeeds.
  set_rate({&sink}, 48000);
  EXPECT_NO_THROW(sink.process(64));
  // Zero samples: not even the marking, so a failing endpoint is never reached.
  sink.add_filter(unconnected);
  EXPECT_NO_THROW(sink.process(0));
  // Endpoint at rate 0 is asked for 0 samples: no error.
  EXPECT_NO_THROW(sink.process(64));
  EXPECT_TRUE(log.empty());
  // Fresh sink: output-rate error.
  Brelt::PipelineGlobalSinkFilter fresh;
  EXPECT_THROW(fresh.process(1), std::runtime_error);
  // Endpoint errors propagate.
  set_rate({&unconnected}, 48000);
  EXPECT_THROW(sink.process(64), std::runtime_error);
}

// Passes after the first replay the pull order; a change anywhere in the graph brings the protocol back.
TEST(Sink, ReplayedPassesFollowThePullOrderAndEveryRewiring)
{
  Log log;
  SourceFilter<double> a("a", &log, ramp), b("b", &log, ramp);
  SumRecorder mix("mix", &log, 2), left("left", &log), right("right", &log);
  mix.connect_input(0, a, 0);
  mix.connect_input(1, b, 0);
  left.connect_input(0, mix, 0);
  right.connect_input(0, b, 0);
  Brelt::PipelineGlobalSinkFilter sink;
  sink.add_filter(left);
  sink.add_filter(right);
  set_rate({&a, &b, &mix, &left, &right, &sink}, 48000);

  for(int pass = 0; pass < 3; ++pass)
  {
    sink.process(pass == 1 ? 5 : 8);
  }
  const Log order{"a", "b", "mix", "left", "right"};
  EXPECT_EQ((Log{order[0], order[1], order[2], order[3], order[4], order[0], order[1], order[2], order[3], order[4],
                 order[0], order[1], order[2], order[3], order[4]}),
            log);
  EXPECT_EQ((std::vector<int64_t>{8, 5, 8}), left.sizes);
  EXPECT_FALSE(mix.is_stale());

  log.clear();
  mix.connect_input(0, b, 0);
  mix.connect_input(1, a, 0);
  sink.process(8);
  sink.process(8);
  EXPECT_EQ((Log{"b", "a", "mix", "left", "right", "b", "a", "mix", "left", "right"}), log);
  EXPECT_EQ(0, sink.paired_filters()); // filters of unknown effects are never paired
}

// External arrays: a reader that the pull order puts after a writer of its array stays after it.
TEST(Sink, ReplayKeepsAnArrayReadAfterItsWrite)
{
  const int64_t n = 4;
  std::vector<double> first(3 * n), middle(3 * n, -1.0), last(3 * n, -1.0);
  std::iota(first.begin(), first.end(), 1.0);
  Brelt::InPointerFilter in1(first.data(), 1, 3 * n, false), in2(middle.data(), 1, 3 * n, false);
  Brelt::OutPointerFilter out1(middle.data(), 1, 3 * n, false), out2(last.data(), 1, 3 * n, false);
  out1.connect_input(0, in1, 0);
  out2.connect_input(0, in2, 0);
  Brelt::PipelineGlobalSinkFilter sink;
  sink.add_filter(out1);
  sink.add_filter(out2);
  set_rate({&in1, &in2, &out1, &out2, &sink}, 48000);
  for(int pass = 0; pass < 3; ++pass)
  {
    sink.process(n);
  }
  EXPECT_EQ(first, last);
}

// A repeated pass leaves every filter it computed fresh, also one that another root marked stale since.
TEST(Sink, RepeatedPassesLeaveTheirFiltersFreshAfterAnyMarking)
{
  const int64_t n = 4;
  std::vector<double> in(6 * n), out(6 * n, -1.0);
  std::iota(in.begin(), in.end(), 1.0);
  Brelt::InPointerFilter source(in.data(), 1, 6 * n, false);
  Brelt::OutPointerFilter sink_endpoint(out.data(), 1, 6 * n, false);
  sink_endpoint.connect_input(0, source, 0);
  Brelt::PipelineGlobalSinkFilter sink;
  sink.add_filter(sink_endpoint);
  set_rate({&source, &sink_endpoint, &sink}, 48000);
  for(int pass = 0; pass < 6; ++pass)
  {
    if(pass == 3)
    {
      sink_endpoint.mark_stale();
      ASSERT_TRUE(source.is_stale());
    }
    sink.process(n);
    EXPECT_FALSE(source.is_stale()) << "pass " << pass;
    EXPECT_FALSE(sink_endpoint.is_stale()) << "pass " << pass;
  }
  EXPECT_EQ(in, out);
}

// A replayed pass that fails part-way (here a buffer that cannot grow) leaves what the protocol's pass
// leaves: every filter marked for it, the ones computed before the failure fresh, the rest stale; and the
// next pass recovers. Checked against the same graph driven by the protocol alone.
TEST(Sink, AFailedReplayLeavesTheStateOfAFailedPass)
{
  struct Copies
  {
    explicit Copies(const std::vector<double>& in)
      : out(2 * in.size())
      , in1(in.data(), 1, static_cast<int64_t>(in.size()), false)
      , in2(in.data(), 1, static_cast<int64_t>(in.size()), false)
      , out1(out.data(), 1, static_cast<int64_t>(in.size()), false)
      , out2(out.data() + in.size(), 1, static_cast<int64_t>(in.size()), false)
    {
      out1.connect_input(0, in1, 0);
      out2.connect_input(0, in2, 0);
      set_rate({&in1, &in2, &out1, &out2}, 48000);
    }
    void pull(int64_t size)
    {
      const uint64_t pass = Brelt::BaseFilter::new_pass();
      out1.mark_stale(pass);
      out2.mark_stale(pass);
      out1.pull_block(size);
      out2.pull_block(size);
    }
    std::vector<bool> stale() const
    {
      return {in1.is_stale(), out1.is_stale(), in2.is_stale(), out2.is_stale()};
    }
    std::vector<double> out;
    Brelt::InPointerFilter in1, in2;
    Brelt::OutPointerFilter out1, out2;
  };
  std::vector<double> in(32);
  std::iota(in.begin(), in.end(), 1.0);
  Copies replayed(in), pulled(in);
  Brelt::PipelineGlobalSinkFilter sink;
  sink.add_filter(replayed.out1);
  sink.add_filter(replayed.out2);
  set_rate({&sink}, 48000);

  for(int pass = 0; pass < 3; ++pass)
  {
    sink.process(4);
    pulled.pull(4);
  }
  // Longer blocks: each source's buffer grows, and the second source's cannot.
  allocation_counter::arm_failure(1);
  EXPECT_THROW(sink.process(8), std::bad_alloc);
  allocation_counter::arm_failure(1);
  EXPECT_THROW(pulled.pull(8), std::bad_alloc);
  allocation_counter::disarm();
  EXPECT_EQ((std::vector<bool>{false, false, true, true}), pulled.stale());
  EXPECT_EQ(pulled.stale(), replayed.stale());

  sink.process(8);
  pulled.pull(8);
  EXPECT_EQ(pulled.stale(), replayed.stale());
  EXPECT_EQ(pulled.out, replayed.out);
}

namespace
{
// A declared class with `delay` samples of output history: y[k] = x[k] + y[k - delay].
class Recurrence : public Brelt::TypedBaseFilter<double>
{
public:
  explicit Recurrence(int delay) : TypedBaseFilter<double>(1, 1)
  {
    output_delay = delay;
    declare(typeid(Recurrence), Effects::own);
  }
  void compute_block(int64_t size) override
  {
    for(int64_t k = 0; k < size; ++k)
    {
      outputs[0][k] = inputs[0][k] + outputs[0][k - output_delay];
    }
  }
};

// An input endpoint over `in`, recurrences one after the other, an output endpoint into `out`: driven
// through a sink or by the protocol alone.
struct RecurrenceChain
{
  RecurrenceChain(const std::vector<double>& in, std::vector<double>& out, int stages, int delay)
    : source(in.data(), 1, static_cast<int64_t>(in.size()), false)
    , sink_endpoint(out.data(), 1, static_cast<int64_t>(out.size()), false)
  {
    Brelt::BaseFilter* producer = &source;
    set_rate({&source, &sink_endpoint}, 48000);
    for(int s = 0; s < stages; ++s)
    {
      Recurrence& stage = recurrences.emplace_back(delay);
      set_rate({&stage}, 48000);
      stage.connect_input(0, *producer, 0);
      producer = &stage;
    }
    sink_endpoint.connect_input(0, *producer, 0);
  }
  Brelt::InPointerFilter source;
  std::deque<Recurrence> recurrences;
  Brelt::OutPointerFilter sink_endpoint;
};

// `sizes` through a sink over one chain and by the protocol over the other; a size of `failing` fails with
// its first allocation in both.
void compare_passes(RecurrenceChain& replayed, RecurrenceChain& pulled, std::initializer_list<int64_t> sizes,
    int64_t failing = 0)
{
  Brelt::PipelineGlobalSinkFilter sink;
  sink.add_filter(replayed.sink_endpoint);
  set_rate({&sink}, 48000);
  for(int64_t size : sizes)
  {
    if(size == failing)
    {
      allocation_counter::arm_failure(0);
      EXPECT_THROW(sink.process(size), std::bad_alloc);
      allocation_counter::arm_failure(0);
      EXPECT_THROW(pulled.sink_endpoint.process(size), std::bad_alloc);
      allocation_counter::disarm();
      continue;
    }
    sink.process(size);
    pulled.sink_endpoint.process(size);
  }
}
} // namespace

// More than one sample of output history: repeated passes of one length move all of it, as the protocol's
// buffer steps do.
TEST(Sink, RepeatedPassesMoveALongerHistory)
{
  std::vector<double> in(40);
  std::iota(in.begin(), in.end(), 1.0);
  std::vector<double> replayed(in.size()), pulled(in.size());
  RecurrenceChain a(in, replayed, 1, 2), b(in, pulled, 1, 2);
  compare_passes(a, b, {4, 4, 4, 4, 3, 3, 3, 4, 4, 4});
  EXPECT_EQ(pulled, replayed);
}

// Another puller of a shared filter between passes, here a direct pull of a shorter block: the repeated
// passes after it move the history from where that pull left it.
TEST(Sink, RepeatedPassesFollowAPullFromElsewhere)
{
  for(int delay : {1, 2})
  {
    std::vector<double> in(64);
    std::iota(in.begin(), in.end(), 1.0);
    std::vector<double> replayed(in.size()), pulled(in.size());
    RecurrenceChain a(in, replayed, 2, delay), b(in, pulled, 2, delay);
    Brelt::PipelineGlobalSinkFilter sink;
    sink.add_filter(a.sink_endpoint);
    set_rate({&sink}, 48000);
    for(int pass = 0; pass < 8; ++pass)
    {
      if(pass == 3)
      {
        a.recurrences.front().process(2);
        b.recurrences.front().process(2);
      }
      sink.process(4);
      b.sink_endpoint.process(4);
    }
    EXPECT_EQ(pulled, replayed) << "history of " << delay;
  }
}

// A pass that fails part-way may leave some filters with blocks of its own length; the passes after it
// must not take those for the length of the last pass that went through. Here the failing pass is longer
// than the ones around it, its first filters have room for it, and the last one cannot grow.
TEST(Sink, PassesAfterAFailedLongerPassMatchTheProtocol)
{
  std::vector<double> in(64);
  std::iota(in.begin(), in.end(), 1.0);
  std::vector<double> replayed(in.size()), pulled(in.size());
  RecurrenceChain a(in, replayed, 2, 1), b(in, pulled, 2, 1);
  for(RecurrenceChain* c : {&a, &b})
  {
    c->source.reserve_storage(16);
    c->recurrences.front().reserve_storage(16);
  }
  compare_passes(a, b, {4, 4, 4, 16, 4, 4, 4}, 16);
  EXPECT_EQ(pulled, replayed);
}
