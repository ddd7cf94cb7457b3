// The spectrogram's building blocks: tone measurement, the grid analysis,
// the levels of every pixel, reading sounds in blocks, the colours and the
// axes' ticks.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <limits>
#include <set>

#include "constants.h"
#include "picture/decode.h"
#include "spectrogram/plot.h"
#include "spectrogram/ticks.h"
#include "spectrogram/png.h"
#include "spectrogram/palettes.h"
#include "sound/read.h"
#include "tone.h"
#include "spectrogram/analysis.h"
#include "spectrogram/windows.h"
#include "common/tool_error.h"
#include "tool_fixtures.h"

namespace gridwave::tools {
namespace {

Sound sound_of(int sample_rate, const std::vector<double>& values) {
  Sound sound{sample_rate, std::vector<float>(values.begin(), values.end())};
  return sound;
}

std::vector<float> floats(const std::vector<double>& values) { return {values.begin(), values.end()}; }

SpectrogramView whole_view(const SoundSource& sound, int width, int height) {
  SpectrogramView view{width, height, row_frequency(1, 1), row_frequency(0, 1)};
  view.frame_count = sound.frames();
  return view;
}

// Pixel row of the loudest level in column x.
int loudest_row(const std::vector<float>& levels, const SpectrogramView& view, int x) {
  int best = 0;
  for (int y = 1; y < view.height; ++y)
    if (levels[y * view.width + x] > levels[best * view.width + x]) best = y;
  return best;
}

TEST(ToneAmplitudes, FindsASineAtItsExactFrequency) {
  constexpr double kFrequency = 1234.5;
  const PaddedSignal signal(sound_of(kSampleRate, testing::sine(kFrequency, 1000.0, kSampleRate, 20000)).samples, 0, 0);
  const double step = radians_per_sample(kFrequency, kSampleRate);
  const std::vector<double> flat(kSamplesPerColumn, 1.0);
  std::vector<double> hann(kSamplesPerColumn);
  for (int n = 0; n < kSamplesPerColumn; ++n) hann[n] = std::pow(std::sin(M_PI * (n + 0.5) / kSamplesPerColumn), 2);
  for (const std::vector<double>* window : {&flat, static_cast<const std::vector<double>*>(&hann)}) {
    const auto a = tone_amplitudes(signal, *window, step, {0, 3000, 9999, 15000});
    for (double amplitude : a) EXPECT_NEAR(amplitude, 1000.0, 5.0);
    // Half an octave away there is next to nothing.
    const auto off = tone_amplitudes(signal, *window, radians_per_sample(kFrequency * 1.41, kSampleRate), {3000});
    EXPECT_LT(off[0], 10.0);
  }
}

TEST(AnalyseGrid, MeasuresEachRowAtItsPitchInEveryColumn) {
  // Row 3 of 10 sounding through the first half only, at 48 kHz, so columns
  // last as long as gridwave's do (4365 samples).
  const double frequency = row_frequency(3, 10);
  const Sound sound = sound_of(48000, testing::sine(frequency, 0.25, 48000, 4365 * 100));
  EXPECT_EQ(grid_frames(48000), 4365 * 200);
  const Grid grid = analyse_grid(sound, 10, 500);
  ASSERT_EQ(grid.rows, 10);
  for (int k = 0; k < kCellsPerRow; ++k) {
    EXPECT_EQ(grid.at(0, k), 0);
    if (k < 100) {
      EXPECT_GE(grid.at(3, k), 495) << k;
      for (int d : {1, 5, 9}) EXPECT_LT(grid.at(d, k), 10) << d << " " << k;
    } else {
      EXPECT_EQ(grid.at(3, k), 0) << k;  // past the end of the sound
    }
  }
  EXPECT_EQ(analyse_grid(Sound{44100, std::vector<float>(1000, 0.0f)}, 5, 1000).cells,
            std::vector<std::int32_t>(5 * kCellsPerRow, 0));
  // Finite but enormous samples are measured, not lost.
  const Grid loud = analyse_grid(sound_of(48000, testing::sine(frequency, 3e38, 48000, 4365 * 100)), 10, 500);
  EXPECT_EQ(loud.cells, grid.cells);
}

TEST(SpectrogramLevels, ShowsAToneOnItsOwnRowAtItsLevel) {
  // Half-scale 1 kHz: -6 dB against a full-scale sine; and the same tone at
  // 3e38, far beyond any sample format's full scale, still a tone.
  for (double amplitude : {0.5, 3e38}) {
    SCOPED_TRACE(amplitude);
    const std::vector<float> samples = floats(testing::sine(1000.0, amplitude, kSampleRate, kSampleRate));
    const auto sound = sound_in_memory(samples.data(), kSampleRate, 1, kSampleRate);
    const SpectrogramView view = whole_view(*sound, 20, 100);
    const auto levels = spectrogram_levels(*sound, view, false);
    ASSERT_EQ(levels.size(), 1u);
    ASSERT_EQ(levels[0].size(), 2000u);
    // 1 kHz lies 3.32 of the 5 octaves down from 10 kHz: pixel row 66.
    const int tone_row = static_cast<int>(std::log2(10000.0 / 1000.0) / 5.0 * 100);
    EXPECT_NEAR(pixel_frequency(tone_row, view), 1000.0, 20.0);
    const double expected = 20 * std::log10(amplitude);
    for (int x = 2; x < 18; ++x) {  // away from the sound's ends
      EXPECT_NEAR(levels[0][tone_row * 20 + x], expected, 0.5) << x;
      EXPECT_LT(levels[0][10 * 20 + x], expected - 60.0) << x;
      EXPECT_LT(levels[0][95 * 20 + x], expected - 60.0) << x;
    }
  }
}

TEST(SpectrogramLevels, EachChannelItsOwnPanelAndAPartOfTheSound) {
  // Left: 1 kHz then 3 kHz (half a second each); right: the left inverted,
  // so the mix is silent.
  std::vector<float> frames;
  for (int n = 0; n < kSampleRate; ++n) {
    const double f = n < kSampleRate / 2 ? 1000.0 : 3000.0;
    const float v = static_cast<float>(0.5 * std::sin(2 * M_PI * f * n / kSampleRate));
    frames.insert(frames.end(), {v, -v});
  }
  const auto sound = sound_in_memory(frames.data(), kSampleRate, 2, kSampleRate);
  SpectrogramView view = whole_view(*sound, 40, 100);
  const auto each = spectrogram_levels(*sound, view, true);
  ASSERT_EQ(each.size(), 2u);
  EXPECT_EQ(each[0], each[1]);  // an inverted tone is as loud
  EXPECT_EQ(loudest_row(each[0], view, 5), 66);
  EXPECT_NEAR(each[0][66 * 40 + 5], -6.0, 0.5);
  const auto mixed = spectrogram_levels(*sound, view, false);
  ASSERT_EQ(mixed.size(), 1u);
  for (float level : mixed[0]) EXPECT_EQ(level, -std::numeric_limits<float>::infinity());

  // The second half only: 3 kHz everywhere, 1 kHz nowhere.
  view.first_frame = kSampleRate / 2;
  view.frame_count = kSampleRate / 2;
  const auto part = spectrogram_levels(*sound, view, true);
  const int row_3k = static_cast<int>(std::round(std::log2(10000.0 / 3000.0) / 5.0 * 100 - 0.5));
  for (int x = 8; x < 32; ++x) EXPECT_EQ(loudest_row(part[0], view, x), row_3k) << x;
}

TEST(SoundFile, ReadInBlocksGivesWhatMemoryGives) {
  // Float samples, so the file holds exactly what memory does; 2.5 s, read
  // in windows around 7 columns with progress reported.
  testing::ScratchDir dir;
  const std::vector<double> values = testing::sine(440.0, 0.3, 22050, 55125);
  testing::write_sound(dir / "a.wav", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, values);
  const auto file = open_sound((dir / "a.wav").string());
  const std::vector<float> samples = floats(values);
  const auto memory = sound_in_memory(samples.data(), 55125, 1, 22050);
  EXPECT_EQ(file->frames(), 55125);
  EXPECT_EQ(file->sample_rate(), 22050);
  std::vector<double> shares;
  const auto from_file = spectrogram_levels(*file, whole_view(*file, 7, 30), false, [&](double s) { shares.push_back(s); });
  EXPECT_EQ(from_file, spectrogram_levels(*memory, whole_view(*memory, 7, 30), false));
  EXPECT_EQ(shares.back(), 1.0);

  // Frames outside the sound read as silence.
  std::vector<float> out(6, 9.0f);
  file->read(55122, 6, out.data());
  EXPECT_EQ(out[2], samples[55124]);
  EXPECT_EQ(std::vector<float>(out.begin() + 3, out.end()), std::vector<float>(3, 0.0f));
}

// 16-bit samples read as k / 32768 exactly, the same as libsndfile's own
// conversion gives, wherever a read starts and ends: before the sound, across
// the reader's inner blocks, past the end, and where the data stops short of
// what the header says.
TEST(SoundInput, SixteenBitSamplesReadExactly) {
  testing::ScratchDir dir;
  constexpr int kChannels = 3;
  constexpr sf_count_t kFrames = 40000;
  std::vector<short> stored(kFrames * kChannels);
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<short>(static_cast<int>((i * 7919) % 65536) - 32768);
  stored[5] = -32768, stored[6] = 32767;
  const std::string path = (dir / "whole.wav").string();
  SF_INFO info{};
  info.samplerate = 8000, info.channels = kChannels, info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(sf_writef_short(out, stored.data(), kFrames), kFrames);
  sf_close(out);
  auto expected = [&](std::int64_t frame, int c) {
    return frame < 0 || frame >= kFrames ? 0.0f : static_cast<float>(stored[frame * kChannels + c]) / 32768.0f;
  };
  const auto sound = open_sound(path);
  for (const auto& [first, count] : {std::pair<std::int64_t, std::int64_t>{-5, 20}, {0, 3}, {16380, 20000}, {39990, 30}, {2, kFrames}}) {
    SCOPED_TRACE(::testing::Message() << "frames " << first << " +" << count);
    std::vector<float> got(static_cast<std::size_t>(count * kChannels), 9.0f);
    sound->read(first, count, got.data());
    for (std::int64_t f = 0; f < count; ++f)
      for (int c = 0; c < kChannels; ++c) ASSERT_EQ(got[f * kChannels + c], expected(first + f, c)) << "frame " << first + f;
  }
  // The data cut short by 1000 frames: they read as silence, and the sound
  // knows where it ends.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1000 * kChannels * 2);
  const auto cut = open_sound(path);
  std::vector<float> tail(2000 * kChannels, 9.0f);
  cut->read(kFrames - 2000, 2000, tail.data());
  EXPECT_EQ(tail[0], expected(kFrames - 2000, 0));
  EXPECT_EQ(tail[999 * kChannels + 2], expected(kFrames - 1001, 2));
  EXPECT_EQ(std::vector<float>(tail.begin() + 1000 * kChannels, tail.end()), std::vector<float>(1000 * kChannels, 0.0f));
  EXPECT_EQ(cut->known_end(), kFrames - 1000);
}

TEST(SoundInput, RefusesRatesItCannotShow) {
  const std::vector<float> samples(100, 0.1f);
  for (int rate : {999, 768001, 2147483647}) EXPECT_THROW(sound_in_memory(samples.data(), 100, 1, rate), ToolError);
  EXPECT_NO_THROW(sound_in_memory(samples.data(), 100, 1, 1000));
  EXPECT_NO_THROW(sound_in_memory(samples.data(), 100, 1, 768000));
  EXPECT_THROW(sound_in_memory(samples.data(), 0, 1, 44100), ToolError);
}

TEST(HeatColour, RunsFromBlackToPaleAndGrowsLighter) {
  EXPECT_EQ(heat_colour(0.0), (Rgb{0, 0, 4}));
  EXPECT_EQ(heat_colour(-3.0), heat_colour(0.0));
  EXPECT_EQ(heat_colour(1.0), (Rgb{252, 250, 190}));
  EXPECT_EQ(heat_colour(7.0), heat_colour(1.0));
  float previous = -1.0f;
  for (int i = 0; i <= 100; ++i) {
    const Rgb c = heat_colour(i / 100.0);
    const float lightness = luma_of(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f);
    EXPECT_GT(lightness, previous) << i;
    previous = lightness;
  }
}

// The encoder's PNG read back by the picture decoder (libspng): every pixel
// as given, for pictures of one piece of the compressed stream and of
// several; the same bytes on any thread count.
TEST(EncodeRgbPng, DecodesToThePixelsOnAnyThreadCount) {
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{1, 1}, Case{5000, 3}, Case{300, 900}, Case{7, 40000}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(c.width) * c.height * 3);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      // Smooth rows with noise: something to compress, and something not.
      rgb[i] = static_cast<std::uint8_t>((i / 3 % static_cast<std::size_t>(c.width)) / 4 + (state >> 28));
    }
    std::vector<unsigned char> first;
    for (const char* threads : {"1", "2", "5"}) {
      setenv("GRIDWAVE_THREADS", threads, 1);
      const std::vector<unsigned char> png = encode_rgb_png(c.width, c.height, rgb);
      if (first.empty()) first = png;
      EXPECT_EQ(png, first) << threads << " threads";
    }
    unsetenv("GRIDWAVE_THREADS");
    const LumaImage image = decode_image(first, "test.png", PixelDepth::kColour);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    std::size_t wrong = 0;
    for (std::size_t p = 0; p < image.red.size(); ++p)
      wrong += std::lround(image.red[p] * 255) != rgb[3 * p] || std::lround(image.green[p] * 255) != rgb[3 * p + 1] ||
               std::lround(image.blue[p] * 255) != rgb[3 * p + 2];
    EXPECT_EQ(wrong, 0u);
  }
}

