// The spectrogram's levels: every sample read once, in order, analysed by
// FFTs in bands and summarised per pixel column (see analysis.h).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "common/log_view_window.h"
#include "common/workers.h"
#include "spectrogram/analysis.h"
#include "spectrogram/fft.h"
#include "spectrogram/mirrored_ring.h"

namespace gridwave::tools {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The rule for each band's window, in one place:
// - frequency: the shortest power of two that puts a bin in each of its
//   pixel rows, however narrow (finer would not show; coarser would blur);
// - time: no longer than two pixel columns, since a column sums all the
//   windows in its span anyway, a longer window only smears a short event
//   into the neighbouring columns; but never shorter than kLogViewShortestWindow
//   seconds, below which a picture shows no pitch at all; on the log scale
//   the low octaves, whose rows are narrow, may grow further, to 32 cycles
//   of the octave's lowest frequency, at most half a second
//   (common/log_view_window.h, which img2sound's layout follows).
// So on a long sound (columns of seconds) each band gets the frequency
// resolution its rows can show at no cost in time; on a short one (columns
// of milliseconds) windows are short.
// (Bins may be this much wider than the rows: 512 rows up to 99 % of half
// the rate then take 1024 points, as SoX's 513 rows do, rather than 2048.)
constexpr double kBinsPerRow = 1.0 / 1.1;

// The log view halves the rate octave by octave with a half-band filter of
// 2 * kHalfbandReach + 1 taps (Kaiser-windowed sinc, about 100 dB down from
// 3/8 of the rate up). Each halved signal shows only the octave a quarter to
// an eighth of its rate, far from where the filter lets aliases in.
constexpr int kHalfbandReach = 13;
constexpr double kHalfbandBeta = 10.0;
constexpr int kMostJoined = 1;

// Windows are handed to the threads in groups of this many, fixed by their
// place in the sound rather than by the thread count.
constexpr std::int64_t kWindowsPerGroup = 16;

std::vector<double> halfband_taps() {
  std::vector<double> taps(2 * kHalfbandReach + 1, 0.0);
  double sum = 0.0;
  for (int i = -kHalfbandReach; i <= kHalfbandReach; ++i) {
    if (i != 0 && i % 2 == 0) continue;  // a half-band filter's even taps are zero
    const double sinc = i == 0 ? 0.5 : std::sin(std::numbers::pi * i / 2.0) / (std::numbers::pi * i);
    const double r = static_cast<double>(i) / (kHalfbandReach + 1);
    const double w = std::cyl_bessel_i(0.0, kHalfbandBeta * std::sqrt(1.0 - r * r)) / std::cyl_bessel_i(0.0, kHalfbandBeta);
    taps[i + kHalfbandReach] = sinc * w;
    sum += sinc * w;
  }
  for (double& t : taps) t /= sum;  // unit gain at 0 Hz
  return taps;
}

int power_of_two_at_least(double value) {
  int n = 1;
  while (n < kMaxFftSize && n < value) n *= 2;
  return n;
}

int power_of_two_at_most(double value) {
  int n = 1;
  while (n * 2 <= kMaxFftSize && n * 2 <= value) n *= 2;
  return n;
}

// Which bins make a pixel row: the loudest of those whose centres lie in the
// row; or, for a row narrower than a bin, the two nearest, weighted by distance.
struct RowPick {
  int row;
  int low_bin, high_bin;  // the loudest of these, when low_bin <= high_bin
  int bin;                // else between bin and bin + 1
  double fraction;
};

struct Band {
  int level = 0;  // the signal halved in rate this many times
  int size = 0;   // FFT length
  std::int64_t windows_per_column = 1;
  std::vector<float> window;
  double window_sum = 0;
  std::vector<RowPick> rows;
  int first_bin = 0, last_bin = 0;  // the bins the rows read
};

// Per panel, each level's signal: samples from index `origin` on (at the
// level's rate); anything before or after reads as silence. New samples are
// written straight into room after the end (by the thread that reads ahead,
// while the others read the samples before it), then committed. The samples
// lie in a ring mapped twice (mirrored_ring.h): they never move, and any
// run of them is contiguous.
struct Stream {
  std::int64_t origin = 0;
  std::size_t length = 0;
  MirroredRing ring;
  std::int64_t end() const { return origin + static_cast<std::int64_t>(length); }
  // (Sample i lies at ring position i.)
  const float* data() const { return ring.at(origin); }
  float at(std::int64_t i) const { return i >= origin && i < end() ? data()[i - origin] : 0.0f; }
  // Room for `count` samples after the end, the first being sample `first`
  // (= end(), or anywhere when empty), which stays put until they are
  // committed: made while no other thread reads the stream (the only time
  // the samples kept may move, into a larger ring).
  float* room(std::int64_t first, std::size_t count) {
    if (length == 0) origin = first;
    if (length + count > ring.capacity()) {
      // (Room from the start for what is kept, about a block and a window,
      // and the next block, so that it seldom grows.)
      MirroredRing larger(length == 0 ? 3 * count : 2 * (length + count));
      if (length > 0) std::memcpy(larger.at(origin), data(), length * sizeof(float));
      ring = std::move(larger);
    }
    return ring.at(end());
  }
  // The `count` samples written into the room, the first being sample `first`
  // (= end(), or anywhere when empty).
  void commit(std::int64_t first, std::size_t count) {
    if (length == 0) origin = first;
    length += count;
  }
  // Forgets samples before `index`.
  void drop_before(std::int64_t index) {
    const std::int64_t n = std::clamp<std::int64_t>(index - origin, 0, static_cast<std::int64_t>(length));
    length -= static_cast<std::size_t>(n);
    origin += n;
  }
};

// Makes a level's signal from the level above it, at half the rate, block
// by block as that one comes in; it keeps the few samples of the level above
// that the filter still needs.
class Halver {
 public:
  // Output sample j is the filter centred on input sample 2j; the first is
  // the first whose filter reads no input before `first_input`.
  explicit Halver(std::int64_t first_input)
      : tail_origin_(first_input), next_((first_input + kHalfbandReach + 1) / 2 + 1), first_output_(next_) {}
  std::int64_t first_output() const { return first_output_; }
  // The index of the next output.
  std::int64_t next_output() const { return next_; }
  // Takes the `n` input samples that follow those given so far; writes every
  // output they complete to `out` (room for `room`), the first being output
  // `first`; returns how many.
  std::size_t feed(const float* input, std::size_t n, float* out, std::size_t room, std::int64_t& first) {
    constexpr std::int64_t R = kHalfbandReach;
    const std::int64_t in_first = tail_origin_ + static_cast<std::int64_t>(tail_.size());
    const std::int64_t end = in_first + static_cast<std::int64_t>(n);
    const std::int64_t count = std::max<std::int64_t>(0, (end - R - 2 * next_ + 1) / 2);
    if (count > static_cast<std::int64_t>(room)) throw std::logic_error("half-band filter: no room for its output");
    first = next_;
    if (static_cast<std::int64_t>(n) < 4 * R) {  // a few samples: all through the tail
      tail_.insert(tail_.end(), input, input + n);
      if (count > 0) filter(tail_.data() + (2 * next_ - tail_origin_), count, out);
      next_ += count;
      const std::int64_t keep = 2 * next_ - R;  // the filter reads from here on
      const std::int64_t drop = std::clamp<std::int64_t>(keep - tail_origin_, 0, static_cast<std::int64_t>(tail_.size()));
      tail_.erase(tail_.begin(), tail_.begin() + drop);
      tail_origin_ += drop;
      return static_cast<std::size_t>(count);
    }
    // The outputs whose filter reaches back before the input, from the
    // samples kept and the input's first 2R; the rest straight from the input
    // (no copy of it).
    const std::int64_t a = in_first + R;
    const std::int64_t first_inside = a >= 0 ? (a + 1) / 2 : a / 2;  // the first j with 2j - R >= in_first
    const std::int64_t joint_count = std::clamp<std::int64_t>(first_inside - next_, 0, count);
    tail_.insert(tail_.end(), input, input + 2 * R);
    filter(tail_.data() + (2 * next_ - tail_origin_), joint_count, out);
    const std::int64_t j = next_ + joint_count;
    filter(input + (2 * j - in_first), count - joint_count, out + joint_count);
    next_ += count;
    const std::int64_t keep = 2 * next_ - R;  // >= in_first + 2R: within the input
    tail_.assign(input + (keep - in_first), input + n);
    tail_origin_ = keep;
    return static_cast<std::size_t>(count);
  }

