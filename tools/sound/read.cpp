#include "sound/read.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "common/tool_error.h"
#include "sound/ffmpeg_read.h"

namespace gridwave::tools {

namespace {

void check_sample_rate(const std::string& name, long long rate) {
  if (rate < kMinSampleRate || rate > kMaxSampleRate)
    throw ToolError(name + " has a sample rate of " + std::to_string(rate) + " Hz; sounds of " +
                    std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) +
                    " Hz can be shown");
}

float clean(float value) { return std::isfinite(value) ? value : 0.0f; }

// 16-bit samples as floats, k / 32768 (exact), compiled for the widest
// vectors the CPU has as well as for any x86-64 (the same values from each).
#if defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void scale_16(const short* from, std::size_t count, float* to) {
  for (std::size_t i = 0; i < count; ++i) to[i] = static_cast<float>(from[i]) * (1.0f / 32768.0f);
}

// libsndfile does not recognise the file (FFmpeg may).
class Unrecognised : public ToolError {
 public:
  using ToolError::ToolError;
};

class SoundFile final : public SoundSource {
 public:
  // `descriptor` >= 0: read that open file (named `path` in messages) instead.
  explicit SoundFile(const std::string& path, int descriptor = -1) : path_(path) {
    SF_INFO info{};
    if (descriptor >= 0) {
      file_ = sf_open_fd(descriptor, SFM_READ, &info, SF_TRUE);
    } else {
      // libsndfile's own message for a missing file is long-winded; say it plainly.
      struct stat st;
      if (stat(path.c_str(), &st) != 0) throw ToolError("cannot read " + quoted(path) + ": " + std::strerror(errno));
      if (S_ISDIR(st.st_mode)) throw ToolError("cannot read " + quoted(path) + ": " + std::strerror(EISDIR));
      file_ = sf_open(path.c_str(), SFM_READ, &info);
    }
    if (file_ == nullptr) throw Unrecognised(quoted(path) + " is not a readable sound file: " + sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate < 1) {
      sf_close(file_);
      throw ToolError(quoted(path) + " is not a readable sound file: no channels or no sample rate");
    }
    if (info.frames <= 0) {
      sf_close(file_);
      throw ToolError(quoted(path) + " holds no samples");
    }
    try {
      check_sample_rate(quoted(path), info.samplerate);
    } catch (...) {
      sf_close(file_);
      throw;
    }
    sample_rate_ = info.samplerate;
    channels_ = info.channels;
    frames_ = info.frames;
    whole_16_ = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    if (const char* comment = sf_get_string(file_, SF_STR_COMMENT)) comment_ = comment;
    known_end_ = frames_;
    seekable_ = info.seekable != 0;
  }
  ~SoundFile() override { sf_close(file_); }

  void read(std::int64_t first, std::int64_t count, float* out) override {
    const std::int64_t begin = std::clamp<std::int64_t>(first, 0, known_end_);
    const std::int64_t end = std::clamp<std::int64_t>(first + count, begin, known_end_);
    // Silence before the sound and after its end (the rest is written by
    // libsndfile, or cleared below where the data ends early).
    if (begin == end) {
      std::fill(out, out + count * channels_, 0.0f);
      return;
    }
    std::fill(out, out + (begin - first) * channels_, 0.0f);
    std::fill(out + (end - first) * channels_, out + count * channels_, 0.0f);
    if (begin != position_) {
      if (!seekable_ || sf_seek(file_, begin, SEEK_SET) != begin)
        throw ToolError("cannot read " + quoted(path_) + ": " + sf_strerror(file_));
      position_ = begin;
    }
    float* target = out + (begin - first) * channels_;
    const sf_count_t got = whole_16_ ? read_16(target, end - begin) : sf_readf_float(file_, target, end - begin);
    const bool failed = got < 0 || sf_error(file_) != SF_ERR_NO_ERROR;
    if (failed && begin == 0 && got <= 0)
      throw ToolError("cannot read " + quoted(path_) + ": " + sf_strerror(file_));
    const std::int64_t read = std::max<sf_count_t>(got, 0);
    position_ = begin + read;
    // Data that ends before the header says, or breaks off (a truncated
    // FLAC frame), ends the sound: what follows is silence, and costs
    // nothing to read however long the header claims it is.
    if (failed || read < end - begin) known_end_ = position_;
    std::fill(target + read * channels_, target + (end - begin) * channels_, 0.0f);
    if (!whole_16_)
      for (std::int64_t i = 0; i < read * channels_; ++i) target[i] = clean(target[i]);
  }

 private:
  // 16-bit samples read as they are stored and scaled here, k / 32768 as
  // libsndfile would give them, in a loop the compiler vectorises: the most
  // common sound files read several times faster than through
  // sf_readf_float, which converts one sample at a time. (Integers need no
  // cleaning either.)
  sf_count_t read_16(float* target, std::int64_t frames) {
    whole_.resize(static_cast<std::size_t>(std::min<std::int64_t>(frames, kWholeBlock) * channels_));
    sf_count_t total = 0;
    while (total < frames) {
      const std::int64_t want = std::min<std::int64_t>(frames - total, kWholeBlock);
      const sf_count_t got = sf_readf_short(file_, whole_.data(), want);
      if (got <= 0) return total > 0 ? total : got;
      scale_16(whole_.data(), static_cast<std::size_t>(got * channels_), target + total * channels_);
      total += got;
      if (got < want) break;
    }
    return total;
  }
  static constexpr std::int64_t kWholeBlock = 65536;
  bool whole_16_ = false;
  std::vector<short> whole_;
  std::string path_;
  SNDFILE* file_ = nullptr;
  bool seekable_ = false;
  std::int64_t position_ = 0;
};

