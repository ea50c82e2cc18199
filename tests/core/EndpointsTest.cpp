/*
 * Runs the pointer endpoints over arrays of several shapes and checks which element belongs to
 * each channel and sample. Past the end of an array, reads must give silence and writes must touch
 * nothing, while the position goes on counting. The input test pulls one reader per channel
 * through a global sink, whereas the output test processes the endpoint directly.
 */
#include <deque>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include <dsp/core/InPointerFilter.h>
#include <dsp/core/OutPointerFilter.h>
#include <dsp/core/PipelineGlobalSinkFilter.h>

#include "TestFilters.h"

using namespace brelt_test;

namespace
{
// The ramps here are positive and silence is 0.0, so this value marks an element that was not
// written.
constexpr double canary = -12345.0;

// The length is in samples per channel, and the blocks may add up to more than that.
struct Layout
{
  bool interleaved;
  int channels;
  int64_t length;
  std::vector<int64_t> blocks;
};

// With length 300 and blocks of 128, the third block crosses the end after 44 samples and the
// fourth lies wholly past it. Other rows end exactly at the boundary, put an empty block in the
// middle, or have no data at all.
const Layout layouts[] = {
    {false, 1, 300, {128, 128, 128, 128}},
    {false, 2, 300, {128, 128, 128, 128}},
    {true, 2, 300, {128, 128, 128, 128}},
    {false, 3, 5, {5, 1}},
    {true, 3, 7, {2, 0, 13}},
    {false, 2, 0, {4}},
};

double element_value(int64_t e)
{
  return static_cast<double>(e + 1);
}

// For channel 1, sample 2, with 3 channels of length 7: interleaved gives 2 * 3 + 1 = 7, planar
// gives 1 * 7 + 2 = 9.
int64_t element_index(const Layout& l, int j, int64_t t)
{
  return l.interleaved ? t * l.channels + j : j * l.length + t;
}

// The two shape arguments swap meaning with the flag: frames then channels when interleaved,
// channels then samples otherwise.
Brelt::InPointerFilter make_in(const Layout& l, const double* a)
{
  return l.interleaved ? Brelt::InPointerFilter(a, static_cast<int>(l.length), l.channels, true)
                       : Brelt::InPointerFilter(a, l.channels, l.length, false);
}
} // namespace

TEST(Endpoints, InPointerReadsBlocksThenSilence)
{
  for(const Layout& l : layouts)
  {
    std::vector<double> array(l.channels * l.length);
    std::iota(array.begin(), array.end(), 1.0);
    auto in = make_in(l, array.data());
    ASSERT_EQ(l.channels, in.get_nb_output_ports());
    // A deque leaves its elements where they are when it grows at the end, so readers already
    // connected keep their addresses.
    std::deque<SumRecorder> readers;
    for(int j = 0; j < l.channels; ++j)
    {
      readers.emplace_back("R", nullptr);
      readers[j].connect_input(0, in, j);
    }
    Brelt::PipelineGlobalSinkFilter sink;
    set_rate({&in, &sink}, 1000);
    for(auto& r : readers)
    {
      set_rate({&r}, 1000);
      sink.add_filter(r);
    }
    int64_t start = 0;
    for(int64_t n : l.blocks)
    {
      sink.process(n);
      // An empty block computes nothing, so there is no output to look at.
      for(int j = 0; j < l.channels && n > 0; ++j)
      {
        for(int64_t k = 0; k < n; ++k)
        {
          const int64_t t = start + k;
          const double expected = t < l.length ? element_value(element_index(l, j, t)) : 0.0;
          ASSERT_EQ(expected, readers[j].output(0)[k]) << "interleaved " << l.interleaved << " ch " << j << " t " << t;
        }
      }
      start += n;
      // The position is not capped at the length: four blocks of 128 over 300 samples end at 512.
      EXPECT_EQ(start, in.get_position());
    }
  }
}

TEST(Endpoints, OutPointerWritesWithinTheArrayOnly)
{
  for(const Layout& l : layouts)
  {
    const int64_t size = l.channels * l.length;
    std::vector<double> storage(size + 2, canary); // canaries on both sides
    double* array = storage.data() + 1;
    // All channels carry the same ramp, so the expected value depends on t alone and not on the
    // channel.
    SourceFilter<double> src("S", nullptr, [](int64_t k) { return static_cast<double>(k + 1); }, l.channels);
    auto out = l.interleaved ? Brelt::OutPointerFilter(array, static_cast<int>(l.length), l.channels, true)
                             : Brelt::OutPointerFilter(array, l.channels, l.length, false);
    ASSERT_EQ(l.channels, out.get_nb_input_ports());
    for(int j = 0; j < l.channels; ++j)
    {
      out.connect_input(j, src, j);
    }
    set_rate({&src, &out}, 1000);
    int64_t total = 0;
    for(int64_t n : l.blocks)
    {
      out.process(n);
      total += n;
      EXPECT_EQ(total, out.get_position());
    }
    EXPECT_EQ(canary, storage.front());
    EXPECT_EQ(canary, storage.back());
    for(int j = 0; j < l.channels; ++j)
    {
      for(int64_t t = 0; t < l.length; ++t)
      {
        const double expected = t < total ? static_cast<double>(t + 1) : canary;
        ASSERT_EQ(expected, array[element_index(l, j, t)]) << "interleaved " << l.interleaved << " ch " << j;
      }
    }
  }
}

TEST(Endpoints, ShapeArgumentsAndRepointing)
{
  const double a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Interleaved 4 frames x 2 channels: element 5 is frame 2 of channel 1.
  Brelt::InPointerFilter interleaved(a, 4, 2, true);
  // Not interleaved 2 channels x 4 samples: element 5 is sample 1 of channel 1.
  Brelt::InPointerFilter planar(a, 2, 4, false);
  SumRecorder ri("R", nullptr), rp("R", nullptr);
  ri.connect_input(0, interleaved, 1);
  rp.connect_input(0, planar, 1);
  set_rate({&interleaved, &planar, &ri, &rp}, 1000);
  ri.process(4);
  rp.process(4);
  EXPECT_EQ(6.0, ri.output(0)[2]);
  EXPECT_EQ(6.0, rp.output(0)[1]);

  // A rate change keeps the position; set_pointer restarts at 0.
  planar.set_input_rate(2000);
  EXPECT_EQ(4, planar.get_position());
  planar.set_pointer(a, 4);
  EXPECT_EQ(0, planar.get_position());
}

TEST(Endpoints, UnpointedEndpointsAreSilentAndWriteNothing)
{
  Brelt::InPointerFilter in(nullptr, 1, 0, false);
  Brelt::OutPointerFilter out(nullptr, 1, 0, false);
  out.connect_input(0, in, 0);
  set_rate({&in, &out}, 1000);
  // With length 0 every sample lies past the end, so the null arrays are not accessed, yet the
  // position still advances by 64.
  EXPECT_NO_THROW(out.process(64));
  EXPECT_EQ(64, out.get_position());
}
