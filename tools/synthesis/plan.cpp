#include "synthesis/plan.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "picture/brightness.h"
#include "picture/resample.h"
#include "common/tool_error.h"
#include "synthesis/views.h"

namespace gridwave::tools {

namespace {

// A 64-bit mix of the seed and a counter (SplitMix64's finaliser): every
// partial draws its own numbers, so nothing depends on the order or the
// thread in which partials are set up.
std::uint64_t mix(std::uint64_t seed, std::uint64_t counter) {
  std::uint64_t z = seed * 0x9E3779B97F4A7C15ULL + counter * 0xBF58476D1CE4E5B9ULL + 0x94D049BB133111EBULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A number in [0, 1) drawn from the seed for this counter.
double uniform(std::uint64_t seed, std::uint64_t counter) {
  return static_cast<double>(mix(seed, counter) >> 11) * 0x1.0p-53;
}

// Partials per row with --noise: spread over the row's band with random
// phases they sum to a band of noise as a spectrogram sees it.
constexpr int kNoisePartials = 8;

// Fade at each end, in seconds: long enough not to click, short enough not
// to show.
constexpr double kFadeSeconds = 0.03;

// Column centres come at most this often: a spectrogram that separates the
// pitch rows cannot show changes faster than this anyway.
constexpr double kMaxColumnsPerSecond = 100.0;

// Bounds on the plan's memory, whatever the picture's size and the duration:
// amplitudes (rows x columns; 4 M floats are 16 MB) and the picture's rows
// resampled to the columns (a band average needs no more).
constexpr std::int64_t kMaxAmplitudes = std::int64_t{1} << 22;
constexpr int kMaxPictureRows = 1024;

}  // namespace

SynthesisPlan make_plan(const LumaImage& image, const PictureSoundOptions& options) {
  const RowLayout layout = row_layout(options);
  const int rows = layout.rows();
  SynthesisPlan plan;
  plan.frames = std::llround(options.duration_s * options.sample_rate);
  const int per_row = options.noise ? kNoisePartials : 1;
  const int max_columns = std::clamp(static_cast<int>(options.duration_s * kMaxColumnsPerSecond), 1,
                                     std::max(1, static_cast<int>(kMaxAmplitudes / (std::int64_t(std::max(rows, 1)) * per_row))));
  plan.columns = std::clamp(image.width, 1, max_columns);
  plan.partials = rows * per_row;

  // The picture at no more than kMaxPictureRows rows and the plan's columns,
  // as power: each cell's gain squared.
  const int picture_rows = std::min(image.height, kMaxPictureRows);
  std::vector<double> power = resample_brightness(image, picture_rows, plan.columns);
  for (double& v : power) {
    const double gain = gain_for_brightness(v, options.linear, options.range_db, options.invert);
    v = gain * gain;
  }
  const bool log = options.scale == FrequencyScale::kLog;
  const double top_hz = layout.top_hz, bottom_hz = layout.bottom_hz;
  auto picture_y = [&](double f) {
    return log ? picture_rows * std::log(top_hz / f) / std::log(top_hz / bottom_hz)
               : picture_rows * (top_hz - f) / (top_hz - bottom_hz);
  };
  plan.amplitude.assign(std::size_t(plan.partials) * plan.columns, 0.0f);
  plan.step.resize(plan.partials);
  plan.phase.resize(plan.partials);
  const double share = 1.0 / std::sqrt(static_cast<double>(per_row));  // equal power per row
  std::vector<double> band_power(plan.columns);
  // The narrowest row's height in picture rows: the unit of power (a wider
  // row, in the low octaves of ours where rows keep apart by the view's
  // bins, carries as many units as it is high).
  double slice = double(picture_rows);
  for (int r = 0; r < rows; ++r)
    slice = std::min(slice, std::clamp(picture_y(layout.lower[r]), 0.0, double(picture_rows)) -
                                std::clamp(picture_y(layout.upper[r]), 0.0, double(picture_rows)));
  // The picture's power averaged over y0 ... y1 (by area: a thin bright line
  // in the band keeps its energy, spread over the band, rather than being
  // averaged away as a brightness would be).
  auto average = [&](double y0, double y1, std::vector<double>& out) {
    std::fill(out.begin(), out.end(), 0.0);
    if (y1 - y0 < 1e-9) {
      const int j = std::min(static_cast<int>(y0), picture_rows - 1);
      std::copy_n(&power[std::size_t(j) * plan.columns], plan.columns, out.begin());
      return;
    }
    for (int j = static_cast<int>(y0); j < picture_rows && j < y1; ++j) {
      const double w = (std::min(y1, j + 1.0) - std::max(y0, double(j))) / (y1 - y0);
      for (int k = 0; k < plan.columns; ++k) out[k] += w * power[std::size_t(j) * plan.columns + k];
    }
  };
  for (int r = 0; r < rows; ++r) {
    const double top = layout.upper[r], bottom = layout.lower[r];
    const double y0 = std::clamp(picture_y(top), 0.0, double(picture_rows));
    const double y1 = std::clamp(picture_y(bottom), y0, double(picture_rows));
    average(y0, y1, band_power);
    // A row wider than the narrowest carries the power of its whole band of
    // the picture: the same power per octave as anywhere else, and a thin
    // line in it as much power as in a narrow row.
    if (slice > 1e-9 && y1 - y0 > slice * (1 + 1e-6))
      for (double& v : band_power) v *= (y1 - y0) / slice;
    for (int i = 0; i < per_row; ++i) {
      const int p = r * per_row + i;
      double frequency;
      if (!options.noise) {
        frequency = layout.centre[r];
      } else {  // one partial at a random place in each of per_row equal parts of the band
        const double u = (i + uniform(options.seed, 2 * std::uint64_t(p) + 1)) / per_row;
        frequency = log ? bottom * std::pow(top / bottom, u) : bottom + (top - bottom) * u;
      }
      plan.step[p] = 2.0 * std::numbers::pi * frequency / options.sample_rate;
      plan.phase[p] = options.phases == StartPhases::kZero
                          ? 0.0
                          : 2.0 * std::numbers::pi * uniform(options.seed, 2 * std::uint64_t(p));
      for (int k = 0; k < plan.columns; ++k)
        plan.amplitude[std::size_t(p) * plan.columns + k] = static_cast<float>(share * std::sqrt(band_power[k]));
    }
  }

  plan.centre.resize(plan.columns);
  for (int k = 0; k < plan.columns; ++k) plan.centre[k] = (2 * std::int64_t(k) + 1) * plan.frames / (2 * plan.columns);
  plan.fade = std::min<std::int64_t>(std::llround(kFadeSeconds * options.sample_rate), plan.frames / 4);

  plan.turn_cos.resize(std::size_t(plan.partials) * kGroupSamples);
  plan.turn_sin.resize(plan.turn_cos.size());
  plan.group_cos.resize(plan.partials);
  plan.group_sin.resize(plan.partials);
  for (int p = 0; p < plan.partials; ++p) {
    for (int j = 0; j < kGroupSamples; ++j) {
      plan.turn_cos[std::size_t(p) * kGroupSamples + j] = static_cast<float>(std::cos(j * plan.step[p]));
      plan.turn_sin[std::size_t(p) * kGroupSamples + j] = static_cast<float>(std::sin(j * plan.step[p]));
    }
    plan.group_cos[p] = std::cos(kGroupSamples * plan.step[p]);
    plan.group_sin[p] = std::sin(kGroupSamples * plan.step[p]);
  }
  return plan;
}

std::int64_t piece_end(const SynthesisPlan& plan, std::int64_t n) {
  const auto next = std::upper_bound(plan.centre.begin(), plan.centre.end(), n);
  return next == plan.centre.end() ? plan.frames : *next;
}

AmplitudeRamp amplitude_ramp(const SynthesisPlan& plan, int p, std::int64_t n) {
  const float* a = plan.amplitude.data() + std::size_t(p) * plan.columns;
  const auto next = std::upper_bound(plan.centre.begin(), plan.centre.end(), n);
  if (next == plan.centre.begin()) return {a[0], 0.0};
  if (next == plan.centre.end()) return {a[plan.columns - 1], 0.0};
  const std::size_t k = (next - plan.centre.begin()) - 1;
  const double length = static_cast<double>(plan.centre[k + 1] - plan.centre[k]);
  const double slope = (static_cast<double>(a[k + 1]) - a[k]) / length;
  return {a[k] + slope * static_cast<double>(n - plan.centre[k]), slope};
}

void render_plain(const SynthesisPlan& plan, std::int64_t begin, std::int64_t end, float* out) {
  std::vector<double> sum(end - begin, 0.0);
  for (std::int64_t n = begin; n < end;) {
    const std::int64_t stop = std::min(end, piece_end(plan, n));
    for (int p = 0; p < plan.partials; ++p) {
      const AmplitudeRamp ramp = amplitude_ramp(plan, p, n);
      for (std::int64_t i = n; i < stop; ++i)
        sum[i - begin] += (ramp.start + ramp.slope * static_cast<double>(i - n)) *
                          std::sin(plan.phase[p] + plan.step[p] * static_cast<double>(i));
    }
    n = stop;
  }
  for (std::int64_t i = 0; i < end - begin; ++i) out[i] = static_cast<float>(sum[i]);
}

void render_fast(const SynthesisPlan& plan, std::int64_t begin, std::int64_t end, float* out) {
  // Pieces of at most this many samples keep the accumulator in the L1 cache.
  constexpr std::int64_t kMaxPiece = 2048;
  std::fill(out, out + (end - begin) + kGroupSamples, 0.0f);
  std::vector<double> start_sin(plan.partials), start_cos(plan.partials);
  std::vector<float> amp_start(plan.partials), amp_slope(plan.partials);
  for (std::int64_t n = begin; n < end;) {
    const std::int64_t stop = std::min({end, piece_end(plan, n), n + kMaxPiece});
    for (int p = 0; p < plan.partials; ++p) {
      const AmplitudeRamp ramp = amplitude_ramp(plan, p, n);
      amp_start[p] = static_cast<float>(ramp.start);
      amp_slope[p] = static_cast<float>(ramp.slope);
      if (ramp.start == 0.0 && ramp.slope == 0.0) continue;  // silent: the kernel skips it
      const double phase = plan.phase[p] + plan.step[p] * static_cast<double>(n);
      start_sin[p] = std::sin(phase);
      start_cos[p] = std::cos(phase);
    }
    add_partials(KernelJob{&plan, n, static_cast<int>(stop - n), start_sin.data(), start_cos.data(),
                           amp_start.data(), amp_slope.data(), out + (n - begin)});
    n = stop;
  }
}

void apply_fades(const SynthesisPlan& plan, std::int64_t begin, std::int64_t end, float* out) {
  if (plan.fade <= 0) return;
  auto shape = [&plan](std::int64_t distance) {  // raised cosine, 0 at the very end
    return 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(distance) / plan.fade);
  };
  for (std::int64_t n = begin; n < std::min(end, plan.fade); ++n) out[n - begin] *= static_cast<float>(shape(n));
  for (std::int64_t n = std::max(begin, plan.frames - plan.fade); n < end; ++n)
    out[n - begin] *= static_cast<float>(shape(plan.frames - 1 - n));
}

}  // namespace gridwave::tools