// The frame may be drawn before the levels are known: nothing but the
// panels' own pixels lies inside their plot areas, so the panels pasted
// afterwards make the same picture as drawn with them.
TEST(LabelledPlot, PanelsPastedLaterMakeTheSamePicture) {
  PlotFrame frame;
  frame.width = 97;
  frame.height = 61;
  frame.low_hz = 20;
  frame.high_hz = 20000;
  frame.span_s = 3;
  frame.title = "caf\xE9.wav";
  for (const int count : {1, 3}) {
    std::vector<PlotPanel> full(count), blank(count);
    for (int i = 0; i < count; ++i) {
      full[i].name = blank[i].name = count > 1 ? "channel " + std::to_string(i + 1) : "";
      full[i].rgb.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
      for (std::size_t b = 0; b < full[i].rgb.size(); ++b) full[i].rgb[b] = static_cast<std::uint8_t>(b * 7 + i * 50);
    }
    const RgbPicture whole = draw_labelled_plot(full, frame);
    RgbPicture later = draw_labelled_plot(blank, frame);
    EXPECT_NE(later.rgb, whole.rgb);
    paste_panels(later, full, frame);
    EXPECT_EQ(later.width, whole.width);
    EXPECT_EQ(later.height, whole.height);
    EXPECT_TRUE(later.rgb == whole.rgb) << count << " panels";
  }
}

