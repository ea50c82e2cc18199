// Cost of the pull protocol itself: a sink over a chain of pass-through filters.
#include <algorithm>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <dsp/core/InPointerFilter.h>
#include <dsp/core/OutPointerFilter.h>
#include <dsp/core/PipelineGlobalSinkFilter.h>

namespace
{
constexpr int chain_length = 20;

// Copies its one input port to its one output port, the same work as one std::copy_n step in
// BM_PlainCopies, so what the two benchmarks differ by is the protocol.
class PassThrough : public Brelt::TypedBaseFilter<double>
{
public:
  PassThrough() : TypedBaseFilter<double>(1, 1) {}
  void compute_block(int64_t size) override { std::copy_n(inputs[0], size, outputs[0]); }
};

void BM_SinkOverChain(benchmark::State& state)
{
  const int64_t n = state.range(0);
  std::vector<double> in(n, 0.5), out(n);
  // Both endpoints start with a null pointer and size 0; set_pointer has to give them the real
  // buffers before sink.process runs.
  Brelt::InPointerFilter source(nullptr, 1, 0, false);
  Brelt::OutPointerFilter endpoint(nullptr, 1, 0, false);
  std::vector<std::unique_ptr<PassThrough>> chain;
  Brelt::BaseFilter* previous = &source;
  for(int i = 0; i < chain_length; ++i)
  {
    // Each filter is held by pointer, so growth of the vector leaves the addresses stable for
    // previous and for the connections already made.
    chain.push_back(std::make_unique<PassThrough>());
    chain.back()->connect_input(0, *previous, 0);
    previous = chain.back().get();
  }
  endpoint.connect_input(0, *previous, 0);
  Brelt::PipelineGlobalSinkFilter sink;
  // Only the endpoint is registered; the chain and the source are reached through the connections
  // made above.
  sink.add_filter(endpoint);
  for(Brelt::BaseFilter* f : {static_cast<Brelt::BaseFilter*>(&source), static_cast<Brelt::BaseFilter*>(&endpoint),
          static_cast<Brelt::BaseFilter*>(&sink)})
  {
    f->set_input_rate(48000);
  }
  for(auto& f : chain)
  {
    f->set_input_rate(48000);
  }
  for(auto _ : state)
  {
    // Renewed for each block, as part of the timed work, and before process, which reads and
    // writes through these pointers.
    source.set_pointer(in.data(), n);
    endpoint.set_pointer(out.data(), n);
    sink.process(n);
    benchmark::DoNotOptimize(out.data());
  }
  // Per reachable filter (the chain plus both endpoints) and block.
  state.counters["ns_per_filter"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * (chain_length + 2), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The copying the chain must do anyway, without the protocol: the baseline for the ratio.
void BM_PlainCopies(benchmark::State& state)
{
  const int64_t n = state.range(0);
  std::vector<std::vector<double>> buffers(chain_length + 2, std::vector<double>(n, 0.5));
  for(auto _ : state)
  {
    // With 22 buffers, i runs from 1 to 21, which makes 21 copies per pass, each reading what the
    // previous one wrote.
    for(int i = 1; i < chain_length + 2; ++i)
    {
      std::copy_n(buffers[i - 1].data(), n, buffers[i].data());
    }
    benchmark::DoNotOptimize(buffers.back().data());
  }
  // The divisor is 22 per iteration, as in BM_SinkOverChain, so the ratio of the two counters is
  // the ratio of the pass times.
  state.counters["ns_per_filter"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * (chain_length + 2), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(BM_SinkOverChain)->Arg(32)->Arg(64)->Arg(512);
BENCHMARK(BM_PlainCopies)->Arg(32)->Arg(64)->Arg(512);
