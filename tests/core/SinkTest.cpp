#include <gtest/gtest.h>

#include <dsp/core/PipelineGlobalSinkFilter.h>

#include "TestFilters.h"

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
