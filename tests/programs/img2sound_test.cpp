// img2sound as a user runs it: narrow bands, options that go together,
// rounding, the output made before the work, and hiding a picture in a song
// (--into): the song's samples kept bit for bit outside the picture's span,
// the level reached, no clipping, the format kept, refusals.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "tool_fixtures.h"

namespace gridwave {
namespace {

using testing::Bytes;
using testing::RunResult;
using testing::expect_one_line_failure;
namespace fs = std::filesystem;

RunResult img2sound(const std::vector<std::string>& args) { return testing::run_program(IMG2SOUND_BIN, args); }

struct SoundFile {
  SF_INFO info{};
  std::vector<int> integers;   // left-justified 32-bit, as sf_readf_int gives them
  std::vector<double> values;  // full scale 1
};

SoundFile read_sound(const std::string& path) {
  SoundFile s;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &s.info);
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  if (!file) return s;
  s.integers.resize(s.info.frames * s.info.channels);
  s.values.resize(s.integers.size());
  sf_readf_int(file, s.integers.data(), s.info.frames);
  sf_seek(file, 0, SEEK_SET);
  sf_readf_double(file, s.values.data(), s.info.frames);
  sf_close(file);
  return s;
}

class Img2sound : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  std::string path(const std::string& name) const { return (dir / name).string(); }
  void SetUp() override {
    // Grey stripes and a block: a picture with structure, no colour.
    std::vector<int> pixels(40 * 20);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x) pixels[y * 40 + x] = (y % 4 < 2) ? 200 : (x > 10 && x < 30 ? 120 : 0);
    testing::write_bytes(path("picture.pgm"), testing::encode_pnm(40, 20, 1, 255, pixels));
  }
};

