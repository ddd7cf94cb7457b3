/*
 * Turns float samples into encoded WAV or FLAC bytes and puts them in place as a file.
 * SoundEncoder writes through libsndfile into a ByteStore by virtual I/O and quantises integer
 * formats itself. It takes write calls and then one finish, which closes the handle so libsndfile
 * completes the header. encode_sound streams stored floats through an encoder in blocks, applying
 * a gain. SoundOutput opens an AtomicFile at once, gives the encoder a scratch store to fill, and
 * publish copies that store into the AtomicFile and commits it.
 */
#include "sound/write.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "common/tool_error.h"
#include "sound/formats.h"
#include "sound/store_io.h"

namespace gridwave::tools {

std::int32_t quantise(float x, SampleFormat sample) {
  // Full scale is 2^23 for 24-bit and 2^15 otherwise. For 16-bit, 0.5 gives 16384, 1.0 gives 32768
  // clamped to 32767, and -1.0 gives -32768.
  const double full = sample == SampleFormat::kInt24 ? 8388608.0 : 32768.0;
  const double v = std::round(static_cast<double>(x) * full);
  // NaN gives 0, while infinities clamp to the ends of the range.
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(v, -full, full - 1.0));
}

struct SoundEncoder::State {
  SoundFormat format;
  SF_VIRTUAL_IO io;
  StoreCursor cursor;
  SNDFILE* file = nullptr;
  std::vector<int> integers;

  ~State() {
    if (file) sf_close(file);
  }
  // An error kept by a callback takes precedence, since it carries the store's own message.
  [[noreturn]] void fail() {
    throw ToolError(cursor.error.empty() ? std::string("cannot encode the sound: ") + sf_strerror(file)
                                         : cursor.error);
  }
};

SoundEncoder::SoundEncoder(const SoundFormat& format, ByteStore& out, int sndfile_major, const std::string& comment)
    : state_(new State{format, store_sound_io(), {&out, 0, {}}, nullptr, {}}) {
  SF_INFO info{};
  info.samplerate = format.sample_rate;
  info.channels = format.channels;
  info.format = sndfile_format(format);
  // Keeps the sample subtype from sndfile_format and swaps only the major type, for example
  // SF_FORMAT_WAVEX with a 24-bit subtype. sf_format_check then rejects any pairing libsndfile
  // cannot write.
  if (sndfile_major != 0) info.format = sndfile_major | (info.format & SF_FORMAT_SUBMASK);
  if (!sf_format_check(&info)) throw ToolError("this sample format cannot be stored in this kind of file");
  // The io table and cursor are passed by address. Both live in the heap-held State, so they stay
  // at the same place for as long as the file is open.
  state_->file = sf_open_virtual(&state_->io, SFM_WRITE, &info, &state_->cursor);
  if (!state_->file) throw ToolError(std::string("cannot encode the sound: ") + sf_strerror(nullptr));
  // Before any sample: FLAC writes its Vorbis comment with the header.
  if (!comment.empty() && sf_set_string(state_->file, SF_STR_COMMENT, comment.c_str()) != 0)
    throw ToolError(std::string("cannot store the sound's comment: ") + sf_strerror(state_->file));
}

SoundEncoder::~SoundEncoder() = default;

void SoundEncoder::write(const float* interleaved, std::int64_t frames) {
  State& s = *state_;
  const std::int64_t values = frames * s.format.channels;
  sf_count_t written;
  if (s.format.sample == SampleFormat::kFloat) {
    written = sf_writef_float(s.file, interleaved, frames);
  } else {
    // libsndfile takes integers left-justified in 32 bits and keeps their
    // top 16 or 24 bits: exact for values that are already whole steps.
    const int shift = s.format.sample == SampleFormat::kInt24 ? 8 : 16;
    s.integers.resize(static_cast<std::size_t>(values));
    for (std::int64_t i = 0; i < values; ++i)
      s.integers[i] = static_cast<int>(static_cast<std::uint32_t>(quantise(interleaved[i], s.format.sample)) << shift);
    written = sf_writef_int(s.file, s.integers.data(), frames);
  }
  if (written != frames || !s.cursor.error.empty()) s.fail();
}

void SoundEncoder::finish() {
  State& s = *state_;
  // The handle is taken out of State before closing, so the State destructor does not close it
  // again, even when this throws.
  SNDFILE* file = s.file;
  s.file = nullptr;
  if (sf_close(file) != 0 || !s.cursor.error.empty())
    throw ToolError(s.cursor.error.empty() ? "cannot finish encoding the sound" : s.cursor.error);
}

void encode_sound(const ByteStore& samples, std::int64_t frames, float gain, const SoundFormat& format,
                  ByteStore& out, const std::function<void(double)>& progress) {
  SoundEncoder encoder(format, out);
  // Blocks bound memory to kBlock * channels floats; with 2 channels that is 131072 floats, 512
  // KiB.
  constexpr std::int64_t kBlock = 1 << 16;
  const std::int64_t channels = format.channels;
  std::vector<float> block(kBlock * channels);
  for (std::int64_t done = 0; done < frames;) {
    const std::int64_t n = std::min(kBlock, frames - done);
    // The offset of frame `done` is done * channels floats from the start of the store.
    samples.read_at(static_cast<std::uint64_t>(done * channels) * sizeof(float), block.data(),
                    n * channels * sizeof(float));
    for (std::int64_t i = 0; i < n * channels; ++i) block[i] *= gain;
    encoder.write(block.data(), n);
    done += n;
    // Progress reaches exactly 1 after the last block. With 0 frames it is never called and the
    // encoder finishes with no samples.
    if (progress) progress(static_cast<double>(done) / frames);
  }
  encoder.finish();
}

namespace {

// Callers clear errno first, so a stale value is not reported. When the failing call set none, the
// message carries no reason.
std::string reason() { return errno != 0 ? std::string(": ") + std::strerror(errno) : ""; }

}  // namespace

SoundOutput::SoundOutput(const std::string& path) : path_(path), file_(std::make_unique<AtomicFile>()) {
  errno = 0;
  if (file_->open(path.c_str()) != SaveResult::kSaved) throw ToolError("cannot create " + quoted(path) + reason());
  // The scratch store is created only after the AtomicFile opened, so an unwritable place fails
  // before it.
  encoded_ = std::make_unique<ScratchFile>(path);
}

SoundOutput::~SoundOutput() = default;

void SoundOutput::publish() {
  // Copies through a 1 MiB buffer, so the encoded file is never held whole in memory.
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  const std::uint64_t total = encoded_->size();
  for (std::uint64_t done = 0; done < total;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), total - done));
    encoded_->read_at(done, buffer.data(), n);
    errno = 0;
    if (!file_->write(buffer.data(), n)) throw ToolError("cannot write " + quoted(path_) + reason());
    done += n;
  }
  errno = 0;
  // Commit is reached only after every byte was written. A throw earlier in the loop leaves it
  // uncalled.
  if (file_->commit() != SaveResult::kSaved) throw ToolError("cannot write " + quoted(path_) + reason());
}

}  // namespace gridwave::tools
