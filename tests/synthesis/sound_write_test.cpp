// The sound writer: samples quantised by rounding to the nearest step, the
// same in WAV and FLAC; the table of output formats.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_store.h"
#include "common/tool_error.h"
#include "sound/formats.h"
#include "sound/write.h"
#include "tool_fixtures.h"

namespace gridwave::tools {
namespace {

// The integers a file holds (sf_readf_int's left-justified values shifted back).
std::vector<int> file_integers(const std::vector<unsigned char>& bytes, const char* name, int bits, SF_INFO& info) {
  // Writes the bytes to a file in a scratch directory, since libsndfile reads them back from a
  // path, and fills info with what it finds there.
  testing::ScratchDir dir;
  const auto path = dir / name;
  testing::write_bytes(path, bytes);
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  // The vector holds every channel's sample for each frame, interleaved, because sf_readf_int
  // counts in frames and not in samples.
  std::vector<int> values(info.frames * info.channels);
  if (file) sf_readf_int(file, values.data(), info.frames);
  if (file) sf_close(file);
  // sf_readf_int scales each sample up to fill a 32-bit int, so shifting right by 32 - bits gives
  // back the stored integer: for 16 bits, 0x7FFF0000 becomes 32767.
  for (int& v : values) v >>= 32 - bits;
  return values;
}

TEST(SoundWriter, RoundsToTheNearestStepAndClipsAtFullScale) {
  // Steps of 2^-15 (16-bit) and 2^-23 (24-bit); halves go away from zero.
  const struct {
    SampleFormat sample;
    int bits;
    double step;
  } formats[] = {{SampleFormat::kInt16, 16, 1.0 / 32768}, {SampleFormat::kInt24, 24, 1.0 / 8388608}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.bits);
    // top is the largest positive code (32767 or 8388607) and -top - 1 the most negative. So 1.0
    // times 32768 clips to 32767, while -1.0 reaches -32768 exactly, and 0.25 gives (top + 1) / 4
    // = 8192.
    const int top = (1 << (f.bits - 1)) - 1;
    const struct {
      double x;
      int expected;
    } cases[] = {{0.0, 0},           {0.49 * f.step, 0}, {0.5 * f.step, 1},   {-0.5 * f.step, -1},
                 {-0.49 * f.step, 0}, {0.51 * f.step, 1}, {-0.51 * f.step, -1}, {7.7 * f.step, 8},
                 {-7.7 * f.step, -8}, {0.25, (top + 1) / 4}, {1.0, top},       {-1.0, -top - 1},
                 {1.5, top},         {-1.5, -top - 1},   {(top - 0.4) * f.step, top}};
    std::vector<float> samples;
    for (const auto& c : cases) samples.push_back(static_cast<float>(c.x));
    // Indexed by the container's flac flag: from[0] holds the WAV integers and from[1] the FLAC
    // ones.
    std::vector<int> from[2];
    for (const SoundContainer container : {SoundContainer::kWav, SoundContainer::kFlac}) {
      MemoryStore in, out;
      // The input store holds the raw float samples from offset 0, and encode_sound reads them as
      // a mono 48 kHz sound.
      in.write_at(0, samples.data(), samples.size() * sizeof(float));
      encode_sound(in, static_cast<std::int64_t>(samples.size()), 1.0f, SoundFormat{container, f.sample, 48000, 1}, out, {});
      SF_INFO info{};
      const bool flac = container == SoundContainer::kFlac;
      from[flac] = file_integers(out.bytes(), flac ? "q.flac" : "q.wav", f.bits, info);
      ASSERT_EQ(from[flac].size(), samples.size());
      for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(from[flac][i], cases[i].expected) << (flac ? "FLAC " : "WAV ") << cases[i].x / f.step;
    }
    EXPECT_EQ(from[0], from[1]);  // WAV and FLAC hold the same integers
  }
}

TEST(SoundWriter, TheFormatTableNamesExtensionsAndSampleFormats) {
  // Extensions match whatever their case.
  EXPECT_EQ(check_output_format("a/b.FLAC", SampleFormat::kInt24), SoundContainer::kFlac);
  EXPECT_EQ(check_output_format("x.Wav", SampleFormat::kFloat), SoundContainer::kWav);
  // An unknown extension, a .wav that names a directory, no dot at all, and an empty extension:
  // each message must name both accepted extensions.
  for (const char* bad : {"x.mp3", "dir.wav/x", "wav", "x."}) {
    SCOPED_TRACE(bad);
    try {
      check_output_format(bad, SampleFormat::kInt16);
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find(".wav or .flac"), std::string::npos) << e.what();
    }
  }
  // FLAC takes no float samples, even with a valid extension.
  EXPECT_THROW(check_output_format("x.flac", SampleFormat::kFloat), ToolError);
  EXPECT_EQ(output_format_list(), "WAV (.wav): 16, 24-bit or float; FLAC (.flac): 16 or 24-bit");
}

}  // namespace
}  // namespace gridwave::tools
