// Runs spectrogram as a user would: the labelled picture and the bare plot,
// any sound (rates, channels, parts, hostile headers and samples), and the
// picture and grid saved as a pair.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "picture/decode.h"
#include "spectrogram/render.h"
#include "tone.h"
#include "tool_fixtures.h"

namespace gridwave {
namespace {

using testing::Bytes;
using testing::Cells;
using testing::RunResult;
namespace fs = std::filesystem;

RunResult spectrogram(const std::vector<std::string>& args) { return testing::run_program(SPECTROGRAM_BIN, args); }

void expect_failure(const RunResult& r, int status, const std::string& words) {
  testing::expect_one_line_failure(r, status, "spectrogram", words);
}

// A 16-bit mono WAV file written byte by byte, whose header may declare any
// sample rate.
Bytes wav_bytes(std::uint32_t rate, const std::vector<std::int16_t>& samples) {
  Bytes b;
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i))); };
  auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i))); };
  auto text = [&](const char* t) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i])); };
  const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
  text("RIFF"); u32(36 + data); text("WAVE");
  text("fmt "); u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
  text("data"); u32(data);
  for (std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
  return b;
}

std::vector<std::int16_t> tone16(double frequency, double rate, int count) {
  std::vector<std::int16_t> s(count);
  for (int n = 0; n < count; ++n) s[n] = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * frequency * n / rate)));
  return s;
}

class Spectrogram : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

