/*
 * Draws the labelled spectrogram with Cairo on an RGB24 image surface, then unpacks that surface
 * into packed 8-bit RGB. labelled_size, plot_area, draw_labelled_plot and paste_panels all place
 * panel i at top kTop + name_space + i * (height + name_space), so they agree on where every panel
 * lies. A caller can draw the frame first with empty panel pixels and fill them later with
 * paste_panels, passing the same panel count and frame. Tick positions and labels come from the
 * ticks functions; this file only places and draws them.
 */
#include "spectrogram/plot.h"

#include <cairo.h>

#include <algorithm>
#include <stdexcept>
#include <cstdio>
#include <cmath>
#include <memory>
#include <new>

#include "spectrogram/ticks.h"
#include "spectrogram/png.h"
#include "common/tool_error.h"

// Fontconfig, which Cairo asks for the font, keeps its configuration for
// the life of the process and frees none of it at exit; in a sanitizer
// build that is not a leak to report.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRIDWAVE_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(GRIDWAVE_LEAK_CHECKED)
// The suppression names the library whose leaks LeakSanitizer should not report; the option below
// keeps it from listing the suppressed leaks at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace gridwave::tools {

namespace {

// Layout in pixels.
constexpr double kFontSize = 12;
constexpr double kTitleSize = 14;
constexpr int kLeft = 74;        // frequency labels
constexpr int kRight = 92;       // colour bar and its labels
constexpr int kTop = 30;         // title
constexpr int kBottom = 36;      // time labels
// Name space goes above every panel, the first included, but the plot area counts only the gaps
// between panels: two panels of height 100 give a plot area of 2 * 122 - 22 = 222 and a picture 30
// + 22 + 222 + 36 = 310 high.
constexpr int kPanelName = 22;   // a panel's name above it, when there are several
constexpr int kBarGap = 14;
constexpr int kBarWidth = 14;
constexpr double kTickLength = 5;
// Closest ticks: a label's height apart on vertical axes, a label's width on the time axis.
constexpr double kVerticalSpacing = 24;
constexpr double kTimeSpacing = 80;
constexpr double kLevelSpacing = 40;

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// Subtracting the bearings puts the top left of the text's ink at (x, y); align_x and align_y then
// shift it by fractions of the ink's size, so 0.5, 0.5 centres it and 1, 0.5 right-aligns it at
// mid-height.
void text_at(cairo_t* cr, const std::string& text, double x, double y, double align_x, double align_y) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  cairo_move_to(cr, x - e.x_bearing - e.width * align_x, y - e.y_bearing - e.height * align_y);
  cairo_show_text(cr, text.c_str());
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
}

// Pastes 8-bit RGB pixels into a Cairo RGB24 surface (native-endian 0xXXRRGGBB words).
void paste(cairo_surface_t* surface, const std::vector<std::uint8_t>& rgb, int width, int height, int left, int top) {
  // Flushed before the pixels are written directly and marked dirty afterwards, so Cairo's own
  // drawing and these writes do not overwrite each other.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    // Stride is in bytes and may be more than width * 4, so the row starts from the byte offset
    // and only then steps left whole pixels.
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(top + y) * stride) + left;
    const std::uint8_t* from = rgb.data() + static_cast<std::size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x)
      row[x] = 0xff000000u | std::uint32_t{from[3 * x]} << 16 | std::uint32_t{from[3 * x + 1]} << 8 | from[3 * x + 2];
  }
  cairo_surface_mark_dirty(surface);
}

// Gives 0 at high_hz (the top) and 1 at low_hz (the bottom). On the log scale with 20 to 20000 Hz,
// 632.5 Hz gives log(31.6) / log(1000), which is about 0.5.
double frequency_position(double hz, const PlotFrame& f) {
  if (f.scale == FrequencyScale::kLinear) return (f.high_hz - hz) / (f.high_hz - f.low_hz);
  return std::log(f.high_hz / hz) / std::log(f.high_hz / f.low_hz);
}

}  // namespace

