// The batched FFT against a plain DFT in double, on every SIMD target the
// CPU supports.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "spectrogram/fft.h"

namespace gridwave::tools {
namespace {

constexpr int B = kFftBatch;

// |X_k|^2 of one window, straight from the definition.
double dft_power(const std::vector<float>& batch, int size, int lane, int k, const std::vector<double>& cosines,
                 const std::vector<double>& sines) {
  double re = 0.0, im = 0.0;
  for (int n = 0; n < size; ++n) {
    const int turn = static_cast<int>((static_cast<std::int64_t>(k) * n) % size);
    const double x = batch[static_cast<std::size_t>(n) * B + lane];
    re += x * cosines[turn];
    im -= x * sines[turn];
  }
  return re * re + im * im;
}

// Every target forced in turn; the outputs of each (which must all be equal).
template <class F>
std::vector<std::vector<float>> on_every_target(F&& run) {
  std::vector<std::vector<float>> outputs;
  for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    EXPECT_STREQ(fft_target_name(), hwy::TargetName(target));
    SCOPED_TRACE(hwy::TargetName(target));
    outputs.push_back(run());
  }
  hwy::SetSupportedTargetsForTest(0);
  return outputs;
}

TEST(BatchFft, MatchesThePlainDftOnEveryTargetAndSize) {
  std::mt19937 random(7);
  for (int size = 16; size <= 65536; size *= 2) {
    SCOPED_TRACE(size);
    // Each lane its own signal: noise at its own level with its own offset.
    std::vector<float> input(static_cast<std::size_t>(size) * B);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int n = 0; n < size; ++n)
      for (int l = 0; l < B; ++l) input[static_cast<std::size_t>(n) * B + l] = (l + 1) * uniform(random) + 0.1f * l;
    std::vector<double> cosines(size), sines(size);
    for (int n = 0; n < size; ++n) {
      cosines[n] = std::cos(2.0 * std::numbers::pi * n / size);
      sines[n] = std::sin(2.0 * std::numbers::pi * n / size);
    }
    // All bins of short windows; of long ones the ends and a sample between.
    std::vector<int> bins;
    if (size <= 1024) {
      for (int k = 0; k <= size / 2; ++k) bins.push_back(k);
    } else {
      for (int k : {0, 1, 2, size / 4, size / 2 - 1, size / 2}) bins.push_back(k);
      std::uniform_int_distribution<int> any(0, size / 2);
      for (int i = 0; i < 10; ++i) bins.push_back(any(random));
    }
    std::vector<std::vector<double>> expected(B);
    for (int l = 0; l < B; ++l)
      for (int k : bins) expected[l].push_back(dft_power(input, size, l, k, cosines, sines));
    BatchFft fft(size);
    const auto outputs = on_every_target([&] {
      std::vector<float> scratch = input, out(static_cast<std::size_t>(size / 2 + 1) * B);
      fft.power(scratch.data(), out.data());
      for (int l = 0; l < B; ++l) {
        const double largest = *std::max_element(expected[l].begin(), expected[l].end());
        double worst = 0.0;
        for (std::size_t i = 0; i < bins.size(); ++i)
          worst = std::max(worst, std::abs(out[static_cast<std::size_t>(bins[i]) * B + l] - expected[l][i]) / largest);
        EXPECT_LT(worst, 1e-5) << "lane " << l;
      }
      return out;
    });
    for (const auto& out : outputs) EXPECT_EQ(out, outputs.front()) << "targets differ";
  }
}