 private:
  struct Taps {
    float centre;
    float odd[(kHalfbandReach + 1) / 2];  // each applied to the pair of samples it weighs alike
  };
  static const Taps& taps() {
    static const Taps t = [] {
      const std::vector<double> all = halfband_taps();
      Taps made{};
      made.centre = static_cast<float>(all[kHalfbandReach]);
      for (int k = 0; k < (kHalfbandReach + 1) / 2; ++k) made.odd[k] = static_cast<float>(all[kHalfbandReach + 2 * k + 1]);
      return made;
    }();
    return t;
  }
  static void filter(const float* x, std::int64_t count, float* out) {
    if (count > 0)
      halfband(x, static_cast<std::size_t>(count), taps().centre, taps().odd, (kHalfbandReach + 1) / 2, out);
  }
  std::vector<float> tail_;
  std::int64_t tail_origin_;
  std::int64_t next_;
  std::int64_t first_output_;
};

// One thread's FFT state for each band, built when first needed.
struct FftWork {
  struct ForBand {
    std::unique_ptr<BatchFft> fft;
    std::vector<float> in;   // kFftBatch windows, interleaved
    std::vector<float> out;  // their powers, interleaved
    std::vector<float> weights;  // the window times the scale `down` it was made for
    float down = 0.0f;
  };
  std::vector<ForBand> bands;
  explicit FftWork(std::size_t count) : bands(count) {}
  ForBand& of(std::size_t band, int size, int bins) {
    ForBand& b = bands[band];
    if (!b.fft) {
      b.fft = std::make_unique<BatchFft>(size);
      b.in.resize(static_cast<std::size_t>(size) * kFftBatch);
      b.out.resize(static_cast<std::size_t>(bins) * kFftBatch);
    }
    return b;
  }
};

// A group of consecutive windows of one band and panel, and what they add to
// the columns they fall in: the power of each of the band's bins per column.
struct Group {
  int panel = 0;
  std::size_t band = 0;
  std::int64_t first_window = 0;
  std::int64_t count = 0;
  std::int64_t first_column = 0;
  std::vector<double> sums;
};

class Analysis {
 public:
  Analysis(SoundSource& sound, const SpectrogramView& view, bool each_channel)
      : sound_(sound), view_(view), panels_(each_channel ? sound.channels() : 1), each_(each_channel) {
    span_ = static_cast<double>(view.frame_count) / view.width;
    plan_bands();
  }

