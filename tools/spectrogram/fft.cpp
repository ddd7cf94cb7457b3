// The batched real FFT (fft.h). Highway compiles the code between the
// namespace markers once per SIMD target (foreach_target.h includes this file
// again for each); the code after HWY_ONCE picks the best target at run time.
//
// Storage: complex number m of the half-length transform is kFftBatch real
// parts at [m * 2B, m * 2B + B) then kFftBatch imaginary parts (B =
// kFftBatch): exactly where samples 2m and 2m + 1 of the windows lie in the
// input, so the input needs no reordering. The transform is done in place.

#ifndef GRIDWAVE_SPECTROGRAM_FFT_SHARED
#define GRIDWAVE_SPECTROGRAM_FFT_SHARED
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "spectrogram/fft.h"
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "spectrogram/fft.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
// (A namespace of their own: other folders' Highway code has functions of
// the same names in gridwave::tools::N_AVX2 and the like.)
namespace gridwave::tools::fft_simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr std::size_t kB = kFftBatch;
constexpr std::size_t kStride = 2 * kB;  // floats per complex number of the batch

// The butterflies work in place, decimation in frequency: a block of n
// complex numbers becomes four blocks of n / 4, block r holding
//   r = 0: (a + c) + (b + e)
//   r = 1: ((a - c) - i (b - e)) w^p
//   r = 2: ((a + c) - (b + e)) w^2p
//   r = 3: ((a - c) + i (b - e)) w^3p
// at place p, from a, b, c, e = x[p + j n / 4], j = 0 ... 3, w = exp(-2 pi i
// / n) (twiddles[2 step] with step = half / n); the transform of block r
// then gives the bins 4k + r. So the bins end in digit-reversed order (see
// BatchFft's table of places), and every block once split is worked on
// alone: a block that fits the first-level cache is finished there, pass
// after pass, rather than each pass running over the whole batch.
// (w^0 = 1 exactly: at p = 0 no twiddle is applied, which changes no value.)
void Radix4Block(float* HWY_RESTRICT x, std::size_t n, std::size_t step, const float* HWY_RESTRICT twiddles) {
  const hn::ScalableTag<float> d;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t m = n / 4;
  for (std::size_t p = 0; p < m; ++p) {
    float* a = x + p * kStride;
    float* b = a + m * kStride;
    float* c = b + m * kStride;
    float* e = c + m * kStride;
    const bool turn = p > 0;
    const auto w1r = hn::Set(d, twiddles[2 * p * step]), w1i = hn::Set(d, twiddles[2 * p * step + 1]);
    const auto w2r = hn::Set(d, twiddles[4 * p * step]), w2i = hn::Set(d, twiddles[4 * p * step + 1]);
    const auto w3r = hn::Set(d, twiddles[6 * p * step]), w3i = hn::Set(d, twiddles[6 * p * step + 1]);
    for (std::size_t j = 0; j < kB; j += lanes) {
      const auto ar = hn::LoadU(d, a + j), ai = hn::LoadU(d, a + kB + j);
      const auto br = hn::LoadU(d, b + j), bi = hn::LoadU(d, b + kB + j);
      const auto cr = hn::LoadU(d, c + j), ci = hn::LoadU(d, c + kB + j);
      const auto er = hn::LoadU(d, e + j), ei = hn::LoadU(d, e + kB + j);
      const auto spr = hn::Add(ar, cr), spi = hn::Add(ai, ci);  // a + c
      const auto smr = hn::Sub(ar, cr), smi = hn::Sub(ai, ci);  // a - c
      const auto tpr = hn::Add(br, er), tpi = hn::Add(bi, ei);  // b + e
      const auto tmr = hn::Sub(br, er), tmi = hn::Sub(bi, ei);  // b - e
      hn::StoreU(hn::Add(spr, tpr), d, a + j);
      hn::StoreU(hn::Add(spi, tpi), d, a + kB + j);
      const auto u1r = hn::Add(smr, tmi), u1i = hn::Sub(smi, tmr);  // (a - c) - i (b - e)
      const auto u2r = hn::Sub(spr, tpr), u2i = hn::Sub(spi, tpi);
      const auto u3r = hn::Sub(smr, tmi), u3i = hn::Add(smi, tmr);  // (a - c) + i (b - e)
      if (turn) {
        hn::StoreU(hn::Sub(hn::Mul(u1r, w1r), hn::Mul(u1i, w1i)), d, b + j);
        hn::StoreU(hn::Add(hn::Mul(u1r, w1i), hn::Mul(u1i, w1r)), d, b + kB + j);
        hn::StoreU(hn::Sub(hn::Mul(u2r, w2r), hn::Mul(u2i, w2i)), d, c + j);
        hn::StoreU(hn::Add(hn::Mul(u2r, w2i), hn::Mul(u2i, w2r)), d, c + kB + j);
        hn::StoreU(hn::Sub(hn::Mul(u3r, w3r), hn::Mul(u3i, w3i)), d, e + j);
        hn::StoreU(hn::Add(hn::Mul(u3r, w3i), hn::Mul(u3i, w3r)), d, e + kB + j);
      } else {
        hn::StoreU(u1r, d, b + j), hn::StoreU(u1i, d, b + kB + j);
        hn::StoreU(u2r, d, c + j), hn::StoreU(u2i, d, c + kB + j);
        hn::StoreU(u3r, d, e + j), hn::StoreU(u3i, d, e + kB + j);
      }
    }
  }
}

