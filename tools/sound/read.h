// Reading sounds of any format libsndfile knows: a file read in blocks where
// they are needed (never whole, so any length fits in bounded memory), or a
// sound already in memory.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/frequency_scale.h"

namespace gridwave::tools {

// Sample rates the tools show sensibly. Far outside this range a header is
// more likely broken than real, and the analysis windows, which are a fixed
// duration, would cost in proportion to the rate.
inline constexpr int kMinSampleRate = 1000;
inline constexpr int kMaxSampleRate = 768000;

// Where samples come from. Values are in full-scale units (a full-scale sine
// peaks at 1), whatever the file's own sample format; NaN and infinity read
// as 0 (they carry no level); frames outside 0 ... frames() - 1 read as
// silence.
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  int sample_rate() const { return sample_rate_; }
  int channels() const { return channels_; }
  std::int64_t frames() const { return frames_; }
  // Frames known to hold samples: frames(), or fewer once reading has found
  // the file's data ending before its header said (the rest reads as silence).
  std::int64_t known_end() const { return known_end_; }
  // Reads `count` frames from frame `first` into out, interleaved
  // (count * channels() values). Throws ToolError when the file fails.
  virtual void read(std::int64_t first, std::int64_t count, float* out) = 0;
  // The file's comment (a WAV's LIST/INFO ICMT, a FLAC's or Ogg's Vorbis
  // comment), empty when it has none.
  const std::string& comment() const { return comment_; }

 protected:
  std::string comment_;
  int sample_rate_ = 0;
  int channels_ = 0;
  std::int64_t frames_ = 0;
  std::int64_t known_end_ = std::numeric_limits<std::int64_t>::max();
};

// A sound file, opened for reading; "-" reads standard input (kept in an
// unnamed temporary file as it arrives, so a pipe works like a file). Throws
// ToolError when the file cannot be opened, is not a sound libsndfile reads,
// holds no samples, or has a sample rate outside kMinSampleRate ...
// kMaxSampleRate. Data that ends early or breaks off reads as silence from
// there on.
std::unique_ptr<SoundSource> open_sound(const std::string& path);

// Interleaved samples in memory (full scale 1); the source refers to them,
// it does not copy them. Throws ToolError for an empty sound, a channel
// count below 1 or a sample rate outside the range above.
std::unique_ptr<SoundSource> sound_in_memory(const float* interleaved, std::int64_t frames, int channels,
                                             int sample_rate);

// The layout img2sound names in the comment of a sound it draws
// ("gridwave-layout: view=ours scale=log low=20 high=21829.5 rows=255"):
// the frequency axis the picture was drawn on.
struct LayoutNote {
  std::string view;
  FrequencyScale scale = FrequencyScale::kLog;
  double low_hz = 0, high_hz = 0;
  int rows = 0;
};

// The layout a comment names; nothing when the text holds no such line or
// the axis it names cannot be drawn (low not below high, a log axis from 0).
std::optional<LayoutNote> parse_layout_comment(const std::string& text);

struct Sound {
  int sample_rate = 0;
  // One value per frame, the channels averaged, full scale 1.
  std::vector<float> samples;
};

// The first `max_frames` frames (or all, if fewer) mixed to one channel.
Sound read_mixed(SoundSource& source, std::int64_t max_frames);

}  // namespace gridwave::tools
