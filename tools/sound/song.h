// A song to hide a picture in: a WAV or FLAC file of 16- or 24-bit integer
// or float samples, read with libsndfile in blocks (never whole). Integer
// samples read as k / 2^(N-1) exactly, so writing them back in the same
// format gives the same integers.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

#include "sound/format.h"

namespace gridwave::tools {

class Song {
 public:
  // Throws ToolError when the file cannot be opened, is not a sound, holds
  // no samples, or is in a container or sample format the tools do not write.
  explicit Song(const std::string& path);
  ~Song();
  Song(const Song&) = delete;
  Song& operator=(const Song&) = delete;

  const SoundFormat& format() const { return format_; }
  // libsndfile's major format of the file (SF_FORMAT_WAV, SF_FORMAT_WAVEX, ...).
  int sndfile_major() const { return sndfile_major_; }
  std::int64_t frames() const { return frames_; }
  // True when `path` names this same file (through any link).
  bool is_file(const std::string& path) const;

  // Moves to frame `first`; reads `count` frames from there (interleaved,
  // full scale 1). Throws ToolError when the file fails or ends early.
  void seek(std::int64_t first);
  void read(float* out, std::int64_t count);

 private:
  std::string path_;
  SNDFILE* file_ = nullptr;
  SoundFormat format_;
  int sndfile_major_ = 0;
  std::int64_t frames_ = 0;
  unsigned long long device_ = 0, inode_ = 0;
};

}  // namespace gridwave::tools
