/*
 * Checks how buffers carry history from block to block, when a consumer reads its producer in
 * place or copies, how storage grows, and how other sample types become double. Most tests feed a
 * ramp that goes on across process calls, so each expected value depends on the lengths of all
 * blocks before it. SumRecorder notes the history it finds at each computed block, and the tests
 * compare those notes with the ramp. Where allocations are counted, recording is switched off
 * first.
 */
#include <cstdint>
#include <limits>
#include <new>

#include <gtest/gtest.h>

#include "TestFilters.h"
#include "support/AllocationCounter.h"

using namespace brelt_test;

namespace
{
// The offset of 1 keeps the first sample distinct from the 0.0 of silence.
double ramp(int64_t k)
{
  return static_cast<double>(k + 1);
}

/// Last `delay` samples before absolute index `start` of the ramp, silence before the first sample.
std::vector<double> expected_history(int64_t start, int delay)
{
  std::vector<double> h;
  // With delay 2, start 4 gives k = 2, 3 and so {3, 4}, while start 1 gives k = -1, 0 and so {0,
  // 1}.
  for(int64_t k = start - delay; k < start; ++k)
  {
    h.push_back(k < 0 ? 0.0 : ramp(k));
  }
  return h;
}

/// Producer with an output history, passing its input through.
struct DelayedPassThrough : SumRecorder
{
  // With a single input the recorded sum is the input itself, so the output history can be
  // compared with the ramp directly.
  explicit DelayedPassThrough(int out_delay) : SumRecorder("P", nullptr, 1, 1, 0, out_delay) {}
};
} // namespace

TEST(Buffers, OutputHistoryAcrossBlockLengths)
{
  struct Case
  {
    int delay;
    std::vector<int64_t> blocks;
  };
  const Case cases[] = {
      {1, {512, 256, 256, 1024}},
      {2, {512, 256, 256, 1024}},
      {2, {1, 1, 1, 1, 3, 1}}, // blocks shorter than the history
      {3, {2, 7, 1, 13, 1, 1, 4}},
  };
  for(const Case& c : cases)
  {
    SourceFilter<double> src("S", nullptr, ramp);
    DelayedPassThrough f(c.delay);
    set_rate({&src, &f}, 44100);
    f.connect_input(0, src, 0);
    int64_t start = 0;
    for(size_t b = 0; b < c.blocks.size(); ++b)
    {
      f.process(c.blocks[b]);
      // Index b relies on one recorded entry per process call. For delay 2 and blocks of 1, block
      // 3 starts at 3 and expects {2, 3}, a history that spans two earlier blocks.
      EXPECT_EQ(expected_history(start, c.delay), f.seen_output_history[b]) << "delay " << c.delay << " block " << b;
      start += c.blocks[b];
    }
  }
}

TEST(Buffers, RateChangeSilencesHistoryPortCountChangeOnlyItsSide)
{
  SourceFilter<double> src("S", nullptr, ramp);
  SumRecorder f("F", nullptr, 1, 1, 0, 1);
  set_rate({&src, &f}, 44100);
  f.connect_input(0, src, 0);
  f.process(4);
  f.set_input_rate(44100); // same value still reconfigures
  f.process(4);
  // The block before ended in 4.0, so a zero here shows that the rate change wiped the history.
  EXPECT_EQ(std::vector<double>{0.0}, f.seen_output_history[1]);

  f.set_input_port_count(1); // unchanged count keeps everything
  f.process(4);
  // The source was not reset by the change on its consumer: the second block held 5 to 8, and its
  // last sample is the history now.
  EXPECT_EQ(std::vector<double>{8.0}, f.seen_output_history[2]);
  f.set_input_port_count(2); // input side rebuilt, output history kept
  // Only the added port needs a connection, since port 0 keeps its own. An open port would make
  // process throw.
  f.connect_input(1, src, 0);
  f.process(4);
  EXPECT_EQ(std::vector<double>{12.0}, f.seen_output_history[3]);
}