  std::vector<std::vector<float>> run(const std::function<void(double)>& progress);

 private:
  void plan_bands();
  // Centre of window w of a band, in samples of the band's level.
  std::int64_t window_start(const Band& band, std::int64_t w) const {
    const std::int64_t x = w / band.windows_per_column;
    const std::int64_t i = w % band.windows_per_column;
    const double frame = static_cast<double>(view_.first_frame) +
                         (static_cast<double>(x) + (static_cast<double>(i) + 0.5) / static_cast<double>(band.windows_per_column)) * span_;
    return std::llround(std::ldexp(frame, -band.level)) - band.size / 2;
  }
  std::int64_t total_windows(const Band& band) const { return band.windows_per_column * view_.width; }
  void analyse(Group& group, FftWork& work) const;
  void pick_rows(const Band& band, const double* power, double minus, double* rows) const;
  // A column whose windows are all in: its sums (empty for silence).
  struct Closed {
    int panel;
    std::int64_t column;
    std::vector<double> sums;
  };
  void close_columns(std::int64_t before, std::vector<Closed>& into);
  void finish_column(const Closed& closed, std::vector<std::vector<float>>& levels) const;

  SoundSource& sound_;
  SpectrogramView view_;
  int panels_;
  bool each_;
  double span_;  // frames per pixel column
  std::vector<Band> bands_;
  int levels_ = 1;  // signal levels kept: 0 ... levels_ - 1
  std::vector<std::vector<Stream>> streams_;  // [panel][level]
  // Columns still summing, per panel: from column open_first_[panel] on, each
  // the bins of every band, band after band (from band_offset_).
  std::vector<std::deque<std::vector<double>>> open_;
  std::vector<std::int64_t> open_first_;
  std::vector<std::size_t> band_offset_;  // per band, and the total at the end
};

void Analysis::plan_bands() {
  const double rate = sound_.sample_rate();
  const bool log = view_.scale == FrequencyScale::kLog;
  // Each row's centre and edges.
  auto edge = [&](double position) {
    return log ? view_.high_hz * std::pow(view_.low_hz / view_.high_hz, position)
               : view_.high_hz - position * (view_.high_hz - view_.low_hz);
  };
  std::map<int, std::vector<int>> rows_by_level;
  for (int y = 0; y < view_.height; ++y) {
    // Level 0 shows from an eighth of the rate up; level k >= 1 the octave
    // below that of level k - 1.
    rows_by_level[log ? log_view_octave(pixel_frequency(y, view_), rate) : 0].push_back(y);
  }
  // The longest window the band of a level may take, in frames at the full
  // rate.
  auto window_frames = [&](int level) {
    return log ? log_view_longest_window(span_ / rate, view_.width, std::ldexp(rate, -(level + 3))) * rate
               : std::max(2.0 * span_, kLogViewShortestWindow * rate);
  };
  auto narrowest_of = [&](const std::vector<int>& rows) {
    double narrowest = std::numeric_limits<double>::infinity();
    for (int y : rows) narrowest = std::min(narrowest, edge(y / static_cast<double>(view_.height)) - edge((y + 1.0) / view_.height));
    return narrowest;
  };
  // Where columns are long, the octave just below the full-rate band joins
  // it, with one FFT twice as long for both: that costs less than an FFT per
  // octave (2 (10 + j) + 20 / 2^j units a sample for j joined octaves at
  // 1024 points: 32 against 40 for j = 1), and loses little as long as that
  // window stays within a quarter of a column. Joining more would cost less
  // still (least at j = 3) but lengthen the top octaves' windows eightfold,
  // and a quarter-second event would no longer have windows inside it.
  // (Only when the full-rate band has rows: a view whose top lies below an
  // eighth of the rate has none, and its highest octave keeps its own band.)
  if (log && view_.fft_size == 0 && rows_by_level.contains(0)) {
    for (int joined = 1; joined <= kMostJoined; ++joined) {
      const auto next = rows_by_level.find(joined);
      if (next == rows_by_level.end()) break;
      std::vector<int> merged = rows_by_level.at(0);
      merged.insert(merged.end(), next->second.begin(), next->second.end());
      const int wanted = power_of_two_at_least(kBinsPerRow * rate / narrowest_of(merged));
      if (wanted > span_ / 4 || wanted >= kMaxFftSize) break;
      rows_by_level[0] = std::move(merged);
      rows_by_level.erase(next);
    }
  }
  const AnalysisWindow& shape = view_.window != nullptr ? *view_.window : analysis_windows().front();
  for (const auto& [level, rows] : rows_by_level) {
    if (rows.empty()) continue;  // a band without rows would read no bins
    Band band;
    band.level = level;
    const double band_rate = std::ldexp(rate, -level);
    const double narrowest = narrowest_of(rows);
    if (view_.fft_size > 0) {
      band.size = view_.fft_size;
    } else {
      const int wanted = power_of_two_at_least(kBinsPerRow * band_rate / narrowest);
      const int longest = std::max(kMinFftSize, power_of_two_at_most(std::ldexp(window_frames(level), -level)));
      band.size = std::clamp(wanted, kMinFftSize, longest);
    }
    // Windows at most half a window apart in every column.
    const double half = std::ldexp(band.size / 2.0, level);
    band.windows_per_column = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(span_ / half - 1e-9)));
    const std::vector<double> w = window_values(shape, band.size);
    band.window.assign(w.begin(), w.end());
    for (float v : band.window) band.window_sum += v;
    const double bins_per_hz = band.size / band_rate;
    const int last = band.size / 2;
    band.first_bin = last;
    band.last_bin = 0;
    for (int y : rows) {
      RowPick pick{};
      pick.row = y;
      const double high = edge(y / static_cast<double>(view_.height)) * bins_per_hz;
      const double low = edge((y + 1.0) / view_.height) * bins_per_hz;
      pick.low_bin = std::clamp(static_cast<int>(std::ceil(low)), 0, last);
      pick.high_bin = std::clamp(static_cast<int>(std::ceil(high)) - 1, 0, last);
      if (pick.low_bin > pick.high_bin) {
        const double centre = std::clamp(pixel_frequency(y, view_) * bins_per_hz, 0.0, static_cast<double>(last));
        pick.bin = std::min(static_cast<int>(centre), last - 1);
        pick.fraction = centre - pick.bin;
        band.first_bin = std::min(band.first_bin, pick.bin);
        band.last_bin = std::max(band.last_bin, pick.bin + 1);
      } else {
        band.first_bin = std::min(band.first_bin, pick.low_bin);
        band.last_bin = std::max(band.last_bin, pick.high_bin);
      }
      band.rows.push_back(pick);
    }
    levels_ = std::max(levels_, level + 1);
    bands_.push_back(std::move(band));
  }
}

