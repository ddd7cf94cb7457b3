// img2sound IMAGE SOUND: turns a picture into a sound whose spectrogram draws
// it, with a free choice of duration, frequency range and scale; or, with
// --into SONG, hides the picture in a song.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "common/command_line.h"
#include "common/progress.h"
#include "common/tool_error.h"
#include "picture/codecs.h"
#include "picture/decode.h"
#include "sound/formats.h"
#include "sound/song.h"
#include "sound/write.h"
#include "standard_descriptors.h"
#include "synthesis/picture_sound.h"

using namespace gridwave::tools;

namespace {

// Formats a level with its sign and one decimal. For example, -6.04 gives "-6.0 dB" and 3 gives
// "+3.0 dB".
std::string db(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%+.1f dB", value);
  return text;
}

// The one line --into prints: the level reached in the band and overall,
// and any turn-down.
std::string mix_line(const SongMixReport& r, const PictureSoundOptions& o, const SongPlacement& p) {
  // For example, --low 20, --high 16000, --at 5 and a 10 s duration give "20 ... 16000 Hz from 5 s
  // to 15 s".
  char span[120];
  std::snprintf(span, sizeof span, "%g ... %g Hz from %g s to %g s", o.low_hz, o.high_hz, p.at_s, p.at_s + o.duration_s);
  // Nothing was added to the song, so the level fields are not printed. Only the span is shown.
  if (r.silent_picture) return std::string("img2sound: the picture is silent (black): the song is unchanged, ") + span;
  std::string line = "img2sound: picture at " + db(r.band_level_db) + " against the song in " + span +
                     (r.band_floor ? " (the song is nearly silent there: against a floor 60 dB under it)" : "") +
                     ", " + db(r.overall_level_db) + " against the whole song there";
  // Turn-downs under 0.05 dB would print as 0.0, so they are left out.
  if (r.turned_down_db > 0.05) {
    char down[80];
    std::snprintf(down, sizeof down, "; turned down %.1f dB from --level so the mix does not clip", r.turned_down_db);
    line += down;
  }
  // left_out_share is a fraction, printed as a percentage. For example, 0.0012 reads "0.12 %".
  if (r.left_out_share > 0) {
    char left[160];
    std::snprintf(left, sizeof left, ", and left out at %.2f %% of its samples, where the song is too near full scale",
                  100 * r.left_out_share);
    line += left;
  }
  return line;
}

// The views, one a line, for --help.
std::string view_help() {
  // The entries are joined with "; ". The first entry gets no separator because the text is still
  // empty at that point.
  std::string text;
  for (const ViewLayout& v : view_layouts()) {
    text += std::string(text.empty() ? "" : "; ") + v.name + ": " + v.description;
    // The linear:N form is described in the help right after the ours entry.
    if (std::string(v.name) == "ours") text += "; linear:N: any STFT viewer with an N-point window over 0 ... half the rate";
  }
  return text;
}

// How to call spectrogram: beside this program when it was called by a path.
std::string spectrogram_program(const char* argv0) {
  // The program is taken from the same directory as argv[0]. For example, "./build/img2sound"
  // gives "./build/spectrogram", while a bare "img2sound" (or a null argv[0]) gives the bare name
  // "spectrogram".
  const std::string self = argv0 ? argv0 : "";
  const std::size_t slash = self.find_last_of('/');
  return slash == std::string::npos ? "spectrogram" : self.substr(0, slash + 1) + "spectrogram";
}

}  // namespace

