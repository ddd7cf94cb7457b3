/*
 * Draws the studio page's spectrogram as PNG bytes, either from a sound file on disk or from
 * encoded sound bytes held in memory. Both paths build the same options through options_for. The
 * plot is fixed at 700 x 300, the channels are mixed into one panel, and palette, window and FFT
 * size come from the look. The in-memory path decodes the whole sound with libsndfile through
 * virtual I/O into float samples before rendering.
 */
#include <sndfile.h>

#include <memory>

#include "studio/spectrogram_picture.h"
#include "spectrogram/render.h"
#include "sound/store_io.h"
#include "common/tool_error.h"

namespace gridwave::studio {

namespace {

// The plot area of the page's spectrogram. With the axes, colour bar and
// title around it the picture is about 870 x 370 pixels, the width the page
// gives it at 1280 pixels, so it is shown unscaled; and a default render
// stays well under a second.
constexpr int kPlotWidth = 700;
constexpr int kPlotHeight = 300;

tools::SpectrogramOptions options_for(double low_hz, double high_hz, bool linear, const std::string& title,
                                      const std::function<void()>& check, const SpectrogramLook& look,
                                      tools::PlotPlacement* placement) {
  tools::SpectrogramOptions options;
  options.width = kPlotWidth;
  options.height = kPlotHeight;
  options.low_hz = low_hz;
  options.high_hz = high_hz;
  options.scale = linear ? tools::FrequencyScale::kLinear : tools::FrequencyScale::kLog;
  options.title = title;
  options.channels = tools::ChannelPanels::kMix;
  options.palette = look.palette;
  options.window = look.window;
  options.fft_size = look.fft_size;
  options.placement = placement;
  // Each progress report calls check and ignores the fraction done, so the caller can inspect or
  // stop the render as it runs.
  if (check) options.progress = [check](double) { check(); };
  return options;
}

}  // namespace

std::vector<unsigned char> spectrogram_picture_of_file(const std::string& path, double low_hz, double high_hz,
                                                       bool linear, const std::string& title,
                                                       const std::function<void()>& check, const SpectrogramLook& look,
                                                       tools::PlotPlacement* placement) {
  return tools::render_spectrogram_png(path, options_for(low_hz, high_hz, linear, title, check, look, placement));
}

std::vector<unsigned char> spectrogram_picture(const std::vector<unsigned char>& sound, double low_hz, double high_hz,
                                               bool linear, const std::string& title,
                                               const std::function<void()>& check, const SpectrogramLook& look,
                                               tools::PlotPlacement* placement) {
  tools::MemoryStore store;
  // The store gets its own copy of the bytes, and the cursor reads it from offset 0 through the
  // store's virtual I/O functions.
  store.bytes() = sound;
  SF_VIRTUAL_IO io = tools::store_sound_io();
  tools::StoreCursor cursor{&store, 0, {}};
  SF_INFO info{};
  // The unique_ptr closes the sound on every path, including when rendering below throws.
  std::unique_ptr<SNDFILE, decltype(&sf_close)> file(sf_open_virtual(&io, SFM_READ, &info, &cursor), sf_close);
  // A null handle passed to sf_strerror reports the error from the last failed open.
  if (!file) throw tools::ToolError(std::string("cannot read the rendered sound: ") + sf_strerror(nullptr));
  // The buffer holds one float per channel for each frame that the header announces.
  std::vector<float> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t frames = sf_readf_float(file.get(), samples.data(), info.frames);

  const tools::SpectrogramOptions options = options_for(low_hz, high_hz, linear, title, check, look, placement);
  // The frame count actually read is passed on, so a short read renders only the samples that were
  // filled.
  return tools::render_spectrogram_png(samples.data(), frames, info.channels, info.samplerate, options);
}

}  // namespace gridwave::studio
