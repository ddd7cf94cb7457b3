// A batched real FFT that gives the power of each bin: kFftBatch windows of
// one length transformed side by side, one window per SIMD lane.
//
// Data are interleaved by window: sample n of window l is at
// in[n * kFftBatch + l], and the power of bin k of window l lands at
// out[k * kFftBatch + l]. Every butterfly is then plain vector arithmetic
// over whole windows, with no shuffles: a radix-4 FFT in place, decimation
// in frequency (one radix-2 pass where the length is an odd power of two),
// of half the length over the samples taken in pairs as complex numbers,
// worked depth first so that its blocks are finished in the first-level
// cache; then the pass that splits the real transform out of it, reading
// the bins where the transform left them. The arithmetic (float, no fused
// multiply-add) is the same on every SIMD target, so the output is too.
//
// Why our own: no FFT packaged in Debian under a permissive licence is
// faster than KissFFT one window at a time (pocketfft and PFFFT are not
// packaged, FFTW is GPL), and the analysis always has many windows of one
// length at hand: sixteen at once in the lanes of the vectors beat one at a
// time several times over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gridwave::tools {

// Windows per batch: a whole number of vectors on every target (4, 8 or 16
// floats a vector).
inline constexpr int kFftBatch = 16;

class BatchFft {
 public:
  // size: a power of two, 16 ... 65536.
  explicit BatchFft(int size);

  int size() const { return size_; }
  static constexpr int lanes() { return kFftBatch; }

  // The power |X_k|^2 of bins k = first_bin ... last_bin (0 ... size / 2) of
  // each of the kFftBatch windows in `in` (size * kFftBatch floats, used as
  // scratch: overwritten). `out` gets (last_bin - first_bin + 1) * kFftBatch
  // floats, bin first_bin first.
  void power(float* in, float* out, int first_bin, int last_bin);
  void power(float* in, float* out) { power(in, out, 0, size_ / 2); }

 private:
  int size_;
  std::vector<float> half_twiddles_;  // exp(-2 pi i j / (size / 2)), j < size / 2: re, im pairs
  std::vector<float> real_twiddles_;  // exp(-2 pi i k / size), k <= size / 2: re, im pairs
  std::vector<std::uint32_t> places_;  // where the half-length transform leaves each of its bins
};

// The analysis' other SIMD loops, on the same target as the FFT, each with
// the same arithmetic on every target.

// The half-band filter's outputs j = 0 ... count - 1, a quarter of the
// signal's (so that no sum overflows a float, however loud the samples):
//   out[j] = centre y[2j] + sum over k < reach of odd[k] (y[2j - 2k - 1] + y[2j + 2k + 1]),
// y = x / 4, summed in that order; x[-2 reach + 1] ... x[2 count + 2 reach - 3] are read.
void halfband(const float* x, std::size_t count, float centre, const float* odd, int reach, float* out);

// The input of BatchFft::power from `used` windows (up to kFftBatch) of
// `size` samples: in[n * kFftBatch + l] = x[l][n] weights[n] for l < used;
// 0 for the other lanes.
void interleave_windows(const float* const* x, int used, const float* weights, std::size_t size, float* in);

// Adds the powers of windows (lanes) first_lane ... end_lane - 1 of a batch,
// for each of `bins` bins (as from BatchFft::power), to to[k], times
// `factor`, or with `peak` keeps the largest: per bin, the lanes combined in
// float in fours, (l0 + l4) + (l8 + l12) and so on (the other lanes as 0),
// then those four as (f0 + f1) + (f2 + f3); then in double, to[k] + that
// times factor (or the larger of to[k] and it).
void combine_batch(const float* from, std::size_t bins, int first_lane, int end_lane, double factor, bool peak,
                   double* to);

// out[n] = ln x[n] - minus for n < count, x[n] >= 0 (-infinity for 0): within
// a few units in the last place of std::log, the same on every target.
void natural_logs(const double* x, std::size_t count, double minus, double* out);

// The largest |x[n]|, n < count (0 for none; x holds no NaN).
float loudest(const float* x, std::size_t count);

// The SIMD target the FFT runs on (for the tests).
const char* fft_target_name();

}  // namespace gridwave::tools