// The last pass where the length is an odd power of two: blocks of two,
// a + b and a - b.
void Radix2Blocks(float* HWY_RESTRICT x, std::size_t blocks) {
  const hn::ScalableTag<float> d;
  const std::size_t lanes = hn::Lanes(d);
  for (std::size_t block = 0; block < blocks; ++block) {
    float* a = x + 2 * block * kStride;
    float* b = a + kStride;
    for (std::size_t j = 0; j < 2 * kB; j += lanes) {
      const auto av = hn::LoadU(d, a + j), bv = hn::LoadU(d, b + j);
      hn::StoreU(hn::Add(av, bv), d, a + j);
      hn::StoreU(hn::Sub(av, bv), d, b + j);
    }
  }
}

// Blocks of up to this many complex numbers of the batch (32 kB) are
// finished in the first-level cache.
constexpr std::size_t kCachedBlock = 256;

// The transform of the block of n complex numbers at x, in place, bins in
// digit-reversed order.
void Transform(float* x, std::size_t n, std::size_t half, const float* twiddles) {
  if (n > kCachedBlock) {
    Radix4Block(x, n, half / n, twiddles);
    for (int r = 0; r < 4; ++r) Transform(x + r * (n / 4) * kStride, n / 4, half, twiddles);
    return;
  }
  std::size_t len = n;
  for (; len >= 4; len /= 4)
    for (std::size_t block = 0; block < n; block += len) Radix4Block(x + block * kStride, len, half / len, twiddles);
  if (len == 2) Radix2Blocks(x, n / 2);
}

