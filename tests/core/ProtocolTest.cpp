#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "TestFilters.h"

using namespace brelt_test;

namespace
{
double ramp(int64_t k)
{
  return static_cast<double>(k + 1);
}

void expect_runtime_error(const std::function<void()>& f, const std::string& message)
{
  try
  {
    f();
    ADD_FAILURE() << "expected: " << message;
  }
  catch(const std::runtime_error& e)
  {
    EXPECT_EQ(message, e.what());
  }
}
} // namespace

TEST(PullProtocol, DiamondComputesEachFilterOnceProducersFirst)
{
  Log log;
  SourceFilter<double> a("A", &log, ramp);
  SumRecorder b("B", &log), c("C", &log), d("D", &log, 2);
  b.connect_input(0, a, 0);
  c.connect_input(0, a, 0);
  d.connect_input(0, b, 0);
  d.connect_input(1, c, 0);
  set_rate({&a, &b, &c, &d}, 48000);

  d.process(4);
  EXPECT_EQ((Log{"A", "B", "C", "D"}), log);
  EXPECT_DOUBLE_EQ(2.0, d.output(0)[0]);
  EXPECT_DOUBLE_EQ(8.0, d.output(0)[3]);
  // Both consumers read the producer's block in place.
  EXPECT_EQ(b.input(0), c.input(0));

  d.process(4);
  EXPECT_EQ((Log{"A", "B", "C", "D", "A", "B", "C", "D"}), log);

  // A second pull within the same pass computes nothing, even for another size.
  d.pull_block(16);
  EXPECT_EQ(8u, log.size());
}

TEST(PullProtocol, LowerPortProducerFirst)
{
  Log log;
  SourceFilter<double> a("A", &log, ramp), b("B", &log, ramp);
  SumRecorder d("D", &log, 2);
  d.connect_input(0, b, 0);
  d.connect_input(1, a, 0);
  set_rate({&a, &b, &d}, 1000);
  d.process(1);
  EXPECT_EQ((Log{"B", "A", "D"}), log);
}

TEST(PullProtocol, ZeroSamplesComputeNothingAndRaiseNothing)
{
  Log log;
  SumRecorder unconnected("U", &log);
  EXPECT_NO_THROW(unconnected.process(0)); // rate 0 and an open port
  EXPECT_TRUE(log.empty());
}

TEST(PullProtocol, RateRatioSetsProducerSize)
{
  struct Case
  {
    int in_rate, out_rate;
    int64_t n, expected_m;
  };
  for(const Case& c : {Case{24000, 48000, 512, 256}, Case{48000, 44100, 100, 108}, Case{48000, 48000, 64, 64}})
  {
    SourceFilter<double> a("A", nullptr, ramp);
    a.set_input_rate(c.in_rate);
    SumRecorder r("R", nullptr);
    r.set_input_rate(c.in_rate);
    r.set_output_rate(c.out_rate);
    r.connect_input(0, a, 0);
    r.process(c.n);
    ASSERT_EQ(1u, r.sizes.size());
    EXPECT_EQ(c.n, r.sizes[0]);
    EXPECT_EQ(c.expected_m, a.position) << c.in_rate << "->" << c.out_rate;
  }
}

TEST(PullProtocol, RateSetters)
{
  SumRecorder f("F", nullptr);
  f.set_input_rate(48000);
  EXPECT_EQ(48000, f.get_input_rate());
  EXPECT_EQ(48000, f.get_output_rate());
  f.set_output_rate(96000);
  f.set_input_rate(44100);
  EXPECT_EQ(44100, f.get_input_rate());
  EXPECT_EQ(96000, f.get_output_rate());
}