TEST(Buffers, ReservedStorageServesTheFirstPassAndHistoryClearingFreesNothing)
{
  // The consumer copies its input (it wants more history than the source keeps) and keeps output history.
  SourceFilter<double> src("S", nullptr, ramp, 1, 1);
  SumRecorder copy("C", nullptr, 1, 1, 2, 1);
  set_rate({&src, &copy}, 1000);
  copy.connect_input(0, src, 0);
  // This pass leaves samples 3 and 4 as history, which the reservation below has to carry over.
  copy.process(4);
  copy.recording = false; // recording allocates
  for(Brelt::BaseFilter* f : {static_cast<Brelt::BaseFilter*>(&src), static_cast<Brelt::BaseFilter*>(&copy)})
  {
    // Both filters are reserved because a pass writes into the source's buffer as well as the
    // consumer's.
    f->reserve_storage(512);
  }
  allocation_counter::arm();
  copy.process(512);
  copy.process(100);
  EXPECT_EQ(allocation_counter::disarm(), 0);

  // Growing keeps the history.
  src.reserve_storage(1024);
  copy.reserve_storage(1024);
  copy.recording = true;
  // The blocks so far add up to 4 + 512 + 100 = 616 samples, so the input history is {615, 616}
  // and the output history {616}.
  copy.process(4);
  EXPECT_EQ(expected_history(616, 2), copy.seen_input_history.back());
  EXPECT_EQ(expected_history(616, 1), copy.seen_output_history.back());

  copy.recording = false;
  allocation_counter::arm();
  // The rate change itself runs while the counter is armed, and the pass after it uses the full
  // reserved length, so neither may release or regrow storage.
  set_rate({&src, &copy}, 1000);
  copy.process(1024);
  EXPECT_EQ(allocation_counter::disarm(), 0);
  // The 1024-sample pass filled the histories with ramp values again, so a second rate change is
  // needed to see them silenced.
  set_rate({&src, &copy}, 1000);
  copy.recording = true;
  copy.process(4);
  EXPECT_EQ((std::vector<double>{0, 0}), copy.seen_input_history.back());
  EXPECT_EQ(std::vector<double>{0}, copy.seen_output_history.back());
}

TEST(Buffers, CopyPathKeepsItsOwnInputHistory)
{
  // Consumer wants 2 input samples of history, producer keeps 1: the consumer copies.
  SourceFilter<double> src("S", nullptr, ramp, 1, 1);
  SumRecorder consumer("C", nullptr, 1, 1, 2, 0);
  set_rate({&src, &consumer}, 1000);
  consumer.connect_input(0, src, 0);
  int64_t start = 0;
  // The block of 1 is shorter than the history of 2, so the block after it needs one sample from
  // each of two earlier blocks.
  for(int64_t n : {4, 4, 1, 3, 8})
  {
    consumer.process(n);
    EXPECT_EQ(expected_history(start, 2), consumer.seen_input_history.back()) << "block at " << start;
    EXPECT_NE(consumer.last_input, nullptr);
    start += n;
  }
  // The blocks total 20 samples, and the last of them sits at index 7 of the final block with the
  // value 20.
  EXPECT_DOUBLE_EQ(static_cast<double>(start), consumer.output(0)[7]);
}

TEST(Buffers, FailedAllocationKeepsThePort)
{
  SourceFilter<double> src("S", nullptr, ramp, 1, 1);
  SumRecorder consumer("C", nullptr, 1, 1, 1, 0); // reads the source's history in place
  set_rate({&src, &consumer}, 1000);
  consumer.connect_input(0, src, 0);
  consumer.process(4);
  // 2^60 doubles would take 2^63 bytes, which cannot be allocated.
  EXPECT_THROW(consumer.process(int64_t{1} << 60), std::bad_alloc);
  consumer.process(8); // longer than the kept storage: must grow it, not write past it
  // The failed pass must not use up samples: the history still ends at 4.0 and the next block
  // starts at 5.0.
  EXPECT_EQ(std::vector<double>{4.0}, consumer.seen_input_history.back());
  for(int k = 0; k < 8; ++k)
  {
    EXPECT_EQ(ramp(4 + k), consumer.output(0)[k]);
  }
}