// The table's colours against each palette's formula: the same on every
// step, at most 1 away between steps; the ends clamped, NaN the floor.
TEST(ColourTable, DrawsEachPaletteAsItsFormula) {
  for (const Palette& palette : palettes()) {
    SCOPED_TRACE(palette.name);
    const ColourTable table(palette);
    for (const double top : {0.0, -17.25}) {
      for (const double range : {128.0, 90.0}) {
        // Every step (range 128: exact in binary), then a dense sweep
        // between and beyond the ends.
        std::vector<float> levels;
        for (int i = 0; i <= ColourTable::kSteps; ++i)
          levels.push_back(static_cast<float>(top + (static_cast<double>(i) / ColourTable::kSteps - 1) * range));
        const std::size_t steps = levels.size();
        for (double t = -0.1; t <= 1.1; t += 1.0 / 100003) levels.push_back(static_cast<float>(top + (t - 1) * range));
        levels.insert(levels.end(), {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::infinity(), -1e30f, 1e30f});
        std::vector<std::uint8_t> rgb(levels.size() * 3);
        table.paint(levels.data(), levels.size(), top, range, rgb.data());
        int off = 0;
        for (std::size_t n = 0; n < levels.size(); ++n) {
          const Rgb want = palette.colour((levels[n] - top) / range + 1.0);
          for (int c = 0; c < 3; ++c) {
            const int got = rgb[3 * n + c], diff = std::abs(got - want[c]);
            const bool exact = (n < steps && range == 128.0) || n >= levels.size() - 5;
            if (diff > (exact ? 0 : 1)) ADD_FAILURE() << "level " << levels[n] << " channel " << c << ": " << got << " for " << int{want[c]};
            off += diff != 0;
          }
        }
        // Near a rounding boundary only: a small share of the sweep.
        EXPECT_LT(off, static_cast<int>(levels.size() * 3 / 20));
      }
    }
  }
}