// X_k = E_k + exp(-2 pi i k / size) O_k, with E_k = (Z_k + conj Z_{half-k}) / 2
// and O_k = -i (Z_k - conj Z_{half-k}) / 2 from the half-length transform Z,
// Z_k found at place places[k]. E_{half-k} and O_{half-k} are E_k's and
// O_k's conjugates, bit for bit: where both k and half - k are wanted, both
// come from one reading of Z_k and Z_{half-k}.
void SplitPower(const float* HWY_RESTRICT z, std::size_t half, const float* HWY_RESTRICT twiddles,
                const std::uint32_t* HWY_RESTRICT places, float* HWY_RESTRICT out, std::size_t first,
                std::size_t last) {
  const hn::ScalableTag<float> d;
  const std::size_t lanes = hn::Lanes(d);
  const auto one_half = hn::Set(d, 0.5f);
  for (std::size_t k = first; k <= last; ++k) {
    const std::size_t mirror = half - k;  // (k <= half)
    // Bins above half / 2 whose mirror is wanted were made with it.
    if (2 * k > half && mirror >= first && mirror <= last) continue;
    const bool pair = 2 * k < half && mirror >= first && mirror <= last;
    const float* zk = z + places[k % half] * kStride;
    const float* zc = z + places[mirror % half] * kStride;
    const auto wr = hn::Set(d, twiddles[2 * k]), wi = hn::Set(d, twiddles[2 * k + 1]);
    const auto mr = hn::Set(d, twiddles[2 * mirror]), mi = hn::Set(d, twiddles[2 * mirror + 1]);
    float* to = out + (k - first) * kB;
    float* to_mirror = pair ? out + (mirror - first) * kB : to;
    for (std::size_t j = 0; j < kB; j += lanes) {
      const auto a = hn::LoadU(d, zk + j), b = hn::LoadU(d, zk + kB + j);
      const auto c = hn::LoadU(d, zc + j), e = hn::LoadU(d, zc + kB + j);
      const auto er = hn::Mul(hn::Add(a, c), one_half), ei = hn::Mul(hn::Sub(b, e), one_half);
      const auto or_ = hn::Mul(hn::Add(b, e), one_half), oi = hn::Mul(hn::Sub(c, a), one_half);
      const auto xr = hn::Add(er, hn::Sub(hn::Mul(wr, or_), hn::Mul(wi, oi)));
      const auto xi = hn::Add(ei, hn::Add(hn::Mul(wr, oi), hn::Mul(wi, or_)));
      hn::StoreU(hn::Add(hn::Mul(xr, xr), hn::Mul(xi, xi)), d, to + j);
      if (pair) {
        // X_{half-k} from conj E_k and conj O_k: the same operations on the
        // same values as from Z_{half-k} and Z_k read again.
        const auto yr = hn::Add(er, hn::Add(hn::Mul(mr, or_), hn::Mul(mi, oi)));
        const auto yi = hn::Add(hn::Neg(ei), hn::Sub(hn::Mul(mi, or_), hn::Mul(mr, oi)));
        hn::StoreU(hn::Add(hn::Mul(yr, yr), hn::Mul(yi, yi)), d, to_mirror + j);
      }
    }
  }
}

void Power(float* in, std::size_t size, const float* half_twiddles, const float* real_twiddles,
           const std::uint32_t* places, float* out, std::size_t first, std::size_t last) {
  Transform(in, size / 2, size / 2, half_twiddles);
  SplitPower(in, size / 2, real_twiddles, places, out, first, last);
}

// The half-band filter from the even and odd samples apart (polyphase):
// out[j] = centre even[j] + sum_k odd_taps[k] (odd[j - k - 1] + odd[j + k]).
void HalfbandPart(const float* HWY_RESTRICT x, std::size_t count, float centre, const float* HWY_RESTRICT taps,
                  int reach, float* HWY_RESTRICT out) {
  thread_local std::vector<float> even_part, odd_part;
  // odd[i] = x[2i + 1] for i = -reach ... count + reach - 2 (stored from
  // odd_part[0]), even[j] = x[2j] from odd_part's partners, shifted.
  const std::size_t pairs = count + 2 * static_cast<std::size_t>(reach) - 1;
  even_part.resize(pairs);
  odd_part.resize(pairs);
  const float* first_odd = x - 2 * reach + 1;  // x[2 (-reach) + 1]
  const hn::ScalableTag<float> d;
  const std::size_t lanes = hn::Lanes(d);
  // (A quarter of each sample, exactly: no sum overflows however loud.)
  const auto quarter = hn::Set(d, 0.25f);
  std::size_t i = 0;
  if (pairs >= lanes) {
    for (; i + lanes <= pairs - 1; i += lanes) {  // (reads first_odd[2i ... 2i + 2 lanes - 1])
      hn::Vec<decltype(d)> odd_samples, even_samples;
      hn::LoadInterleaved2(d, first_odd + 2 * i, odd_samples, even_samples);
      hn::StoreU(hn::Mul(odd_samples, quarter), d, odd_part.data() + i);
      hn::StoreU(hn::Mul(even_samples, quarter), d, even_part.data() + i);
    }
  }
  for (; i < pairs; ++i) {
    odd_part[i] = 0.25f * first_odd[2 * i];
    if (i + 1 < pairs) even_part[i] = 0.25f * first_odd[2 * i + 1];
  }
  const float* even = even_part.data() + (reach - 1);  // first_odd[2i + 1] = x[2 (i - reach + 1)]
  const float* odd = odd_part.data() + reach;  // odd[i] = x[2i + 1]
  const auto c = hn::Set(d, centre);
  std::size_t j = 0;
  auto one = [&](std::size_t at, auto reach_constant) {
    constexpr int kReach = decltype(reach_constant)::value;
    const float* around = odd + at;  // (the taps reach before it: signed offsets)
    auto sum = hn::Mul(c, hn::LoadU(d, even + at));
    for (int k = 0; k < (kReach > 0 ? kReach : reach); ++k)
      sum = hn::Add(sum, hn::Mul(hn::Set(d, taps[k]), hn::Add(hn::LoadU(d, around - k - 1), hn::LoadU(d, around + k))));
    hn::StoreU(sum, d, out + at);
  };
  // (The usual reach known to the compiler, which then unrolls the taps and
  // interleaves two vectors' sums.)
  if (reach == 7) {
    for (; j + 2 * lanes <= count; j += 2 * lanes) {
      one(j, std::integral_constant<int, 7>{});
      one(j + lanes, std::integral_constant<int, 7>{});
    }
  }
  for (; j + lanes <= count; j += lanes) one(j, std::integral_constant<int, 0>{});
  for (; j < count; ++j) {
    const float* around = odd + j;
    float sum = centre * even[j];
    for (int k = 0; k < reach; ++k) sum += taps[k] * (around[-k - 1] + around[k]);
    out[j] = sum;
  }
}

