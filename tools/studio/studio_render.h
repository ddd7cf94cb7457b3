// One render of the studio, entirely in memory: a picture's bytes and the
// page's options in; the sound, its spectrogram and (in gridwave mode) the
// grid out, as the bytes of the files the command-line tools would write.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "spectrogram/render.h"
#include "studio/render_request.h"

namespace gridwave::studio {

struct StudioRender {
  std::vector<unsigned char> sound;        // a WAV file, or with a song a file of the song's kind
  bool flac = false;                       // the sound is FLAC (a FLAC song's mix)
  std::vector<unsigned char> spectrogram;  // a PNG picture
  std::vector<unsigned char> grid;         // gridwave mode: the grid file; otherwise empty
  int picture_width = 0;
  int picture_height = 0;
  int rows = 0;         // pitch rows that sound
  double seconds = 0;   // length of the sound
  tools::PlotPlacement plot;  // where the spectrogram's plot area is, and the time it shows
  std::string mix_note;       // with a song: the level the picture reached, as img2sound prints it
};

// What a render's check throws to end it early: its client has gone, or the
// studio is stopping.
class RenderCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "the render was cancelled"; }
};

// Throws tools::ToolError with a message for the page when the picture or
// the options cannot be rendered. `check` (may be empty) is called between
// the stages and between the blocks of the synthesis and the analysis, from
// any of their threads; it throws RenderCancelled to end the render there.
// With request.song_bytes, `song` holds the song's file (WAV or FLAC) and
// the picture is hidden in it as img2sound --into does: the sound is the
// mix, the same bytes img2sound writes.
StudioRender render_for_studio(const std::vector<unsigned char>& picture, const RenderRequest& request,
                               const std::function<void()>& check = {},
                               const std::vector<unsigned char>& song = {});

}  // namespace gridwave::studio