std::vector<std::string> labels(const std::vector<Tick>& ticks) {
  std::vector<std::string> out;
  for (const Tick& t : ticks) out.push_back(t.label);
  return out;
}

TEST(PlotTicks, RoundValuesThatFitTheAxis) {
  using L = std::vector<std::string>;
  // gridwave's five octaves on 400 pixels: 1, 2, 3, 5, 7 of each decade.
  EXPECT_EQ(labels(frequency_ticks(312.5, 10000, FrequencyScale::kLog, 400, 24)),
            (L{"500 Hz", "700 Hz", "1 kHz", "2 kHz", "3 kHz", "5 kHz", "7 kHz", "10 kHz"}));
  // Short axis: only 1, 2, 5; shorter still, decades only.
  EXPECT_EQ(labels(frequency_ticks(100, 10000, FrequencyScale::kLog, 180, 24)),
            (L{"100 Hz", "200 Hz", "500 Hz", "1 kHz", "2 kHz", "5 kHz", "10 kHz"}));
  EXPECT_EQ(labels(frequency_ticks(20, 20000, FrequencyScale::kLog, 80, 24)), (L{"100 Hz", "1 kHz", "10 kHz"}));
  // A narrow log range gets even steps.
  EXPECT_EQ(labels(frequency_ticks(1000, 1200, FrequencyScale::kLog, 400, 24)).front(), "1 kHz");
  EXPECT_EQ(frequency_ticks(1000, 1200, FrequencyScale::kLog, 400, 24).size(), 11u);
  EXPECT_EQ(labels(frequency_ticks(0, 3960, FrequencyScale::kLinear, 400, 24)),
            (L{"0 Hz", "500 Hz", "1 kHz", "1.5 kHz", "2 kHz", "2.5 kHz", "3 kHz", "3.5 kHz"}));

  EXPECT_EQ(labels(time_ticks(0, 10, 800, 80)), (L{"0 s", "1 s", "2 s", "3 s", "4 s", "5 s", "6 s", "7 s", "8 s", "9 s", "10 s"}));
  EXPECT_EQ(labels(time_ticks(0, 0.5, 400, 80)), (L{"0.0 s", "0.1 s", "0.2 s", "0.3 s", "0.4 s", "0.5 s"}));
  EXPECT_EQ(labels(time_ticks(0, 120, 800, 80)),
            (L{"0:00", "0:15", "0:30", "0:45", "1:00", "1:15", "1:30", "1:45", "2:00"}));
  EXPECT_EQ(labels(time_ticks(3000, 3600, 800, 80)),
            (L{"50:00", "1:00:00", "1:10:00", "1:20:00", "1:30:00", "1:40:00", "1:50:00"}));
  EXPECT_EQ(labels(time_ticks(30, 45, 800, 80)).front(), "0:30");

  EXPECT_EQ(labels(level_ticks(-3.2, 60, 400, 40)), (L{"-60 dB", "-50 dB", "-40 dB", "-30 dB", "-20 dB", "-10 dB"}));

  // Short or narrow views: as many digits as the step needs, never a label twice.
  EXPECT_EQ(labels(time_ticks(1.0, 0.0004, 400, 80)),
            (L{"1.0000 s", "1.0001 s", "1.0002 s", "1.0003 s", "1.0004 s"}));
  EXPECT_EQ(labels(time_ticks(61.0, 0.5, 800, 80)).front(), "1:01.00");
  EXPECT_EQ(labels(frequency_ticks(1000, 1000.4, FrequencyScale::kLinear, 400, 80)),
            (L{"1.0000 kHz", "1.0001 kHz", "1.0002 kHz", "1.0003 kHz", "1.0004 kHz"}));
  for (const auto& ticks : {time_ticks(3599.9, 0.2, 800, 80), time_ticks(1e-6, 1e-9, 800, 80),
                            frequency_ticks(20000, 20000.01, FrequencyScale::kLog, 400, 24),
                            frequency_ticks(1e-300, 20000, FrequencyScale::kLog, 400, 24)}) {
    const L l = labels(ticks);
    EXPECT_FALSE(l.empty());
    EXPECT_EQ(std::set<std::string>(l.begin(), l.end()).size(), l.size()) << ::testing::PrintToString(l);
  }
}