// In parts whose even and odd samples stay in the cache.
void Halfband(const float* HWY_RESTRICT x, std::size_t count, float centre, const float* HWY_RESTRICT taps,
              int reach, float* HWY_RESTRICT out) {
  constexpr std::size_t kPart = 4096;
  for (std::size_t j = 0; j < count; j += kPart)
    HalfbandPart(x + 2 * j, std::min(kPart, count - j), centre, taps, reach, out + j);
}

// Natural logarithms: x = 2^e m with m in [sqrt(1/2), sqrt(2)], f = (m - 1) /
// (m + 1), ln m = 2 (f + f^3 / 3 + ... + f^17 / 17) (the next term is below
// 3e-16), ln x = e ln 2 + ln m with ln 2 in two parts (e times the first is
// exact). The same operations one number at a time where a vector holds 0
// or a number too small for the bit trick (scaled up first), and for the
// last few: every target gives the same bits.
constexpr double kLn2High = 6.93147180369123816490e-01, kLn2Low = 1.90821492927058770002e-10;
constexpr double kOddInverses[] = {1.0 / 15, 1.0 / 13, 1.0 / 11, 1.0 / 9, 1.0 / 7, 1.0 / 5, 1.0 / 3};

double LogOfOne(double x) {
  if (!(x > 0)) return -HUGE_VAL;
  std::int64_t shift = 0;
  if (x < std::numeric_limits<double>::min()) x *= 0x1p54, shift = 54;
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  std::int64_t e = static_cast<std::int64_t>(bits >> 52) - 1023;
  const std::uint64_t m_bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
  double m;
  std::memcpy(&m, &m_bits, sizeof m);
  if (m > 1.41421356237309504880) m *= 0.5, e += 1;
  const double f = (m - 1.0) / (m + 1.0), s = f * f;
  double series = 1.0 / 17;
  for (double inverse : kOddInverses) series = inverse + s * series;
  const double two_f = f + f;
  const double ln_m = two_f + (two_f * s) * series;
  const double ed = static_cast<double>(e - shift);
  return ed * kLn2High + (ed * kLn2Low + ln_m);
}