// The bare plot is the plot alone, width x height pixels: here the two tones
// of a small fixture (1 and 4 kHz, 0.2 s at 22.05 kHz) on their rows of a log
// axis of five octaves, 250 Hz ... 8 kHz, and dark between them.
TEST_F(Spectrogram, RawIsTheBarePlot) {
  const std::string sound = std::string(TEST_DATA) + "/two-tones.wav";
  const RunResult r = spectrogram({sound, path("raw.png"), "--raw", "--width", "40", "--height", "30",
                                   "--high", "8000", "--low", "250"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  const tools::LumaImage p = tools::load_image(path("raw.png"));
  ASSERT_EQ(p.width, 40);
  ASSERT_EQ(p.height, 30);
  // 4 kHz is one octave of five down (row centre 6 of 30), 1 kHz three (18).
  auto at = [&](int y) { return p.luma[y * 40 + 20]; };
  EXPECT_GT(std::max(at(5), at(6)), 0.8f);
  EXPECT_GT(std::max(at(17), at(18)), 0.8f);
  for (int y : {0, 12, 27}) EXPECT_LT(at(y), 0.5f) << y;
}

// The labelled picture holds the plot area unchanged, framed by the axes.
TEST_F(Spectrogram, LabelledPictureFramesThePlot) {
  testing::write_sound(path("in.wav"), 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, testing::sine(1000.0, 0.5, 44100, 44100));
  ASSERT_EQ(spectrogram({path("in.wav"), path("raw.png"), "--raw", "--width", "64", "--height", "48"}).status, 0);
  const RunResult r = spectrogram({path("in.wav"), path("labelled.png"), "--width", "64", "--height", "48"});
  ASSERT_EQ(r.status, 0) << r.err;
  const tools::LumaImage raw = tools::load_image(path("raw.png"));
  const tools::LumaImage labelled = tools::load_image(path("labelled.png"));
  ASSERT_GT(labelled.width, 64 + 100);
  ASSERT_GT(labelled.height, 48 + 40);
  // Find the plot's first row in the labelled picture, then compare all of it.
  bool found = false;
  for (int top = 0; top + 48 <= labelled.height && !found; ++top)
    for (int left = 0; left + 64 <= labelled.width && !found; ++left) {
      bool same = true;
      for (int y = 0; y < 48 && same; ++y)
        same = std::equal(raw.luma.begin() + y * 64, raw.luma.begin() + (y + 1) * 64,
                          labelled.luma.begin() + (top + y) * labelled.width + left);
      found = same;
    }
  EXPECT_TRUE(found);
  // Text and ticks: dark pixels outside the plot on a white ground.
  EXPECT_EQ(labelled.luma[0], 1.0f);
  EXPECT_GT(std::count_if(labelled.luma.begin(), labelled.luma.end(), [](float v) { return v < 0.3f; }), 64 * 48 / 2);
}

// What a user reads off the picture: a known tone lands on its row, at any
// rate (the top edge adapts), on either scale, by default and in a preset.
TEST_F(Spectrogram, AToneLandsOnItsFrequency) {
  const struct {
    int rate;
    double frequency;
    std::vector<std::string> options;
    double low, high;
    bool log;
  } cases[] = {
      {8000, 1000, {}, 20, 3960, true},  // the full band by default
      {16000, 2500, {}, 20, 7920, true},
      {44100, 700, {"--preset", "gridwave"}, 312.5, 10000, true},
      {8000, 3000, {"--preset", "gridwave"}, 312.5, 3960, true},  // the preset's top, lowered to fit
      {48000, 700, {"--scale", "linear"}, 0, 23760, false},
      {8000, 3000, {"--scale", "linear", "--low", "1000"}, 1000, 3960, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    testing::write_bytes(path("in.wav"), wav_bytes(c.rate, tone16(c.frequency, c.rate, c.rate)));
    std::vector<std::string> args = {path("in.wav"), path("out.png"), "--raw", "--width", "20", "--height", "200"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = spectrogram(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const tools::LumaImage picture = tools::load_image(path("out.png"));
    ASSERT_EQ(picture.width, 20);
    ASSERT_EQ(picture.height, 200);
    int brightest = 0;
    for (int y = 0; y < 200; ++y)
      if (picture.luma[y * 20 + 10] > picture.luma[brightest * 20 + 10]) brightest = y;
    // Where the frequency falls on the axis, worked out here from the edges.
    const double position = c.log ? std::log(c.high / c.frequency) / std::log(c.high / c.low)
                                  : (c.high - c.frequency) / (c.high - c.low);
    EXPECT_NEAR(brightest + 0.5, position * 200, 1.0);
  }
}

TEST_F(Spectrogram, StereoShowsEachChannel) {
  // Channels that cancel: the mix is silent, each panel shows the tone.
  std::vector<double> frames;
  for (double v : testing::sine(1000.0, 0.5, 44100, 44100)) frames.insert(frames.end(), {v, -v});
  testing::write_sound(path("in.wav"), 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames);
  auto luma = [&](const std::vector<std::string>& options) {
    std::vector<std::string> args = {path("in.wav"), path("out.png"), "--raw", "--width", "10", "--height", "50"};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(spectrogram(args).status, 0);
    return tools::load_image(path("out.png"));
  };
  const tools::LumaImage mixed = luma({});
  EXPECT_EQ(mixed.height, 50);
  EXPECT_LT(*std::max_element(mixed.luma.begin(), mixed.luma.end()), 0.05f);
  const tools::LumaImage each = luma({"--channels", "each"});
  ASSERT_EQ(each.height, 100);
  EXPECT_GT(*std::max_element(each.luma.begin(), each.luma.begin() + 500), 0.9f);
  EXPECT_GT(*std::max_element(each.luma.begin() + 500, each.luma.end()), 0.9f);
  // The labelled picture shows both panels by default.
  ASSERT_EQ(spectrogram({path("in.wav"), path("two.png"), "--width", "10", "--height", "50"}).status, 0);
  EXPECT_GT(tools::load_image(path("two.png")).height, 100);
}

// --top and --db-range place levels on the colour ramp: a tone at -6 dBFS
// and one at -36 dBFS, read at their rows in the bare plot.
TEST_F(Spectrogram, TopAndRangeSetTheColours) {
  const std::vector<double> loud = testing::sine(1000.0, 0.5, 44100, 44100);
  const std::vector<double> quiet = testing::sine(3000.0, 0.5 * std::pow(10.0, -30.0 / 20), 44100, 44100);
  std::vector<double> values(loud.size());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = loud[i] + quiet[i];
  testing::write_sound(path("in.wav"), 44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, values);
  const float floor = tools::luma_of(0, 0, 4 / 255.0f);
  const float brightest = tools::luma_of(252 / 255.0f, 250 / 255.0f, 190 / 255.0f);
  // Pixel rows 66 (1 kHz) and 34 (3 kHz) of 100, middle column.
  const struct {
    std::vector<std::string> options;
    double loud_t, quiet_t;  // where each tone should sit on the ramp, 0 (floor) ... 1 (brightest)
  } cases[] = {
      {{"--top", "auto", "--db-range", "60"}, 1.0, 0.5},  // top: the loudest point
      {{"--top", "auto", "--db-range", "20"}, 1.0, 0.0},  // 30 dB down is below the floor
      {{"--top", "6", "--db-range", "60"}, 0.8, 0.3},
      {{"--top", "-40"}, 1.0, 1.0},                       // both above the top: brightest
      {{"--top", "30", "--db-range", "20"}, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {path("in.wav"), path("out.png"), "--raw", "--width", "10", "--height", "100",
                                     "--preset", "gridwave"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(spectrogram(args).status, 0);
    const tools::LumaImage p = tools::load_image(path("out.png"));
    for (const auto& [row, t] : {std::pair{66, c.loud_t}, std::pair{34, c.quiet_t}}) {
      const float luma = p.luma[row * 10 + 5];
      if (t == 0.0) {
        EXPECT_NEAR(luma, floor, 0.01) << row;
      } else if (t == 1.0) {
        EXPECT_NEAR(luma, brightest, 0.01) << row;
      } else {
        EXPECT_TRUE(luma > floor + 0.1 && luma < brightest - 0.1) << row << " " << luma;
      }
    }
  }
  // By default the scale is absolute: top 0 dBFS, 120 dB deep.
  auto picture = [&](std::vector<std::string> options) {
    std::vector<std::string> args = {path("in.wav"), path("out.png"), "--raw", "--width", "10", "--height", "100"};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(spectrogram(args).status, 0);
    return testing::read_bytes(path("out.png"));
  };
  EXPECT_EQ(picture({}), picture({"--top", "0", "--db-range", "120"}));
  EXPECT_NE(picture({}), picture({"--top", "auto", "--db-range", "120"}));
  // The ramp grows lighter: the -36 dBFS tone is darker at a higher top.
  auto quiet_luma = [&](const char* top) {
    EXPECT_EQ(spectrogram({path("in.wav"), path("out.png"), "--raw", "--width", "10", "--height", "100", "--preset",
                           "gridwave", "--top", top}).status, 0);
    return tools::load_image(path("out.png")).luma[34 * 10 + 5];
  };
  EXPECT_GT(quiet_luma("-20"), quiet_luma("-10"));
}

TEST_F(Spectrogram, StartAndDurationDrawAPart) {
  // 1 kHz for a second, then 3 kHz for a second.
  std::vector<double> values = testing::sine(1000.0, 0.5, 44100, 44100);
  const std::vector<double> second = testing::sine(3000.0, 0.5, 44100, 44100);
  values.insert(values.end(), second.begin(), second.end());
  testing::write_sound(path("in.wav"), 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, values);
  auto brightest_rows = [&](const std::vector<std::string>& part) {
    std::vector<std::string> args = {path("in.wav"), path("out.png"), "--raw", "--width", "10", "--height", "100",
                                     "--preset", "gridwave"};
    args.insert(args.end(), part.begin(), part.end());
    EXPECT_EQ(spectrogram(args).status, 0);
    const tools::LumaImage p = tools::load_image(path("out.png"));
    std::vector<int> rows;
    for (int x = 1; x < 9; ++x) {
      int best = 0;
      for (int y = 0; y < 100; ++y)
        if (p.luma[y * 10 + x] > p.luma[best * 10 + x]) best = y;
      rows.push_back(best);
    }
    return rows;
  };
  // 1 kHz is pixel row 66 of 100, 3 kHz row 34.
  EXPECT_EQ(brightest_rows({"--start", "1.2"}), std::vector<int>(8, 34));
  EXPECT_EQ(brightest_rows({"--start", "0.1", "--duration", "0.7"}), std::vector<int>(8, 66));
  // A duration past the end draws to the end.
  EXPECT_EQ(brightest_rows({"--start", "1.2", "--duration", "100"}), std::vector<int>(8, 34));
  EXPECT_EQ(brightest_rows({"--start", "1.2", "--duration", "1e300"}), std::vector<int>(8, 34));
}

TEST_F(Spectrogram, BadSoundsAndValuesAreNamed) {
  testing::write_sound(path("ok.wav"), 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, testing::sine(500.0, 0.5, 8000, 800));
  const Bytes wav = testing::read_bytes(path("ok.wav"));
  testing::write_bytes(path("header.wav"), Bytes(wav.begin(), wav.begin() + 30));
  testing::write_bytes(path("text.wav"), Bytes{'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'u', 'n', 'd'});
  testing::write_bytes(path("empty.wav"), {});
  testing::write_sound(path("silent.wav"), 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {});
  // Headers declaring rates no recording has; 1,000 samples each.
  testing::write_bytes(path("10MHz.wav"), wav_bytes(10000000, tone16(1000, 10000000, 1000)));
  testing::write_bytes(path("2GHz.wav"), wav_bytes(2147483647u, tone16(1000, 2147483647.0, 1000)));
  testing::write_bytes(path("slow.wav"), wav_bytes(999, tone16(100, 999, 1000)));
  const struct {
    std::vector<std::string> args;
    int status;
    const char* words;
  } cases[] = {
      {{path("missing.wav")}, 1, "No such file or directory"},
      {{path("text.wav")}, 1, "is not a readable sound file"},
      {{path("empty.wav")}, 1, "is not a readable sound file"},
      {{path("header.wav")}, 1, "is not a readable sound file"},
      {{path("silent.wav")}, 1, "holds no samples"},
      {{path("10MHz.wav")}, 1, "has a sample rate of 10000000 Hz; sounds of 1000 to 768000 Hz can be shown"},
      {{path("2GHz.wav")}, 1, "has a sample rate of 2147483647 Hz"},
      {{path("slow.wav")}, 1, "has a sample rate of 999 Hz"},
      {{path("ok.wav"), "--high", "4000"}, 1, "--high 4000 Hz must be below half the sound's sample rate (4000 Hz)"},
      {{path("ok.wav"), "--low", "5000"}, 1, "--low 5000 Hz must be below --high 3960 Hz"},
      {{path("ok.wav"), "--start", "0.1"}, 1, "--start 0.1 s is past the end of the sound (0.1 s)"},
      {{path("ok.wav"), "--start", "1e300"}, 2, "--start: 1e300 is out of range: it must be from 0 to 1e+09"},
      {{path("ok.wav"), "--low", "1000", "--high", "500"}, 2, "--low 1000 Hz must be below --high 500 Hz"},
      {{path("ok.wav"), "--low", "0"}, 2, "--low: 0 is out of range on a log scale: it must be above 0"},
      {{path("ok.wav"), "--low", "5e-324"}, 2, "--low and --high must be finite numbers, 0 or at least 1e-300"},
      {{path("ok.wav"), "--high", "1e-310"}, 2, "--low and --high must be finite numbers"},
      {{path("ok.wav"), "--low", "1e-300"}, 0, ""},  // tiny but normal: drawn
      {{path("ok.wav"), "--window", "welch"}, 2, "--window: 'welch' is not one of hann, hamming"},
      {{path("ok.wav"), "--palette", "rainbow"}, 2, "--palette: 'rainbow' is not one of heat, grey, viridis"},
      {{path("ok.wav"), "--preset", "speech"}, 2, "--preset: 'speech' is not one of gridwave"},
      {{path("ok.wav"), "--fft", "1000"}, 2, "--fft: 1000 is not a power of two"},
      {{path("ok.wav"), "--fft", "8"}, 2, "--fft: 8 is out of range"},
      {{path("ok.wav"), "--column", "median"}, 2, "--column: 'median' is not one of mean, peak"},
      {{path("ok.wav"), "--top", "loud"}, 2, "--top: 'loud' is not a decimal number"},
      {{path("ok.wav"), "--top", "2000"}, 2, "--top: 2000 is out of range: it must be from -1000 to 1000"},
      {{path("ok.wav"), "--scale", "mel"}, 2, "--scale: 'mel' is not one of log, linear"},
      {{path("ok.wav"), "--scale", "1"}, 2, "--scale: '1' is not one of log, linear"},
      {{path("ok.wav"), "--channels", "left"}, 2, "--channels: 'left' is not one of mix, each"},
      {{path("ok.wav"), "--duration", "0"}, 2, "--duration: 0 is out of range: it must be above 0"},
      {{path("ok.wav"), "--start", "-1"}, 2, "--start: -1 is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
    std::vector<std::string> args = {c.args[0], path("out.png"), "--grid", path("out.grid"), "--rows", "5"};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    if (c.status == 0) {
      const RunResult r = spectrogram(args);
      EXPECT_EQ(r.status, 0) << r.err;
      fs::remove(path("out.png"));
      fs::remove(path("out.grid"));
      continue;
    }
    expect_failure(spectrogram(args), c.status, c.words);
    EXPECT_FALSE(fs::exists(path("out.png")));
    EXPECT_FALSE(fs::exists(path("out.grid")));
  }
  // The picture is a PNG whatever it is called: other extensions are refused.
  expect_failure(spectrogram({path("ok.wav"), path("out.jpg")}), 2, "'" + path("out.jpg") + "' does not end in .png");
  EXPECT_FALSE(fs::exists(path("out.jpg")));
  EXPECT_EQ(spectrogram({path("ok.wav"), path("OUT.PNG")}).status, 0);
  EXPECT_EQ(spectrogram({path("ok.wav"), path("no-extension")}).status, 0);
}

TEST_F(Spectrogram, HighRateHeadersCostWhatTheirSamplesCost) {
  // 1,000 samples at the highest rate shown: drawn (and analysed) at once,
  // the tone on its row.
  testing::write_bytes(path("fast.wav"), wav_bytes(768000, tone16(5000, 768000, 1000)));
  const RunResult r = spectrogram({path("fast.wav"), path("out.png"), "--grid", path("out.grid"), "--rows", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(path("out.grid")));
}

TEST_F(Spectrogram, DrawsAnySoundAndItsGrid) {
  // Stereo 48 kHz float: 1 kHz in the left channel only; mixed to mono it
  // is still 1 kHz.
  std::vector<double> frames;
  for (double v : testing::sine(1000.0, 0.5, 48000, 48000)) frames.insert(frames.end(), {v, 0.0});
  testing::write_sound(path("in.wav"), 48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, frames);

  const RunResult r = spectrogram({path("in.wav"), path("out.png"), "--raw", "--width", "30", "--height", "50",
                                   "--preset", "gridwave", "--grid", path("out.grid"), "--rows", "20"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  const tools::LumaImage picture = tools::load_image(path("out.png"));
  ASSERT_EQ(picture.width, 30);
  ASSERT_EQ(picture.height, 50);
  // 1 kHz is 3.32 of the 5 octaves down: pixel row 33 of 50 is the brightest.
  for (int x = 5; x < 25; ++x) {
    int brightest = 0;
    for (int y = 1; y < 50; ++y)
      if (picture.luma[y * 30 + x] > picture.luma[brightest * 30 + x]) brightest = y;
    EXPECT_EQ(brightest, 33) << x;
  }
  // The grid: row 0 silent, the row nearest 1 kHz loudest while the sound
  // lasts (11 of the 200 columns), silence after.
  std::int32_t rows = 0;
  const Cells cells = testing::read_grid_cells(path("out.grid"), rows);
  ASSERT_EQ(rows, 20);
  EXPECT_TRUE(std::all_of(cells.begin(), cells.begin() + 200, [](std::int32_t c) { return c == 0; }));
  EXPECT_TRUE(std::all_of(cells.begin() + 200 * 13 + 11, cells.begin() + 200 * 14,
                          [](std::int32_t c) { return c == 0; }));
  EXPECT_NEAR(row_frequency(13, 20), 1000.0, 60.0);
  EXPECT_EQ(*std::max_element(cells.begin(), cells.end()), 1000);
  EXPECT_GT(cells[200 * 13 + 5], 900);
}

TEST_F(Spectrogram, NonFiniteSamplesAreIgnoredAndHugeOnesKept) {
  for (double amplitude : {0.25, 3e38}) {
    SCOPED_TRACE(amplitude);
    std::vector<double> frames = testing::sine(2000.0, amplitude, 44100, 44100);
    frames[100] = std::numeric_limits<double>::quiet_NaN();
    frames[200] = std::numeric_limits<double>::infinity();
    testing::write_sound(path("in.wav"), 44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, frames);
    const RunResult r = spectrogram({path("in.wav"), path("out.png"), "--raw", "--width", "20", "--height", "20",
                                     "--top", "auto", "--grid", path("out.grid"), "--rows", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::int32_t rows = 0;
    const Cells cells = testing::read_grid_cells(path("out.grid"), rows);
    EXPECT_TRUE(std::all_of(cells.begin(), cells.end(), [](std::int32_t c) { return c >= 0 && c <= 1000; }));
    EXPECT_EQ(*std::max_element(cells.begin(), cells.end()), 1000);
    const tools::LumaImage picture = tools::load_image(path("out.png"));
    EXPECT_GT(*std::max_element(picture.luma.begin(), picture.luma.end()), 0.9f);
  }
}

// With --grid the two files are one result: when the grid cannot be saved,
// the old picture stays too.
TEST_F(Spectrogram, PictureAndGridAreSavedAsAPair) {
  testing::write_sound(path("in.wav"), 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, testing::sine(1000.0, 0.5, 44100, 4410));
  testing::write_bytes(path("old.png"), Bytes{'o', 'l', 'd'});
  fs::create_directory(path("folder"));
  for (const std::string& grid : {path("no/such/folder/x.grid"), path("folder")}) {
    SCOPED_TRACE(grid);
    expect_failure(spectrogram({path("in.wav"), path("old.png"), "--grid", grid, "--rows", "10"}), 1, "cannot");
    EXPECT_EQ(testing::read_bytes(path("old.png")), (Bytes{'o', 'l', 'd'}));
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder", "in.wav", "old.png"}));
  ASSERT_EQ(spectrogram({path("in.wav"), path("old.png"), "--grid", path("new.grid"), "--rows", "10"}).status, 0);
  EXPECT_NE(testing::read_bytes(path("old.png")), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(fs::exists(path("new.grid")));
}

// Two outputs on one file would leave one of them: refused before any work,
// whether the names match, differ in spelling, or meet through a link.
TEST_F(Spectrogram, TwoOutputsOnOneFileAreRefused) {
  testing::write_sound(path("in.wav"), 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, testing::sine(500.0, 0.5, 8000, 800));
  testing::write_bytes(path("old.png"), Bytes{'o', 'l', 'd'});
  fs::create_symlink(path("old.png"), path("link.grid"));
  for (const std::string& grid : {path("old.png"), (dir / "." / "old.png").string(), path("link.grid")}) {
    SCOPED_TRACE(grid);
    expect_failure(spectrogram({path("in.wav"), path("old.png"), "--grid", grid, "--rows", "5"}), 2,
                   "PNG and --grid name the same file");
    EXPECT_EQ(testing::read_bytes(path("old.png")), (Bytes{'o', 'l', 'd'}));
  }
  // A new picture and grid named alike but for the extension are fine.
  EXPECT_EQ(spectrogram({path("in.wav"), path("new.png"), "--grid", path("new.grid"), "--rows", "5"}).status, 0);
}

// The whole picture, labels included, is checked before any work: 780
// channels of 20 pixels fit the plots' limit but not the picture's.
TEST_F(Spectrogram, PictureSizeIsCheckedAsDrawn) {
  testing::write_sound(path("many.wav"), 8000, 780, SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<double>(780 * 100, 0.1));
  expect_failure(spectrogram({path("many.wav"), path("out.png"), "--channels", "each", "--height", "20"}), 1,
                 "the labelled picture would be 966 x 32826 pixels, more than the limit of 16384 each way");
  EXPECT_FALSE(fs::exists(path("out.png")));
  // The bare plot has no labels: 780 x 20 pixels stack into 15,600.
  EXPECT_EQ(spectrogram({path("many.wav"), path("out.png"), "--channels", "each", "--height", "20", "--width", "10",
                         "--raw"}).status, 0);
}

// A name that is not UTF-8 is drawn as its title with the odd bytes escaped.
TEST_F(Spectrogram, AnyFileNameIsATitle) {
  const std::string name = path("caf\xe9.wav");
  testing::write_sound(name, 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, testing::sine(500.0, 0.5, 8000, 800));
  const RunResult r = spectrogram({name, path("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(tools::load_image(path("out.png")).width, 800);
}

// Standard input, piped: read once, in order, whatever its length; the same
// picture as from the file.
TEST_F(Spectrogram, ReadsAPipe) {
  testing::write_sound(path("in.wav"), 22050, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, testing::sine(1000.0, 0.5, 22050, 2 * 22050));
  ASSERT_EQ(spectrogram({path("in.wav"), path("file.png"), "--title", "t"}).status, 0);
  const RunResult r = testing::run_program(
      "/bin/sh", {"-c", "cat \"$1\" | \"$2\" - \"$3\" --title t", "sh", path("in.wav"), SPECTROGRAM_BIN, path("pipe.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::read_bytes(path("pipe.png")), testing::read_bytes(path("file.png")));
  const RunResult empty = testing::run_program("/bin/sh", {"-c", "\"$1\" - \"$2\" < /dev/null", "sh", SPECTROGRAM_BIN, path("x.png")});
  expect_failure(empty, 1, "'standard input' is not a readable sound file");
}

// AAC in M4A, which libsndfile cannot decode, through FFmpeg: a fixture of
// half a second of 1 kHz at -6 dBFS (made with ffmpeg's AAC encoder), from
// the file and from a pipe.
TEST_F(Spectrogram, ReadsAacInM4a) {
  const std::string m4a = std::string(TEST_DATA) + "/tone-1k.m4a";
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped);
    const std::vector<std::string> options = {"--raw", "--width", "20", "--height", "100", "--preset", "gridwave"};
    RunResult r;
    if (piped) {
      std::string command = "\"$1\" - \"$2\" < \"$3\"";
      for (const std::string& o : options) command += " " + o;
      r = testing::run_program("/bin/sh", {"-c", command, "sh", SPECTROGRAM_BIN, path("out.png"), m4a});
    } else {
      std::vector<std::string> args = {m4a, path("out.png")};
      args.insert(args.end(), options.begin(), options.end());
      r = spectrogram(args);
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const tools::LumaImage p = tools::load_image(path("out.png"));
    // 1 kHz is pixel row 66 of 100 on gridwave's five octaves.
    for (int x = 5; x < 15; ++x) {
      int brightest = 0;
      for (int y = 0; y < 100; ++y)
        if (p.luma[y * 20 + x] > p.luma[brightest * 20 + x]) brightest = y;
      EXPECT_NEAR(brightest, 66, 1) << x;
    }
  }
}

// A file that breaks off long before its header's count of frames (8
// channels at 192 kHz, a few kilobytes of a long FLAC): drawn from the
// samples there are, the rest silent.
TEST_F(Spectrogram, TruncatedFilesCostWhatTheyHold) {
  std::vector<double> frames;
  for (double v : testing::sine(5000.0, 0.5, 192000, 192000 * 2)) frames.insert(frames.end(), 8, v);
  testing::write_sound(path("long.flac"), 192000, 8, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, frames);
  Bytes bytes = testing::read_bytes(path("long.flac"));
  ASSERT_GT(bytes.size(), 40000u);
  bytes.resize(40000);
  testing::write_bytes(path("cut.flac"), bytes);
  const RunResult r = spectrogram({path("cut.flac"), path("out.png"), "--raw", "--width", "100", "--height", "50",
                                   "--scale", "linear"});
  ASSERT_EQ(r.status, 0) << r.err;
  const tools::LumaImage p = tools::load_image(path("out.png"));
  // 5 kHz of 95 kHz: the third row from the bottom; bright at the start, silent at the end.
  EXPECT_GT(p.luma[47 * 100 + 0], 0.5f);
  EXPECT_LT(p.luma[47 * 100 + 99], 0.05f);
}

// Any frequency range at any rate: a log view whose top lies far below half
// the rate (so its full-rate octave has no rows), one just under the rate's
// limit, narrow ones, linear ones; short sounds and long. Each succeeds and
// shows its tone on the row whose centre is nearest the tone's pitch.
TEST_F(Spectrogram, AnyRangeAtAnyRateShowsItsToneOnItsRow) {
  struct Case {
    std::uint32_t rate;
    double seconds;
    const char* scale;
    double low, high, tone;
  };
  const Case cases[] = {
      {44100, 5, "log", 20, 4000, 440},       {44100, 5, "log", 100, 4000, 1000},
      {44100, 40, "log", 100, 4000, 1000},     {44100, 1, "log", 20, 300, 100},
      {44100, 2, "log", 20, 21800, 10000},     {44100, 40, "log", 20, 21800, 150},
      {44100, 2, "log", 1000, 1500, 1200},     {8000, 0.5, "log", 20, 3960, 1000},
      {8000, 60, "log", 50, 400, 200},         {96000, 2, "log", 20, 2000, 500},
      {96000, 20, "log", 30, 900, 60},         {44100, 5, "linear", 100, 4000, 1000},
      {44100, 40, "linear", 0, 500, 250},      {96000, 2, "linear", 0, 47520, 20000},
      {8000, 0.5, "linear", 3000, 3990, 3500},
  };
  constexpr int kWidth = 400, kHeight = 200;  // columns short enough to keep octaves apart
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.seconds << " s, " << c.scale << " " << c.low << " ... "
                                      << c.high << ", tone " << c.tone);
    testing::write_bytes(path("in.wav"), wav_bytes(c.rate, tone16(c.tone, c.rate, static_cast<int>(c.rate * c.seconds))));
    const RunResult r = spectrogram({path("in.wav"), path("out.png"), "--raw", "--width", std::to_string(kWidth),
                                     "--height", std::to_string(kHeight), "--scale", c.scale, "--low", std::to_string(c.low),
                                     "--high", std::to_string(c.high), "--palette", "grey"});
    ASSERT_EQ(r.status, 0) << r.err;
    const tools::LumaImage p = tools::load_image(path("out.png"));
    ASSERT_EQ(p.height, kHeight);
    const double position = std::string(c.scale) == "log" ? std::log(c.high / c.tone) / std::log(c.high / c.low)
                                                          : (c.high - c.tone) / (c.high - c.low);
    const int row = static_cast<int>(position * kHeight);
    for (int x = 20; x < kWidth - 20; ++x) {  // away from the sound's ends
      // The middle of the brightest rows (a short sound's low notes have
      // bins many rows wide, whose top is flat to a grey level or two).
      float top = 0.0f;
      for (int y = 0; y < kHeight; ++y) top = std::max(top, p.luma[y * kWidth + x]);
      int first = kHeight, last = -1;
      for (int y = 0; y < kHeight; ++y)
        if (p.luma[y * kWidth + x] >= top - 1.5f / 255) first = std::min(first, y), last = y;
      EXPECT_NEAR((first + last) / 2.0, row, 3) << "column " << x;
      EXPECT_LE(last - first, 10) << "column " << x;
    }
  }
}

// The windows are shared among threads in groups fixed by the sound, and
// summed in that order: the same picture, byte for byte, on any thread count.
TEST_F(Spectrogram, SamePictureOnAnyThreadCount) {
  std::vector<double> frames;
  const std::vector<double> left = testing::sine(440.0, 0.5, 44100, 3 * 44100);
  const std::vector<double> right = testing::sine(5000.0, 0.25, 44100, 3 * 44100);
  for (std::size_t i = 0; i < left.size(); ++i) frames.insert(frames.end(), {left[i], right[i] + 0.1 * left[i]});
  testing::write_sound(path("in.wav"), 44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, frames);
  std::vector<Bytes> pictures;
  for (const char* threads : {"1", "2", "5"})
    for (const char* scale : {"log", "linear"}) {
      const RunResult r = testing::run_program(SPECTROGRAM_BIN, {path("in.wav"), path(std::string(threads) + scale + ".png"),
                                                                 "--scale", scale, "--width", "300", "--height", "120"},
                                               {{std::string("GRIDWAVE_THREADS=") + threads}});
      ASSERT_EQ(r.status, 0) << r.err;
      pictures.push_back(testing::read_bytes(path(std::string(threads) + scale + ".png")));
    }
  for (std::size_t i = 2; i < pictures.size(); ++i) EXPECT_EQ(pictures[i], pictures[i % 2]) << i;
}

// The library call draws what the tool draws, from a sound in memory.
TEST_F(Spectrogram, LibraryCallMatchesTheTool) {
  const std::vector<double> values = testing::sine(1500.0, 0.5, 22050, 22050);
  testing::write_sound(path("in.wav"), 22050, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, values);
  ASSERT_EQ(spectrogram({path("in.wav"), path("out.png"), "--width", "100", "--height", "60", "--title", "A tone"}).status, 0);
  tools::SpectrogramOptions options;
  options.width = 100;
  options.height = 60;
  options.title = "A tone";
  const std::vector<float> samples(values.begin(), values.end());
  EXPECT_EQ(tools::render_spectrogram_png(samples.data(), 22050, 1, 22050, options), testing::read_bytes(path("out.png")));
  EXPECT_EQ(tools::render_spectrogram_png(path("in.wav"), options), testing::read_bytes(path("out.png")));
}

}  // namespace
}  // namespace gridwave
