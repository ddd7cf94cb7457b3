// The labelled spectrogram of a sound file held in memory, as the page shows
// it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "spectrogram/render.h"

namespace gridwave::studio {

// Draws the sound (WAV bytes) from low_hz to high_hz on a log or linear axis.
// `check` (may be empty) is called between the analysis's blocks and may
// throw to end it.
// The sound is read as WAV or FLAC; several channels are drawn mixed, in
// one panel. `look` brings the palette and window (its other fields are
// set here); `placement`, when given, is told where the plot area is.
struct SpectrogramLook {
  std::string palette = "heat";
  std::string window = "hann";
  int fft_size = 0;  // 0: chosen from the picture
};
std::vector<unsigned char> spectrogram_picture(const std::vector<unsigned char>& sound, double low_hz, double high_hz,
                                               bool linear, const std::string& title,
                                               const std::function<void()>& check = {},
                                               const SpectrogramLook& look = {},
                                               tools::PlotPlacement* placement = nullptr);

// The same for a sound file (WAV or FLAC), read in blocks from the file,
// never whole: a song's mix may be long.
std::vector<unsigned char> spectrogram_picture_of_file(const std::string& path, double low_hz, double high_hz,
                                                       bool linear, const std::string& title,
                                                       const std::function<void()>& check, const SpectrogramLook& look,
                                                       tools::PlotPlacement* placement);

}  // namespace gridwave::studio
