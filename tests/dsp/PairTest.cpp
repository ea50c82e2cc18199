// Two detectors of one kind side by side in a sink's graph are computed together on replayed passes;
// each channel must still follow its own per-sample reference exactly, under any block split.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <type_traits>

#include <dsp/core/InPointerFilter.h>
#include <dsp/core/OutPointerFilter.h>
#include <dsp/core/PipelineGlobalSinkFilter.h>
#include <dsp/dynamic/AttackReleaseFilter.h>
#include <dsp/dynamic/GainColoredExpanderFilter.h>
#include <dsp/dynamic/PowerFilter.h>
#include <dsp/tools/ApplyGainFilter.h>
#include <dsp/tools/BiquadFilter.h>
#include <dsp/tools/DryWetFilter.h>
#include <dsp/tools/VolumeFilter.h>

#include "Harness.h"

using namespace dsp_test;

namespace
{

constexpr size_t length = 6000;

/// Two single-channel filters, each fed by an input endpoint, both written by one two-channel output
/// endpoint (so no array is written before the second input is read), driven by one sink.
template<class Filter>
class PairRig
{
public:
  PairRig(Filter& a, Filter& b, const Channels& in)
    : length_(static_cast<int64_t>(in[0].size()))
    , input(in)
    , written(2 * in[0].size())
    , source_a(input[0].data(), 1, length_, false)
    , source_b(input[1].data(), 1, length_, false)
    , out(written.data(), 2, length_, false)
  {
    for(Brelt::BaseFilter* f : std::initializer_list<Brelt::BaseFilter*>{&source_a, &source_b, &a, &b, &out, &sink})
    {
      f->set_input_rate(44100);
      f->set_output_rate(44100);
    }
    a.connect_input(0, source_a, 0);
    b.connect_input(0, source_b, 0);
    out.connect_input(0, a, 0);
    out.connect_input(1, b, 0);
    sink.add_filter(out);
  }

  void run(const std::vector<int64_t>& sizes)
  {
    for(size_t b = 0; out.get_position() < length_; ++b)
    {
      sink.process(sizes[b % sizes.size()]);
    }
  }

  std::vector<double> output(int c) const
  {
    return std::vector<double>(written.begin() + c * length_, written.begin() + (c + 1) * length_);
  }