TEST(BatchFft, ToneHasItsPowerAtItsBinAndARangeReadsTheSameBins) {
  const int size = 1024;
  std::vector<float> input(static_cast<std::size_t>(size) * B);
  // Lane l: a cosine of amplitude 0.5 at bin 3 + 31 l.
  for (int n = 0; n < size; ++n)
    for (int l = 0; l < B; ++l)
      input[static_cast<std::size_t>(n) * B + l] =
          static_cast<float>(0.5 * std::cos(2.0 * std::numbers::pi * (3 + 31 * l) * n / size));
  BatchFft fft(size);
  on_every_target([&] {
    std::vector<float> scratch = input, out(static_cast<std::size_t>(size / 2 + 1) * B);
    fft.power(scratch.data(), out.data());
    const double full = 0.25 * size * size / 4.0;  // (0.5 size / 2)^2
    for (int l = 0; l < B; ++l) {
      const int tone = 3 + 31 * l;
      for (int k = 0; k <= size / 2; ++k) {
        const double p = out[static_cast<std::size_t>(k) * B + l];
        if (k == tone) {
          EXPECT_NEAR(p / full, 1.0, 1e-5) << "lane " << l;
        } else {
          EXPECT_LT(p / full, 1e-10) << "lane " << l << " bin " << k;
        }
      }
    }
    // Bins 100 ... 200 alone: the same values.
    std::vector<float> part(101 * B);
    scratch = input;
    fft.power(scratch.data(), part.data(), 100, 200);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), out.begin() + 100 * B));
    return out;
  });
}

TEST(AnalysisKernels, GiveThePlainLoopsValuesOnEveryTarget) {
  std::mt19937 random(3);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> signal(3000);
  for (float& v : signal) v = normal(random);
  signal[1234] = -40.0f;  // the loudest, negative
  // The half-band filter: a quarter of the signal's, summed in a fixed order.
  const int reach = 7;
  const float taps[reach] = {0.3f, -0.1f, 0.06f, -0.04f, 0.02f, -0.01f, 0.005f};
  const std::size_t count = 1400 + 3;  // not a whole number of vectors
  std::vector<float> plain(count);
  // Exactly the samples the filter may read, x[-2 reach + 1] ... x[2 count +
  // 2 reach - 3], so that the sanitizer build sees any read beyond them.
  const std::vector<float> input(signal.begin(), signal.begin() + 2 * count + 4 * reach - 3);
  const float* x = input.data() + 2 * reach - 1;
  for (std::ptrdiff_t j = 0; j < static_cast<std::ptrdiff_t>(count); ++j) {
    float sum = 0.5f * (0.25f * x[2 * j]);
    for (int k = 0; k < reach; ++k) sum += taps[k] * (0.25f * x[2 * j - 2 * k - 1] + 0.25f * x[2 * j + 2 * k + 1]);
    plain[j] = sum;
  }
  // Windows: 5 lanes used, each from its own place; the rest silent.
  const std::size_t size = 64;
  std::vector<float> window(size);
  for (std::size_t n = 0; n < size; ++n) window[n] = 0.5f + 0.01f * static_cast<float>(n);
  const float* starts[B];
  for (int l = 0; l < B; ++l) starts[l] = signal.data() + 37 * l;
  std::vector<float> interleaved(size * B, 0.0f);
  for (std::size_t n = 0; n < size; ++n)
    for (int l = 0; l < 5; ++l) interleaved[n * B + l] = starts[l][n] * (0.125f * window[n]);
  // A batch's powers combined per bin (7 bins: not a whole number of fours).
  const std::size_t bins = 7;
  std::vector<float> powers(bins * B);
  for (std::size_t i = 0; i < powers.size(); ++i) powers[i] = std::abs(signal[i]) * (i % 5 == 0 ? 1e-3f : 1.0f);
  // Expected by the rule, written out: all lanes, and lanes 3 ... 10 only
  // (the others as 0).
  std::vector<double> earlier(bins);
  struct Expected {
    int first, end;
    std::vector<double> summed, peaks;
  } runs[] = {{0, B, {}, {}}, {3, 11, {}, {}}};
  for (std::size_t k = 0; k < bins; ++k) earlier[k] = 0.5 * static_cast<double>(k);
  for (Expected& run : runs) {
    for (std::size_t k = 0; k < bins; ++k) {
      float p[B];
      for (int l = 0; l < B; ++l) p[l] = l >= run.first && l < run.end ? powers[k * B + l] : 0.0f;
      float four[4], most[4];
      for (int i = 0; i < 4; ++i) {
        four[i] = (p[i] + p[4 + i]) + (p[8 + i] + p[12 + i]);
        most[i] = std::max(std::max(p[i], p[4 + i]), std::max(p[8 + i], p[12 + i]));
      }
      run.summed.push_back(earlier[k] + ((four[0] + four[1]) + (four[2] + four[3])) * 0.3);
      run.peaks.push_back(std::max(earlier[k], std::max(std::max(most[0], most[1]), std::max(most[2], most[3])) * 0.3));
    }
  }
  on_every_target([&] {
    for (const Expected& run : runs) {
      std::vector<double> sums = earlier, most = earlier;
      combine_batch(powers.data(), bins, run.first, run.end, 0.3, false, sums.data());
      combine_batch(powers.data(), bins, run.first, run.end, 0.3, true, most.data());
      EXPECT_EQ(sums, run.summed) << run.first;
      EXPECT_EQ(most, run.peaks) << run.first;
    }
    std::vector<float> out(count);
    halfband(x, count, 0.5f, taps, reach, out.data());
    EXPECT_EQ(out, plain);
    EXPECT_EQ(loudest(signal.data(), signal.size()), 40.0f);
    float few = 0.0f;  // a stretch shorter than a vector
    for (int n = 1235; n < 1242; ++n) few = std::max(few, std::abs(signal[n]));
    EXPECT_EQ(loudest(signal.data() + 1235, 7), few);
    EXPECT_EQ(loudest(signal.data(), 0), 0.0f);
    std::vector<float> in(size * B, 1.0f);
    std::vector<float> weights(size);
    for (std::size_t n = 0; n < size; ++n) weights[n] = 0.125f * window[n];
    interleave_windows(starts, 5, weights.data(), size, in.data());
    EXPECT_EQ(in, interleaved);
    return out;
  });
}

