// spectrogram SOUND PNG: draws a sound's spectrogram, labelled with its axes
// and colour scale, and can turn the sound back into a grid file.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/command_line.h"
#include "common/progress.h"
#include "common/files.h"
#include "grid/grid_file.h"
#include "common/defaults.h"
#include "spectrogram/palettes.h"
#include "spectrogram/presets.h"
#include "spectrogram/render.h"
#include "spectrogram/windows.h"
#include "standard_descriptors.h"
#include "spectrogram/analysis.h"
#include "common/tool_error.h"

using namespace gridwave;
using namespace gridwave::tools;

namespace {

// The extension is compared in lower case, and no extension at all is accepted. For example,
// "out.PNG" and "out" pass, while "out.jpg" does not.
bool ends_in_png(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  std::string lower = extension;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return extension.empty() || lower == ".png";
}

// Whether two paths name one file: the same name once resolved, or (when
// both exist) the same file through a link.
bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // One error_code serves every call. A failed existence or equivalence test simply falls through
  // to the comparison of names.
  std::error_code error;
  // fs::equivalent is asked only when both paths exist, since it reports an error for a missing
  // file.
  if (fs::exists(a, error) && fs::exists(b, error) && fs::equivalent(a, b, error)) return true;
  // weakly_canonical resolves only the part of the path that exists. This lets a grid file that is
  // not created yet still match: "out/../x.png" and "x.png" compare equal.
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, error), error);
  const fs::path cb = fs::weakly_canonical(fs::absolute(b, error), error);
  return ca == cb;
}

}  // namespace