  int64_t length_;
  Channels input;
  std::vector<double> written;
  Brelt::InPointerFilter source_a, source_b;
  Brelt::OutPointerFilter out;
  Brelt::PipelineGlobalSinkFilter sink;
};

TEST(Pairs, TwoPowerFiltersFollowTheirOwnRecurrences)
{
  const Channels x{noise(length, 3), noise(length, 4, -0.01, 0.01)};
  const double m[2] = {0.9977, 0.5};
  for(const auto& sizes : splittings())
  {
    SCOPED_TRACE(testing::Message() << "first block " << sizes[0]);
    Brelt::PowerFilter a(1), b(1);
    a.set_memory(m[0]);
    b.set_memory(m[1]);
    PairRig<Brelt::PowerFilter> rig(a, b, x);
    rig.run(sizes);
    EXPECT_EQ(4, rig.sink.paired_filters()); // the two filters and their two input endpoints
    for(int c = 0; c < 2; ++c)
    {
      EXPECT_EQ(power_reference(x[c], m[c]), rig.output(c)) << "channel " << c;
    }
  }
}

TEST(Pairs, TwoBiquadsComputeAsEachAlone)
{
  const Channels x{noise(length, 8), noise(length, 9)};
  std::vector<double> alone[2];
  for(int c = 0; c < 2; ++c)
  {
    Brelt::BiquadFilter f(1, c ? Brelt::BiquadFilter::Type::lowpass : Brelt::BiquadFilter::Type::highpass);
    Rig rig(f, {x[c]});
    f.set_cutoff(c ? 3000 : 120);
    alone[c] = rig.run({length}).output(0);
  }
  for(const auto& sizes : splittings())
  {
    SCOPED_TRACE(testing::Message() << "first block " << sizes[0]);
    Brelt::BiquadFilter a(1, Brelt::BiquadFilter::Type::highpass), b(1, Brelt::BiquadFilter::Type::lowpass);
    PairRig<Brelt::BiquadFilter> rig(a, b, x);
    a.set_cutoff(120);
    b.set_cutoff(3000);
    rig.run(sizes);
    EXPECT_EQ(4, rig.sink.paired_filters());
    for(int c = 0; c < 2; ++c)
    {
      EXPECT_EQ(alone[c], rig.output(c)) << "channel " << c;
    }
  }
}

TEST(Pairs, TwoFollowersChooseTheirFactorsPerChannel)
{
  // Gain-like signals with steps both ways, and runs of equal samples (ties take the attack).
  Channels x{noise(length, 5, 0, 1), noise(length, 6, 0, 1)};
  for(size_t k = 0; k < length; k += 300)
  {
    std::fill(x[0].begin() + k, x[0].begin() + std::min(length, k + 40), 0.5);
    std::fill(x[1].begin() + k + 100, x[1].begin() + std::min(length, k + 170), 1.0);
  }
  struct Factors
  {
    double attack, release;
  };
  const Factors f[2] = {{0.5, 0.9}, {0.999, 0.01}};
  for(const auto& sizes : splittings())
  {
    SCOPED_TRACE(testing::Message() << "first block " << sizes[0]);
    Brelt::AttackReleaseFilter a(1), b(1);
    a.set_attack(f[0].attack);
    a.set_release(f[0].release);
    b.set_attack(f[1].attack);
    b.set_release(f[1].release);
    PairRig<Brelt::AttackReleaseFilter> rig(a, b, x);
    rig.run(sizes);
    EXPECT_EQ(4, rig.sink.paired_filters()); // the two filters and their two input endpoints
    for(int c = 0; c < 2; ++c)
    {
      EXPECT_EQ(follower_reference(x[c], f[c].attack, f[c].release), rig.output(c)) << "channel " << c;
    }
  }
}

// Two expanders with their own thresholds and tables: each looks up its own, also when the other is
// between tables and evaluates its curve, and levels past the table, negative or not a number take the
// last entry as alone.
TEST(Pairs, TwoExpandersLookUpTheirOwnTables)
{
  Channels x{noise(length, 11, 0, 2), noise(length, 12, 0, 0.5)};
  x[0][10] = std::numeric_limits<double>::quiet_NaN();
  x[0][11] = -1;
  x[1][12] = 1e12;
  auto settle = [](Brelt::GainColoredExpanderFilter& f, double threshold, double ratio) {
    f.set_threshold(threshold);
    f.set_ratio(ratio);
    f.set_softness(0.1);
    f.wait_for_recomputation();
  };
  auto alone = [&](double threshold, double ratio, int c) {
    Brelt::GainColoredExpanderFilter f(1, 4096, 64);
    settle(f, threshold, ratio);
    Rig rig(f, {x[c]});
    rig.run({64});
    return rig.output(0);
  };
  const auto expected_a = alone(0.5, 3, 0), expected_b = alone(0.1, 2, 1);
  for(bool rebuilding : {false, true})
  {
    SCOPED_TRACE(rebuilding ? "second between tables" : "both on their tables");
    Brelt::GainColoredExpanderFilter a(1, 4096, 64), b(1, 4096, 64);
    settle(a, 0.5, 3);
    settle(b, 0.1, 2);
    if(rebuilding)
    {
      b.stop_recomputation();
      b.set_ratio(2.5);
      b.set_ratio(2);
    }
    PairRig<Brelt::GainColoredExpanderFilter> rig(a, b, x);
    rig.run({64});
    EXPECT_EQ(4, rig.sink.paired_filters());
    EXPECT_EQ(0, std::memcmp(expected_a.data(), rig.output(0).data(), length * sizeof(double)));
    EXPECT_EQ(expected_b, rig.output(1));
  }
}

/// Per channel: power -> expander gain -> attack/release, the two channels side by side, into one
/// two-channel output endpoint; with `tap`, a second endpoint also reads the first power filter.
struct ChainRig
{
  ChainRig(const Channels& in, bool tap_power)
    : input(in)
    , length(static_cast<int64_t>(in[0].size()))
    , written(2 * in[0].size())
    , tapped(in[0].size())
    , source_a(input[0].data(), 1, length, false)
    , source_b(input[1].data(), 1, length, false)
    , out(written.data(), 2, length, false)
    , tap(tapped.data(), 1, length, false)
  {
    Brelt::BaseFilter* all[] = {&source_a, &source_b, &p[0], &p[1], &g[0], &g[1], &a[0], &a[1], &out, &tap, &sink};
    for(Brelt::BaseFilter* f : all)
    {
      f->set_input_rate(44100);
      f->set_output_rate(44100);
    }
    const double memory[2] = {0.99, 0.9}, threshold[2] = {0.05, 0.3}, ratio[2] = {3, 1.5};
    const double attack[2] = {0.9, 0.5}, release[2] = {0.99, 0.999};
    for(int c = 0; c < 2; ++c)
    {
      p[c].set_memory(memory[c]);
      g[c].set_threshold(threshold[c]);
      g[c].set_ratio(ratio[c]);
      g[c].set_color(0.1 * c);
      g[c].wait_for_recomputation();
      a[c].set_attack(attack[c]);
      a[c].set_release(release[c]);
      p[c].connect_input(0, c == 0 ? source_a : source_b, 0);
      g[c].connect_input(0, p[c], 0);
      a[c].connect_input(0, g[c], 0);
      out.connect_input(c, a[c], 0);
    }
    if(tap_power)
    {
      tap.connect_input(0, p[0], 0);
      sink.add_filter(tap);
    }
    sink.add_filter(out);
  }