TEST(PullProtocol, ErrorsAndTheStateTheyLeave)
{
  Log log;
  SourceFilter<double> a("A", &log, ramp);
  SumRecorder f("F", &log, 2);

  // Output port checked first, then input port; nothing connected.
  expect_runtime_error([&] { f.connect_input(5, a, 1); }, "Output port does not exist for this filter");
  expect_runtime_error([&] { f.connect_input(0, a, -1); }, "Output port does not exist for this filter");
  expect_runtime_error([&] { f.connect_input(-1, a, 0); }, "Input port doesn't exist for this filter");
  expect_runtime_error([&] { f.connect_input(2, a, 0); }, "Input port doesn't exist for this filter");

  // No output rate: nothing upstream is pulled.
  expect_runtime_error([&] { f.process(8); },
      "Output sampling rate is 0, must be non 0 to compute the needed size for filters processing");
  EXPECT_TRUE(log.empty());

  // Rate mismatch: reported, yet the connection stays and is used.
  a.set_input_rate(44100);
  f.set_input_rate(48000);
  expect_runtime_error([&] { f.connect_input(1, a, 0); },
      "Input sample rate from this filter must be equal to the output sample rate of the connected filter");

  // Port 0 still open: message names it; port 1's producer was not reached yet.
  expect_runtime_error([&] { f.process(8); }, "Input port 0 is not connected");
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(f.is_stale());

  // Port 1 open while port 0's producer is already computed for this pass.
  SourceFilter<double> b("B", &log, ramp);
  b.set_input_rate(48000);
  f.set_input_port_count(3);
  f.connect_input(0, b, 0);
  expect_runtime_error([&] { f.process(8); }, "Input port 2 is not connected");
  EXPECT_EQ((Log{"B", "A"}), log);
  EXPECT_TRUE(f.is_stale());
}

TEST(PullProtocol, ShrinkingPortCountDropsConnections)
{
  SourceFilter<double> a("A", nullptr, ramp);
  SumRecorder f("F", nullptr, 2);
  set_rate({&a, &f}, 1000);
  f.connect_input(0, a, 0);
  f.connect_input(1, a, 0);
  f.set_input_port_count(1);
  f.set_input_port_count(2);
  expect_runtime_error([&] { f.process(1); }, "Input port 1 is not connected");
}

TEST(PullProtocol, FilterNeverComputedPassesTheMarkingOn)
{
  // A filter wired in between passes, in front of producers computed in the last pass and reached
  // only through it: the marking goes on through the newcomer, so they compute this pass's block.
  Log log;
  SourceFilter<double> a("A", &log, ramp);
  SumRecorder first("first", &log), late("late", &log), join("join", &log, 2);
  set_rate({&a, &first, &late, &join}, 1000);
  first.connect_input(0, a, 0);
  join.connect_input(0, first, 0);
  join.connect_input(1, first, 0);
  join.process(4);
  EXPECT_EQ((Log{"A", "first", "join"}), log);

  late.connect_input(0, first, 0);
  join.connect_input(0, late, 0);
  join.connect_input(1, late, 0);
  join.process(8);
  EXPECT_EQ((Log{"A", "first", "join", "A", "first", "late", "join"}), log);
  for(int k = 0; k < 8; ++k)
  {
    EXPECT_DOUBLE_EQ(2.0 * (k + 5), join.output(0)[k]) << k;
  }
}

TEST(PullProtocol, PassAfterAFailedPassComputesEverything)
{
  // A pass that threw leaves B stale above an A computed in it; the next pass computes both.
  Log log;
  SourceFilter<double> a("A", &log, ramp);
  SumRecorder b("B", &log, 2);
  set_rate({&a, &b}, 1000);
  b.connect_input(0, a, 0);
  EXPECT_THROW(b.process(4), std::runtime_error); // port 1 open
  EXPECT_EQ((Log{"A"}), log);
  b.connect_input(1, a, 0);
  b.process(4);
  EXPECT_EQ((Log{"A", "A", "B"}), log);
  EXPECT_DOUBLE_EQ(2.0 * 5, b.output(0)[0]);
}

TEST(PullProtocol, PullWithoutMarkingReadsSilencePastAShortProducerBlock)
{
  Log log;
  SourceFilter<double> a("A", &log, ramp);
  SumRecorder first("first", &log), late("late", &log);
  set_rate({&a, &first, &late}, 1000);
  first.connect_input(0, a, 0);
  first.process(4);
  late.connect_input(0, a, 0);
  late.pull_block(8); // a fresh filter computes; A, not marked, keeps its block of 4
  EXPECT_EQ((Log{"A", "first", "late"}), log);
  for(int k = 0; k < 8; ++k)
  {
    EXPECT_DOUBLE_EQ(k < 4 ? k + 1.0 : 0.0, late.output(0)[k]) << k;
  }
}