void Analysis::analyse(Group& group, FftWork& work) const {
  const Band& band = bands_[group.band];
  const Stream& stream = streams_[group.panel][band.level];
  const std::size_t bins = static_cast<std::size_t>(band.last_bin - band.first_bin + 1);
  FftWork::ForBand& fft = work.of(group.band, band.size, static_cast<int>(bins));
  const std::int64_t last_column = (group.first_window + group.count - 1) / band.windows_per_column;
  group.first_column = group.first_window / band.windows_per_column;
  group.sums.assign(static_cast<std::size_t>(last_column - group.first_column + 1) * bins, 0.0);
  const bool peak = view_.column == ColumnSummary::kPeak;
  const double norm = 4.0 / (band.window_sum * band.window_sum);
  const std::size_t size = static_cast<std::size_t>(band.size);
  // The loudest sample any of the group's windows reads: windows overlap, so
  // one pass over the group's span costs about half of one per window.
  const std::int64_t span_first = std::max(stream.origin, window_start(band, group.first_window));
  const std::int64_t span_end = std::min(stream.end(), window_start(band, group.first_window + group.count - 1) + band.size);
  const float most = span_first < span_end ? loudest(stream.data() + (span_first - stream.origin),
                                                     static_cast<std::size_t>(span_end - span_first))
                                            : 0.0f;
  if (most == 0.0f) return;  // silence: nothing to add, and no FFT to pay for
  // Scaled by a power of two to about 1, so that samples as large as a
  // float holds neither overflow the FFT nor lose precision. (A power of two
  // changes no digit of a float: every window of the group reads the same
  // whichever of its samples set the scale.)
  const int exponent = std::ilogb(most);
  const float down = std::ldexp(1.0f, -exponent);
  // (Each halving leaves a quarter of the signal: see halfband.)
  const double scale = std::ldexp(norm, 2 * exponent + 4 * band.level);
  static_assert(kWindowsPerGroup % kFftBatch == 0);
  constexpr int lanes = kFftBatch;
  // The window times the group's scale, once for all its windows: a
  // power of two changes no digit, so x (down w) = (x down) w.
  if (fft.down != down) {
    fft.weights.resize(size);
    for (std::size_t n = 0; n < size; ++n) fft.weights[n] = band.window[n] * down;
    fft.down = down;
  }
  thread_local std::vector<float> outside;
  for (std::int64_t batch = group.first_window; batch < group.first_window + group.count; batch += lanes) {
    const int used = static_cast<int>(std::min<std::int64_t>(lanes, group.first_window + group.count - batch));
    // Each window's samples, scaled and weighted, into its lane (the stream
    // always holds every window's; silence outside); unused lanes silent.
    const float* x[lanes];
    for (int l = 0; l < lanes; ++l) {
      const std::int64_t start = window_start(band, batch + std::min(l, used - 1));
      if (start >= stream.origin && start + band.size <= stream.end()) {
        x[l] = stream.data() + (start - stream.origin);
      } else {
        outside.resize(size * lanes);
        float* copy = outside.data() + size * l;
        for (std::size_t n = 0; n < size; ++n) copy[n] = stream.at(start + static_cast<std::int64_t>(n));
        x[l] = copy;
      }
    }
    float* in = fft.in.data();
    interleave_windows(x, used, fft.weights.data(), size, in);
    fft.fft->power(in, fft.out.data(), band.first_bin, band.last_bin);
    // Each run of windows in one column added to it.
    for (int l0 = 0; l0 < used;) {
      const std::int64_t column = (batch + l0) / band.windows_per_column;
      int l1 = l0 + 1;
      while (l1 < used && (batch + l1) / band.windows_per_column == column) ++l1;
      double* to = group.sums.data() + static_cast<std::size_t>(column - group.first_column) * bins;
      // 0 Hz and half the rate (the range's ends, if at all) have no mirror
      // image to share their power with.
      auto factor_of = [&](std::size_t k) {
        const int bin = band.first_bin + static_cast<int>(k);
        return bin == 0 || bin == band.size / 2 ? 0.25 * scale : scale;
      };
      // Its lanes combined in float in a fixed order, then added once (see
      // combine_batch).
      std::size_t k0 = 0, k1 = bins;
      if (factor_of(0) != scale) combine_batch(fft.out.data(), 1, l0, l1, factor_of(0), peak, to), k0 = 1;
      if (k1 > k0 && factor_of(k1 - 1) != scale)
        combine_batch(fft.out.data() + (k1 - 1) * lanes, 1, l0, l1, factor_of(k1 - 1), peak, to + k1 - 1), --k1;
      if (k1 > k0) combine_batch(fft.out.data() + k0 * lanes, k1 - k0, l0, l1, scale, peak, to + k0);
      l0 = l1;
    }
  }
}