  void run(const std::vector<int64_t>& sizes)
  {
    for(size_t b = 0; out.get_position() < length; ++b)
    {
      sink.process(sizes[b % sizes.size()]);
    }
  }

  Channels input;
  int64_t length;
  std::vector<double> written, tapped;
  Brelt::InPointerFilter source_a, source_b;
  Brelt::PowerFilter p[2]{Brelt::PowerFilter(1), Brelt::PowerFilter(1)};
  Brelt::GainColoredExpanderFilter g[2]{{1, 4096, 64}, {1, 4096, 64}};
  Brelt::AttackReleaseFilter a[2]{Brelt::AttackReleaseFilter(1), Brelt::AttackReleaseFilter(1)};
  Brelt::OutPointerFilter out, tap;
  Brelt::PipelineGlobalSinkFilter sink;
};

// The detector chain of two channels runs as one loop when nothing else reads its first two stages, and
// gives what each filter's own kernel gives (the same chain with its first power filter read elsewhere),
// bit for bit: under any block split, with non-finite inputs, and with a gain filter between tables.
TEST(Pairs, DetectorChainsRunAsOneLoopAndGiveWhatTheirPairsGive)
{
  Channels x{noise(length, 13), noise(length, 14, -0.5, 0.5)};
  for(size_t k = 0; k < length; k += 400)
  {
    std::fill(x[0].begin() + k, x[0].begin() + std::min(length, k + 150), 0.001);
  }
  Channels bad = x;
  bad[0][900] = std::numeric_limits<double>::quiet_NaN();
  bad[1][2000] = std::numeric_limits<double>::infinity();
  for(const Channels* in : {&x, &bad})
  {
    for(bool rebuilding : {false, true})
    {
      for(const auto& sizes : splittings())
      {
        SCOPED_TRACE(testing::Message() << (in == &bad ? "non-finite inputs, " : "") << (rebuilding ? "between tables, " : "")
                                        << "first block " << sizes[0]);
        ChainRig chained(*in, false), alone(*in, true);
        if(rebuilding)
        {
          for(ChainRig* rig : {&chained, &alone})
          {
            rig->g[1].stop_recomputation();
            rig->g[1].set_ratio(2);
          }
        }
        // Each right after its run: the plan of a sink counts while no graph anywhere changed since.
        chained.run(sizes);
        EXPECT_EQ(4, chained.sink.chained_filters());
        alone.run(sizes);
        EXPECT_EQ(0, alone.sink.chained_filters());
        // The tap reads the first power filter, so no chain; as a writer of an array pulled before the second
        // input endpoint reads one, it also keeps every filter apart: each runs its own kernel.
        EXPECT_EQ(0, alone.sink.paired_filters());
        EXPECT_EQ(0, std::memcmp(chained.written.data(), alone.written.data(), chained.written.size() * sizeof(double)));
        for(int c = 0; c < 2; ++c)
        {
          EXPECT_EQ(chained.a[c].get_block_minimum(0), alone.a[c].get_block_minimum(0)) << "channel " << c;
        }
      }
    }
  }
  // And the chain against the per-sample references of its stages.
  ChainRig chained(x, false);
  chained.run({64});
  for(int c = 0; c < 2; ++c)
  {
    const auto power = power_reference(x[c], chained.p[c].get_memory());
    Rig lookup(chained.g[c], {power});
    lookup.run({4096});
    const auto expected = follower_reference(lookup.output(0), chained.a[c].get_attack(), chained.a[c].get_release());
    EXPECT_EQ(expected, std::vector<double>(chained.written.begin() + c * length,
                                            chained.written.begin() + (c + 1) * length))
        << "channel " << c;
  }
}

// A NaN or infinity in one channel: that channel recovers as a filter on its own does, the other is untouched.
TEST(Pairs, ANonFiniteInputStaysInItsChannel)
{
  Channels x{noise(length, 9, 0, 1), noise(length, 10, 0, 1)};
  x[0][700] = std::numeric_limits<double>::quiet_NaN();
  x[0][3000] = std::numeric_limits<double>::infinity();
  const std::vector<int64_t> sizes{64};
  auto alone = [&](auto& filter, int c) {
    Rig rig(filter, {x[c]});
    rig.run(sizes);
    return rig.output(0);
  };
  // The pair's outputs against the same filters run alone; memcmp, since NaN never equals itself.
  auto check = [&](auto& a, auto& b, auto& single_a, auto& single_b) {
    PairRig<std::remove_reference_t<decltype(a)>> rig(a, b, x);
    rig.run(sizes);
    EXPECT_EQ(4, rig.sink.paired_filters()); // the two filters and their two input endpoints
    const auto expected_a = alone(single_a, 0);
    const auto got_a = rig.output(0);
    EXPECT_TRUE(std::isnan(got_a[700]));
    EXPECT_EQ(0, std::memcmp(expected_a.data(), got_a.data(), length * sizeof(double)));
    EXPECT_EQ(alone(single_b, 1), rig.output(1));
    EXPECT_TRUE(std::isfinite(got_a.back()));
  };
  Brelt::PowerFilter pa(1), pb(1), single_pa(1), single_pb(1);
  for(auto* f : {&pa, &single_pa})
  {
    f->set_memory(0.99);
  }
  for(auto* f : {&pb, &single_pb})
  {
    f->set_memory(0.9);
  }
  check(pa, pb, single_pa, single_pb);
  Brelt::AttackReleaseFilter fa(1), fb(1), single_fa(1), single_fb(1);
  for(auto* f : {&fa, &fb, &single_fa, &single_fb})
  {
    f->set_attack(0.9);
    f->set_release(0.99);
  }
  check(fa, fb, single_fa, single_fb);
}

// A subclass is not the class that declared the pair kernel: it is computed on its own.
TEST(Pairs, SubclassesAreNotPaired)
{
  struct Doubled : Brelt::PowerFilter
  {
    Doubled() : PowerFilter(1) {}
    void compute_block(int64_t size) override
    {
      PowerFilter::compute_block(size);
      for(int64_t k = 0; k < size; ++k)
      {
        outputs[0][k] *= 2;
      }
    }
  };
  const Channels x{noise(length, 7), noise(length, 8)};
  Doubled a, b;
  PairRig<Brelt::PowerFilter> rig(a, b, x);
  rig.run({64});
  EXPECT_EQ(0, rig.sink.paired_filters());
  // Memory 0: twice the square, however the history was doubled.
  for(int c = 0; c < 2; ++c)
  {
    const auto y = rig.output(c);
    for(size_t k = 0; k < length; ++k)
    {
      ASSERT_EQ(2 * (x[c][k] * x[c][k]), y[k]) << c << ' ' << k;
    }
  }
}

// Passes of one length over an unchanged graph only move the history; a reconfigured filter, storage
// reserved anew or a longer block still get their buffers prepared in full. Checked against the same chain
// driven by the pull protocol alone.
TEST(Sink, RepeatedPassesMatchThePullProtocolAcrossBufferChanges)
{
  struct Chain
  {
    explicit Chain(const std::vector<double>& in, std::vector<double>& out)
      : source(in.data(), 1, static_cast<int64_t>(in.size()), false)
      , sink_endpoint(out.data(), 1, static_cast<int64_t>(out.size()), false)
    {
      power.connect_input(0, source, 0);
      sink_endpoint.connect_input(0, power, 0);
      for(Brelt::BaseFilter* f : std::initializer_list<Brelt::BaseFilter*>{&source, &power, &sink_endpoint})
      {
        f->set_input_rate(48000);
        f->set_output_rate(48000);
      }
      power.set_memory(0.5);
    }
    Brelt::InPointerFilter source;
    Brelt::PowerFilter power{1};
    Brelt::OutPointerFilter sink_endpoint;
  };
  std::vector<double> in(64);
  std::iota(in.begin(), in.end(), 1.0);
  std::vector<double> replayed(in.size()), pulled(in.size());
  Chain a(in, replayed), b(in, pulled);
  Brelt::PipelineGlobalSinkFilter sink;
  sink.add_filter(a.sink_endpoint);
  sink.set_input_rate(48000);
  sink.set_output_rate(48000);

  const std::vector<int64_t> sizes{4, 4, 4, 4, 4, 8, 8, 8, 4, 4, 4, 4};
  for(size_t pass = 0; pass < sizes.size(); ++pass)
  {
    for(Chain* c : {&a, &b})
    {
      if(pass == 2)
      {
        c->power.reconfigure(); // silent history, storage kept
      }
      if(pass == 10)
      {
        c->power.reserve_storage(16); // moves the storage between two passes of one length
      }
    }
    sink.process(sizes[pass]);
    b.sink_endpoint.process(sizes[pass]);
  }
  EXPECT_EQ(pulled, replayed);
}

} // namespace

