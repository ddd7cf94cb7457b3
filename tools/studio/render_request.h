// What the page asks for: the render mode and its options, read from the
// query string of POST /api/render (the picture itself is the body).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "synthesis/picture_sound.h"

namespace gridwave::studio {

enum class Mode {
  kImg2Sound,  // img2sound's smooth synthesis, every option applies
  kGridwave,   // the picture as img2grid makes a grid, rendered exactly as gridwave does
};

// Limits of the studio, tighter than the command-line tools' so that every
// render stays quick and its memory small; the tools do the long ones.
inline constexpr double kStudioMaxDuration = 120.0;
inline constexpr int kStudioMaxRows = 4096;
inline constexpr std::size_t kMaxNameLength = 200;  // bytes of UTF-8, cut between characters

// The work one img2sound render may ask for, in row-seconds (pitch rows
// times duration): tones cost little per row, a band of noise about ten
// times more. 500,000 row-seconds of tones, or 50,000 of noise, take about
// five seconds of one core here, so every render stays a few seconds long.
inline constexpr double kStudioMaxToneWork = 500000;
inline constexpr double kNoiseCostFactor = 10;

// A song a picture is hidden in may be at most this long.
inline constexpr double kStudioMaxSongDuration = 600.0;

struct RenderRequest {
  Mode mode = Mode::kImg2Sound;
  std::string picture_name = "picture";  // only for messages and download names
  // img2sound only:
  double duration_s = 10.0;
  bool duration_given = false;  // with a song and no duration: 10 s or the rest of the song
  std::string view = "ours";    // img2sound --view; low, high and scale not given follow it
  std::optional<double> low_hz;   // default: the view's (as img2sound)
  std::optional<double> high_hz;
  std::optional<bool> linear_scale;
  bool noise = false;
  std::optional<int> sample_rate;  // img2sound --rate; not with a song (the mix takes the song's)
  // Hiding in a song (img2sound --into): the song's bytes follow the
  // picture's in the body; song_bytes of them.
  std::size_t song_bytes = 0;
  std::string song_name = "song";
  double at_s = 0.0;        // --at
  double level_db = -10.0;  // --level
  // The spectrogram shown, in both modes (spectrogram --palette, --window):
  std::string palette = "heat";
  std::string window = "hann";
  // Both modes: pitch rows (img2sound) or picture rows (gridwave; the grid
  // then has one row more, row 0, which never sounds). Empty: the tool's default.
  std::optional<int> rows;
  double range_db = 60.0;
  bool invert = false;
};

// A request the studio refuses, with the message shown on the page.
class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text as a picture's name may be shown and drawn: well-formed UTF-8
// of at most max_bytes, cut between characters, never inside one; control
// characters, quotes and bytes that are not UTF-8 become '?'.
std::string printable_name(std::string_view text, std::size_t max_bytes);

// img2sound's options for this request, as img2sound sets them from the
// same command line, at this sample rate (a song's, or the request's, or
// 44100). Throws BadRequest for an unknown view.
tools::PictureSoundOptions picture_sound_options(const RenderRequest& request, int sample_rate);

// The pitch rows an img2sound render of this request sounds at this sample
// rate: the rows asked for, or img2sound's default for its view, duration
// and frequency range.
int sounding_rows(const RenderRequest& request, int sample_rate);

// Throws BadRequest when an img2sound render asks for more work than the
// limits above (the request's rate, or 44100, unless given).
void check_work(const RenderRequest& request, int sample_rate);

// Reads "mode=gridwave&rows=120&..." (percent-encoded as forms and
// URLSearchParams write it). Unknown or repeated keys, malformed numbers and
// options that do not apply to the mode are refused with a BadRequest that
// names them, and so is an img2sound render asking for more work than the
// limits above.
RenderRequest parse_render_request(std::string_view query);

}  // namespace gridwave::studio