// Each of the band's rows from its bins' powers (sum or peak over the
// column's windows), as the natural logarithm of its power less `minus`
// (-inf for none): the loudest bin in the row, or for a row narrower than
// a bin, the curve between the nearest two. (The logarithm is what the
// row's decibels are made from: one per bin, none per pixel.)
void Analysis::pick_rows(const Band& band, const double* power, double minus, double* rows) const {
  const int first = band.first_bin, last = band.last_bin;
  auto p = [&](int b) { return power[b - first]; };
  // Each bin's logarithm, taken once (rows share bins).
  thread_local std::vector<double> logs;
  logs.resize(static_cast<std::size_t>(last - first + 1));
  natural_logs(power, logs.size(), minus, logs.data());
  auto lg = [&](int b) { return logs[b - first]; };
  // A tone between two bins reads up to 1.4 dB low (Hann) in either: the
  // top of a parabola through a peak bin and its neighbours (in dB) finds
  // its level within about 0.1 dB.
  auto is_peak = [&](int b) {
    return b > first && b < last && p(b) >= p(b - 1) && p(b) >= p(b + 1) && p(b - 1) > 0 && p(b + 1) > 0 &&
           lg(b - 1) - 2 * lg(b) + lg(b + 1) < 0;
  };
  auto parabola = [&](int b, double d) {  // through b - 1, b, b + 1, at b + d
    const double l = lg(b - 1), c = lg(b), r = lg(b + 1);
    return c + 0.5 * (r - l) * d + 0.5 * (l - 2 * c + r) * d * d;
  };
  // Rows between two bins that are not at a peak: the curve between them.
  thread_local std::vector<double> between, between_logs;
  thread_local std::vector<int> between_rows;
  between.clear();
  between_rows.clear();
  for (const RowPick& pick : band.rows) {
    double value = -kInfinity;
    if (pick.low_bin <= pick.high_bin) {
      for (int b = pick.low_bin; b <= pick.high_bin; ++b) {
        value = std::max(value, lg(b));
        if (!is_peak(b)) continue;
        const double l = lg(b - 1), c = lg(b), r = lg(b + 1);
        const double offset = 0.5 * (l - r) / (l - 2 * c + r);
        if (b + offset >= pick.low_bin - 0.5 && b + offset <= pick.high_bin + 0.5) value = std::max(value, parabola(b, offset));
      }
    } else {
      const int nearest = pick.fraction < 0.5 ? pick.bin : pick.bin + 1;
      if (is_peak(nearest)) {
        value = parabola(nearest, pick.bin + pick.fraction - nearest);
      } else {
        // (Its logarithm below, with the others like it.)
        between.push_back((1.0 - pick.fraction) * p(pick.bin) + pick.fraction * p(pick.bin + 1));
        between_rows.push_back(pick.row);
        continue;
      }
    }
    rows[pick.row] = value;
  }
  between_logs.resize(between.size());
  natural_logs(between.data(), between.size(), minus, between_logs.data());
  for (std::size_t i = 0; i < between.size(); ++i) rows[between_rows[i]] = between_logs[i];
}