// Parses the options into `options` plus a few locals, then checks the combinations that the
// parser cannot check. Inside run_reporting_failures it opens the sound, renders the PNG with a
// progress line, and optionally analyses a grid. The outputs are saved only at the end.
int main(int argc, char** argv) {
  ensure_standard_descriptors();
  SpectrogramOptions options;
  std::string sound_path, png_path, grid_path;
  // Stays 0 unless --rows is given, and --grid cannot be given without it.
  std::int32_t rows = 0;
  std::int32_t grid_max_cell = kDefaultMaxCell;
  std::optional<std::string> title;

  // Both lambdas take any table whose entries have name and description fields. One gives the
  // names for one_of; the other gives an indented listing for the help text.
  auto names = [](const auto& table) {
    std::vector<std::string> out;
    for (const auto& entry : table) out.push_back(entry.name);
    return out;
  };
  auto listing = [](const auto& table) {
    std::string out;
    for (const auto& entry : table) out += std::string("\n  ") + entry.name + ": " + entry.description;
    return out;
  };

  CLI::App app{
      "Draws the spectrogram of a sound (WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3 and whatever else "
      "libsndfile reads, AAC in M4A/MP4 through FFmpeg; any sample rate from " +
          std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) +
          " Hz, any length; - reads standard input) as a PNG picture: time from left to right, "
          "frequency upwards on a log (or linear) axis, level in dBFS (a full-scale sine reads 0 dB) "
          "from the floor colour to the brightest. Every sample counts: each pixel column sums the "
          "power of all the FFT windows in its span (--column). The picture is labelled with its "
          "axes, a colour bar with its dB scale and a title; --raw gives the plot area alone.",
      "spectrogram"};
  app.add_option("SOUND", sound_path, "Sound file to read, or - for standard input")->required();
  app.add_option("PNG", png_path,
                 "PNG picture to write (a name ending in .png, or with no extension; replaced only "
                 "once it is complete)")
      ->required();
  app.add_option("--width", options.width, "Plot area width in pixels (default 800)")
      ->type_name("PIXELS")
      ->transform(whole_number(1, kMaxPlotSide));
  app.add_option("--height", options.height, "Plot area height in pixels, per channel panel (default 400)")
      ->type_name("PIXELS")
      ->transform(whole_number(1, kMaxPlotSide));
  app.add_option("--preset", options.preset,
                 "A named view setting the scale, --low and --high (which still override it):" +
                     listing(view_presets()))
      ->type_name("NAME")
      ->check(one_of(names(view_presets())));
  app.add_option("--low", options.low_hz,
                 "Frequency at the bottom edge in Hz (default on a log scale 20, on a linear scale 0; for a sound "
                 "img2sound made, with no --preset, --low or --high, the scale and range its comment names)")
      ->type_name("HZ")
      ->transform(real_number(0.0, kMaxSampleRate / 2.0));
  app.add_option("--high", options.high_hz,
                 "Frequency at the top edge in Hz (default just under half the sample rate, or as img2sound's "
                 "comment names it, see --low)")
      ->type_name("HZ")
      ->transform(real_above(0.0));
  // An empty `channels` or `top` means the option was not given, so the defaults in `options` are
  // kept.
  std::string scale = "log", channels, column = "mean", top;
  auto* scale_option = app.add_option("--scale", scale, "Frequency axis: log (default) or linear")
      ->type_name("log|linear")
      ->check(one_of({"log", "linear"}));
  app.add_option("--channels", channels,
                 "mix: one panel of the channels' average; each: one panel per channel (default: "
                 "each for 2 to 8 channels, mix for --raw)")
      ->type_name("mix|each")
      ->check(one_of({"mix", "each"}));
  app.add_option("--start", options.start_s, "Draw from this many seconds into the sound (default 0)")
      ->type_name("SECONDS")
      ->transform(real_number(0.0, 1e9));
  app.add_option("--duration", options.duration_s, "Draw this many seconds (default: to the end)")
      ->type_name("SECONDS")
      ->transform(real_above(0.0));
  app.add_option("--window", options.window, "Analysis window (default hann):" + listing(analysis_windows()))
      ->type_name("NAME")
      ->check(one_of(names(analysis_windows())));
  app.add_option("--fft", options.fft_size,
                 "FFT length, a power of two from " + std::to_string(kMinFftSize) + " to " +
                     std::to_string(kMaxFftSize) +
                     " (default: a bin per pixel row, no longer than two columns' time, never under "
                     "46 ms; on the log scale for every octave, and the low octaves' windows may "
                     "grow to 32 cycles of their lowest pitch, at most 0.5 s or an eighth of the time drawn)")
      ->type_name("N")
      ->transform(whole_number(kMinFftSize, kMaxFftSize));
  app.add_option("--column", column,
                 "What a pixel column shows of the windows in its time span: mean (default: their "
                 "mean power, as SoX draws) or peak (the loudest, so a single click shows at full level)")
      ->type_name("mean|peak")
      ->check(one_of({"mean", "peak"}));
  app.add_option("--palette", options.palette, "Colours (default heat):" + listing(palettes()))
      ->type_name("NAME")
      ->check(one_of(names(palettes())));
  app.add_option("--db-range", options.range_db,
                 "Decibels from the brightest colour down to the floor colour (default " +
                     shown_number(kSpectrogramRangeDb) + ")")
      ->type_name("DB")
      ->transform(real_number(1.0, 300.0));
  app.add_option("--top", top,
                 "Level in dBFS drawn brightest (a full-scale sine reads 0 dB; default 0), or auto: "
                 "the loudest point of the picture")
      ->type_name("DB|auto")
      ->transform(CLI::Validator(
          [level = real_number(-1000.0, 1000.0)](std::string& text) mutable {
            return text == "auto" ? std::string() : level(text);
          },
          ""));
  app.add_option("--title", title, "Title above the picture (default: the sound file's name)")->type_name("TEXT");
  app.add_flag("--raw", options.raw,
               "Write the plot area alone, width x height pixels per panel: no axes, colour bar or title");
  auto* grid = app.add_option("--grid", grid_path,
                              "Also write the sound as a grid file: every row's level in every "
                              "column, at the row's own pitch")
                   ->type_name("FILE");
  auto* rows_option = app.add_option("--rows", rows, "Row count of the grid file written by --grid")
                          ->type_name("N")
                          ->transform(whole_number(1, kMaxGridRows));
  auto* max_cell = app.add_option("--grid-max-cell", grid_max_cell,
                                  "Cell value of the loudest cell in the grid file (default " +
                                      std::to_string(kDefaultMaxCell) + ")")
                       ->type_name("N")
                       ->transform(whole_number(1, 1000000));
  // --grid and --rows require each other, and --grid-max-cell requires --grid.
  grid->needs(rows_option);
  rows_option->needs(grid);
  max_cell->needs(grid);

  const int parsed = parse_command_line(app, argc, argv);
  if (parsed >= 0) return parsed;
  options.scale = scale == "linear" ? FrequencyScale::kLinear : FrequencyScale::kLog;
  // Records whether --scale was given explicitly, separately from its value.
  options.scale_given = scale_option->count() > 0;
  // A preset's scale applies only when --scale was not given.
  if (const ViewPreset* preset = find_preset(options.preset); preset != nullptr && scale_option->count() == 0)
    options.scale = preset->scale;
  if (!channels.empty()) options.channels = channels == "each" ? ChannelPanels::kEach : ChannelPanels::kMix;
  options.column = column == "peak" ? ColumnSummary::kPeak : ColumnSummary::kMean;
  auto usage_error = [](const std::string& message) {
    report_failure("spectrogram", message + " (see --help)");
    return kUsageError;
  };
  // A numeric --top is read again here because the validator only checked the text.
  if (top == "auto") options.top_auto = true;
  else if (!top.empty()) options.top_db = read_real_number(top);
  // A power of two has a single bit set, so n & (n - 1) is zero only for those values. For
  // example, 4096 & 4095 = 0, but 3000 & 2999 ≠ 0.
  if ((options.fft_size & (options.fft_size - 1)) != 0)
    return usage_error("--fft: " + std::to_string(options.fft_size) + " is not a power of two");
  // These checks come before the sound is opened, so a wrong command line costs no reading.
  if (!ends_in_png(png_path))
    return usage_error("PNG: '" + png_path + "' does not end in .png; the picture is always a PNG");
  if (!grid_path.empty() && same_file(png_path, grid_path))
    return usage_error("PNG and --grid name the same file, '" + png_path + "'; give them different names");
  try {
    // A ToolError from the frequency range becomes a usage error instead of a run failure.
    check_frequency_range(options.low_hz, options.high_hz, options.scale);
  } catch (const ToolError& e) {
    return usage_error(e.what());
  }

  return run_reporting_failures("spectrogram", [&] {
    // Without --title, the file's name is used, for example "song.wav" for "music/song.wav". For
    // standard input, it is "standard input".
    options.title = title.value_or(sound_path == "-" ? "standard input" : std::filesystem::path(sound_path).filename().string());
    const std::unique_ptr<SoundSource> sound = open_sound(sound_path);
    std::vector<unsigned char> png;
    {
      ProgressLine progress("spectrogram");
      options.progress = [&progress](double share) { progress(share); };
      png = render_spectrogram_png(*sound, options);
    }
    if (grid_path.empty()) {
      save_output(png_path, png);
    } else {
      // Once the picture is rendered, the grid analysis reads grid_frames(rate) frames from the
      // same source, mixed to one channel.
      const Sound start = read_mixed(*sound, grid_frames(sound->sample_rate()));
      const std::vector<unsigned char> grid_bytes = encode_grid(analyse_grid(start, rows, grid_max_cell));
      // The PNG and the grid are saved through one call, together.
      save_outputs_together({{png_path, &png}, {grid_path, &grid_bytes}});
    }
    return 0;
  });
}
