#include "studio/studio_render.h"

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/defaults.h"
#include "constants.h"
#include "grid/grid_file.h"
#include "grid_wave.h"
#include "picture/decode.h"
#include "sound/formats.h"
#include "sound/song.h"
#include "sound/store_io.h"
#include "sound/write.h"
#include "synthesis/picture_sound.h"
#include "grid/picture_to_grid.h"
#include "studio/spectrogram_picture.h"
#include "common/tool_error.h"

namespace gridwave::studio {

namespace {

SpectrogramLook look_of(const RenderRequest& request, int fft_size = 0) {
  return {request.palette, request.window, fft_size};
}

// The picture as img2grid makes a grid of it, rendered as gridwave renders
// that grid: the same bytes as the two programs write.
void render_gridwave_mode(const tools::LumaImage& image, const RenderRequest& request,
                          const std::function<void()>& check, StudioRender& out) {
  tools::CellMapping mapping;
  mapping.range_db = request.range_db;
  mapping.invert = request.invert;
  const tools::Grid grid = tools::picture_to_grid(image, request.rows, mapping);
  out.grid = tools::encode_grid(grid);
  if (check) check();
  out.sound = render_grid_wave(grid.rows, grid.cells, 0);  // under a second: not cut short
  if (check) check();
  out.rows = grid.rows - 1;
  out.seconds = static_cast<double>(kSampleCount) / kSampleRate;
  out.spectrogram = spectrogram_picture(out.sound, tools::kGridwaveLowHz, tools::kGridwaveHighHz, false,
                                        request.picture_name + " (gridwave)", check, look_of(request), &out.plot);
}

// The spectrogram as the view shows the sound: over the range and on the
// scale the rows were laid out for, and for a viewer with a window of its
// own (a power of two), with that window's length.
// `path`, when not empty, holds the sound, read from there in blocks.
void draw_view(const tools::PictureSoundOptions& options, const RenderRequest& request, const std::string& title,
               const std::function<void()>& check, StudioRender& out, const std::string& path = {}) {
  const int window = options.view.window;
  const int fft = window >= 16 && window <= 65536 && (window & (window - 1)) == 0 ? window : 0;
  const bool linear = options.scale == tools::FrequencyScale::kLinear;
  if (!path.empty()) {
    out.spectrogram = spectrogram_picture_of_file(path, options.low_hz, options.high_hz, linear, title, check,
                                                  look_of(request, fft), &out.plot);
    return;
  }
  out.spectrogram = spectrogram_picture(out.sound, options.low_hz, options.high_hz, linear, title, check,
                                        look_of(request, fft), &out.plot);
}

// img2sound's synthesis with the request's options: the same bytes as
// img2sound writes.
void render_img2sound_mode(const tools::LumaImage& image, const RenderRequest& request,
                           const std::function<void()>& check, StudioRender& out) {
  tools::PictureSoundOptions options = picture_sound_options(request, request.sample_rate.value_or(44100));
  if (check) options.progress = [&check](double) { check(); };
  out.sound = tools::render_picture_sound(image, options);
  out.rows = options.rows.value_or(tools::default_row_count(options));
  out.seconds = options.duration_s;
  draw_view(options, request, request.picture_name + " (img2sound)", check, out);
}

// A folder of its own for the song and the mix, which the song reader and
// the sound writer take by path; removed with all it holds when done,
// whatever happens.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gridwave-studio-XXXXXX";
    if (!mkdtemp(pattern.data())) throw tools::ToolError("cannot make a scratch folder for the song");
    path_ = pattern;
  }
  ~ScratchFolder() {
    if (DIR* dir = opendir(path_.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
      }
      closedir(dir);
    }
    rmdir(path_.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) throw tools::ToolError("cannot keep the song for the mix (is the disk full?)");
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw tools::ToolError("cannot read the mix back");
  return bytes;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string db(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%+.1f dB", value);
  return text;
}

// Refuses a song the song reader would refuse once it has opened it (a
// kind of file the tools do not write, no samples): it gives those up
// without closing the file, which a long-running studio cannot afford.
void check_song_kind(const std::vector<unsigned char>& bytes, const std::string& name) {
  tools::MemoryStore store;
  store.bytes() = bytes;
  SF_VIRTUAL_IO io = tools::store_sound_io();
  tools::StoreCursor cursor{&store, 0, {}};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &cursor);
  if (!file) return;  // the song reader says why
  sf_close(file);
  if (!tools::container_of(info.format) || !tools::sample_format_of(info.format)) {
    SF_FORMAT_INFO kind{info.format & SF_FORMAT_SUBMASK, nullptr, nullptr};
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &kind, sizeof kind);
    throw tools::ToolError("the song " + tools::quoted(name) + " is " + (kind.name ? kind.name : "of a kind") +
                           ": a song must be " + tools::output_format_list());
  }
  if (info.frames <= 0) throw tools::ToolError("the song " + tools::quoted(name) + " holds no samples");
}