void Analysis::close_columns(std::int64_t before, std::vector<Closed>& into) {
  for (int p = 0; p < panels_; ++p) {
    auto& open = open_[p];
    for (; open_first_[p] < before; ++open_first_[p]) {
      into.push_back({p, open_first_[p], {}});
      if (!open.empty()) {
        into.back().sums = std::move(open.front());
        open.pop_front();
      }
    }
  }
}

// The column's pixels from its sums, into `levels` by column (each column's
// rows side by side, not a row's width apart): touches nothing else, so that
// the threads can finish columns side by side.
void Analysis::finish_column(const Closed& closed, std::vector<std::vector<float>>& levels) const {
  const bool peak = view_.column == ColumnSummary::kPeak;
  thread_local std::vector<double> rows, silence;
  rows.assign(static_cast<std::size_t>(view_.height), -kInfinity);
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    const Band& band = bands_[b];
    // The mean power is the sum over the column's windows divided by their
    // count: its logarithm, the sum's less the count's.
    const double minus = peak ? 0.0 : std::log(static_cast<double>(band.windows_per_column));
    const std::size_t bins = band_offset_[b + 1] - band_offset_[b];
    if (closed.sums.empty()) silence.assign(bins, 0.0);
    const double* power = closed.sums.empty() ? silence.data() : closed.sums.data() + band_offset_[b];
    pick_rows(band, power, minus, rows.data());
    // Decibels from the natural logarithm: 10 log10(v) = 10 / ln(10) * ln(v).
    constexpr double kDbPerNeper = 4.3429448190325182765;
    for (const RowPick& pick : band.rows)
      levels[closed.panel][static_cast<std::size_t>(closed.column) * view_.height + pick.row] =
          static_cast<float>(kDbPerNeper * rows[pick.row]);
  }
}