TEST_F(Img2sound, BandsAndRatesThatOnceFailedNowDraw) {
  const struct {
    std::vector<std::string> options;
    int status;
    const char* words;  // on standard error when refused
  } cases[] = {
      {{"--low", "20", "--high", "45", "--duration", "1"}, 0, ""},  // crashed (SIGSEGV)
      {{"--low", "1000", "--high", "1040", "--duration", "1"}, 0, ""},
      {{"--rate", "8000", "--duration", "1"}, 0, ""},  // --high follows the rate
      {{"--low", "0", "--scale", "linear", "--duration", "1"}, 0, ""},
      {{"--low", "0", "--duration", "1"}, 2, "above 0 Hz on a log scale"},
      {{"--low", "1000", "--high", "1000.5", "--duration", "1"}, 2, "too narrow to draw a row"},
      {{"--low", "1000", "--high", "1040", "--duration", "1", "--rows", "41"}, 2, "at most 40 rows fit"},
      {{"--rate", "8000", "--high", "5000"}, 2, "below half the sample rate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {path("picture.pgm"), path("out.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = img2sound(args);
    if (c.status != 0) {
      expect_one_line_failure(r, c.status, "img2sound", c.words);
      EXPECT_FALSE(fs::exists(path("out.wav")));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const SoundFile s = read_sound(path("out.wav"));
    double peak = 0;
    for (double v : s.values) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(20 * std::log10(peak), -1.0, 0.1);
    fs::remove(path("out.wav"));
  }
}

TEST_F(Img2sound, EachViewNamesItsLayoutAndTellsHowToSeeIt) {
  const struct {
    std::vector<std::string> options;
    const char* command;  // the start of the command after "to see it: "
    const char* comment;  // the file's comment
  } cases[] = {
      {{}, "spectrogram ", "gridwave-layout: view=ours scale=log low=20 high=21829.5 rows="},
      {{"--view", "sox"}, "sox ", "gridwave-layout: view=sox scale=linear low=0 high=21829.5 rows=506"},
      {{"--view", "ffmpeg"}, "ffmpeg -i ", "gridwave-layout: view=ffmpeg scale=linear low=0 high=21829.5 rows=2027"},
      {{"--view", "audacity"}, "audacity ", "gridwave-layout: view=audacity scale=linear low=0 high=8000 rows=371"},
      {{"--view", "linear:512", "--rate", "8000"}, "sox ", "gridwave-layout: view=linear:512 scale=linear low=0 high=3960 rows=252"},
      // Explicit options override the view's.
      {{"--view", "sox", "--rows", "50", "--low", "100"}, "sox ", "gridwave-layout: view=sox scale=linear low=100 high=21829.5 rows=50"},
      // A log axis from 50 Hz for 2 s: rows no closer than 2 / 2 s at the
      // bottom, log2(21829.5 / 50) / log2(1.02) = 306.9 of them.
      {{"--view", "spek", "--scale", "log", "--low", "50"}, "spek ", "gridwave-layout: view=spek scale=log low=50 high=21829.5 rows=306"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {path("picture.pgm"), path("v.wav"), "--duration", "2", "--verbose"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = img2sound(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const std::size_t see = r.err.find("; to see it: ");
    ASSERT_NE(see, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.command, see), std::string::npos) << r.err;
    SF_INFO info{};
    SNDFILE* file = sf_open(path("v.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    const char* comment = sf_get_string(file, SF_STR_COMMENT);
    EXPECT_EQ(std::string(comment ? comment : "").rfind(c.comment, 0), 0u) << (comment ? comment : "(none)");
    sf_close(file);
  }
  // Without --verbose, and standard error not a terminal: nothing printed.
  const RunResult quiet = img2sound({path("picture.pgm"), path("v.wav"), "--duration", "1", "--view", "sox"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  // Names that are not views, and a band that holds no bin of the view's window.
  for (const auto& c : std::vector<std::pair<std::vector<std::string>, const char*>>{
           {{"--view", "fancy"}, "the views are ours, linear:N, sox, ffmpeg, audacity, spek, sonic-visualiser"},
           {{"--view", "linear:8"}, "from 16 to 65536"},
           {{"--view", "sox", "--low", "1000", "--high", "1030"}, "holds no bin of the view's 1024-point window"}}) {
    std::vector<std::string> args = {path("picture.pgm"), path("bad.wav"), "--duration", "1"};
    args.insert(args.end(), c.first.begin(), c.first.end());
    expect_one_line_failure(img2sound(args), 2, "img2sound", c.second);
    EXPECT_FALSE(fs::exists(path("bad.wav")));
  }
}

TEST_F(Img2sound, SpectrogramShowsTheAxisTheSoundWasDrawnOn) {
  // A sound drawn for SoX names a linear axis, 0 ... 21829.5 Hz: spectrogram
  // draws it so without being told, byte for byte as when told; --low,
  // --high or --preset still choose; a plain copy without the comment gets
  // the ordinary log default.
  ASSERT_EQ(img2sound({path("picture.pgm"), path("s.wav"), "--duration", "1", "--view", "sox"}).status, 0);
  auto picture = [&](const std::string& sound, std::vector<std::string> options) {
    const std::string png = path("p.png");
    options.insert(options.begin(), {sound, png, "--raw", "--width", "64", "--height", "32"});
    const RunResult r = testing::run_program(SPECTROGRAM_BIN, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return testing::read_bytes(png);
  };
  const Bytes named = picture(path("s.wav"), {});
  EXPECT_EQ(named, picture(path("s.wav"), {"--scale", "linear", "--low", "0", "--high", "21829.5"}));
  EXPECT_NE(named, picture(path("s.wav"), {"--high", "21829.5"}));  // log, from 20 Hz
  const SoundFile s = read_sound(path("s.wav"));
  SF_INFO info = s.info;
  SNDFILE* copy = sf_open(path("plain.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(copy, nullptr);
  sf_writef_int(copy, s.integers.data(), s.info.frames);
  sf_close(copy);
  EXPECT_EQ(picture(path("plain.wav"), {}), picture(path("s.wav"), {"--scale", "log", "--low", "20", "--high", "21829.5"}));
}

TEST_F(Img2sound, QuietSoundsAreRoundedNotFloored) {
  // -100 dBFS is 0.33 of a 16-bit step: every sample rounds to 0 (flooring
  // gave 0 and -1, a peak at -90.3 dBFS); in 24 bits it is 83.9 steps, so the
  // loudest sample is 84 steps.
  for (const auto& [bits, name, loudest] : {std::tuple{"16", "quiet.wav", 0}, std::tuple{"24", "quiet.flac", 84},
                                           std::tuple{"24", "quiet24.wav", 84}}) {
    SCOPED_TRACE(name);
    const RunResult r = img2sound({path("picture.pgm"), path(name), "--peak", "-100", "--bits", bits, "--duration", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const SoundFile s = read_sound(path(name));
    int most = 0;
    for (int v : s.integers) most = std::max(most, std::abs(v >> (std::string(bits) == "16" ? 16 : 8)));
    EXPECT_EQ(most, loudest);
  }
}

TEST_F(Img2sound, TheOutputIsMadeBeforeThePictureIsRead) {
  // A missing picture and an output that cannot be made: the output is
  // named, so no work was done before finding it out.
  expect_one_line_failure(img2sound({path("missing.png"), path("no/folder/x.wav"), "--duration", "1200"}), 1,
                          "img2sound", "cannot create");
  // A folder this user may not write (run as nobody when we are root).
  fs::create_directory(path("locked"));
  chmod(dir.path().c_str(), 0755);
  chmod(path("picture.pgm").c_str(), 0644);
  chmod(path("locked").c_str(), 0555);
  testing::RunOptions as_nobody;
  if (geteuid() == 0) as_nobody.user = 65534;
  const RunResult r = testing::run_program(IMG2SOUND_BIN, {path("picture.pgm"), path("locked/x.wav"), "--duration", "1200"},
                                           as_nobody);
  expect_one_line_failure(r, 1, "img2sound", "Permission denied");
  EXPECT_TRUE(fs::is_empty(path("locked")));
}

TEST_F(Img2sound, AMostlyBrightPictureGetsAHint) {
  testing::write_bytes(path("white.pgm"), testing::encode_pnm(4, 4, 1, 255, std::vector<int>(16, 250)));
  const RunResult r = img2sound({path("white.pgm"), path("w.wav"), "--duration", "0.5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "img2sound: mostly bright: it will sound as a loud wall; --invert draws dark strokes on silence\n");
  EXPECT_TRUE(fs::exists(path("w.wav")));
  for (const auto& args : {std::vector<std::string>{path("white.pgm"), path("w.wav"), "--duration", "0.5", "--invert"},
                           std::vector<std::string>{path("picture.pgm"), path("w.wav"), "--duration", "0.5"}}) {
    const RunResult quiet = img2sound(args);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
  }
}

TEST_F(Img2sound, StereoDrawsAGreyPictureEquallyInBothChannels) {
  const RunResult r = img2sound({path("picture.pgm"), path("s.wav"), "--stereo", "--duration", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const SoundFile s = read_sound(path("s.wav"));
  ASSERT_EQ(s.info.channels, 2);
  double loudest = 0;
  for (std::size_t i = 0; i + 1 < s.integers.size(); i += 2) {
    EXPECT_EQ(s.integers[i], s.integers[i + 1]);
    loudest = std::max(loudest, std::fabs(s.values[i]));
  }
  EXPECT_NEAR(20 * std::log10(loudest), -1.0, 0.1);
}

// ---- Hiding a picture in a song ----

constexpr int kRate = 48000;
constexpr double kSongSeconds = 4.0;
constexpr double kLow = 11000, kHigh = 17000;  // the picture's band in these tests

// A song of sines and white noise, each channel its own. Its power in a band
// is known without measuring: a sine of amplitude A holds A^2 / 2, uniform
// noise in [-a, a] holds a^2 / 3 spread evenly from 0 to half the rate.
struct TestSong {
  struct Tone {
    double hz, amplitude;
  };
  std::vector<std::vector<Tone>> tones;  // per channel
  double noise;                          // a
  double scale = 1.0;

  std::vector<double> frames() const {
    const int channels = static_cast<int>(tones.size());
    const std::size_t count = static_cast<std::size_t>(kSongSeconds * kRate);
    std::vector<double> out(count * channels);
    std::uint64_t state = 12345;
    for (std::size_t n = 0; n < count; ++n)
      for (int c = 0; c < channels; ++c) {
        double x = 0;
        for (const Tone& t : tones[c]) x += t.amplitude * std::sin(2 * std::numbers::pi * t.hz * double(n) / kRate + c);
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        x += noise * (2.0 * double(state >> 11) * 0x1.0p-53 - 1.0);
        out[n * channels + c] = scale * x;
      }
    return out;
  }
  // The song's mean power per channel in [low, high].
  double band_power(double low, double high) const {
    double sum = 0;
    for (const auto& channel : tones) {
      for (const Tone& t : channel)
        if (t.hz >= low && t.hz <= high) sum += t.amplitude * t.amplitude / 2;
      sum += noise * noise / 3 * (high - low) / (kRate / 2.0);
    }
    return scale * scale * sum / tones.size();
  }
};

const TestSong kStereoSong{{{{440, 0.3}, {3000, 0.1}, {13000, 0.02}}, {{330, 0.3}, {5000, 0.1}, {15000, 0.015}}},
                           0.02};

TEST_F(Img2sound, IntoASongKeepsItsSamplesAndFormatAndReachesTheLevel) {
  const struct {
    const char* song;
    int format;
    int channels;
    std::vector<std::string> options;
    double level;
  } cases[] = {
      {"song.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, {}, -10},
      {"song24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, {"--level", "-6"}, -6},
      {"extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, {}, -10},  // as SoX and ffmpeg write 24-bit WAV
      {"song.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, {"--level", "-30"}, -30},
      {"song24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, {"--scale", "linear", "--level", "-20"}, -20},
      {"mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, {"--noise", "--level", "3"}, 3},
  };
  const double at = 1.25, duration = 2.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.song);
    TestSong song = kStereoSong;
    if (c.channels == 1) song.tones.resize(1);
    testing::write_sound(path(c.song), kRate, c.channels, c.format, song.frames());
    const std::string out = path(std::string("mixed-") + c.song);
    std::vector<std::string> args = {path("picture.pgm"), out,     "--into",          path(c.song), "--at",
                                     "1.25",              "--duration", "2", "--low", "11000",       "--high", "17000"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = img2sound(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find("against the song in 11000 ... 17000 Hz"), std::string::npos) << r.out;

    const SoundFile before = read_sound(path(c.song)), after = read_sound(out);
    EXPECT_EQ(after.info.format, before.info.format);
    EXPECT_EQ(after.info.samplerate, kRate);
    EXPECT_EQ(after.info.channels, c.channels);
    ASSERT_EQ(after.info.frames, before.info.frames);
    const std::size_t first = std::size_t(at * kRate) * c.channels, last = std::size_t((at + duration) * kRate) * c.channels;
    std::size_t changed_outside = 0, changed_inside = 0;
    double added = 0;
    for (std::size_t i = 0; i < before.integers.size(); ++i) {
      const bool inside = i >= first && i < last;
      const bool same = before.integers[i] == after.integers[i];
      (inside ? changed_inside : changed_outside) += !same;
      if (inside) added += (after.values[i] - before.values[i]) * (after.values[i] - before.values[i]);
    }
    EXPECT_EQ(changed_outside, 0u);
    EXPECT_GT(changed_inside, (last - first) / 2);
    // The picture's power (all of it in the band) against the song's known
    // power in the band.
    const double reached = 10 * std::log10(added / double(last - first) / song.band_power(kLow, kHigh));
    EXPECT_NEAR(reached, c.level, 1.0);
    std::printf("%s: level %.2f dB (asked %.0f)\n", c.song, reached, c.level);
  }
}

TEST_F(Img2sound, ColourGoesToTheChannels) {
  // Strokes of one colour on black: red draws left, green right, yellow and
  // blue in both alike.
  const struct {
    const char* name;
    int r, g, b;
    double left_share;  // of the added power
  } colours[] = {{"red", 255, 0, 0, 1.0}, {"green", 0, 255, 0, 0.0}, {"yellow", 255, 255, 0, 0.5}, {"blue", 0, 0, 255, 0.5}};
  testing::write_sound(path("song.flac"), kRate, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, kStereoSong.frames());
  const SoundFile song = read_sound(path("song.flac"));
  for (const auto& c : colours) {
    SCOPED_TRACE(c.name);
    std::vector<int> rgb(30 * 20 * 3, 0);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x)
        if (y % 5 < 2 || x % 7 == 0) {
          rgb[(y * 30 + x) * 3] = c.r, rgb[(y * 30 + x) * 3 + 1] = c.g, rgb[(y * 30 + x) * 3 + 2] = c.b;
        }
    testing::write_bytes(path("colour.ppm"), testing::encode_pnm(30, 20, 3, 255, rgb));
    for (const bool plain : {false, true}) {
      std::vector<std::string> args = {path("colour.ppm"), path("out.flac"), "--duration", "2", "--low", "11000",
                                       "--high", "17000"};
      if (plain) {
        args.insert(args.end(), {"--stereo", "--rate", "48000"});
      } else {
        args.insert(args.end(), {"--into", path("song.flac")});
      }
      const RunResult r = img2sound(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const SoundFile out = read_sound(path("out.flac"));
      ASSERT_EQ(out.info.channels, 2);
      double power[2] = {0, 0};
      for (std::size_t i = 0; i < out.values.size(); ++i) {
        const double d = out.values[i] - (plain ? 0.0 : song.values[i]);
        power[i % 2] += d * d;
      }
      const double share = power[0] / (power[0] + power[1]);
      EXPECT_NEAR(share, c.left_share, 0.001) << (plain ? "--stereo" : "--into");
      // Separation: the silent side more than 30 dB below the other.
      if (c.left_share == 1.0) {
        EXPECT_LT(10 * std::log10(power[1] / power[0] + 1e-30), -30);
      } else if (c.left_share == 0.0) {
        EXPECT_LT(10 * std::log10(power[0] / power[1] + 1e-30), -30);
      }
    }
  }
}

TEST_F(Img2sound, IntoASongShorterThanTenSecondsTakesTheRestOfIt) {
  testing::write_sound(path("song.wav"), kRate, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kStereoSong.frames());
  const RunResult r = img2sound({path("picture.pgm"), path("out.wav"), "--into", path("song.wav"), "--at", "1.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("from 1.5 s to 4 s"), std::string::npos) << r.out;
}

TEST_F(Img2sound, ALoudSongTurnsThePictureDownAndNothingClips) {
  // A float song peaking at 0.999 (floats show any sample past full scale).
  TestSong loud{{{{500, 0.9}, {13000, 0.05}}, {{500, 0.9}, {15000, 0.05}}}, 0.04};
  testing::write_sound(path("loud.wav"), kRate, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, loud.frames());
  const RunResult r = img2sound({path("picture.pgm"), path("out.wav"), "--into", path("loud.wav"), "--level", "10",
                                 "--low", "11000", "--high", "17000", "--duration", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("turned down"), std::string::npos) << r.out;
  const SoundFile before = read_sound(path("loud.wav")), after = read_sound(path("out.wav"));
  double peak = 0, added = 0;
  for (std::size_t i = 0; i < after.values.size(); ++i) {
    peak = std::max(peak, std::fabs(after.values[i]));
    added = std::max(added, std::fabs(after.values[i] - before.values[i]));
  }
  EXPECT_LE(peak, 1.0);
  EXPECT_GT(peak, 0.99);  // turned down only as far as needed
  EXPECT_GT(added, 0.01);
}

TEST_F(Img2sound, ASongAlreadyAtFullScaleKeepsThoseSamples) {
  // A clipped master: a loud sine flattened at full scale, 16-bit. Where the
  // song is at full scale the picture cannot go further; it is added
  // everywhere else, and nothing goes past full scale.
  std::vector<double> frames = testing::sine(500, 1.4, kRate, std::size_t(kSongSeconds * kRate));
  for (double& v : frames) v = std::clamp(v, -1.0, 1.0);
  testing::write_sound(path("clipped.wav"), kRate, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames);
  const RunResult r = img2sound({path("picture.pgm"), path("out.wav"), "--into", path("clipped.wav"), "--low", "11000",
                                 "--high", "17000", "--duration", "3", "--level", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const SoundFile before = read_sound(path("clipped.wav")), after = read_sound(path("out.wav"));
  std::size_t kept_at_full = 0, full = 0, changed = 0;
  for (std::size_t i = 0; i < after.integers.size(); ++i) {
    const int b = before.integers[i] >> 16, a = after.integers[i] >> 16;
    EXPECT_LE(std::abs(a), std::max(32767, std::abs(b)));
    if (std::abs(b) >= 32767) full++, kept_at_full += a == b;
    changed += a != b;
  }
  EXPECT_GT(full, 1000u);
  EXPECT_GT(kept_at_full, full / 3);  // (those the picture would have pushed further)
  EXPECT_GT(changed, after.integers.size() / 4);
}

TEST_F(Img2sound, IntoRefusesWhatCannotBeDoneAndLeavesNoFile) {
  testing::write_sound(path("song.wav"), kRate, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kStereoSong.frames());
  testing::write_sound(path("float.wav"), kRate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<double>(4800, 0.1));
  testing::write_bytes(path("text.wav"), Bytes{'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'n', 'g'});
  fs::create_symlink(path("song.wav"), path("link.wav"));
  const Bytes song_bytes = testing::read_bytes(path("song.wav"));
  const std::string song = path("song.wav");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* words;
  } cases[] = {
      {{"out.wav", "--into", song, "--at", "3", "--duration", "2"}, 1, "past the song's end"},
      {{"out.wav", "--into", song, "--at", "4.5"}, 1, "past the song's end"},
      {{"out.wav", "--into", path("text.wav")}, 1, "cannot read the song"},
      {{"out.wav", "--into", path("missing.wav")}, 1, "cannot read the song"},
      {{"out.wav", "--into", path("folder")}, 1, "cannot read the song"},
      {{song, "--into", song, "--duration", "1"}, 1, "names the song itself"},
      {{path("link.wav"), "--into", song, "--duration", "1"}, 1, "names the song itself"},
      {{"out.flac", "--into", path("float.wav"), "--duration", "0.05"}, 1, "FLAC holds"},
      {{"out.wav", "--at", "1"}, 2, "--at requires --into"},
      {{"out.wav", "--into", song, "--rate", "44100"}, 2, "excludes"},
      {{"out.wav", "--into", song, "--stereo"}, 2, "excludes"},
      {{"out.wav", "--into", song, "--level", "loud"}, 2, "not a decimal number"},
  };
  fs::create_directory(path("folder"));
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {path("picture.pgm")};
    for (const std::string& a : c.args) args.push_back(a.starts_with("out.") ? path(a) : a);
    expect_one_line_failure(img2sound(args), c.status, "img2sound", c.words);
    EXPECT_EQ(testing::read_bytes(path("song.wav")), song_bytes);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"float.wav", "folder", "link.wav", "picture.pgm", "song.wav",
                                                        "text.wav"}));
  }
}

}  // namespace
}  // namespace gridwave