namespace
{

/// Apply gain, a makeup volume per channel and dry/wet over two channels (gain and signal of each from one
/// four-row input endpoint), written by one two-channel output endpoint; `crossed` feeds each makeup the
/// other channel's product, and `tapped` also writes the product of channel 2 out, read elsewhere.
struct TailRig
{
  TailRig(const Channels& in, bool crossed, bool tapped, bool peaks)
    : input(in.size() * in[0].size())
    , written(2 * in[0].size())
    , tapped_out(in[0].size())
    , source(input.data(), 4, static_cast<int64_t>(in[0].size()), false)
    , out(written.data(), 2, static_cast<int64_t>(in[0].size()), false)
    , tap(tapped_out.data(), 1, static_cast<int64_t>(in[0].size()), false)
  {
    for(size_t c = 0; c < in.size(); ++c)
    {
      std::copy(in[c].begin(), in[c].end(), input.begin() + static_cast<std::ptrdiff_t>(c * in[0].size()));
    }
    for(Brelt::BaseFilter* f : std::initializer_list<Brelt::BaseFilter*>{&source, &gain, &makeup[0], &makeup[1], &mix,
                                                                         &out, &tap, &sink})
    {
      f->set_input_rate(44100);
      f->set_output_rate(44100);
    }
    makeup[0].set_volume(0.7);
    makeup[1].set_volume(-1.9);
    mix.set_dry_wet(0.3);
    mix.set_peak_tracking(peaks);
    for(int c = 0; c < 2; ++c)
    {
      gain.connect_input(2 * c, source, 2 * c);
      gain.connect_input(2 * c + 1, source, 2 * c + 1);
      makeup[c].connect_input(0, gain, crossed ? 1 - c : c);
      mix.connect_input(2 * c, makeup[c], 0);
      mix.connect_input(2 * c + 1, source, 2 * c + 1);
      out.connect_input(c, mix, c);
    }
    tap.connect_input(0, gain, 1);
    sink.add_filter(out);
    if(tapped)
    {
      sink.add_filter(tap);
    }
  }