std::vector<std::vector<float>> Analysis::run(const std::function<void(double)>& progress) {
  const int channels = sound_.channels();
  const std::size_t pixels = static_cast<std::size_t>(view_.width) * view_.height;
  // Column by column while the columns are finished; row by row at the end.
  std::vector<std::vector<float>> levels(panels_, std::vector<float>(pixels, -std::numeric_limits<float>::infinity()));
  streams_.clear();
  streams_.resize(panels_);
  for (auto& panel : streams_) panel.resize(levels_);
  open_.assign(panels_, {});
  open_first_.assign(panels_, 0);
  band_offset_.assign(1, 0);
  for (const Band& band : bands_) band_offset_.push_back(band_offset_.back() + (band.last_bin - band.first_bin + 1));

  // Read from early enough that the first windows of every band, and the
  // filters that make their signals, see real samples (or the silence
  // before the sound).
  std::int64_t margin = 0;
  for (const Band& b : bands_) margin = std::max(margin, std::int64_t{b.size / 2 + 2 * kHalfbandReach + 4} << b.level);
  const std::int64_t first_read = view_.first_frame - margin;
  for (auto& panel : streams_) panel[0].origin = first_read;
  const double expected = static_cast<double>(view_.frame_count + 2 * margin);

  // Blocks of about a million samples whatever the channel count, or of
  // what there is to read, in whole kilo-frames, when that is less (a short
  // sound then reads, halves and keeps no more than itself).
  const std::int64_t to_read = (static_cast<std::int64_t>(expected) + 1023) / 1024 * 1024;
  const std::int64_t block = std::clamp<std::int64_t>(std::min((std::int64_t{1} << 20) / channels, to_read), 1024, std::int64_t{1} << 18);
  std::vector<float> frames(channels == 1 ? 0 : static_cast<std::size_t>(block) * channels);
  // A block's new samples of every level, per panel: level 0 read and mixed,
  // the others halved from the level above. The next block is made so while
  // the threads analyse this one (by one thread, always in blocks of the
  // same size: nothing depends on the thread count).
  std::vector<Halver> halvers;  // [panel * levels_ + level], level >= 1 (level 0's unused)
  for (int p = 0; p < panels_; ++p) {
    halvers.emplace_back(first_read);
    for (int level = 1; level < levels_; ++level)
      halvers.emplace_back(level == 1 ? first_read : halvers.back().first_output());
  }
  // A block's new samples of every level, per panel: level 0 read and mixed,
  // the others halved from the level above, written into room after each
  // stream's end (made beforehand, on this thread) and committed later. The
  // next block is made so while the threads analyse this one (by one
  // thread, always in blocks of the same size: nothing depends on the
  // thread count).
  struct Pending {
    float* room = nullptr;
    std::size_t room_size = 0;
    std::int64_t first = 0;
    std::size_t count = 0;
  };
  std::vector<Pending> pending(static_cast<std::size_t>(panels_) * levels_);
  std::int64_t position = first_read;  // of the next block to read
  auto make_room = [&] {
    for (int p = 0; p < panels_; ++p)
      for (int level = 0; level < levels_; ++level) {
        // (Each halving makes at most half its input and a few samples the
        // filter held back.)
        Pending& to = pending[static_cast<std::size_t>(p) * levels_ + level];
        to.room_size = level == 0 ? static_cast<std::size_t>(block) : static_cast<std::size_t>((block >> level) + 4 * kHalfbandReach);
        const std::int64_t first = level == 0 ? position : halvers[static_cast<std::size_t>(p) * levels_ + level].next_output();
        to.room = streams_[p][level].room(first, to.room_size);
      }
  };
  auto read_block = [&](std::int64_t at) {
    for (int p = 0; p < panels_; ++p) {
      pending[static_cast<std::size_t>(p) * levels_].first = at;
      pending[static_cast<std::size_t>(p) * levels_].count = static_cast<std::size_t>(block);
    }
    // (One channel: read straight into its stream.)
    sound_.read(at, block, channels == 1 ? pending[0].room : frames.data());
    for (int p = 0; p < panels_; ++p) {
      float* mixed = pending[static_cast<std::size_t>(p) * levels_].room;
      if (channels > 1 && each_) {  // each panel one channel as it is
        for (std::int64_t f = 0; f < block; ++f) mixed[f] = frames[static_cast<std::size_t>(f * channels + p)];
      } else if (channels > 1) {
        for (std::int64_t f = 0; f < block; ++f) {
          const float* frame = frames.data() + f * channels;
          double sum = 0.0;
          for (int c = 0; c < channels; ++c) sum += frame[c];
          mixed[f] = static_cast<float>(sum / channels);
        }
      }
      for (int level = 1; level < levels_; ++level) {
        const Pending& from = pending[static_cast<std::size_t>(p) * levels_ + level - 1];
        Pending& to = pending[static_cast<std::size_t>(p) * levels_ + level];
        to.count = halvers[static_cast<std::size_t>(p) * levels_ + level].feed(from.room, from.count, to.room, to.room_size, to.first);
      }
    }
  };
  bool read_ahead = false;
  auto commit = [&] {
    for (int p = 0; p < panels_; ++p)
      for (int level = 0; level < levels_; ++level) {
        const Pending& done = pending[static_cast<std::size_t>(p) * levels_ + level];
        streams_[p][level].commit(done.first, done.count);
      }
  };
  std::vector<std::int64_t> next_group(bands_.size(), 0);
  const int threads = worker_count();
  std::vector<std::unique_ptr<FftWork>> spare_work;
  std::mutex sharing;
  std::vector<Closed> closed;  // columns complete, to be finished in the next round
  // Finishes closed columns, taking the next by `counter`, until none is left.
  auto finish_closed = [&](std::size_t& counter) {
    for (;;) {
      std::size_t c;
      {
        const std::lock_guard<std::mutex> lock(sharing);
        c = counter++;
      }
      if (c >= closed.size()) break;
      finish_column(closed[c], levels);
    }
  };

  for (;;) {
    bool done = true;
    for (std::size_t b = 0; b < bands_.size(); ++b)
      done = done && next_group[b] * kWindowsPerGroup >= total_windows(bands_[b]);
    if (done) break;

    if (!read_ahead) {
      make_room();
      read_block(position);
    }
    read_ahead = false;
    commit();
    position += block;

    // The groups whose windows now lie within what has been read.
    std::vector<Group> groups;
    for (std::size_t b = 0; b < bands_.size(); ++b) {
      const Band& band = bands_[b];
      const std::int64_t available = streams_[0][band.level].end();
      for (;; ++next_group[b]) {
        const std::int64_t first = next_group[b] * kWindowsPerGroup;
        const std::int64_t count = std::min(kWindowsPerGroup, total_windows(band) - first);
        if (count <= 0 || window_start(band, first + count - 1) + band.size > available) break;
        for (int p = 0; p < panels_; ++p) groups.push_back({p, b, first, count, 0, {}});
      }
    }
    std::size_t next = 0, next_closed = 0;
    bool reader_wanted = true;
    auto work = [&] {
      bool reads = false;
      {
        const std::lock_guard<std::mutex> lock(sharing);
        reads = reader_wanted;
        reader_wanted = false;
      }
      if (reads) read_block(position);
      std::unique_ptr<FftWork> mine;
      {
        const std::lock_guard<std::mutex> lock(sharing);
        if (!spare_work.empty()) {
          mine = std::move(spare_work.back());
          spare_work.pop_back();
        }
      }
      if (!mine) mine = std::make_unique<FftWork>(bands_.size());
      for (;;) {
        std::size_t g;
        {
          const std::lock_guard<std::mutex> lock(sharing);
          g = next++;
        }
        if (g >= groups.size()) break;
        analyse(groups[g], *mine);
      }
      {
        const std::lock_guard<std::mutex> lock(sharing);
        spare_work.push_back(std::move(mine));
      }
      // Then the columns the last round completed.
      finish_closed(next_closed);
    };
    // One thread reads the next block first, the others start on the groups.
    make_room();
    run_workers(std::min<int>(threads, static_cast<int>(groups.size() + closed.size()) + 1), work, [&] {
      const std::lock_guard<std::mutex> lock(sharing);
      next = groups.size();
      next_closed = closed.size();
    });
    closed.clear();
    read_ahead = true;

    // Added in the groups' order, so the sums do not depend on which thread
    // made which group.
    const bool peak = view_.column == ColumnSummary::kPeak;
    for (const Group& group : groups) {
      const Band& band = bands_[group.band];
      const std::size_t bins = static_cast<std::size_t>(band.last_bin - band.first_bin + 1);
      const std::size_t columns = group.sums.size() / bins;
      auto& open = open_[group.panel];
      for (std::size_t c = 0; c < columns; ++c) {
        const std::size_t at = static_cast<std::size_t>(group.first_column + static_cast<std::int64_t>(c) - open_first_[group.panel]);
        while (open.size() <= at) open.emplace_back(band_offset_.back(), 0.0);
        double* to = open[at].data() + band_offset_[group.band];
        const double* from = group.sums.data() + c * bins;
        for (std::size_t k = 0; k < bins; ++k) to[k] = peak ? std::max(to[k], from[k]) : to[k] + from[k];
      }
    }
    // Columns every band has moved past are complete.
    std::int64_t complete = view_.width;
    for (std::size_t b = 0; b < bands_.size(); ++b)
      complete = std::min(complete, next_group[b] * kWindowsPerGroup / bands_[b].windows_per_column);
    close_columns(complete, closed);

    // Samples no window or filter will read again.
    for (int level = 0; level < levels_; ++level) {
      std::int64_t needed = std::numeric_limits<std::int64_t>::max();
      for (std::size_t b = 0; b < bands_.size(); ++b)
        if (bands_[b].level == level && next_group[b] * kWindowsPerGroup < total_windows(bands_[b]))
          needed = std::min(needed, window_start(bands_[b], next_group[b] * kWindowsPerGroup));
      for (int p = 0; p < panels_; ++p) {
        if (needed == std::numeric_limits<std::int64_t>::max()) needed = streams_[p][level].end();
        streams_[p][level].drop_before(needed);
      }
    }
    if (progress) progress(std::min(1.0, static_cast<double>(position - first_read) / expected));

    // Past the end of the data (which may come long before the header's
    // count of frames), every window left reads silence and adds nothing:
    // the work follows the samples there are, not the header's claim.
    const std::int64_t data_end = sound_.known_end();
    bool rest_silent = position > data_end;
    for (std::size_t b = 0; b < bands_.size() && rest_silent; ++b) {
      const Band& band = bands_[b];
      const std::int64_t pending = next_group[b] * kWindowsPerGroup;
      rest_silent = pending >= total_windows(band) ||
                    (window_start(band, pending) - 2 * (kHalfbandReach + 1)) * (std::int64_t{1} << band.level) > data_end;
    }
    if (rest_silent) break;
  }
  close_columns(view_.width, closed);
  std::size_t next_closed = 0;
  auto finish = [&] { finish_closed(next_closed); };
  run_workers(std::min<int>(threads, static_cast<int>(closed.size())), finish, [&] {
    const std::lock_guard<std::mutex> lock(sharing);
    next_closed = closed.size();
  });
  // Rows from columns, a strip of tiles per share, side by side.
  constexpr int kTile = 32;
  const int width = view_.width, height = view_.height;
  for (std::vector<float>& panel : levels) {
    std::vector<float> by_rows(pixels);
    run_shares(threads, static_cast<std::size_t>((height + kTile - 1) / kTile), [&](std::size_t strip) {
      const int y0 = static_cast<int>(strip) * kTile, y1 = std::min(height, y0 + kTile);
      for (int x0 = 0; x0 < width; x0 += kTile)
        for (int x = x0; x < std::min(width, x0 + kTile); ++x)
          for (int y = y0; y < y1; ++y)
            by_rows[static_cast<std::size_t>(y) * width + x] = panel[static_cast<std::size_t>(x) * height + y];
    });
    panel.swap(by_rows);
  }
  if (progress) progress(1.0);
  return levels;
}

}  // namespace

std::vector<std::vector<float>> spectrogram_levels(SoundSource& sound, const SpectrogramView& view,
                                                   bool each_channel,
                                                   const std::function<void(double)>& progress) {
  Analysis analysis(sound, view, each_channel);
  return analysis.run(progress);
}

}  // namespace gridwave::tools
