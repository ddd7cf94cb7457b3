#include "synthesis/views.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/defaults.h"
#include "common/log_view_window.h"
#include "common/tool_error.h"
#include "synthesis/picture_sound.h"

namespace gridwave::tools {

// The viewers' defaults. Checked here: SoX 14.4 (man sox: -Y 550 by default,
// so a mono sound gets 513 rows, one more than a power of two, from a
// 1024-point DFT, Hann, 0 ... half the rate) and ffmpeg 5.1 (showspectrumpic:
// 4096 x 2048, FFT of twice the height, Hann, linear 0 ... half the rate).
// Assumed, as their documentation says but not run here (not installed):
// Audacity (spectrogram view: Hann 2048, linear, 0 ... 8000 Hz), Spek
// (2048-point window, linear 0 ... half the rate) and Sonic Visualiser
// (spectrogram layer: Hann 1024, linear 0 ... half the rate).
const std::vector<ViewLayout>& view_layouts() {
  static const std::vector<ViewLayout> kViews = {
      {"ours", "spectrogram's default view: log axis from 20 Hz to just under half the rate", FrequencyScale::kLog, 0, 0},
      {"sox", "sox ... spectrogram with its defaults: 1024-point Hann DFT (513 rows), linear 0 ... half the rate",
       FrequencyScale::kLinear, 1024, 0},
      {"ffmpeg", "ffmpeg's showspectrumpic with its defaults: 4096 x 2048, 4096-point Hann FFT, linear 0 ... half the rate",
       FrequencyScale::kLinear, 4096, 0},
      {"audacity", "Audacity's spectrogram view (assumed defaults): 2048-point Hann, linear 0 ... 8000 Hz",
       FrequencyScale::kLinear, 2048, 8000.0},
      {"spek", "Spek (assumed defaults): 2048-point window, linear 0 ... half the rate", FrequencyScale::kLinear, 2048, 0},
      {"sonic-visualiser", "Sonic Visualiser's spectrogram layer (assumed defaults): 1024-point Hann, linear 0 ... half the rate",
       FrequencyScale::kLinear, 1024, 0},
  };
  return kViews;
}

std::string view_names() {
  std::string names;
  for (const ViewLayout& v : view_layouts()) {
    names += names.empty() ? "" : ", ";
    names += v.name;
    if (names == "ours") names += ", linear:N";
  }
  return names;
}

ViewChoice find_view(const std::string& name) {
  for (const ViewLayout& v : view_layouts())
    if (name == v.name) return ViewChoice{v.name, v.scale, v.window, v.top_hz};
  if (name.rfind("linear:", 0) == 0) {
    const std::string digits = name.substr(7);
    char* end = nullptr;
    const long n = digits.empty() || digits.size() > 6 ? 0 : std::strtol(digits.c_str(), &end, 10);
    if (n >= 16 && n <= 65536 && end && *end == '\0')
      return ViewChoice{name, FrequencyScale::kLinear, static_cast<int>(n), 0};
    throw ToolError("--view " + name + ": the window of linear:N must be a whole number of samples from 16 to 65536");
  }
  throw ToolError("--view " + name + " is not a view: the views are " + view_names());
}

double view_low_hz(const ViewChoice& view) { return view.scale == FrequencyScale::kLog ? kFullBandLowHz : 0.0; }

double view_high_hz(const ViewChoice& view, int sample_rate) {
  const double nyquist = full_band_high_hz(sample_rate);
  return view.top_hz > 0 ? std::min(view.top_hz, nyquist) : nyquist;
}

namespace {

// The top row's centre stays at least this many Hz below --high on an
// evenly spaced layout (see docs/img2sound.md, "Checked independently"),
// but the guard never takes more than kMaxGuardShare of the band.
constexpr double kTopGuardHz = 50.0;
constexpr double kMaxGuardShare = 0.02;

// The width of spectrogram's default view in columns (its windows last at
// least two of them, common/log_view_window.h).
constexpr double kOursColumns = 800.0;

// Rows of ours at least this many of the view's finest bins at their height
// apart, but a band at least kLeastRows rows. (Measured for 10 s with every
// row at the picture's level: at 1 bin, tones in each other's main lobes
// sum and beat, 3.6 dB of grain in the view; at 2, the bins between tones
// dim, rows 1.0 ... 1.5 dB dark between the tones, 0.8 dB of grain; 1.5
// kept the rows even, with 1.9 dB of grain.)
constexpr double kRowGapBins = 1.5;
constexpr double kLeastRows = 8.0;
// But never fewer rows an octave than this, so that every tenth of an
// octave (7.2 % wide) holds a row and a fine-band analysis of the whole
// sound finds power in each.
constexpr double kFewestRowsPerOctave = 12.0;

void add_row(RowLayout& layout, double upper, double lower, bool log) {
  layout.upper.push_back(upper);
  layout.lower.push_back(lower);
  layout.centre.push_back(log ? std::sqrt(upper * lower) : (upper + lower) / 2);
}

}  // namespace

// The rules, each from the time-frequency limit of the view the sound is
// drawn for (a window of T seconds tells apart tones 1/T Hz apart and
// moments T apart):
// - log axis (ours): rows spaced evenly in pitch, one per pixel row of the
//   view (400), where the view's windows tell them apart. Fewer when the
//   view's window cannot tell the top rows apart (a narrow range: the
//   view's window is max(2 D / 800, 46 ms), or the even split
//   sqrt(D / (high - low)) when that is longer). And no two rows closer
//   than kRowGapBins of the view's bins at their height (the longest window
//   of each octave of the view, common/log_view_window.h: 46 ms from 689 Hz
//   up, below that 32 cycles of the octave's lowest frequency, at most
//   0.5 s and D / 8), nor than 2 / D Hz (two tone widths over the whole
//   sound); a band too narrow for kLeastRows such rows gets that many.
//   But never fewer than kFewestRowsPerOctave rows an octave, so that each
//   tenth of an octave holds one. Each row carries the power of its band of
//   the picture (a wide row as much as the narrow rows it stands for), so a
//   flat picture has the same power in every octave and every tenth of one,
//   as a constant-Q view shows it flat: rows closer than the view's bins
//   would sum in one bin and beat (grain), and fewer rows carrying their
//   bands' power keep the power and lose the beating. The price: a view
//   with fixed windows per octave reads a wide row's single tone brighter
//   than a narrow row's (docs/img2sound.md).
//   For another view with --scale log: evenly in pitch, as many rows as
//   fit 2 / D Hz apart at the bottom.
// - linear axis with a window of N samples (linear:N, sox, ffmpeg, ...):
//   one row per bin of the viewer's DFT, at the bin's centre (k rate / N),
//   so each row reads in one pixel row at full level; equal power per Hz.
//   Bins closer than 1/D Hz are taken two (or more) at a time.
// - linear axis of ours (--scale linear without a window): rows spaced
//   evenly in Hz at the even split of the time-frequency plane,
//   sqrt(D (high - low)), the top row kept up to 50 Hz below --high.
// --rows N sets the count on either axis, spaced evenly on it.
RowLayout row_layout(const PictureSoundOptions& o) {
  RowLayout layout;
  const double low = o.low_hz, high = o.high_hz, duration = o.duration_s;
  if (!(high > low) || !(duration > 0)) return layout;
  if (o.scale == FrequencyScale::kLog) {
    if (!(low > 0)) return layout;
    const double octaves = std::log2(high / low);
    // The view's window at the top, or the even split of the time-frequency
    // plane (sqrt(D / (high - low)), the window at which the view shows as
    // many rows as moments) when that is longer: a view zoomed into a narrow
    // band takes longer windows.
    const double window = std::max({2.0 * duration / kOursColumns, kLogViewShortestWindow, std::sqrt(duration / (high - low))});
    const double by_view = octaves / std::log2(1.0 + 1.0 / (window * high));
    const bool ours = o.view.name == "ours";
    int rows = o.rows.value_or(0);
    if (!o.rows) {
      const double by_sound = ours ? kMaxRows : octaves / std::log2(1.0 + 2.0 / (duration * low));
      rows = static_cast<int>(std::clamp(std::floor(std::min({double(kOursRows), by_view, by_sound})), 1.0, double(kMaxRows)));
    }
    if (!ours || o.rows) {
      for (int r = 0; r < rows; ++r)
        add_row(layout, high * std::exp2(-octaves * r / rows), high * std::exp2(-octaves * (r + 1.0) / rows), true);
    } else {
      // Evenly in pitch, but no two rows closer than kRowGapBins of the
      // view's finest bins (the long windows of its low octaves), nor than
      // two tone widths over the whole sound; a band too narrow for
      // kLeastRows such rows still gets that many.
      const double ratio = std::exp2(octaves / rows);
      const double least = 2.0 / duration;
      double upper = high;
      while (upper > low * (1 + 1e-12) && layout.centre.size() < std::size_t(kMaxRows)) {
        const double bin = log_view_finest_bin_hz(upper, o.sample_rate, duration / kOursColumns, kOursColumns);
        const double gap = std::min(std::max(kRowGapBins * bin, least), (high - low) / kLeastRows);
        const double width =
            std::min(std::max(upper - upper / ratio, gap), upper - upper / std::exp2(1.0 / kFewestRowsPerOctave));
        // The last row takes the rest: a sliver below it joins it.
        const double lower = upper - width - low < 0.5 * width ? low : upper - width;
        add_row(layout, upper, lower, true);
        upper = lower;
      }
    }
  } else if (o.view.window > 0 && !o.rows) {
    const double bin = static_cast<double>(o.sample_rate) / o.view.window;
    const double step = bin * std::max(1.0, std::ceil(1.0 / (duration * bin) - 1e-9));
    const double eps = 1e-9 * step;
    const auto first = static_cast<long long>(std::max(1.0, std::ceil((low + step / 2) / step - 1e-9)));
    const auto last = static_cast<long long>(std::floor((high - step / 2) / step + 1e-9));
    for (long long k = std::min<long long>(last, first + kMaxRows - 1); k >= first; --k)
      add_row(layout, std::min(high, k * step + step / 2 + eps) - eps, k * step - step / 2, false);
  } else {
    const double band = high - low;
    const int rows = o.rows.value_or(static_cast<int>(std::clamp(std::floor(std::sqrt(duration * band)), 1.0,
                                                                 static_cast<double>(kMaxRows))));
    const double guard = std::min(kTopGuardHz, kMaxGuardShare * band);
    const double top = high - std::max(0.0, guard - band / rows / 2);
    for (int r = 0; r < rows; ++r) add_row(layout, top - (top - low) * r / rows, top - (top - low) * (r + 1.0) / rows, false);
  }
  if (!layout.centre.empty()) {
    layout.top_hz = layout.upper.front();
    layout.bottom_hz = layout.lower.back();
  }
  return layout;
}

namespace {

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// The path as a shell word.
std::string shell_word(const std::string& path) {
  if (!path.empty() && path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-+,:@%") ==
                           std::string::npos)
    return path;
  std::string word = "'";
  for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::string png_name(const std::string& path) {
  const std::size_t dot = path.find_last_of('.'), slash = path.find_last_of('/');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
  return stem + ".png";
}

}  // namespace

std::string layout_comment(const PictureSoundOptions& o, int rows) {
  return "gridwave-layout: view=" + o.view.name + " scale=" + (o.scale == FrequencyScale::kLog ? "log" : "linear") +
         " low=" + number(o.low_hz) + " high=" + number(o.high_hz) + " rows=" + std::to_string(rows);
}

std::string viewer_command(const PictureSoundOptions& o, const std::string& path, double loudest_dbfs,
                           const std::string& spectrogram_program) {
  const std::string sound = shell_word(path), picture = shell_word(png_name(path));
  // The brightest colour at the loudest row (rounded up to whole dB), the
  // darkest the picture's own range below it.
  const int top = static_cast<int>(std::ceil(loudest_dbfs - 1e-9));
  const int range = static_cast<int>(std::ceil(o.linear ? 60.0 : o.range_db));
  const std::string name = o.view.name;
  if (name == "ours") {
    std::string line = spectrogram_program + " " + sound + " " + picture;
    if (o.scale != FrequencyScale::kLog) line += " --scale linear";
    line += " --low " + number(o.low_hz) + " --high " + number(o.high_hz);
    return line + " --top " + std::to_string(top) + " --db-range " + std::to_string(range);
  }
  if (name == "ffmpeg")
    return "ffmpeg -i " + sound + " -lavfi showspectrumpic=limit=" + std::to_string(top) +
           ":drange=" + std::to_string(std::max(range, 10)) + " " + picture;
  if (name == "audacity")
    return "audacity " + sound + " (Spectrogram view, Hann 2048, linear 0 ... " + number(o.high_hz) +
           " Hz; the brightest rows read " + std::to_string(top) + " dBFS, range " + std::to_string(range) + " dB)";
  if (name == "spek") return "spek " + sound + " (the brightest rows read " + std::to_string(top) + " dBFS)";
  if (name == "sonic-visualiser")
    return "sonic-visualiser " + sound + " (a spectrogram layer, window 1024, linear; the brightest rows read " +
           std::to_string(top) + " dBFS)";
  // sox and linear:N: SoX's own DFT size is 2 (height - 1).
  std::string line = "sox " + sound + " -n spectrogram";
  if (name != "sox") line += " -y " + std::to_string(o.view.window / 2 + 1);
  return line + " -Z " + std::to_string(top) + " -z " + std::to_string(std::clamp(range, 20, 180)) + " -o " + picture;
}

}  // namespace gridwave::tools