  std::vector<double> input, written, tapped_out;
  Brelt::InPointerFilter source;
  Brelt::ApplyGainFilter gain{2};
  Brelt::VolumeFilter makeup[2]{Brelt::VolumeFilter(1), Brelt::VolumeFilter(1)};
  Brelt::DryWetFilter mix{2};
  Brelt::OutPointerFilter out, tap;
  Brelt::PipelineGlobalSinkFilter sink;
};

// Apply gain, makeup and dry/wet run as one loop where the makeups alone read the products of their own
// channels and the mix alone reads the makeups, and give what each filter's kernel gives in turn (the same
// graph with a product read elsewhere), bit for bit, block peaks included: under any block split, with
// non-finite inputs, with the peaks on and off. Other wirings are not folded.
TEST(Pairs, OutputTailRunsAsOneLoopAndGivesWhatItsFiltersGive)
{
  Channels x{noise(length, 21, 0, 1), noise(length, 22), noise(length, 23, 0, 2), noise(length, 24)};
  x[1][1000] = std::numeric_limits<double>::quiet_NaN();
  x[2][2500] = -std::numeric_limits<double>::infinity();
  for(bool crossed : {false, true})
  {
    for(bool peaks : {true, false})
    {
      for(const auto& sizes : splittings())
      {
        SCOPED_TRACE(testing::Message() << (crossed ? "crossed, " : "") << (peaks ? "peaks, " : "") << "first block "
                                        << sizes[0]);
        TailRig folded(x, crossed, false, peaks), apart(x, crossed, true, peaks);
        int chained = 0, chained_apart = 0;
        for(size_t b = 0; folded.out.get_position() < static_cast<int64_t>(length); ++b)
        {
          // Each right after its pass: the plan of a sink counts while no graph anywhere changed since.
          folded.sink.process(sizes[b % sizes.size()]);
          chained = std::max(chained, folded.sink.chained_filters());
          apart.sink.process(sizes[b % sizes.size()]);
          chained_apart = std::max(chained_apart, apart.sink.chained_filters());
          for(int c = 0; c < 2; ++c)
          {
            const double peak[2] = {folded.mix.get_block_peak(c), apart.mix.get_block_peak(c)};
            ASSERT_EQ(0, std::memcmp(&peak[0], &peak[1], sizeof(double))) << "block " << b << ", channel " << c;
          }
        }
        EXPECT_EQ(crossed ? 0 : 3, chained);
        EXPECT_EQ(0, chained_apart);
        EXPECT_EQ(0, std::memcmp(folded.written.data(), apart.written.data(), folded.written.size() * sizeof(double)));
      }
    }
  }
}

} // namespace

