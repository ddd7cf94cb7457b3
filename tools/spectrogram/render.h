// The spectrogram picture as a library call: what the spectrogram tool
// draws, for any program that holds a sound (in a file or in memory).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/defaults.h"
#include "sound/read.h"
#include "spectrogram/analysis.h"

namespace gridwave::tools {

enum class ChannelPanels {
  kAuto,  // one panel per channel for 2 to 8 channels in the labelled picture, else the mix
  kMix,   // one panel of the channels' average
  kEach,  // one panel per channel, top to bottom
};

// Decibels from the brightest colour down to the floor colour by default:
// SoX's range, deep enough that 16-bit dither (about -100 dBFS) still shows
// faintly above the floor while a quiet room's silence draws dark.
inline constexpr double kSpectrogramRangeDb = 120.0;

// The plot area in the labelled picture's pixels and the time across it.
struct PlotPlacement {
  int x = 0, y = 0, width = 0, height = 0;
  double start_s = 0, span_s = 0;
};

// The spectrogram tool's options, with its defaults.
struct SpectrogramOptions {
  int width = 800;   // plot area (one panel) in pixels
  int height = 400;
  std::optional<double> low_hz;   // default: the preset's, else log scale 20 Hz, linear 0
  std::optional<double> high_hz;  // default: the preset's, else just under half the sample rate
  FrequencyScale scale = FrequencyScale::kLog;
  bool scale_given = false;       // scale was chosen (--scale): a layout in the sound's comment does not change it
  // With no preset, --low or --high: the axis a sound made by img2sound
  // names in its comment (parse_layout_comment), when it fits the sound's
  // rate; a sound from elsewhere gets the ordinary default.
  bool follow_layout = true;
  std::string preset;             // a view_presets() name setting scale, low and high; none when empty
  ChannelPanels channels = ChannelPanels::kAuto;
  double range_db = kSpectrogramRangeDb;  // decibels from the brightest colour to the floor colour
  std::optional<double> top_db;   // level drawn brightest, in dBFS (a full-scale sine reads 0); default 0
  bool top_auto = false;          // draw the loudest point of the picture brightest instead of top_db
  double start_s = 0;                 // the part of the sound shown
  std::optional<double> duration_s;   // default: to the end
  std::string window = "hann";        // an analysis_windows() name
  int fft_size = 0;                   // a power of two 16 ... 65536; 0: chosen from the picture
  ColumnSummary column = ColumnSummary::kMean;
  std::string palette = "heat";       // a palettes() name
  bool raw = false;                   // the bare plot area(s) only: no axes, legend or title
  std::string title;                  // the labelled picture's title (any bytes); none when empty
  std::function<void(double)> progress;  // told the share of the work done, 0 ... 1; may be empty
  // When set, told where the labelled picture's plot area lies and the time it shows.
  PlotPlacement* placement = nullptr;
};

// Throws ToolError unless low ... high (either may be unset) can bound a
// picture's frequency axis on this scale: finite, normal numbers (no
// subnormal 5e-324), low below high, above 0 on a log scale.
void check_frequency_range(std::optional<double> low_hz, std::optional<double> high_hz, FrequencyScale scale);

// Limits of the picture: each panel's size, and all panels stacked.
inline constexpr int kMaxPlotSide = 8000;
inline constexpr int kMaxStackedHeight = 16000;
// ...and of the whole picture as drawn, labels included.
inline constexpr int kMaxPictureSide = 16384;

// PNG file bytes of the spectrogram. Throws ToolError for a sound that cannot
// be read and for options this sound cannot be drawn with (--high at or
// above half its sample rate, --start past its end, ...).
std::vector<unsigned char> render_spectrogram_png(SoundSource& sound, const SpectrogramOptions& options);

// The same for a sound file.
std::vector<unsigned char> render_spectrogram_png(const std::string& sound_path, const SpectrogramOptions& options);

// The same for a sound in memory: `frames` frames of `channels` interleaved
// float samples (a full-scale sine peaks at 1) at `sample_rate` Hz.
std::vector<unsigned char> render_spectrogram_png(const float* interleaved, std::int64_t frames, int channels,
                                                  int sample_rate, const SpectrogramOptions& options);

}  // namespace gridwave::tools
