// The views a sound is drawn for (img2sound --view): which viewer will show
// the picture, with that viewer's defaults written down, and the layout of
// rows that fills its axis and reads as drawn at its resolution.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/frequency_scale.h"
#include "sound/read.h"

namespace gridwave::tools {

// One entry of the table of views.
struct ViewLayout {
  const char* name;         // "ours", "sox", ...
  const char* description;  // for --help and the docs: the viewer's defaults, checked or assumed
  FrequencyScale scale;     // the viewer's frequency axis
  int window;               // its analysis window in samples (linear views); 0: ours (rows per pixel row)
  double top_hz;            // the top of its axis; 0: just under half the rate (99 %)
};

// Every named view: ours (the default), sox, ffmpeg, audacity, spek,
// sonic-visualiser. "linear:N" is not in the table: any N.
const std::vector<ViewLayout>& view_layouts();

// The view a name chooses: a table entry, or linear:N (an STFT viewer with
// an N-point window over 0 ... half the rate, N from 16 to 65536). Throws
// ToolError naming the views when the name is none of them.
struct ViewChoice {
  std::string name = "ours";
  FrequencyScale scale = FrequencyScale::kLog;
  int window = 0;
  double top_hz = 0;
};
ViewChoice find_view(const std::string& name);

// "ours, linear:N, sox, ffmpeg, audacity, spek, sonic-visualiser".
std::string view_names();

// The view's axis at a sample rate: its bottom (20 Hz on a log axis, 0 on a
// linear one) and top (its own, or 99 % of half the rate when that is lower).
double view_low_hz(const ViewChoice& view);
double view_high_hz(const ViewChoice& view, int sample_rate);

// The rows of ours on a log axis: at most one per pixel row of
// spectrogram's default picture (400 high), whatever the range (the view is
// set to the range drawn); fewer where its bins are wider (views.cpp).
inline constexpr int kOursRows = 400;

// The rows' layout: each row's band (Hz, the top row first). The bands tile
// bottom_hz ... top_hz with no gaps, which is the range the picture spans,
// and all have the same width on the layout's axis (octaves on a log one,
// Hz on a linear one), except on ours' log axis where rows keep apart by
// the view's bins (there as wide as those in Hz, at most a twelfth of an
// octave): each row carries its band's power (as many times the narrowest
// row's as it is wider), so each band of the axis gets the same power for
// the same brightness.
struct RowLayout {
  std::vector<double> upper, lower;  // each row's band edges in Hz, row 0 the top
  std::vector<double> centre;        // each row's frequency: geometric (log) or arithmetic (linear) middle
  double bottom_hz = 0, top_hz = 0;
  int rows() const { return static_cast<int>(centre.size()); }
};

struct PictureSoundOptions;

// The layout for the options: their view, scale, range, duration and
// --rows. See views.cpp for the rules.
RowLayout row_layout(const PictureSoundOptions& options);

// The line the sound carries in its metadata (a WAV's LIST/INFO comment,
// a FLAC's Vorbis comment), naming how it was drawn:
// "gridwave-layout: view=ours scale=log low=20 high=21829.5 rows=255".
std::string layout_comment(const PictureSoundOptions& options, int rows);

// The same line is read back by parse_layout_comment (sound/read.h).

// The command (one line) that shows the sound at `path` in the view's
// viewer, with the options it needs; loudest_dbfs is the level of the
// brightest row as the viewer reads it (for SoX's -Z, ffmpeg's limit).
// spectrogram_program is how to call ours ("build/spectrogram").
std::string viewer_command(const PictureSoundOptions& options, const std::string& path, double loudest_dbfs,
                           const std::string& spectrogram_program);

}  // namespace gridwave::tools