TEST(Buffers, AliasingPathReadsProducerInPlace)
{
  SourceFilter<double> src("S", nullptr, ramp, 1, 1);
  // The source keeps one sample of history, enough for both a, which wants one, and b, which wants
  // none, so neither has to copy. Joining them in d makes one process call reach both.
  SumRecorder a("A", nullptr, 1, 1, 1, 0), b("B", nullptr, 1, 1, 0, 0), d("D", nullptr, 2);
  set_rate({&src, &a, &b, &d}, 1000);
  a.connect_input(0, src, 0);
  b.connect_input(0, src, 0);
  d.connect_input(0, a, 0);
  d.connect_input(1, b, 0);
  d.process(5);
  d.process(5);
  // Equal addresses show that both consumers were given the same producer memory.
  EXPECT_EQ(a.last_input, b.last_input);
  EXPECT_EQ(std::vector<double>{5.0}, a.seen_input_history.back()); // the producer's own history
}

namespace
{
template<typename T>
struct ConversionCase
{
  T value;
  double expected;
};

template<typename T>
void check_conversions(std::initializer_list<ConversionCase<T>> cases)
{
  for(const auto& c : cases)
  {
    // The source ignores the sample index, so one expected value holds for every k and every
    // block.
    SourceFilter<T> src("S", nullptr, [v = c.value](int64_t) { return v; });
    SumRecorder consumer("C", nullptr);
    set_rate({&src, &consumer}, 1000);
    consumer.connect_input(0, src, 0);
    // The lengths go up and then down, so conversion is checked after the buffer grows and when a
    // block is shorter than the one before.
    for(int64_t n : {3, 7, 2})
    {
      consumer.process(n);
      for(int64_t k = 0; k < n; ++k)
      {
        ASSERT_EQ(c.expected, consumer.output(0)[k]) << "code " << src.sample_type() << " value " << +c.value;
      }
    }
  }
}
} // namespace

TEST(Buffers, ConvertsOtherSampleTypes)
{
  using L16 = std::numeric_limits<int16_t>;
  using L32 = std::numeric_limits<int32_t>;
  using L64 = std::numeric_limits<int64_t>;
  // Integers are divided by 2 to the power of their bits minus one: 16384 / 32768 = 0.5. The
  // minimum reaches exactly -1.0, while the 16-bit maximum stays just below 1.0.
  check_conversions<int16_t>({{16384, 0.5}, {L16::min(), -1.0}, {L16::max(), 32767.0 / 32768.0}, {0, 0.0}});
  check_conversions<int32_t>({{1 << 30, 0.5}, {L32::min(), -1.0}, {-(1 << 29), -0.25}});
  // The 64-bit maximum, 2^63 - 1, has no exact double and rounds to 2^63, hence exactly 1.0.
  check_conversions<int64_t>({{int64_t(1) << 62, 0.5}, {L64::min(), -1.0}, {L64::max(), 1.0}});
  // Floats are widened without scaling or clipping, so -3.5 passes through, and 0.1f is compared
  // with its own widened value rather than with the double 0.1.
  check_conversions<float>({{0.1f, static_cast<double>(0.1f)}, {-3.5f, -3.5}});
  SourceFilter<int16_t> s16("S", nullptr, [](int64_t) { return int16_t(1); });
  SourceFilter<int32_t> s32("S", nullptr, [](int64_t) { return 1; });
  SourceFilter<int64_t> s64("S", nullptr, [](int64_t) { return int64_t(1); });
  SourceFilter<float> s32f("S", nullptr, [](int64_t) { return 1.0f; });
  SourceFilter<double> s64f("S", nullptr, [](int64_t) { return 1.0; });
  // These codes are fixed numbers, so reordering the types would fail here.
  EXPECT_EQ(0, s16.sample_type());
  EXPECT_EQ(1, s32.sample_type());
  EXPECT_EQ(2, s64.sample_type());
  EXPECT_EQ(3, s32f.sample_type());
  EXPECT_EQ(4, s64f.sample_type());
}