// The options fill `o` and `placement`. After parsing, the view, scale and bottom frequency are
// resolved. Everything that depends on the song (rate, sample format, duration, top frequency) is
// resolved inside run_reporting_failures. Then the output is created, the picture is loaded and
// either drawn alone or mixed into the song.
int main(int argc, char** argv) {
  gridwave::ensure_standard_descriptors();
  PictureSoundOptions o;
  SongPlacement placement;
  CLI::App app{
      "Turns a picture (" + picture_format_list() + ") into a sound whose spectrogram draws it, "
      "or hides it in a song (--into). "
      "Each pitch row is a tone whose level follows the picture's brightness along the row; the "
      "picture's columns are spread evenly over the duration, its top at the highest pitch. Levels "
      "glide from column to column and the ends fade, so nothing clicks; start phases are random "
      "(from --seed), so the tones never line up into a spike. The sound is normalised to its peak "
      "(--peak) and saved by SOUND's extension: " + output_format_list() + ". Samples are rounded to the "
      "nearest step (no dither), the same in every format.\n\n"
      "Views (--view): the rows are laid out for the viewer the sound will be seen in, so the picture "
      "fills its axis and reads as drawn: " + view_help() + "\n\n"
      "Rows by default, from the time-frequency limit of the view (a window of T seconds tells apart "
      "tones about 1/T Hz apart and moments about T apart): on a log axis (ours) one row per pixel row "
      "of spectrogram's default picture (400), spaced evenly in pitch, where its windows tell them "
      "apart; fewer when the view's window, max(2 duration / 800, 46 ms), cannot tell the top rows "
      "apart; and no two rows closer than 1.5 bins of the view's window at their height (46 ms from "
      "689 Hz up, below that 32 cycles of each octave's lowest frequency, at most 0.5 s and duration / 8; "
      "for 10 s: rows at least 32 Hz apart below about 1.9 kHz, 16, 8 and 4 Hz in the octaves from 689, "
      "345 and 172 Hz down), nor than 2 / duration Hz; but never fewer than 12 rows an octave. Each "
      "row carries the power of its band of the picture, so a flat picture has the same power in "
      "every octave and every tenth of one, as a constant-Q view shows it; spectrogram's view, whose "
      "windows are 46 ms from 689 Hz up, reads a wide row's single tone brighter than a narrow row's "
      "(for 10 s: the top four octaves about 3 dB darker than the middle, the lowest two 3 to 6 dB "
      "brighter). "
      "On a linear view with an N-point window, one row per bin of that window (rate / N Hz apart, "
      "at the bins' centres; bins closer than 1 / duration Hz taken together). --scale linear with "
      "the ours view: rows evenly spaced in Hz, sqrt(duration (high - low)) of them. --rows overrides "
      "(rows closer than 1/duration Hz merge in any analysis). Each row takes the picture's power "
      "(gain squared) averaged over its band (a row wider than the narrowest: the brightest part of "
      "it as high as the narrowest row), so a 1-pixel line keeps its level at any height. The "
      "sound's comment (WAV LIST/INFO, FLAC Vorbis comment) names the layout.\n\n"
      "Colour to the channels (--stereo, or a song of two or more channels): red draws in the left "
      "channel, green in the right; yellow, white and grey equally in both; blue, having no side, in "
      "both like grey (left = max(red, blue), right = max(green, blue)). A mono sound takes the "
      "brightness.\n\n"
      "A mostly bright picture (a logo or text on white) sounds as a loud wall: --invert draws its "
      "dark strokes on silence instead.",
      "img2sound"};
  // song_path stays empty unless --into is given, and that emptiness is what selects plain drawing
  // over mixing.
  std::string image_path, sound_path, song_path;
  app.add_option("IMAGE", image_path, "Picture to read")->required();
  app.add_option("SOUND", sound_path, "Sound to write: " + output_extension_list() + " (replaced only once complete)")->required();
  // The option pointer is kept so that main can tell whether --duration was given. Only an absent
  // --duration is shortened to the rest of the song.
  auto* duration = app.add_option("--duration", o.duration_s,
                                  "Seconds of sound (default 10; with --into, 10 or the rest of the song from --at "
                                  "when that is shorter)")
      ->type_name("SECONDS")
      ->transform(real_number(0.001, kMaxDurationSeconds));
  // The name is looked up with find_view only after parsing, so an unknown view becomes a usage
  // error there.
  std::string view_name = "ours";
  app.add_option("--view", view_name, "The viewer the picture is drawn for: " + view_names() + " (default ours; see above)")
      ->type_name("NAME");
  bool verbose = false;
  app.add_flag("--verbose", verbose,
               "Print the command that shows the picture in the view's viewer (printed anyway when standard error "
               "is a terminal)");
  // Kept so that an absent --low can take the view's bottom after parsing.
  auto* low = app.add_option("--low", o.low_hz, "Bottom edge of the lowest row in Hz (default: the view's, 20 on a log axis, 0 on a linear one; 0 allowed with --scale linear)")
      ->type_name("HZ")
      ->transform(real_number(0.0, kMaxOutputRate / 2.0));
  auto* high = app.add_option("--high", o.high_hz,
                              "Top edge of the highest row in Hz (default: the view's top, 99 % of half the sample "
                              "rate, or lower for a view that stops lower)")
                   ->type_name("HZ")
                   ->transform(real_above(0.0));
  // These strings are turned into enums once parsing has finished.
  std::string scale = "log", bits = "16", phase = "random";
  auto* scale_option = app.add_option("--scale", scale, "Frequency axis the picture's height is drawn on: log or linear (default: the view's)")
      ->type_name("log|linear")
      ->check(CLI::IsMember({"log", "linear"}));
  auto* rate = app.add_option("--rate", o.sample_rate, "Sample rate in Hz (default 44100)")
                   ->type_name("HZ")
                   ->transform(whole_number(kMinOutputRate, kMaxOutputRate));
  auto* bits_option = app.add_option("--bits", bits, "Sample format: 16 (default), 24 or float (float: .wav only)")
                          ->type_name("16|24|float")
                          ->check(CLI::IsMember({"16", "24", "float"}));
  app.add_option("--rows", o.rows, "Pitch rows (default: as many as a spectrogram tells apart, see above)")
      ->type_name("N")
      ->transform(whole_number(1, kMaxRows));
  app.add_option("--seed", o.seed, "Seed of the random start phases and noise (default 1): same seed, same bytes")->type_name("N")->transform(whole_number(0, 9007199254740991LL));
  app.add_option("--phase", phase, "Start phases: random (default) or zero (every row starts at 0, for comparison)")
      ->type_name("random|zero")
      ->check(CLI::IsMember({"random", "zero"}));
  app.add_flag("--noise", o.noise, "A band of noise per row instead of a sine: a smooth fill for photos");
  auto* linear = app.add_flag("--linear", o.linear, "Map brightness to amplitude in proportion, not to decibels");
  app.add_option("--db-range", o.range_db, "Decibels between full brightness and the darkest grey above black (default 60)")
      ->type_name("DB")
      ->transform(real_number(1.0, 200.0))
      ->excludes(linear);
  app.add_flag("--invert", o.invert, "Dark pixels loud, bright pixels silent");
  auto* peak = app.add_option("--peak", o.peak_db, "Level of the loudest sample in dB of full scale (default -1)")
                   ->type_name("DB")
                   ->transform(real_number(-100.0, 0.0));
  auto* stereo = app.add_flag("--stereo", o.stereo, "Two channels: colour to the channels (see above)");
  // With --into, the song dictates the rate, the sample format and the channels. --level takes the
  // place of --peak, so these options are rejected together.
  auto* into = app.add_option("--into", song_path,
                              "Hide the picture in this song (WAV or FLAC; 16-, 24-bit or float): SOUND gets the "
                              "song's rate, channels, sample format and length, every sample outside the picture's "
                              "span the song's own; inside it the picture is added, turned down (never the song) "
                              "if the sum would clip. Prints one line with the level reached.")
                   ->type_name("SONG")
                   ->excludes(rate, bits_option, peak, stereo);
  app.add_option("--at", placement.at_s, "With --into: where the picture starts in the song, in seconds (default 0)")
      ->type_name("SECONDS")
      ->transform(real_number(0.0, 1e9))
      ->needs(into);
  app.add_option("--level", placement.level_db,
                 "With --into: the picture's power against the song's own power in the picture's band over "
                 "its span, in dB (default -10: a tenth of the music's power there, so the music masks it, while "
                 "the picture's bright strokes, holding its power in a few of its cells, reach the level of the "
                 "music's cells in a spectrogram; -6 for a band the music fills densely, -20 to hide it deeper)")
      ->type_name("DB")
      ->transform(real_number(-120.0, 40.0))
      ->needs(into);

  const int parsed = parse_command_line(app, argc, argv);
  if (parsed >= 0) return parsed;
  // find_view reports an unknown view as a ToolError. It is reported here with the usage-error
  // code before any file is opened.
  try {
    o.view = find_view(view_name);
  } catch (const ToolError& e) {
    report_failure("img2sound", e.what());
    return kUsageError;
  }
  // An explicit --scale wins; otherwise the view's own scale is used.
  o.scale = scale_option->count() == 0 ? o.view.scale
            : scale == "log"           ? FrequencyScale::kLog
                                       : FrequencyScale::kLinear;
  // The view's bottom: 20 Hz on a log axis, 0 on a linear one.
  if (low->count() == 0) o.low_hz = view_low_hz(ViewChoice{o.view.name, o.scale, o.view.window, o.view.top_hz});
  // With --into, this choice is replaced by the song's own sample format further down.
  o.sample_format = bits == "16" ? SampleFormat::kInt16 : bits == "24" ? SampleFormat::kInt24 : SampleFormat::kFloat;
  o.phases = phase == "zero" ? StartPhases::kZero : StartPhases::kRandom;

  return run_reporting_failures("img2sound", [&] {
    std::unique_ptr<Song> song;
    if (!song_path.empty()) {
      song = std::make_unique<Song>(song_path);
      // The song's rate and format override the defaults. --rate and --bits are excluded with
      // --into, so no value the user gave is lost.
      o.sample_rate = song->format().sample_rate;
      o.sample_format = song->format().sample;
      // The rate is only known once the song is opened, so it is checked here rather than by the
      // option's range.
      if (o.sample_rate < kMinOutputRate || o.sample_rate > kMaxOutputRate)
        throw ToolError("the song's sample rate (" + std::to_string(o.sample_rate) + " Hz) is outside " +
                        std::to_string(kMinOutputRate) + " ... " + std::to_string(kMaxOutputRate) + " Hz");
    }
    // For example, a 12 s song with --at 5 leaves 7 s, so the duration becomes min(10, 7) = 7. If
    // --at lies at or past the end, rest is not positive and the duration is left as it was.
    if (song && duration->count() == 0) {
      const double rest = static_cast<double>(song->frames()) / o.sample_rate - placement.at_s;
      if (rest > 0) o.duration_s = std::min(o.duration_s, rest);
    }
    // The view's top depends on the sample rate, which with --into is known only now.
    if (high->count() == 0) o.high_hz = view_high_hz(o.view, o.sample_rate);
    // Options that cannot go together are a wrong command line.
    try {
      // Failures of this check are reported as a wrong command line (kUsageError). They are kept
      // apart from failures thrown later by the work itself.
      check_picture_sound_options(o);
    } catch (const ToolError& e) {
      report_failure("img2sound", std::string(e.what()) + " (see --help)");
      return kUsageError;
    }
    // Sets the output format from the extension of SOUND.
    choose_output_format(sound_path, o);
    // Refuses to write the mix over the song that is being read.
    if (song && song->is_file(sound_path))
      throw ToolError("SOUND " + gridwave::tools::quoted(sound_path) + " names the song itself: write the mix to another file");
    // The output is created before any work, so an unwritable place fails at once.
    SoundOutput out(sound_path);
    // Colour is loaded only when there are two channels to draw it in: --stereo, or a song with
    // two or more channels. Otherwise brightness alone is loaded.
    const bool colour = o.stereo || (song && song->format().channels >= 2);
    const LumaImage image = load_image(image_path, colour ? PixelDepth::kColour : PixelDepth::kBrightness);
    // This is only a warning; the sound is still made.
    if (!o.invert && mostly_bright(image))
      report_failure("img2sound", "mostly bright: it will sound as a loud wall; --invert draws dark strokes on silence");
    SongMixReport report;
    PictureSoundReport drawn;
    {
      ProgressLine progress("img2sound");
      o.progress = [&progress](double share) { progress(share); };
      if (!song)
        drawn = write_picture_sound(image, o, out);
      else
        report = hide_in_song(image, o, placement, *song, out);
      o.progress = {};
    }
    // Without a song, nothing goes to standard output. The viewer command appears on standard
    // error only with --verbose or when standard error is a terminal.
    if (!song) {
      // The progress line is gone: one line saying how to see the picture.
      if (verbose || isatty(STDERR_FILENO))
        std::fprintf(stderr, "img2sound: %d rows for --view %s; to see it: %s\n", drawn.rows, o.view.name.c_str(),
                     viewer_command(o, sound_path, drawn.loudest_row_dbfs, spectrogram_program(argv[0])).c_str());
      return 0;
    }
    // The mix report goes to standard output. A failed fflush turns into kFailed, so a write error
    // there is not hidden.
    std::printf("%s\n", mix_line(report, o, placement).c_str());
    return std::fflush(stdout) == 0 ? 0 : kFailed;
  });
}