// Computed in long long so that a large width or height cannot overflow int before the caller has
// checked the size.
PictureSize labelled_size(int panels, int width, int height) {
  const long long name_space = panels > 1 ? kPanelName : 0;
  const long long plots_height = panels * (height + name_space) - name_space;
  return {kLeft + static_cast<long long>(width) + kRight, kTop + name_space + plots_height + kBottom};
}

PlotArea plot_area(int panels, int width, int height) {
  const int name_space = panels > 1 ? kPanelName : 0;
  return {kLeft, kTop + name_space, width, panels * (height + name_space) - name_space};
}

std::string escape_non_utf8(const std::string& text) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    // Length of the character starting here, and the range its second byte
    // must fall in (no overlong forms, no surrogates, nothing past U+10FFFF).
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // Printable ASCII takes one byte. Control bytes, 0x7F, stray continuation bytes, 0xC0, 0xC1
    // and 0xF5 and above keep length 0 and are escaped.
    if (c >= 0x20 && c < 0x7F) length = 1;
    else if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c == 0xE0) length = 3, low = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) length = 3;
    else if (c == 0xED) length = 3, high = 0x9F;
    else if (c == 0xF0) length = 4, low = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) length = 4;
    else if (c == 0xF4) length = 4, high = 0x8F;
    // A character cut short by the end of the text is invalid.
    bool valid = length > 0 && i + length <= n;
    for (int k = 1; valid && k < length; ++k)
      valid = k == 1 ? s[i + 1] >= low && s[i + 1] <= high : s[i + k] >= 0x80 && s[i + k] <= 0xBF;
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      // Control characters too: they have no glyph.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
      // Only the first byte is escaped and the scan resumes after it, so in "caf\xE9.wav" the E9
      // becomes \xE9 and ".wav" is kept as it is.
      ++i;
    }
  }
  return out;
}