TEST(BatchFft, LogarithmsAgreeWithTheLibraryAndAcrossTargets) {
  // Powers as the analysis meets them: 0, the smallest and largest doubles,
  // a spread over every scale, and values either side of the square root
  // of 2 and of 1, where the reduction turns.
  std::vector<double> x = {0.0, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::max(), 1.0, std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0),
                           std::numbers::sqrt2, std::nextafter(std::numbers::sqrt2, 0.0), std::nextafter(std::numbers::sqrt2, 2.0),
                           0.5, 2.0, 1e-300, 3e-12};
  std::mt19937 random(11);
  std::uniform_real_distribution<double> exponent(-300.0, 300.0), near(0.9, 1.1);
  for (int i = 0; i < 2000; ++i) x.push_back(std::pow(10.0, exponent(random)));
  for (int i = 0; i < 200; ++i) x.push_back(near(random));
  const double minus = 1.5;
  std::vector<std::vector<double>> outputs;
  on_every_target([&] {
    std::vector<double> out(x.size());
    natural_logs(x.data(), x.size(), minus, out.data());
    outputs.push_back(out);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double expected = x[i] > 0 ? std::log(x[i]) - minus : -HUGE_VAL;
      if (x[i] == 0) {
        EXPECT_EQ(out[i], -HUGE_VAL);
      } else {
        // A few units in the last place of the logarithm and of the result.
        EXPECT_NEAR(out[i], expected, 1e-15 * std::max(1.0, std::abs(std::log(x[i])))) << x[i];
      }
    }
    return std::vector<float>();
  });
  for (const auto& output : outputs) EXPECT_EQ(output, outputs.front()) << "targets differ";
}

TEST(BatchFft, RefusesLengthsItCannotDo) {
  for (int size : {0, 8, 24, 1000, 131072}) EXPECT_THROW(BatchFft{size}, std::invalid_argument) << size;
  BatchFft fft(16);
  std::vector<float> in(16 * B), out(9 * B);
  EXPECT_THROW(fft.power(in.data(), out.data(), 0, 9), std::invalid_argument);
  EXPECT_THROW(fft.power(in.data(), out.data(), 5, 4), std::invalid_argument);
}

}  // namespace
}  // namespace gridwave::tools