#if defined(__x86_64__) && defined(__GNUC__)
#include <dsp/dynamic/DetectorChainKernel.h>

namespace
{

// The detector chain's loop built for SSE2 (here) and for AVX2 (the library's, where the processor has it)
// gives the same bits: levels on the table, above its last entry, below its first, 0 and NaN.
TEST(Pairs, DetectorLoopGivesTheSameBitsForEachInstructionSet)
{
  __builtin_cpu_init();
  if(!__builtin_cpu_supports("avx2"))
  {
    GTEST_SKIP() << "no AVX2 here";
  }
  constexpr uint32_t entries = 4096, below = 30 * 32;
  constexpr int64_t n = 1500;
  std::vector<double> table[2] = {noise(entries + below, 31, 0, 1.5), noise(entries + below, 32, 0, 1.5)};
  Channels x{noise(n, 33), noise(n, 34, -0.001, 0.001)};
  std::fill(x[0].begin() + 100, x[0].begin() + 300, 0.0);
  std::fill(x[1].begin() + 400, x[1].begin() + 500, 1e3);
  std::fill(x[0].begin() + 600, x[0].begin() + 700, 1e-7);
  x[1][800] = std::numeric_limits<double>::quiet_NaN();
  // Per contender and channel: power, gain and follower, each with one sample of history first.
  std::vector<double> out[2][3];
  double lowest[2][2];
  for(int run = 0; run < 2; ++run)
  {
    for(auto& buffer : out[run])
    {
      buffer.assign(2 * (n + 1), 0.0);
    }
    Brelt::DetectorLoop d{};
    for(int c = 0; c < 2; ++c)
    {
      d.memory[c] = c ? 0.9 : 0.999;
      d.weight[c] = 1 - d.memory[c];
      d.scale[c] = c ? 30.0 : 0.5;
      d.resolution[c] = 64;
      d.attack[c] = c ? 0.5 : 0.99;
      d.release[c] = c ? 0.999 : 0.9;
      d.lookup[c] = {table[c].data(), d.scale[c], d.resolution[c], entries - 1, (1023 - 30) << 5, below, entries};
      d.x[c] = x[c].data();
      d.power[c] = out[run][0].data() + c * (n + 1) + 1;
      d.gain[c] = out[run][1].data() + c * (n + 1) + 1;
      d.follow[c] = out[run][2].data() + c * (n + 1) + 1;
      d.power_history[c] = 0.01 * c;
      d.follow_history[c] = 0.5;
      d.lowest[c] = &lowest[run][c];
    }
    (run == 0 ? Brelt::detector_loop : Brelt::detector_loop_avx2)(d, n);
  }
  for(int s = 0; s < 3; ++s)
  {
    EXPECT_EQ(0, std::memcmp(out[0][s].data(), out[1][s].data(), out[0][s].size() * sizeof(double))) << "stage " << s;
  }
  EXPECT_EQ(0, std::memcmp(lowest[0], lowest[1], sizeof lowest[0]));
}

} // namespace
#endif
