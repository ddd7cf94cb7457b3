// Defaults shared by the tools that turn pictures into grids and sounds back
// into grids and pictures, so that their default views match.
#pragma once

#include <cmath>
#include <cstdint>

#include "constants.h"

namespace gridwave::tools {

// The largest cell value by default. A cell of 1000 sounds at an amplitude
// of 100,000, so even a single bright row makes gridwave scale the sum down
// to full scale rather than leave it quiet; and 1 ... 1000 gives a 60 dB
// range of distinct levels. Many bright rows sounding together only make
// the scale-down deeper: gridwave scales by the peak, so nothing clips.
inline constexpr std::int32_t kDefaultMaxCell = 1000;

// Decibels from full brightness down to the darkest grey above black.
inline constexpr double kDefaultRangeDb = 60.0;

// gridwave's five octaves: the top and bottom of its pitch scale, the range
// the tools use wherever they speak of gridwave's own view.
inline constexpr double kGridwaveHighHz = kTopFrequency;
inline const double kGridwaveLowHz = kTopFrequency / std::exp2(kSpanOctaves);  // 312.5

// The full band, as spectrogram's default view shows it and img2sound's
// default layout fills it: a log axis from about the lowest pitch anyone
// hears, up to this share of half the sample rate (just under it, where
// resampling filters roll off).
inline constexpr double kFullBandLowHz = 20.0;
inline constexpr double kFullBandTopShare = 0.99;
inline double full_band_high_hz(int sample_rate) { return kFullBandTopShare * sample_rate / 2.0; }

}  // namespace gridwave::tools