RgbPicture draw_labelled_plot(const std::vector<PlotPanel>& panels, const PlotFrame& f) {
  const int count = static_cast<int>(panels.size());
  const int name_space = count > 1 ? kPanelName : 0;
  const int panel_step = f.height + name_space;
  const int plots_height = count * panel_step - name_space;
  RgbPicture picture;
  const PictureSize size = labelled_size(count, f.width, f.height);
  picture.width = static_cast<int>(size.width);
  picture.height = static_cast<int>(size.height);

  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height),
                  cairo_surface_destroy);
  // Any failure to create the surface is reported as std::bad_alloc.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw std::bad_alloc();
  Context context(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = context.get();
  // The white fill is what panels with empty rgb show until paste_panels fills them.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, kTitleSize);
  if (!f.title.empty()) text_at(cr, escape_non_utf8(f.title), kLeft + f.width / 2.0, 8, 0.5, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kFontSize);

  const double left = kLeft, right = kLeft + f.width;
  // Computed once, because every panel shares the frame's frequency range and height.
  const std::vector<Tick> frequencies = frequency_ticks(f.low_hz, f.high_hz, f.scale, f.height, kVerticalSpacing);
  for (int i = 0; i < count; ++i) {
    const double top = kTop + name_space + i * panel_step;
    if (!panels[i].rgb.empty()) paste(surface.get(), panels[i].rgb, f.width, f.height, kLeft, static_cast<int>(top));
    if (!panels[i].name.empty()) text_at(cr, panels[i].name, left, top - 4, 0, 1);
    // Lines on half pixels fall on whole pixels, just outside the plot area.
    cairo_rectangle(cr, left - 0.5, top - 0.5, f.width + 1, f.height + 1);
    cairo_stroke(cr);
    for (const Tick& t : frequencies) {
      // Rounding to a whole pixel and adding 0.5 centres the 1-pixel line on a pixel row, so it is
      // drawn sharp. The tick starts at left - 1, the frame's column.
      const double y = std::round(top + frequency_position(t.value, f) * f.height) + 0.5;
      line(cr, left - 1, y, left - 1 - kTickLength, y);
      text_at(cr, t.label, left - 3 - kTickLength, y, 1, 0.5);
    }
  }

  const double bottom = kTop + name_space + plots_height;
  for (const Tick& t : time_ticks(f.start_s, f.span_s, f.width, kTimeSpacing)) {
    // start_s falls on the left edge and start_s + span_s on the right edge.
    const double x = std::round(left + (t.value - f.start_s) / f.span_s * f.width) + 0.5;
    line(cr, x, bottom, x, bottom + kTickLength);
    text_at(cr, t.label, x, bottom + kTickLength + 3, 0.5, 0);
  }

  // The colour bar: the same colours as the plot, brightest at the top.
  const int bar_left = static_cast<int>(right) + kBarGap;
  // The bar spans the whole plot area, from the top of the first panel to the bottom of the last,
  // name spaces included.
  const int bar_top = kTop + name_space;
  std::vector<std::uint8_t> bar(static_cast<std::size_t>(kBarWidth) * plots_height * 3);
  for (int y = 0; y < plots_height; ++y) {
    // Sampled at pixel centres: with plots_height 200, the top row gets t = 0.9975 and the bottom
    // row gets 0.0025.
    const Rgb c = f.colour(1.0 - (y + 0.5) / plots_height);
    for (int x = 0; x < kBarWidth; ++x) std::copy(c.begin(), c.end(), bar.begin() + (static_cast<std::size_t>(y) * kBarWidth + x) * 3);
  }
  paste(surface.get(), bar, kBarWidth, plots_height, bar_left, bar_top);
  cairo_rectangle(cr, bar_left - 0.5, bar_top - 0.5, kBarWidth + 1, plots_height + 1);
  cairo_stroke(cr);
  for (const Tick& t : level_ticks(f.top_db, f.range_db, plots_height, kLevelSpacing)) {
    // top_db falls at the bar's top and top_db - range_db at its bottom; with top 0 dB and range
    // 60 dB, -30 dB lands halfway.
    const double y = std::round(bar_top + (f.top_db - t.value) / f.range_db * plots_height) + 0.5;
    const double x = bar_left + kBarWidth;
    line(cr, x, y, x + kTickLength, y);
    text_at(cr, t.label, x + kTickLength + 3, y, 0, 0.5);
  }

  cairo_surface_flush(surface.get());
  // Cairo's context keeps the first error from any drawing call above, so one check here covers
  // all the drawing.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    throw ToolError(std::string("cannot draw the picture: ") + cairo_status_to_string(cairo_status(cr)));
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  for (int y = 0; y < picture.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < picture.width; ++x) {
      std::uint8_t* to = picture.rgb.data() + (static_cast<std::size_t>(y) * picture.width + x) * 3;
      // The surface's words are 0xXXRRGGBB; the top byte is dropped.
      to[0] = static_cast<std::uint8_t>(row[x] >> 16);
      to[1] = static_cast<std::uint8_t>(row[x] >> 8);
      to[2] = static_cast<std::uint8_t>(row[x]);
    }
  }
  return picture;
}

void paste_panels(RgbPicture& picture, const std::vector<PlotPanel>& panels, const PlotFrame& f) {
  const int count = static_cast<int>(panels.size());
  const PictureSize size = labelled_size(count, f.width, f.height);
  // This check makes sure the layout recomputed here is the one the picture was drawn with, so
  // every copy below stays inside the picture.
  if (size.width != picture.width || size.height != picture.height)
    throw std::logic_error("paste_panels: the picture was drawn for other panels");
  const int name_space = count > 1 ? kPanelName : 0;
  const std::size_t row_bytes = static_cast<std::size_t>(f.width) * 3;
  for (int i = 0; i < count; ++i) {
    if (panels[i].rgb.size() != row_bytes * f.height) throw std::logic_error("paste_panels: a panel of the wrong size");
    // Uses the same top as draw_labelled_plot; each row is copied kLeft pixels into the picture's
    // row.
    const int top = kTop + name_space + i * (f.height + name_space);
    for (int y = 0; y < f.height; ++y)
      std::copy_n(panels[i].rgb.data() + y * row_bytes, row_bytes,
                  picture.rgb.data() + (static_cast<std::size_t>(top + y) * picture.width + kLeft) * 3);
  }
}

}  // namespace gridwave::tools