TEST(PlotTitle, BytesThatAreNotUtf8AreEscaped) {
  EXPECT_EQ(escape_non_utf8("caf\xe9.wav"), "caf\\xE9.wav");
  EXPECT_EQ(escape_non_utf8("caf\xc3\xa9 \xe2\x99\xab.wav"), "caf\xc3\xa9 \xe2\x99\xab.wav");  // UTF-8 kept
  EXPECT_EQ(escape_non_utf8("\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x99"),  // overlong, surrogate, too high, cut
            "\\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80 \\xE2\\x99");
  EXPECT_EQ(escape_non_utf8(std::string("a\0b\n", 4)), "a\\x00b\\x0A");
}

}  // namespace
}  // namespace gridwave::tools

namespace gridwave::tools {
namespace {

// A sound computed as it is read, never held whole: silence with a beep,
// under faint noise from a fixed generator.
class BeepSource final : public SoundSource {
 public:
  BeepSource(int rate, std::int64_t frames, std::int64_t beep_start, std::int64_t beep_length, double frequency,
             double amplitude, double noise)
      : start_(beep_start), length_(beep_length), frequency_(frequency), amplitude_(amplitude), noise_(noise) {
    sample_rate_ = rate;
    channels_ = 1;
    frames_ = frames;
    known_end_ = frames;
  }
  void read(std::int64_t first, std::int64_t count, float* out) override {
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t n = first + i;
      double v = 0.0;
      if (n >= 0 && n < frames_) {
        // A hash of n: the same noise whichever way the frames are read.
        std::uint64_t h = static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        v = noise_ * (static_cast<double>(h >> 11) / 9007199254740992.0 * 2.0 - 1.0);
        if (n >= start_ && n < start_ + length_) v += amplitude_ * std::sin(2 * M_PI * frequency_ * n / sample_rate_);
      }
      out[i] = static_cast<float>(v);
    }
  }

