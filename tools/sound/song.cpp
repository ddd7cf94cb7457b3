/*
 * Opens a song with libsndfile and keeps the handle open so it can be read in blocks, closing it
 * in the destructor. The constructor refuses, in order, a folder, a file libsndfile cannot open, a
 * container or sample format with no SoundFormat equivalent, and a file with no frames. It records
 * the file's device and inode so that is_file can match other paths to it. Each block is read by
 * calling seek and then read, and a short result from either throws ToolError.
 */
#include "sound/song.h"

#include <sys/stat.h>

#include "common/tool_error.h"
#include "sound/formats.h"

namespace gridwave::tools {

Song::Song(const std::string& path) : path_(path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw ToolError("cannot read the song " + quoted(path) + ": it is a folder");
  SF_INFO info{};
  file_ = sf_open(path.c_str(), SFM_READ, &info);
  if (!file_) throw ToolError("cannot read the song " + quoted(path) + ": " + sf_strerror(nullptr));
  // The device and inode are taken after a successful open. If this stat fails they stay 0.
  if (stat(path.c_str(), &st) == 0) device_ = st.st_dev, inode_ = st.st_ino;
  // A constructor that throws runs no destructor: the file is closed here.
  auto refuse = [this](const std::string& why) {
    sf_close(file_);
    file_ = nullptr;
    throw ToolError(why);
  };
  const auto container = container_of(info.format);
  const auto sample = sample_format_of(info.format);
  if (!container || !sample) {
    // Asks libsndfile for the subtype's name to say what the file is. When no name comes back, the
    // message uses a general wording.
    SF_FORMAT_INFO name{info.format & SF_FORMAT_SUBMASK, nullptr, nullptr};
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &name, sizeof name);
    refuse("the song " + quoted(path) + " is " + (name.name ? name.name : "of a kind") +
           ": a song must be " + output_format_list());
  }
  if (info.frames <= 0) refuse("the song " + quoted(path) + " holds no samples");
  format_ = SoundFormat{*container, *sample, info.samplerate, info.channels};
  sndfile_major_ = info.format & SF_FORMAT_TYPEMASK;
  frames_ = info.frames;
  // Integers as k / 2^(N-1), not scaled to the file's own peak.
  sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
}

Song::~Song() {
  if (file_) sf_close(file_);
}

bool Song::is_file(const std::string& path) const {
  struct stat st;
  // Matching device and inode identifies the file whatever path or link reaches it. A path that
  // does not exist gives false.
  return stat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

void Song::seek(std::int64_t first) {
  if (sf_seek(file_, first, SEEK_SET) != first)
    throw ToolError("cannot read the song " + quoted(path_) + ": " + sf_strerror(file_));
}

void Song::read(float* out, std::int64_t count) {
  if (sf_readf_float(file_, out, count) != count)
    throw ToolError("cannot read the song " + quoted(path_) + ": it ends early or is damaged (" + sf_strerror(file_) + ")");
}

}  // namespace gridwave::tools