void Logs(const double* HWY_RESTRICT x, std::size_t count, double minus, double* HWY_RESTRICT out) {
  const hn::ScalableTag<double> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  const hn::RebindToSigned<decltype(d)> di;
  const std::size_t lanes = hn::Lanes(d);
  const auto one = hn::Set(d, 1.0);
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    const auto v = hn::LoadU(d, x + i);
    if (!hn::AllTrue(d, hn::Ge(v, hn::Set(d, std::numeric_limits<double>::min())))) {
      for (std::size_t j = i; j < i + lanes; ++j) out[j] = LogOfOne(x[j]) - minus;
      continue;
    }
    const auto bits = hn::BitCast(du, v);
    auto e = hn::Sub(hn::BitCast(di, hn::ShiftRight<52>(bits)), hn::Set(di, 1023));
    auto m = hn::BitCast(d, hn::Or(hn::And(bits, hn::Set(du, 0x000FFFFFFFFFFFFFull)), hn::Set(du, 0x3FF0000000000000ull)));
    const auto above = hn::Gt(m, hn::Set(d, 1.41421356237309504880));
    m = hn::IfThenElse(above, hn::Mul(m, hn::Set(d, 0.5)), m);
    e = hn::IfThenElse(hn::RebindMask(di, above), hn::Add(e, hn::Set(di, 1)), e);
    const auto f = hn::Div(hn::Sub(m, one), hn::Add(m, one));
    const auto s = hn::Mul(f, f);
    auto series = hn::Set(d, 1.0 / 17);
    for (double inverse : kOddInverses) series = hn::Add(hn::Set(d, inverse), hn::Mul(s, series));
    const auto two_f = hn::Add(f, f);
    const auto ln_m = hn::Add(two_f, hn::Mul(hn::Mul(two_f, s), series));
    const auto ed = hn::ConvertTo(d, e);
    const auto ln_x = hn::Add(hn::Mul(ed, hn::Set(d, kLn2High)), hn::Add(hn::Mul(ed, hn::Set(d, kLn2Low)), ln_m));
    hn::StoreU(hn::Sub(ln_x, hn::Set(d, minus)), d, out + i);
  }
  for (; i < count; ++i) out[i] = LogOfOne(x[i]) - minus;
}

float Loudest(const float* HWY_RESTRICT x, std::size_t count) {
  const hn::ScalableTag<float> d;
  const std::size_t lanes = hn::Lanes(d);
  auto most0 = hn::Zero(d), most1 = hn::Zero(d);
  std::size_t n = 0;
  for (; n + 2 * lanes <= count; n += 2 * lanes) {
    most0 = hn::Max(most0, hn::Abs(hn::LoadU(d, x + n)));
    most1 = hn::Max(most1, hn::Abs(hn::LoadU(d, x + n + lanes)));
  }
  float most = hn::GetLane(hn::MaxOfLanes(d, hn::Max(most0, most1)));
  for (; n < count; ++n) most = std::max(most, std::abs(x[n]));
  return most;
}

void Interleave(const float* const* x, int used, const float* HWY_RESTRICT weights, std::size_t size,
                float* HWY_RESTRICT in) {
#if HWY_TARGET == HWY_SCALAR
  for (std::size_t n = 0; n < size; ++n)
    for (int l = 0; l < static_cast<int>(kB); ++l) in[n * kB + l] = l < used ? x[l][n] * weights[n] : 0.0f;
#else
  // 4 samples of 4 windows at a time, turned by a 4 x 4 transpose.
  const hn::Full128<float> d;
  for (std::size_t n = 0; n < size; n += 4) {
    const auto w = hn::LoadU(d, weights + n);
    for (int a = 0; a < static_cast<int>(kB); a += 4) {
      auto row = [&](int l) { return l < used ? hn::Mul(hn::LoadU(d, x[l] + n), w) : hn::Zero(d); };
      const auto r0 = row(a), r1 = row(a + 1), r2 = row(a + 2), r3 = row(a + 3);
      const auto t0 = hn::InterleaveLower(d, r0, r1), t1 = hn::InterleaveLower(d, r2, r3);
      const auto t2 = hn::InterleaveUpper(d, r0, r1), t3 = hn::InterleaveUpper(d, r2, r3);
      float* to = in + n * kB + a;
      hn::StoreU(hn::ConcatLowerLower(d, t1, t0), d, to);
      hn::StoreU(hn::ConcatUpperUpper(d, t1, t0), d, to + kB);
      hn::StoreU(hn::ConcatLowerLower(d, t3, t2), d, to + 2 * kB);
      hn::StoreU(hn::ConcatUpperUpper(d, t3, t2), d, to + 3 * kB);
    }
  }
#endif
}