// The picture hidden in the song as img2sound PICTURE MIX --into SONG does,
// with the same library calls in the same order: the same bytes.
void render_into_song(const std::vector<unsigned char>& picture, const std::vector<unsigned char>& song_bytes,
                      const RenderRequest& request, const std::function<void()>& check, StudioRender& out) {
  check_song_kind(song_bytes, request.song_name);
  ScratchFolder folder;
  const std::string song_path = folder.path() + "/song";
  write_file(song_path, song_bytes);
  try {
    tools::Song song(song_path);
    const int rate = song.format().sample_rate;
    const double song_seconds = static_cast<double>(song.frames()) / rate;
    if (song_seconds > kStudioMaxSongDuration)
      throw tools::ToolError("the song is " + std::to_string(static_cast<long long>(song_seconds)) +
                             " s long; the studio takes songs of at most " +
                             std::to_string(static_cast<int>(kStudioMaxSongDuration)) + " s");
    if (rate < tools::kMinOutputRate || rate > tools::kMaxOutputRate)
      throw tools::ToolError("the song's sample rate (" + std::to_string(rate) + " Hz) is outside " +
                             std::to_string(tools::kMinOutputRate) + " ... " + std::to_string(tools::kMaxOutputRate) + " Hz");
    RenderRequest asked = request;
    if (!asked.duration_given) {
      const double rest = song_seconds - asked.at_s;
      if (rest > 0) asked.duration_s = std::min(asked.duration_s, rest);
    }
    check_work(asked, rate);
    tools::PictureSoundOptions options = picture_sound_options(asked, rate);
    options.sample_format = song.format().sample;
    tools::check_picture_sound_options(options);
    out.flac = song.format().container == tools::SoundContainer::kFlac;
    const std::string mix_path = folder.path() + (out.flac ? "/mix.flac" : "/mix.wav");
    tools::choose_output_format(mix_path, options);
    if (check) check();
    const bool colour = song.format().channels >= 2;
    const tools::LumaImage image = tools::decode_image(
        picture, request.picture_name, colour ? tools::PixelDepth::kColour : tools::PixelDepth::kBrightness);
    out.picture_width = image.width;
    out.picture_height = image.height;
    if (check) options.progress = [&check](double) { check(); };
    tools::SongPlacement placement;
    placement.at_s = request.at_s;
    placement.level_db = request.level_db;
    tools::SongMixReport report;
    {
      tools::SoundOutput mix(mix_path);
      report = tools::hide_in_song(image, options, placement, song, mix);
    }
    out.sound = read_file(mix_path);
    out.rows = options.rows.value_or(tools::default_row_count(options));
    out.seconds = song_seconds;
    out.mix_note = report.silent_picture ? "the picture is silent (black): the song is unchanged"
                                         : "picture at " + db(report.band_level_db) + " against the song in its band";
    if (report.turned_down_db > 0.05) out.mix_note += ", turned down " + db(report.turned_down_db).substr(1) + " so the mix does not clip";
    draw_view(options, request, request.picture_name + " in " + request.song_name, check, out, mix_path);
  } catch (const tools::ToolError& e) {
    // The song is named as the page knows it, not by its scratch path.
    throw tools::ToolError(replace_all(replace_all(e.what(), song_path, request.song_name), folder.path() + "/", ""));
  }
}

}  // namespace

StudioRender render_for_studio(const std::vector<unsigned char>& picture, const RenderRequest& request,
                               const std::function<void()>& check, const std::vector<unsigned char>& song) {
  if (check) check();
  StudioRender out;
  if (request.mode == Mode::kImg2Sound && request.song_bytes > 0) {
    render_into_song(picture, song, request, check, out);
    return out;
  }
  const tools::LumaImage image = tools::decode_image(picture, request.picture_name);
  if (check) check();
  out.picture_width = image.width;
  out.picture_height = image.height;
  if (request.mode == Mode::kGridwave) {
    render_gridwave_mode(image, request, check, out);
  } else {
    render_img2sound_mode(image, request, check, out);
  }
  return out;
}

}  // namespace gridwave::studio
