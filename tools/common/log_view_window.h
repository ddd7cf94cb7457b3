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
// their pixel rows are narrower than a 46 ms window's bins (below about
// 1.2 kHz on 400 rows from 20 Hz): to kLogViewCycles cycles of the octave's
// lowest frequency (93 ms from 345 Hz, 186 ms from 172 Hz), but no more than
// half a second nor an eighth of the time drawn. A click then smears over
// that much time in the low octaves (up to 0.37 s below 172 Hz); nothing
// changes from 689 Hz up.
inline constexpr double kLogViewCycles = 32.0;
inline constexpr double kLogViewLongestWindow = 0.5;
inline constexpr double kLogViewLongestShare = 1.0 / 8.0;

// The octaves of the log view: octave k (k = 0, 1, ...) is analysed at the
// rate halved k times and shows from rate / 2^(k + 3) up (octave 0 up to the
// top), down to 16 halvings.
inline int log_view_octave(double frequency_hz, double sample_rate) {
  int k = 0;
  while (k < 16 && frequency_hz < sample_rate / double(8 << k)) ++k;
  return k;
}

// The longest window (seconds) the log view gives the octave whose lowest
// frequency is octave_low_hz, for columns of column_seconds and a picture of
// `columns` columns: two columns (a column sums all the windows in its span
// anyway), but never under 46 ms, and on the low octaves up to the longest
// above. Each octave takes the shortest power of two of its own samples
// that puts a bin in each of its pixel rows, up to this.
inline double log_view_longest_window(double column_seconds, double columns, double octave_low_hz) {
  return std::max({2.0 * column_seconds, kLogViewShortestWindow,
                   std::min({kLogViewCycles / octave_low_hz, kLogViewLongestWindow,
                             kLogViewLongestShare * columns * column_seconds})});
}

// The finest bins (Hz) the log view can give at a frequency: its octave's
// longest window rounded down to a power of two of the octave's samples (at
// most 65536, the longest FFT it takes).
inline double log_view_finest_bin_hz(double frequency_hz, double sample_rate, double column_seconds, double columns) {
  const int k = log_view_octave(frequency_hz, sample_rate);
  const double octave_rate = sample_rate / double(1 << k);
  const double frames = log_view_longest_window(column_seconds, columns, sample_rate / double(8 << k)) * octave_rate;
  double n = 16;
  while (n * 2 <= frames && n < 65536) n *= 2;
  return octave_rate / n;
}

}  // namespace gridwave::tools