void CombineBatch(const float* HWY_RESTRICT from, std::size_t bins, int first_lane, int end_lane, double factor,
                  bool peak, double* HWY_RESTRICT to) {
  // Lanes outside [first_lane, end_lane) read as 0, which changes neither a
  // sum nor the largest of powers.
  auto kept = [&](int l) { return l >= first_lane && l < end_lane; };
  std::size_t k = 0;
#if HWY_TARGET != HWY_SCALAR
  const bool all = first_lane == 0 && end_lane == static_cast<int>(kB);
  // Four bins at a time: each bin's four fours, then a 4 x 4 transpose so
  // that the last two steps run across the bins.
  const hn::Full128<float> d;
  const hn::Full64<float> dh;
  const hn::Full128<double> dd;
  const auto f = hn::Set(dd, factor);
  // Which of each four lanes are kept, once for all the bins.
  alignas(16) std::int32_t keep[kB];
  for (int l = 0; l < static_cast<int>(kB); ++l) keep[l] = kept(l) ? -1 : 0;
  const hn::RebindToSigned<decltype(d)> di;
  const auto keep0 = hn::RebindMask(d, hn::Ne(hn::Load(di, keep), hn::Zero(di)));
  const auto keep1 = hn::RebindMask(d, hn::Ne(hn::Load(di, keep + 4), hn::Zero(di)));
  const auto keep2 = hn::RebindMask(d, hn::Ne(hn::Load(di, keep + 8), hn::Zero(di)));
  const auto keep3 = hn::RebindMask(d, hn::Ne(hn::Load(di, keep + 12), hn::Zero(di)));
  for (; k + 4 <= bins; k += 4) {
    hn::Vec<decltype(d)> four[4];
    for (int b = 0; b < 4; ++b) {
      const float* p = from + (k + b) * kB;
      auto v0 = hn::LoadU(d, p), v1 = hn::LoadU(d, p + 4), v2 = hn::LoadU(d, p + 8), v3 = hn::LoadU(d, p + 12);
      if (!all) {
        v0 = hn::IfThenElseZero(keep0, v0);
        v1 = hn::IfThenElseZero(keep1, v1);
        v2 = hn::IfThenElseZero(keep2, v2);
        v3 = hn::IfThenElseZero(keep3, v3);
      }
      four[b] = peak ? hn::Max(hn::Max(v0, v1), hn::Max(v2, v3)) : hn::Add(hn::Add(v0, v1), hn::Add(v2, v3));
    }
    const auto t0 = hn::InterleaveLower(d, four[0], four[1]), t1 = hn::InterleaveLower(d, four[2], four[3]);
    const auto t2 = hn::InterleaveUpper(d, four[0], four[1]), t3 = hn::InterleaveUpper(d, four[2], four[3]);
    const auto c0 = hn::ConcatLowerLower(d, t1, t0), c1 = hn::ConcatUpperUpper(d, t1, t0);
    const auto c2 = hn::ConcatLowerLower(d, t3, t2), c3 = hn::ConcatUpperUpper(d, t3, t2);
    const auto all = peak ? hn::Max(hn::Max(c0, c1), hn::Max(c2, c3)) : hn::Add(hn::Add(c0, c1), hn::Add(c2, c3));
    const auto low = hn::Mul(hn::PromoteTo(dd, hn::LowerHalf(dh, all)), f);
    const auto high = hn::Mul(hn::PromoteTo(dd, hn::UpperHalf(dh, all)), f);
    const auto was_low = hn::LoadU(dd, to + k), was_high = hn::LoadU(dd, to + k + 2);
    hn::StoreU(peak ? hn::Max(was_low, low) : hn::Add(was_low, low), dd, to + k);
    hn::StoreU(peak ? hn::Max(was_high, high) : hn::Add(was_high, high), dd, to + k + 2);
  }
#endif
  for (; k < bins; ++k) {
    float p[kB];
    for (int l = 0; l < static_cast<int>(kB); ++l) p[l] = kept(l) ? from[k * kB + l] : 0.0f;
    float four[4];
    if (peak) {
      for (int i = 0; i < 4; ++i) four[i] = std::max(std::max(p[i], p[4 + i]), std::max(p[8 + i], p[12 + i]));
      to[k] = std::max(to[k], std::max(std::max(four[0], four[1]), std::max(four[2], four[3])) * factor);
    } else {
      for (int i = 0; i < 4; ++i) four[i] = (p[i] + p[4 + i]) + (p[8 + i] + p[12 + i]);
      to[k] += ((four[0] + four[1]) + (four[2] + four[3])) * factor;
    }
  }
}

