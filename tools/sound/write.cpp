#include "sound/write.h"

#include <sndfile.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sound/store_io.h"
#include "common/tool_error.h"

namespace gridwave::tools {

namespace {

int sndfile_format(const SoundFormat& format) {
  const int container = format.container == SoundContainer::kFlac ? SF_FORMAT_FLAC : SF_FORMAT_WAV;
  switch (format.sample) {
    case SampleFormat::kInt24: return container | SF_FORMAT_PCM_24;
    case SampleFormat::kFloat: return container | SF_FORMAT_FLOAT;
    case SampleFormat::kInt16: break;
  }
  return container | SF_FORMAT_PCM_16;
}

}  // namespace

void encode_sound(const ByteStore& samples, std::int64_t frames, float gain, const SoundFormat& format,
                  ByteStore& out, const std::function<void(double)>& progress) {
  SF_VIRTUAL_IO io = store_sound_io();
  StoreCursor cursor{&out, 0, {}};
  SF_INFO info{};
  info.samplerate = format.sample_rate;
  info.channels = format.channels;
  info.format = sndfile_format(format);
  if (!sf_format_check(&info)) throw ToolError("this sample format cannot be stored in this kind of file");
  std::unique_ptr<SNDFILE, decltype(&sf_close)> file(sf_open_virtual(&io, SFM_WRITE, &info, &cursor), sf_close);
  if (!file) throw ToolError(std::string("cannot encode the sound: ") + sf_strerror(nullptr));
  // Samples are scaled below full scale already; clipping only guards rounding.
  sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

  constexpr std::int64_t kBlock = 1 << 16;
  const std::int64_t channels = format.channels;
  std::vector<float> block(kBlock * channels);
  for (std::int64_t done = 0; done < frames;) {
    const std::int64_t n = std::min(kBlock, frames - done);
    samples.read_at(static_cast<std::uint64_t>(done * channels) * sizeof(float), block.data(),
                    n * channels * sizeof(float));
    for (std::int64_t i = 0; i < n * channels; ++i) block[i] *= gain;
    if (sf_writef_float(file.get(), block.data(), n) != n || !cursor.error.empty())
      throw ToolError(cursor.error.empty() ? std::string("cannot encode the sound: ") + sf_strerror(file.get())
                                           : cursor.error);
    done += n;
    if (progress) progress(static_cast<double>(done) / frames);
  }
  if (sf_close(file.release()) != 0 || !cursor.error.empty())
    throw ToolError(cursor.error.empty() ? "cannot finish encoding the sound" : cursor.error);
}

}  // namespace gridwave::tools
