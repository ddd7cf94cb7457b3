// Encoding float samples as WAV or FLAC through libsndfile, and the output
// file they go to.
//
// Integer samples are quantised here, not by libsndfile (whose converter
// floors: x * 2^(N-1) rounded down, a -0.5 step offset and twice the error):
// every sample is rounded to the nearest step and clipped at full scale, the
// same way for WAV and FLAC. Plain rounding, no dither: the same input gives
// the same bytes, and a sample the tools pass through unchanged (a song's,
// read from a 16- or 24-bit file) comes out as exactly the integer it was.
// Dither would decorrelate the error of sounds only a few steps loud, at the
// price of noise in every file and of bytes that differ from the song's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/byte_store.h"
#include "sound/format.h"

namespace gridwave {
class AtomicFile;
}

namespace gridwave::tools {

// The integer sample of x (full scale 1) in N-bit samples (16 or 24): the
// nearest of -2^(N-1) ... 2^(N-1) - 1, halves away from zero, beyond full
// scale clipped. Not for float samples.
std::int32_t quantise(float x, SampleFormat sample);

// Writes interleaved float frames (full scale 1) in the given format into a
// store, through libsndfile's virtual I/O.
class SoundEncoder {
 public:
  // sndfile_major (SF_FORMAT_WAVEX, say), when not 0, replaces the
  // container's own libsndfile format: a song's kind of WAV is kept. A
  // comment, when not empty, is stored as the file's standard comment: in
  // WAV the ICMT field of a LIST/INFO chunk (before the data), in FLAC the
  // Vorbis comment's "comment" field.
  SoundEncoder(const SoundFormat& format, ByteStore& out, int sndfile_major = 0, const std::string& comment = {});
  ~SoundEncoder();
  SoundEncoder(const SoundEncoder&) = delete;
  SoundEncoder& operator=(const SoundEncoder&) = delete;

  // Integer formats: quantised as above; float: written as they are.
  void write(const float* interleaved, std::int64_t frames);
  // Completes the file (its header); throws ToolError on failure.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Encodes `frames` frames of interleaved float samples (format.channels
// each) read from `samples` (native floats, from offset 0), each multiplied
// by gain, in the given format. progress(share done) may be empty.
void encode_sound(const ByteStore& samples, std::int64_t frames, float gain, const SoundFormat& format,
                  ByteStore& out, const std::function<void(double)>& progress);

// A sound file being written: its temporary file is created beside the path
// at once (so an unwritable place fails before any work), the encoded bytes
// are kept in an unnamed scratch file beside it, and publish() puts the
// whole file in place. Until then, and on any failure, the path keeps what
// it held.
class SoundOutput {
 public:
  explicit SoundOutput(const std::string& path);  // throws ToolError: cannot create
  ~SoundOutput();
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  ByteStore& store() { return *encoded_; }
  const std::string& path() const { return path_; }
  void publish();  // throws ToolError

 private:
  std::string path_;
  std::unique_ptr<AtomicFile> file_;
  std::unique_ptr<ByteStore> encoded_;
};

}  // namespace gridwave::tools
