// The spectrogram's SIMD kernels one at a time, on data that stays in the
// caches as it does in the analysis: the batched FFT at the lengths the log
// view takes, laying windows into its lanes, and the half-band filter.
//   build/bench/fft_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "spectrogram/fft.h"

namespace {

using gridwave::tools::BatchFft;
using gridwave::tools::kFftBatch;

std::vector<float> noise(std::size_t n) {
  std::vector<float> v(n);
  unsigned s = 12345;
  for (float& x : v) x = static_cast<float>((s = s * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
  return v;
}

// One batch of kFftBatch windows, all bins: items are windows.
void Power(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  BatchFft fft(size);
  const std::vector<float> input = noise(static_cast<std::size_t>(size) * kFftBatch);
  std::vector<float> in(input.size()), out(static_cast<std::size_t>(size / 2 + 1) * kFftBatch);
  for (auto _ : state) {
    in = input;
    fft.power(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kFftBatch);
}
BENCHMARK(Power)->Arg(256)->Arg(1024)->Arg(2048)->Arg(4096)->Arg(8192);

// Sixteen overlapping windows of a stream, weighted, into the lanes.
void Interleave(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::vector<float> stream = noise(size * (kFftBatch + 1) / 2), window = noise(size);
  std::vector<float> in(size * kFftBatch);
  const float* x[kFftBatch];
  for (int l = 0; l < kFftBatch; ++l) x[l] = stream.data() + l * size / 2;
  for (auto _ : state) {
    gridwave::tools::interleave_windows(x, kFftBatch, window.data(), size, in.data());
    benchmark::DoNotOptimize(in.data());
  }
  state.SetItemsProcessed(state.iterations() * kFftBatch);
}
BENCHMARK(Interleave)->Arg(1024)->Arg(2048);

// The half-band filter over a block: items are input samples.
void Halfband(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::vector<float> x = noise(2 * count + 64);
  const float odd[7] = {0.3f, -0.1f, 0.05f, -0.02f, 0.01f, -0.005f, 0.002f};
  std::vector<float> out(count);
  for (auto _ : state) {
    gridwave::tools::halfband(x.data() + 32, count, 0.5f, odd, 7, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * static_cast<std::int64_t>(count));
}
BENCHMARK(Halfband)->Arg(16384)->Arg(524288);

}  // namespace

BENCHMARK_MAIN();