const char* TargetName() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace gridwave::tools::fft_simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace gridwave::tools {

namespace fft_simd {
HWY_EXPORT(Power);
HWY_EXPORT(TargetName);
HWY_EXPORT(Halfband);
HWY_EXPORT(Loudest);
HWY_EXPORT(Logs);
HWY_EXPORT(Interleave);
HWY_EXPORT(CombineBatch);
}  // namespace fft_simd
using namespace fft_simd;

namespace {
// Where the in-place transform of n points leaves bin k: each radix-4
// split sends bin 4k' + r to block r as its bin k' (a radix-2 split, the
// last, bin 2k' + r).
std::vector<std::uint32_t> places_of_bins(std::size_t n) {
  std::vector<std::uint32_t> places(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t bin = k, len = n, place = 0;
    for (; len >= 4; len /= 4, bin /= 4) place += (bin % 4) * (len / 4);
    if (len == 2) place += bin % 2;
    places[k] = static_cast<std::uint32_t>(place);
  }
  return places;
}

// exp(-2 pi i j / n) for j < count, as re, im pairs (computed in double).
std::vector<float> twiddles(int n, int count) {
  std::vector<float> t(2 * static_cast<std::size_t>(count));
  for (int j = 0; j < count; ++j) {
    const double angle = -2.0 * std::numbers::pi * j / n;
    t[2 * j] = static_cast<float>(std::cos(angle));
    t[2 * j + 1] = static_cast<float>(std::sin(angle));
  }
  return t;
}
}  // namespace

BatchFft::BatchFft(int size) : size_(size) {
  if (size < 16 || size > 65536 || (size & (size - 1)) != 0)
    throw std::invalid_argument("FFT length must be a power of two from 16 to 65536");
  half_twiddles_ = twiddles(size / 2, size / 2);
  real_twiddles_ = twiddles(size, size / 2 + 1);
  places_ = places_of_bins(static_cast<std::size_t>(size / 2));
}

void BatchFft::power(float* in, float* out, int first_bin, int last_bin) {
  if (first_bin < 0 || last_bin > size_ / 2 || first_bin > last_bin) throw std::invalid_argument("FFT bins out of range");
  HWY_DYNAMIC_DISPATCH(Power)(in, static_cast<std::size_t>(size_), half_twiddles_.data(), real_twiddles_.data(),
                              places_.data(), out, static_cast<std::size_t>(first_bin),
                              static_cast<std::size_t>(last_bin));
}

void halfband(const float* x, std::size_t count, float centre, const float* odd, int reach, float* out) {
  HWY_DYNAMIC_DISPATCH(Halfband)(x, count, centre, odd, reach, out);
}

float loudest(const float* x, std::size_t count) { return HWY_DYNAMIC_DISPATCH(Loudest)(x, count); }

void natural_logs(const double* x, std::size_t count, double minus, double* out) {
  HWY_DYNAMIC_DISPATCH(Logs)(x, count, minus, out);
}

void interleave_windows(const float* const* x, int used, const float* weights, std::size_t size, float* in) {
  HWY_DYNAMIC_DISPATCH(Interleave)(x, used, weights, size, in);
}

void combine_batch(const float* from, std::size_t bins, int first_lane, int end_lane, double factor, bool peak,
                   double* to) {
  HWY_DYNAMIC_DISPATCH(CombineBatch)(from, bins, first_lane, end_lane, factor, peak, to);
}

const char* fft_target_name() { return HWY_DYNAMIC_DISPATCH(TargetName)(); }

}  // namespace gridwave::tools
#endif  // HWY_ONCE
