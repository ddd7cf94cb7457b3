// The labelled spectrogram: plot panels framed by a frequency axis, a time
// axis, a colour bar with its dB scale and a title, drawn with Cairo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spectrogram/analysis.h"
#include "spectrogram/png.h"

namespace gridwave::tools {

struct PlotPanel {
  std::string name;               // shown above the panel ("left"); none when empty
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes of the plot area
};

struct PlotFrame {
  int width = 0;  // of each panel's plot area
  int height = 0;
  double low_hz = 0;
  double high_hz = 0;
  FrequencyScale scale = FrequencyScale::kLog;
  double start_s = 0;  // time at the left edge of the plot area
  double span_s = 0;   // time across it
  double top_db = 0;   // the colour bar's brightest level
  double range_db = 60;
  std::string title;  // any bytes: those that are not UTF-8 are shown escaped ("caf\xE9.wav")
  Rgb (*colour)(double t) = heat_colour;  // the colour bar's palette
};

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

struct PictureSize {
  long long width = 0;
  long long height = 0;
};

// Size of the labelled picture of `panels` panels of width x height each.
PictureSize labelled_size(int panels, int width, int height);

// Where the plot area (all panels, from the top of the first to the bottom
// of the last) lies in that picture, in pixels.
struct PlotArea {
  int x = 0, y = 0, width = 0, height = 0;
};
PlotArea plot_area(int panels, int width, int height);

// The text as valid UTF-8: bytes that are not part of a UTF-8 character are
// written as \xHH.
std::string escape_non_utf8(const std::string& text);

// The whole labelled picture; the panels' pixels are copied unchanged. A
// panel whose rgb is empty is left white, for paste_panels to fill: nothing
// else is drawn inside a plot area, so the frame can be drawn while the
// levels are still being worked out.
RgbPicture draw_labelled_plot(const std::vector<PlotPanel>& panels, const PlotFrame& frame);

// Copies the panels' pixels into their plot areas in a picture that
// draw_labelled_plot drew for as many panels of frame.width x frame.height.
void paste_panels(RgbPicture& picture, const std::vector<PlotPanel>& panels, const PlotFrame& frame);

}  // namespace gridwave::tools