// Standard input copied into an unnamed temporary file, which the sound is
// then read from like any file.
std::unique_ptr<SoundSource> open_standard_input() {
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/spectrogram-stdin-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) throw ToolError("cannot keep standard input in a temporary file: " + std::string(std::strerror(errno)));
  unlink(name.c_str());
  try {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        throw ToolError("cannot read standard input: " + std::string(std::strerror(errno)));
      }
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::write(fd, buffer.data() + done, static_cast<std::size_t>(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw ToolError("cannot keep standard input in a temporary file: " + std::string(std::strerror(errno)));
        done += put;
      }
    }
    if (lseek(fd, 0, SEEK_SET) != 0) throw ToolError("cannot read back standard input: " + std::string(std::strerror(errno)));
    // libsndfile gets a copy of the descriptor to close; FFmpeg opens the
    // file again through /proc; this one is closed here.
    const int copy = dup(fd);
    if (copy < 0) throw ToolError("cannot read back standard input: " + std::string(std::strerror(errno)));
    std::unique_ptr<SoundSource> sound;
    try {
      sound = std::make_unique<SoundFile>("standard input", copy);
    } catch (const Unrecognised&) {
      sound = open_with_ffmpeg("/proc/self/fd/" + std::to_string(fd), "standard input");
      if (!sound) throw;
    }
    close(fd);
    return sound;
  } catch (...) {
    close(fd);
    throw;
  }
}

class MemorySound final : public SoundSource {
 public:
  MemorySound(const float* samples, std::int64_t frames, int channels, int rate) : samples_(samples) {
    if (channels < 1) throw ToolError("a sound needs at least one channel");
    if (frames < 1) throw ToolError("the sound holds no samples");
    check_sample_rate("the sound", rate);
    sample_rate_ = rate;
    channels_ = channels;
    frames_ = frames;
    known_end_ = frames;
  }
  void read(std::int64_t first, std::int64_t count, float* out) override {
    for (std::int64_t f = 0; f < count; ++f) {
      const std::int64_t frame = first + f;
      for (int c = 0; c < channels_; ++c)
        out[f * channels_ + c] = frame >= 0 && frame < frames_ ? clean(samples_[frame * channels_ + c]) : 0.0f;
    }
  }

 private:
  const float* samples_;
};

}  // namespace

std::unique_ptr<SoundSource> open_sound(const std::string& path) {
  if (path == "-") return open_standard_input();
  try {
    return std::make_unique<SoundFile>(path);
  } catch (const Unrecognised&) {
    // AAC in M4A/MP4 and the like: FFmpeg, else libsndfile's complaint.
    if (std::unique_ptr<SoundSource> sound = open_with_ffmpeg(path, path)) return sound;
    throw;
  }
}

std::unique_ptr<SoundSource> sound_in_memory(const float* interleaved, std::int64_t frames, int channels,
                                             int sample_rate) {
  return std::make_unique<MemorySound>(interleaved, frames, channels, sample_rate);
}

Sound read_mixed(SoundSource& source, std::int64_t max_frames) {
  Sound sound{source.sample_rate(), {}};
  const std::int64_t total = std::min(max_frames, source.frames());
  sound.samples.reserve(static_cast<std::size_t>(total));
  constexpr std::int64_t kBlockFrames = 8192;
  const int channels = source.channels();
  std::vector<float> block(static_cast<std::size_t>(kBlockFrames * channels));
  for (std::int64_t first = 0; first < total; first += kBlockFrames) {
    const std::int64_t count = std::min(kBlockFrames, total - first);
    source.read(first, count, block.data());
    for (std::int64_t f = 0; f < count; ++f) {
      // Summed in double: finite samples as large as 3e38 must not overflow.
      double sum = 0.0;
      for (int c = 0; c < channels; ++c) sum += block[f * channels + c];
      sound.samples.push_back(static_cast<float>(sum / channels));
    }
  }
  return sound;
}

std::optional<LayoutNote> parse_layout_comment(const std::string& text) {
  const std::string prefix = "gridwave-layout:";
  const std::size_t at = text.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  std::istringstream words(text.substr(at + prefix.size()));
  LayoutNote note;
  bool scale = false, low = false, high = false;
  for (std::string word; words >> word;) {
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    char* end = nullptr;
    const double x = std::strtod(value.c_str(), &end);
    const bool numeric = !value.empty() && end && *end == '\0' && std::isfinite(x);
    if (key == "view") note.view = value;
    if (key == "scale" && (value == "log" || value == "linear")) {
      note.scale = value == "log" ? FrequencyScale::kLog : FrequencyScale::kLinear;
      scale = true;
    }
    if (key == "low" && numeric && x >= 0) note.low_hz = x, low = true;
    if (key == "high" && numeric && x > 0) note.high_hz = x, high = true;
    if (key == "rows" && numeric && x >= 1 && x <= 1e6) note.rows = static_cast<int>(x);
  }
  if (!scale || !low || !high || !(note.low_hz < note.high_hz)) return std::nullopt;
  if (note.scale == FrequencyScale::kLog && !(note.low_hz > 0)) return std::nullopt;
  return note;
}

}  // namespace gridwave::tools
