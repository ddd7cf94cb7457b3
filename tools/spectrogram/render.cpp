/*
 * Turns a sound and the tool's options into PNG bytes. resolve_view first settles the frequency
 * axis, the window, the FFT size and the frames to analyse, and throws ToolError on bad options.
 * render_spectrogram_png then checks the picture's size, analyses the sound into levels for each
 * panel, and maps those levels to colours. It either stacks the bare panels or pastes them into a
 * labelled picture. When the brightest level is known in advance, the labelled frame is drawn on
 * another thread while the analysis runs. The path and in-memory overloads only wrap their input
 * in a SoundSource.
 */
#include "spectrogram/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

#include "common/command_line.h"
#include "common/defaults.h"
#include "spectrogram/png.h"
#include "spectrogram/palettes.h"
#include "spectrogram/plot.h"
#include "spectrogram/presets.h"
#include "common/tool_error.h"
#include "common/workers.h"

namespace gridwave::tools {

namespace {

constexpr int kMaxPanels = 8;

std::string hz(double value) { return shown_number(value) + " Hz"; }
std::string seconds(double value) { return shown_number(value) + " s"; }

// Each bound comes from the first source that has one: the explicit option, then the preset, then
// the layout named in the sound's comment, then the defaults below. The layout is read only when
// there is no preset, neither bound was given, and its top is below the Nyquist frequency.
SpectrogramView resolve_view(const SoundSource& sound, const SpectrogramOptions& o) {
  const double nyquist = sound.sample_rate() / 2.0;
  SpectrogramView view;
  view.width = o.width;
  view.height = o.height;
  view.scale = o.scale;
  std::optional<double> low = o.low_hz, high = o.high_hz;
  if (!o.preset.empty()) {
    const ViewPreset* preset = find_preset(o.preset);
    if (preset == nullptr) throw ToolError("there is no preset called " + quoted(o.preset));
    view.scale = preset->scale;
    if (!low) low = preset->low_hz;
    // The preset's top, or just under half the rate where that is lower.
    if (!high) high = std::min(preset->high_hz, full_band_high_hz(sound.sample_rate()));
  }
  if (o.preset.empty() && !low && !high && o.follow_layout) {
    // The axis the picture was drawn on, as img2sound names it.
    if (const auto note = parse_layout_comment(sound.comment()); note && note->high_hz < nyquist) {
      if (!o.scale_given) view.scale = note->scale;
      // A layout low of 0 is dropped when the scale differs from the layout's, because a log scale
      // would refuse 0 in check_frequency_range; the default low applies then.
      if (view.scale == note->scale || note->low_hz > 0) low = note->low_hz;
      high = note->high_hz;
    }
  }
  view.high_hz = high.value_or(full_band_high_hz(sound.sample_rate()));
  if (view.high_hz >= nyquist)
    throw ToolError("--high " + hz(view.high_hz) + " must be below half the sound's sample rate (" + hz(nyquist) + ")");
  // On a log axis whose top is at or below kFullBandLowHz, the low becomes a thirty-second of the
  // top, so a top of 16 Hz gives 0.5 Hz.
  const double default_low = view.scale == FrequencyScale::kLinear ? 0.0
                             : kFullBandLowHz < view.high_hz      ? kFullBandLowHz
                                                                 : view.high_hz / 32;
  view.low_hz = low.value_or(default_low);
  check_frequency_range(view.low_hz, view.high_hz, view.scale);

  view.window = find_window(o.window);
  if (view.window == nullptr) throw ToolError("there is no window called " + quoted(o.window));
  // The expression n & (n - 1) is zero only for powers of two, so 1024 passes and 1000 fails (1000
  // & 999 is 992); 0 passes untested and means the size is chosen from the picture.
  if (o.fft_size != 0 && (o.fft_size < kMinFftSize || o.fft_size > kMaxFftSize || (o.fft_size & (o.fft_size - 1)) != 0))
    throw ToolError("--fft must be a power of two from " + std::to_string(kMinFftSize) + " to " + std::to_string(kMaxFftSize));
  view.fft_size = o.fft_size;
  view.column = o.column;

  const double rate = sound.sample_rate();
  const double length = static_cast<double>(sound.frames()) / rate;
  // The negated comparisons also reject NaN, which fails every comparison.
  if (!(o.start_s >= 0) || !std::isfinite(o.start_s)) throw ToolError("--start must be 0 or more seconds");
  if (o.duration_s && !(*o.duration_s > 0)) throw ToolError("--duration must be above 0 seconds");
  // Compared as doubles first: a start or duration of 1e300 s has no frame number.
  if (o.start_s * rate >= static_cast<double>(sound.frames()) ||
      std::llround(o.start_s * rate) >= sound.frames())
    throw ToolError("--start " + seconds(o.start_s) + " is past the end of the sound (" + seconds(length) + ")");
  view.first_frame = std::llround(o.start_s * rate);
  const std::int64_t rest = sound.frames() - view.first_frame;
  const double wanted = o.duration_s ? *o.duration_s * rate : static_cast<double>(rest);
  // A duration that reaches the end, or an infinite one, takes the rest of the sound; otherwise at
  // least one frame is taken, so 0.00001 s at 48000 Hz (0.48 frames, rounding to 0) still shows 1
  // frame.
  view.frame_count = wanted >= static_cast<double>(rest) ? rest : std::max<std::int64_t>(1, std::llround(wanted));
  return view;
}

// Each share paints one piece of 65536 levels into its own three-byte-per-level slice of rgb; the
// piece count rounds up, so 100000 levels make two pieces, the second of 34464.
std::vector<std::uint8_t> colours(const std::vector<float>& levels, double top, double range_db, const ColourTable& table) {
  std::vector<std::uint8_t> rgb(levels.size() * 3);
  // In pieces of 64k pixels side by side.
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  run_shares(worker_count(), (levels.size() + kPiece - 1) / kPiece, [&](std::size_t i) {
    const std::size_t first = i * kPiece, count = std::min(kPiece, levels.size() - first);
    table.paint(levels.data() + first, count, top, range_db, rgb.data() + 3 * first);
  });
  return rgb;
}

// Two channels read "left" and "right"; any other count is numbered from 1, as in "channel 3".
std::string channel_name(int channel, int channels) {
  if (channels == 2) return channel == 0 ? "left" : "right";
  return "channel " + std::to_string(channel + 1);
}

}  // namespace

// usable is tested first, so the later comparisons never see NaN or infinity; an unset bound skips
// every test that needs it, and 0 passes here except as a low on a log scale.
void check_frequency_range(std::optional<double> low, std::optional<double> high, FrequencyScale scale) {
  // Subnormal limits are refused too: nothing sounds at 5e-324 Hz, and a log
  // axis reaching down there has no round values to label.
  auto usable = [](double v) { return std::isfinite(v) && (v == 0 || std::isnormal(v)); };
  if ((low && !usable(*low)) || (high && !usable(*high)))
    throw ToolError("--low and --high must be finite numbers, 0 or at least 1e-300");
  if (low && *low < 0) throw ToolError("--low must be 0 Hz or more");
  if (low && scale == FrequencyScale::kLog && *low <= 0)
    throw ToolError("--low: 0 is out of range on a log scale: it must be above 0");
  if (high && !(*high > 0)) throw ToolError("--high must be above 0 Hz");
  if (low && high && *low >= *high) throw ToolError("--low " + hz(*low) + " must be below --high " + hz(*high));
}

std::vector<unsigned char> render_spectrogram_png(SoundSource& sound, const SpectrogramOptions& o) {
  if (o.width < 1 || o.width > kMaxPlotSide || o.height < 1 || o.height > kMaxPlotSide)
    throw ToolError("the plot must be 1 to " + std::to_string(kMaxPlotSide) + " pixels each way");
  if (!(o.range_db > 0) || !std::isfinite(o.range_db)) throw ToolError("--db-range must be above 0");
  const SpectrogramView view = resolve_view(sound, o);
  const int channels = sound.channels();
  // kAuto splits the channels only in the labelled picture, and only for 2 to kMaxPanels channels.
  bool each = o.channels == ChannelPanels::kEach ||
              (o.channels == ChannelPanels::kAuto && !o.raw && channels >= 2 && channels <= kMaxPanels);
  // The product is taken in long long so that a large channel count cannot overflow int. Under
  // kAuto a stack that is too tall falls back to the mix, so 3 channels of 8000 pixels (24000)
  // draw one panel; under kEach it throws instead.
  if (each && static_cast<long long>(channels) * o.height > kMaxStackedHeight) {
    if (o.channels == ChannelPanels::kEach)
      throw ToolError(std::to_string(channels) + " panels of " + std::to_string(o.height) +
                      " pixels are taller than " + std::to_string(kMaxStackedHeight) +
                      " pixels: lower --height or use --channels mix");
    each = false;
  }

  const Palette* palette = find_palette(o.palette);
  if (palette == nullptr) throw ToolError("there is no palette called " + quoted(o.palette));
  const int panel_count = each ? channels : 1;
  if (!o.raw) {
    // The whole picture as it will be drawn, labels and all, before any work.
    const PictureSize size = labelled_size(panel_count, o.width, o.height);
    if (size.width > kMaxPictureSide || size.height > kMaxPictureSide)
      throw ToolError("the labelled picture would be " + std::to_string(size.width) + " x " +
                      std::to_string(size.height) + " pixels, more than the limit of " +
                      std::to_string(kMaxPictureSide) + " each way: lower --height or --width, or use --channels mix");
  }

  PlotFrame frame;
  frame.width = o.width;
  frame.height = o.height;
  frame.low_hz = view.low_hz;
  frame.high_hz = view.high_hz;
  frame.scale = view.scale;
  frame.start_s = static_cast<double>(view.first_frame) / sound.sample_rate();
  frame.span_s = static_cast<double>(view.frame_count) / sound.sample_rate();
  frame.range_db = o.range_db;
  frame.title = o.title;
  frame.colour = palette->colour;
  std::vector<PlotPanel> panels(static_cast<std::size_t>(panel_count));
  for (int i = 0; i < panel_count; ++i) panels[i].name = each ? channel_name(i, channels) : "";
  // Unless the top is the loudest level, the frame, its labels and the
  // colour bar (Cairo's and fontconfig's set-up among them) are drawn on a
  // thread of their own while the sound is analysed.
  std::future<RgbPicture> drawn;
  // The thread holds frame and panels by reference, and frame.top_db has to be set before it
  // starts. With top_auto the top depends on the levels, so drawing waits until later.
  if (!o.raw && !o.top_auto) {
    frame.top_db = o.top_db.value_or(0.0);
    drawn = std::async(std::launch::async, [&frame, &panels] { return draw_labelled_plot(panels, frame); });
  }

  // (If this throws, `drawn` waits for the thread, which reads the frame and
  // panels, before they go.)
  std::vector<std::vector<float>> levels = spectrogram_levels(sound, view, each, o.progress);
  double top = -INFINITY;
  if (!o.top_auto) {
    top = o.top_db.value_or(0.0);
  } else {
    // The loudest level of any panel becomes the top; if there are no levels, or all are
    // -infinity, top stays non-finite.
    for (const std::vector<float>& panel : levels)
      for (float level : panel) top = std::max(top, static_cast<double>(level));
    if (!std::isfinite(top)) top = 0.0;  // a silent sound
  }

  const ColourTable table(*palette);
  std::vector<PlotPanel> coloured(panels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    coloured[i].rgb = colours(levels[i], top, o.range_db, table);
    // Swapping with an empty vector frees each panel's levels as soon as they are coloured, so
    // levels and colours for every panel are never all held at once.
    std::vector<float>().swap(levels[i]);
  }

  // Raw output is the panels one below another, height times the panel count; placement is not
  // filled in here.
  if (o.raw) {
    // The panels stacked, nothing else.
    std::vector<std::uint8_t> rgb;
    for (const PlotPanel& panel : coloured) rgb.insert(rgb.end(), panel.rgb.begin(), panel.rgb.end());
    return encode_rgb_png(o.width, o.height * static_cast<int>(coloured.size()), rgb);
  }
  frame.top_db = top;
  // This is the thread's picture when one was started, and otherwise, under top_auto, one drawn
  // now with the measured top.
  RgbPicture picture = drawn.valid() ? drawn.get() : draw_labelled_plot(panels, frame);
  paste_panels(picture, coloured, frame);
  // The placement comes from plot_area for the panel count and from the time span analysed.
  if (o.placement) {
    const PlotArea area = plot_area(static_cast<int>(panels.size()), o.width, o.height);
    *o.placement = {area.x, area.y, area.width, area.height, frame.start_s, frame.span_s};
  }
  return encode_rgb_png(picture.width, picture.height, picture.rgb);
}

std::vector<unsigned char> render_spectrogram_png(const std::string& sound_path, const SpectrogramOptions& options) {
  // The unique_ptr owns the opened sound for this call only.
  const std::unique_ptr<SoundSource> sound = open_sound(sound_path);
  return render_spectrogram_png(*sound, options);
}

std::vector<unsigned char> render_spectrogram_png(const float* interleaved, std::int64_t frames, int channels,
                                                  int sample_rate, const SpectrogramOptions& options) {
  const std::unique_ptr<SoundSource> sound = sound_in_memory(interleaved, frames, channels, sample_rate);
  return render_spectrogram_png(*sound, options);
}

}  // namespace gridwave::tools
