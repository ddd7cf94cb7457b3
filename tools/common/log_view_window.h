// How long the windows of spectrogram's log view may be, in one place:
// spectrogram's analysis takes its windows from it, and img2sound's default
// layout spaces its rows no closer than the bins those windows give.
#pragma once

#include <algorithm>

namespace gridwave::tools {

// Never shorter than this (46 ms, 2048 samples at 44.1 kHz), below which a
// picture shows no pitch at all.
inline constexpr double kLogViewShortestWindow = 2048.0 / 44100.0;

// How far the windows of the low octaves may grow past two columns, where
// their pixel rows are narrower than a short window's bins: up to half a
// second, and no more than an eighth of the time drawn. (A click at 50 Hz
// then smears over up to half a second; a tone's onset above 1 kHz does not
// move, since those octaves' rows are resolved by windows of 46 ms.)
inline constexpr double kLogViewLongestWindow = 0.5;
inline constexpr double kLogViewLongestShare = 1.0 / 8.0;

// The longest window (seconds) the log view gives any octave, for columns of
// column_seconds and a picture of `columns` columns: two columns (a column
// sums all the windows in its span anyway), but never under 46 ms, and on
// the low octaves up to the longest above. Each octave takes the shortest
// power of two that puts a bin in each of its pixel rows, up to this.
inline double log_view_longest_window(double column_seconds, double columns) {
  return std::max({2.0 * column_seconds, kLogViewShortestWindow,
                   std::min(kLogViewLongestWindow, kLogViewLongestShare * columns * column_seconds)});
}

// The finest bins (Hz) the log view gives at a sample rate: its longest
// window rounded down to a power of two of samples (the same in Hz at every
// octave, each octave's rate being halved along with its window).
inline double log_view_finest_bin_hz(double sample_rate, double column_seconds, double columns) {
  const double frames = log_view_longest_window(column_seconds, columns) * sample_rate;
  double n = 16;
  while (n * 2 <= frames) n *= 2;
  return sample_rate / n;
}

}  // namespace gridwave::tools
