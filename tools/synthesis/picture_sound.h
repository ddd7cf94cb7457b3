// Picture to sound: a decoded picture becomes a sound whose spectrogram draws
// it. Each pitch row is a tone whose level follows the picture's brightness
// along the row, gliding from column to column; the columns are spread
// evenly over the duration. This is the library behind img2sound, and the
// one the studio calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/frequency_scale.h"
#include "picture/decode.h"
#include "sound/format.h"
#include "synthesis/views.h"

namespace gridwave::tools {

enum class StartPhases { kRandom, kZero };

// Every img2sound option, with the command line's defaults.
struct PictureSoundOptions {
  double duration_s = 10.0;   // --duration: the whole picture, left to right
  ViewChoice view;            // --view: the viewer the rows are laid out for (ours; see synthesis/views.h)
  double low_hz = 312.5;      // --low: the bottom edge of the picture's lowest row
  double high_hz = 10000.0;   // --high: the top edge of its highest row
  FrequencyScale scale = FrequencyScale::kLog;  // --scale log|linear
  int sample_rate = 44100;    // --rate
  SoundContainer container = SoundContainer::kWav;  // from the output's extension
  SampleFormat sample_format = SampleFormat::kInt16;  // --bits 16|24|float
  std::uint64_t seed = 1;     // --seed: the random start phases (and noise)
  StartPhases phases = StartPhases::kRandom;  // --phase random|zero
  std::optional<int> rows;    // --rows: pitch rows; default: default_row_count()
  bool noise = false;         // --noise: a band of noise per row instead of a sine
  bool linear = false;        // --linear: brightness -> amplitude, not decibels
  double range_db = 60.0;     // --db-range: brightness 0 ... 1 spans this many dB
  bool invert = false;        // --invert: dark pixels loud
  double peak_db = -1.0;      // --peak: the loudest sample, in dB of full scale
  bool stereo = false;        // --stereo: two channels, colour to the channels (see channel_pictures)
  int threads = 0;            // worker threads; 0: every CPU the process may use
  // Called now and then with the share of the work done (0 ... 1); may be empty.
  std::function<void(double)> progress;
};

// Limits the options are checked against (ToolError beyond them).
inline constexpr double kMaxDurationSeconds = 3600.0;
inline constexpr int kMinOutputRate = 8000;
inline constexpr int kMaxOutputRate = 192000;
inline constexpr int kMaxRows = 20000;

// How many pitch rows the options' view can tell apart over this duration
// and frequency range, --rows aside (see row_layout in synthesis/views.h).
int default_row_count(const PictureSoundOptions& options);

// --high when it is not given: 10000 Hz, or 99 % of half the sample rate
// when that is lower (as spectrogram's default view).
double default_high_hz(int sample_rate);

// The one check of the options against their limits and each other: throws
// ToolError saying what is wrong (a band too narrow to hold a row, more rows
// than the band can tell apart, a log axis from 0 Hz, ...).
void check_picture_sound_options(const PictureSoundOptions& options);

// The container for an output path's extension (.wav or .flac, any case)
// and --bits; throws ToolError for other extensions or for float samples in
// FLAC.
void choose_output_format(const std::string& path, PictureSoundOptions& options);

// True when most of the picture is bright: more than half its pixels at
// brightness 0.75 or more (a logo or text on white, a QR code). Drawn as it
// is, such a picture sounds as a loud wall; --invert draws its dark strokes.
bool mostly_bright(const LumaImage& image);

// The picture each channel draws. One channel: the brightness. Two or more:
// colour to the channels, red in the first (left) and green in the second
// (right): channel 1 takes max(red, blue), channel 2 max(green, blue), so a
// yellow, white or grey pixel sounds equally in both and blue, having no
// side, sounds in both like grey. A picture without colour planes draws its
// brightness in both. Channels past the second draw nothing (not asked for).
LumaImage channel_picture(const LumaImage& image, int channels, int channel);

// The sound's file bytes (WAV or FLAC as the options say), built in memory.
// Throws ToolError when the options are out of range.
std::vector<unsigned char> render_picture_sound(const LumaImage& image, const PictureSoundOptions& options);

// The same sound saved at path, rendered and written in blocks so memory does
// not grow with the duration; a failure never leaves a partial file.
void save_picture_sound(const LumaImage& image, const PictureSoundOptions& options, const std::string& path);

class SoundOutput;
class Song;

// What was drawn: the row count, and the level of the loudest row (a sine
// of amplitude A reads 20 log10 A dBFS in a viewer whose full-scale sine
// reads 0 dB), for the viewer's command line.
struct PictureSoundReport {
  int rows = 0;
  double loudest_row_dbfs = 0;
};

// The same with the options already checked (check_picture_sound_options,
// choose_output_format) and the output already created. The file names its
// layout in its comment (layout_comment, synthesis/views.h).
PictureSoundReport write_picture_sound(const LumaImage& image, const PictureSoundOptions& checked, SoundOutput& out);

// Where and how loud a picture goes into a song.
struct SongPlacement {
  double at_s = 0.0;  // --at: where the picture starts, in seconds from the song's start
  // --level: the picture's power against the song's in the picture's band
  // over the picture's span, in dB.
  double level_db = -10.0;
};

// What hiding the picture reached.
struct SongMixReport {
  double band_level_db = 0;      // the picture against the song in its band (the song's reference there)
  double overall_level_db = 0;   // against the song as a whole over the span
  double turned_down_db = 0;     // how far below --level the picture went so the sum does not clip (20 at most)
  double left_out_share = 0;     // share of the span's samples where the picture was left out: the song
                                 // was so near full scale that even 20 dB down the sum would clip
  bool silent_picture = false;   // nothing to hide: the picture is black (or white, inverted)
  bool band_floor = false;       // the song is nearly silent in the band: the level is set against a floor
};

// Hides the picture in the song: OUT gets the song's rate, channels,
// sample format and length; every sample outside [at, at + duration) is the
// song's, bit for bit; inside, the picture is added at the placement's
// level, turned down (never the song) as far as needed for the sum not to
// clip, by 20 dB at most; samples whose sum would still clip keep the
// song's value. The options' rate and sample format must be the song's; the song is
// read twice in blocks (its span to measure it, then whole to mix). Throws
// ToolError when the picture runs past the song's end.
SongMixReport hide_in_song(const LumaImage& image, const PictureSoundOptions& checked, const SongPlacement& placement,
                           Song& song, SoundOutput& out);

}  // namespace gridwave::tools