 private:
  std::int64_t start_, length_;
  double frequency_, amplitude_, noise_;
};

SpectrogramView view_of(const SoundSource& sound, int width, int height, double low, double high, FrequencyScale scale) {
  SpectrogramView view;
  view.width = width;
  view.height = height;
  view.low_hz = low;
  view.high_hz = high;
  view.scale = scale;
  view.frame_count = sound.frames();
  return view;
}

// The loudest level in column x, and its row.
std::pair<float, int> column_peak(const std::vector<float>& levels, const SpectrogramView& view, int x) {
  int best = 0;
  for (int y = 1; y < view.height; ++y)
    if (levels[y * view.width + x] > levels[best * view.width + x]) best = y;
  return {levels[best * view.width + x], best};
}

// Row whose centre is nearest this frequency.
int row_of(double frequency, const SpectrogramView& view) {
  const double position = view.scale == FrequencyScale::kLog ? std::log(view.high_hz / frequency) / std::log(view.high_hz / view.low_hz)
                                                             : (view.high_hz - frequency) / (view.high_hz - view.low_hz);
  return static_cast<int>(std::floor(position * view.height));
}

// A sine of amplitude A reads 20 log10 A dBFS on its own row, on either
// scale, wherever it falls between FFT bins, whatever the band.
TEST(SpectrogramLevels, ASineReadsItsLevelInDbfs) {
  for (const FrequencyScale scale : {FrequencyScale::kLog, FrequencyScale::kLinear})
    for (const double frequency : {97.0, 440.0, 1234.5, 5000.0, 15000.0})
      for (const double amplitude : {1.0, 0.1, 0.001}) {
        SCOPED_TRACE(::testing::Message() << (scale == FrequencyScale::kLog ? "log " : "linear ") << frequency << " Hz, " << amplitude);
        const std::vector<float> samples = floats(testing::sine(frequency, amplitude, kSampleRate, 2 * kSampleRate));
        const auto sound = sound_in_memory(samples.data(), 2 * kSampleRate, 1, kSampleRate);
        const SpectrogramView view = view_of(*sound, 8, 300, scale == FrequencyScale::kLog ? 20 : 0, 21000, scale);
        const auto levels = spectrogram_levels(*sound, view, false);
        for (int x = 2; x < 6; ++x) {  // away from the sound's ends
          const auto [level, row] = column_peak(levels[0], view, x);
          EXPECT_NEAR(level, 20 * std::log10(amplitude), 0.3) << x;
          EXPECT_NEAR(row, row_of(frequency, view), 1) << x;
        }
      }
}

// A short burst reads the same wherever it falls against the columns: with
// the mean, its energy spreads over the columns it touches but their sum
// stays; the peak keeps its level whole.
TEST(SpectrogramLevels, ABurstReadsTheSameWhereverItFalls) {
  constexpr int kRate = 8000;
  constexpr std::int64_t kFrames = std::int64_t{kRate} * 60;
  constexpr int kWidth = 100;  // columns of 0.6 s
  constexpr std::int64_t kBurst = kRate / 4;
  const double column = static_cast<double>(kFrames) / kWidth;
  std::vector<double> peaks, sums;
  for (const double offset : {0.0, 0.1, 0.25, 0.4, 0.55, 0.7, 0.9}) {
    SCOPED_TRACE(offset);
    const auto start = static_cast<std::int64_t>((40 + offset) * column);
    BeepSource sound(kRate, kFrames, start, kBurst, 3000.0, 0.5, 0.0);
    SpectrogramView view = view_of(sound, kWidth, 200, 20, 3960, FrequencyScale::kLog);
    const int row = row_of(3000.0, view);
    const auto mean = spectrogram_levels(sound, view, false);
    double energy = 0.0;
    float brightest = -INFINITY;
    for (int x = 0; x < kWidth; ++x) {
      float level = -INFINITY;
      for (int y = row - 1; y <= row + 1; ++y) level = std::max(level, mean[0][y * kWidth + x]);
      if (std::isfinite(level)) energy += std::pow(10.0, level / 10);
      brightest = std::max(brightest, level);
    }
    sums.push_back(10 * std::log10(energy));
    // The brightest column holds at least half the burst: 3 dB at most below
    // the burst's level times its share of a column.
    EXPECT_GT(brightest, -6.02 + 10 * std::log10(kBurst / column) - 3.1);
    view.column = ColumnSummary::kPeak;
    const auto peak = spectrogram_levels(sound, view, false);
    float loudest = -INFINITY;
    for (int x = 0; x < kWidth; ++x) loudest = std::max(loudest, peak[0][row * kWidth + x]);
    peaks.push_back(loudest);
  }
  for (double s : sums) EXPECT_NEAR(s, sums.front(), 0.5);
  for (double p : peaks) EXPECT_NEAR(p, -6.02, 0.5);  // the burst's own level: amplitude 0.5
}

// An hour at 8 kHz, 800 columns of 4.5 s: a quarter-second beep shows well
// above faint noise, and at its full level with the peak.
TEST(SpectrogramLevels, AnHourHidesNoBeep) {
  constexpr int kRate = 8000;
  constexpr std::int64_t kFrames = std::int64_t{kRate} * 3600;
  BeepSource sound(kRate, kFrames, kFrames * 2 / 3 + 1234, kRate / 4, 1000.0, 0.5, 1e-4);
  SpectrogramView view = view_of(sound, 800, 200, 20, 3960, FrequencyScale::kLog);
  const int row = row_of(1000.0, view);
  auto brightest = [&](const std::vector<float>& panel, int& at) {
    float best = -INFINITY;
    for (int x = 0; x < 800; ++x)
      if (panel[row * 800 + x] > best) best = panel[row * 800 + x], at = x;
    return best;
  };
  int x = -1;
  const auto mean = spectrogram_levels(sound, view, false);
  EXPECT_GT(brightest(mean[0], x), -6.02 + 10 * std::log10(0.25 / 4.5) - 3.1);
  EXPECT_NEAR(x, 533, 1);  // two thirds of the way
  // The noise elsewhere on the row: 40 dB and more below.
  EXPECT_LT(mean[0][row * 800 + 100], brightest(mean[0], x) - 40);
  view.column = ColumnSummary::kPeak;
  const auto peak = spectrogram_levels(sound, view, false);
  EXPECT_NEAR(brightest(peak[0], x), -6.02, 0.5);
}

// Each window's response to a tone, read on one row as the tone moves away
// from it: the first null and the highest sidelobe past it, against the
// values known for each shape.
TEST(AnalysisWindows, MainLobeAndSidelobesAsDesigned) {
  // Rows one FFT bin apart (31.25 Hz: 256 points at 8 kHz), each centred on a bin.
  constexpr int kRate = 8000;
  constexpr int kBin = 64;  // 2 kHz
  const struct {
    const char* name;
    double null_bins;
    double sidelobe_db;
  } cases[] = {
      {"rectangular", 1, -13.3}, {"hann", 2, -31.5},  {"hamming", 2, -42.7},
      {"blackman", 3, -58.1},    {"blackman-harris", 4, -92.0},
      // Kaiser, beta 9: first null at sqrt(1 + (beta / pi)^2) = 3.03 bins.
      {"kaiser", 3.03, -66.5},
  };
  auto response = [&](const AnalysisWindow& window, double offset) {
    const std::vector<float> samples = floats(testing::sine((kBin + offset) * 31.25, 1.0, kRate, kRate / 2));
    const auto sound = sound_in_memory(samples.data(), kRate / 2, 1, kRate);
    SpectrogramView view = view_of(*sound, 1, 127, 15.625, 3984.375, FrequencyScale::kLinear);
    view.first_frame = kRate / 8;
    view.frame_count = kRate / 4;  // windows wholly inside the sound
    view.window = &window;
    view.fft_size = 256;
    return spectrogram_levels(*sound, view, false)[0][127 - kBin];
  };
  auto measure = [&](const AnalysisWindow& window, double& null_at, double& sidelobe) {
    std::vector<double> r;
    for (int k = 0; k <= 12 * 8; ++k) r.push_back(response(window, k / 8.0));
    // From 5/8 of a bin on: within half a bin the row reads the tone's own
    // level (the peak's parabola), as it should.
    std::size_t null = 5;
    while (null + 1 < r.size() && r[null + 1] < r[null]) ++null;
    null_at = null / 8.0;
    sidelobe = *std::max_element(r.begin() + static_cast<std::ptrdiff_t>(null), r.end()) - r[0];
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AnalysisWindow* window = find_window(c.name);
    ASSERT_NE(window, nullptr);
    double null_at = 0, sidelobe = 0;
    measure(*window, null_at, sidelobe);
    EXPECT_NEAR(null_at, c.null_bins, 0.13);
    EXPECT_NEAR(sidelobe, c.sidelobe_db, 1.5);
  }
  // Gauss: between Blackman and Blackman-Harris on both counts.
  double null_at = 0, sidelobe = 0;
  measure(*find_window("gauss"), null_at, sidelobe);
  EXPECT_GT(null_at, 3.0);
  EXPECT_LT(null_at, 4.5);
  EXPECT_LT(sidelobe, -58);
  EXPECT_GT(sidelobe, -92);
  EXPECT_EQ(analysis_windows().front().name, std::string("hann"));  // the default
  EXPECT_EQ(find_window("welch"), nullptr);
}

// Silence draws the floor colour; 16-bit dither, about -100 dBFS, stays
// near it on the absolute scale (it was as bright as a tone when the top
// was the loudest point).
TEST(SpectrogramLevels, SilenceIsDark) {
  const std::vector<float> zeros(kSampleRate, 0.0f);
  const auto silent = sound_in_memory(zeros.data(), kSampleRate, 1, kSampleRate);
  for (const auto& panel : spectrogram_levels(*silent, view_of(*silent, 20, 50, 20, 20000, FrequencyScale::kLog), false))
    for (float level : panel) EXPECT_EQ(level, -INFINITY);
  BeepSource dither(kSampleRate, kSampleRate * 4, 0, 0, 0, 0, 1.0 / 32768);
  const SpectrogramView view = view_of(dither, 40, 100, 20, 20000, FrequencyScale::kLog);
  const auto levels = spectrogram_levels(dither, view, false);
  const float loudest = *std::max_element(levels[0].begin(), levels[0].end());
  EXPECT_LT(loudest, -100.0f);  // below -100 dBFS: the darkest twelfth of the default 120 dB
  EXPECT_GT(loudest, -140.0f);  // but there
}

}  // namespace
}  // namespace gridwave::tools
