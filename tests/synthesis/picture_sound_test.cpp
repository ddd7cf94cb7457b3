// The picture-to-sound synthesis: the SIMD kernel against the plain loop,
// the same bytes whatever the thread count, and what the sound must be.
#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "synthesis/picture_sound.h"
#include "synthesis/plan.h"
#include "common/tool_error.h"
#include "tool_fixtures.h"

namespace gridwave::tools {
namespace {

// A picture with every kind of change: a ramp across, dark rows, a bright block.
LumaImage test_picture(int width, int height) {
  LumaImage image{width, height, std::vector<float>(std::size_t(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.luma[std::size_t(y) * width + x] =
          (y % 5 == 0) ? 0.0f : ((x / 3 + y / 4) % 3 == 0 ? 1.0f : static_cast<float>(x) / width);
  return image;
}

TEST(Synthesis, KernelMatchesThePlainLoopOnEveryTarget) {
  const struct {
    const char* name;
    int rows;
    bool noise;
    FrequencyScale scale;
  } cases[] = {{"log, 40 rows", 40, false, FrequencyScale::kLog},
               {"linear, 7 rows", 7, false, FrequencyScale::kLinear},
               {"noise, 12 rows", 12, true, FrequencyScale::kLog}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureSoundOptions options;
    options.duration_s = 0.5;
    options.rows = c.rows;
    options.noise = c.noise;
    options.scale = c.scale;
    const SynthesisPlan plan = make_plan(test_picture(37, 23), options);
    // Every SIMD target this CPU supports, each forced in turn.
    for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
      hwy::SetSupportedTargetsForTest(target);
      ASSERT_STREQ(synthesis_target_name(), hwy::TargetName(target));
      SCOPED_TRACE(hwy::TargetName(target));
      // Ranges that start and end anywhere, across column centres and far in.
      for (const auto& [begin, end] : {std::pair<std::int64_t, std::int64_t>{0, 3001}, {7777, 9000}, {20000, 22050}}) {
        std::vector<float> fast(end - begin + kGroupSamples), plain(end - begin);
        render_fast(plan, begin, end, fast.data());
        render_plain(plan, begin, end, plain.data());
        double worst = 0.0;
        for (std::int64_t n = begin; n < end; ++n) {
          double amplitudes = 0.0;  // the sum of the partials' amplitudes bounds the sample
          for (int p = 0; p < plan.partials; ++p) amplitudes += std::fabs(amplitude_ramp(plan, p, n).start);
          worst = std::max(worst, std::fabs(fast[n - begin] - plain[n - begin]) / std::max(amplitudes, 1e-9));
        }
        EXPECT_LT(worst, 1e-5) << begin;
      }
    }
    hwy::SetSupportedTargetsForTest(0);
  }
}

TEST(Synthesis, AmplitudesGlideBetweenColumnCentres) {
  // Two columns, one row: 0 then full. Before the first centre the level is
  // held, then it rises in a straight line to the second centre.
  PictureSoundOptions options;
  options.duration_s = 1.0;
  options.rows = 1;
  options.linear = true;
  const SynthesisPlan plan = make_plan(LumaImage{2, 1, {0.0f, 1.0f}}, options);
  ASSERT_EQ(plan.centre, (std::vector<std::int64_t>{11025, 33075}));
  EXPECT_EQ(amplitude_ramp(plan, 0, 100).start, 0.0);
  EXPECT_NEAR(amplitude_ramp(plan, 0, 22050).start, 0.5, 1e-12);
  EXPECT_NEAR(amplitude_ramp(plan, 0, 22050).slope, 1.0 / 22050, 1e-15);
  EXPECT_EQ(amplitude_ramp(plan, 0, 40000).start, 1.0);
  EXPECT_EQ(piece_end(plan, 0), 11025);
  EXPECT_EQ(piece_end(plan, 33075), 44100);
}

std::vector<float> decode_wav(const std::vector<unsigned char>& bytes, SF_INFO& info) {
  const auto path = std::filesystem::temp_directory_path() / ("picture_sound_test_" + std::to_string(getpid()) + ".wav");
  testing::write_bytes(path, bytes);
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr);
  std::vector<float> samples(info.frames);
  if (file) sf_readf_float(file, samples.data(), info.frames);
  if (file) sf_close(file);
  std::filesystem::remove(path);
  return samples;
}

TEST(PictureSound, SameSeedSameBytesWhateverTheThreads) {
  PictureSoundOptions options;
  options.duration_s = 3.5;  // several chunks
  options.threads = 1;
  const LumaImage picture = test_picture(50, 30);
  const auto one = render_picture_sound(picture, options);
  options.threads = 3;
  EXPECT_EQ(render_picture_sound(picture, options), one);
  options.seed = 2;
  EXPECT_NE(render_picture_sound(picture, options), one);
}

TEST(PictureSound, PeakFadesAndEvenLoudness) {
  PictureSoundOptions options;
  options.duration_s = 2.0;
  const LumaImage steady{8, 4, std::vector<float>(32, 0.8f)};
  for (const StartPhases phases : {StartPhases::kRandom, StartPhases::kZero}) {
    options.phases = phases;
    SF_INFO info{};
    const std::vector<float> x = decode_wav(render_picture_sound(steady, options), info);
    ASSERT_EQ(info.frames, 88200);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    float peak = 0.0f;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(20 * std::log10(peak), -1.0, 0.05);
    EXPECT_EQ(x.front(), 0.0f);  // faded in and out
    EXPECT_EQ(x.back(), 0.0f);
    if (phases == StartPhases::kZero) continue;  // in-phase rows make a spike: the point of random phases
    // Peaks of 50 ms stretches (away from the fades): none above 1.5 x the median.
    std::vector<float> peaks;
    for (std::size_t at = 2205; at + 2205 <= x.size() - 2205; at += 2205)
      peaks.push_back(std::fabs(*std::max_element(x.begin() + at, x.begin() + at + 2205,
                                                  [](float a, float b) { return std::fabs(a) < std::fabs(b); })));
    std::vector<float> sorted = peaks;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    EXPECT_LT(*std::max_element(peaks.begin(), peaks.end()), 1.5f * sorted[sorted.size() / 2]);
  }
}

TEST(PictureSound, FormatsAndOptionChecks) {
  PictureSoundOptions options;
  choose_output_format("a/b.FLAC", options);
  EXPECT_EQ(options.container, SoundContainer::kFlac);
  choose_output_format("x.wav", options);
  EXPECT_EQ(options.container, SoundContainer::kWav);
  EXPECT_THROW(choose_output_format("x.mp3", options), ToolError);
  EXPECT_THROW(choose_output_format("dir.wav/x", options), ToolError);
  options.sample_format = SampleFormat::kFloat;
  EXPECT_THROW(choose_output_format("x.flac", options), ToolError);

  const LumaImage tiny{1, 1, {1.0f}};
  PictureSoundOptions bad;
  bad.high_hz = 30000;  // above half the sample rate
  EXPECT_THROW(render_picture_sound(tiny, bad), ToolError);
  bad = {};
  bad.low_hz = bad.high_hz;
  EXPECT_THROW(render_picture_sound(tiny, bad), ToolError);

  // The default rows, by the view (counted by hand from the rules in
  // synthesis/views.cpp).
  const struct {
    const char* view;
    FrequencyScale scale;
    double low, high, duration;
    int rows;
  } layouts[] = {
      // ours, log: one row per pixel row of the view (400), evenly in pitch,
      // but no two rows closer than 1.5 of the view's finest bins at their
      // height: for 10 s at 44.1 kHz its windows are 46 ms down to 689 Hz
      // (bins of 21.5 Hz, rows 32.3 Hz apart, below 1854 Hz on the full
      // band, below 3724 Hz on five octaves), then 32 cycles of each
      // octave's lowest frequency up to 0.37 s (rows 16.1, 8.1, 4.0 Hz apart).
      {"ours", FrequencyScale::kLog, 312.5, 10000, 10, 233},
      // (Below 40 Hz rows 1.5 bins apart would be wider than a twelfth of
      // an octave: they stay that narrow.)
      {"ours", FrequencyScale::kLog, 20, 21829.5, 10, 265},
      // For 1 s the windows stop at an eighth of it (rows 8.1 Hz apart).
      {"ours", FrequencyScale::kLog, 20, 21829.5, 1, 247},
      // ours, linear: the even split, sqrt(D (high - low)).
      {"ours", FrequencyScale::kLinear, 312.5, 10000, 10, 311},
      {"ours", FrequencyScale::kLinear, 312.5, 10000, 40, 622},
      // A 1024-point window at 44.1 kHz: bins 43.07 Hz apart, the first at
      // 43.07, the last whose band ends by 21829.5 is the 506th.
      {"sox", FrequencyScale::kLinear, 0, 21829.5, 10, 506},
      // A 4096-point window for 0.05 s: bins 10.8 Hz apart, taken two at a
      // time (1 / D = 20 Hz): 21.5 Hz apart, 1000 ... 2000 Hz holds 46 rows.
      {"ffmpeg", FrequencyScale::kLinear, 1000, 2000, 0.05, 46},
  };
  for (const auto& c : layouts) {
    SCOPED_TRACE(::testing::Message() << c.view << " " << c.low << " ... " << c.high << " " << c.duration << " s");
    PictureSoundOptions o;
    o.view = find_view(c.view);
    o.scale = c.scale;
    o.low_hz = c.low;
    o.high_hz = c.high;
    o.duration_s = c.duration;
    EXPECT_EQ(default_row_count(o), c.rows);
    // The bands tile the range drawn with no gaps, each as wide as the next
    // on the axis (on ours' log axis: until they come as close as 1.5 of
    // the view's bins, then that far apart in Hz: 1.5 x 44100 / 2^n, at
    // least 4.04 Hz, but never wider than a twelfth of an octave; the last
    // row taking the rest).
    const RowLayout layout = row_layout(o);
    for (int r = 0; r + 1 < layout.rows(); ++r) {
      EXPECT_DOUBLE_EQ(layout.lower[r], layout.upper[r + 1]);
      if (c.scale == FrequencyScale::kLinear) {
        EXPECT_NEAR(layout.upper[r] - layout.lower[r], layout.upper[r + 1] - layout.lower[r + 1], 1e-6);
      }
      if (c.scale == FrequencyScale::kLinear || r + 2 == layout.rows()) continue;
      const double hz = layout.upper[r + 1] - layout.lower[r + 1];
      if (std::abs(layout.upper[r + 1] / layout.lower[r + 1] - std::exp2(1.0 / 12)) < 1e-9) continue;
      const double bins = std::log2(1.5 * 44100 / hz);
      EXPECT_GE(hz, 1.5 * 44100 / 16384 * (1 - 1e-9));
      if (std::abs(bins - std::round(bins)) > 1e-9) {
        EXPECT_NEAR(layout.upper[r] / layout.lower[r], layout.upper[r + 1] / layout.lower[r + 1], 1e-9);
      }
    }
    EXPECT_GE(layout.bottom_hz, c.low * (1 - 1e-12));
    EXPECT_LE(layout.top_hz, c.high * (1 + 1e-12));
  }
}

// Power of x in DFT bins whose frequency lies in [low, high], as a share of
// the whole (Parseval: the bins of both signs sum to N times the sum of
// squares). A direct DFT, bin by bin (Goertzel), sharing nothing with the
// synthesis.
double band_share(const std::vector<float>& x, int rate, double low, double high) {
  const std::size_t n = x.size();
  double whole = 0;
  for (float v : x) whole += double(v) * v;
  double band = 0;
  for (std::size_t k = 1; 2 * k < n; ++k) {
    const double f = double(k) * rate / n;
    if (f < low || f > high) continue;
    const double w = 2 * std::cos(2 * M_PI * double(k) / n);
    double s1 = 0, s2 = 0;
    for (float v : x) {
      const double s0 = v + w * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    band += 2 * (s1 * s1 + s2 * s2 - w * s1 * s2);  // |X_k|^2, both signs
  }
  return whole > 0 ? band / (double(n) * whole) : 0;
}

TEST(PictureSound, NarrowBandsKeepEveryToneInsideAndTheWholePicture) {
  // Once the rows were kept 50 Hz below the top whatever the band: 20 ... 45 Hz
  // crashed, 1000 ... 1040 Hz drew every tone below 1000 Hz, and 1000 ... 1200
  // left the top quarter nearly empty.
  const struct {
    double low, high, duration;
    FrequencyScale scale;
  } cases[] = {{20, 45, 1, FrequencyScale::kLog},        {1000, 1040, 2, FrequencyScale::kLog},
               {1000, 1040, 2, FrequencyScale::kLinear}, {1000, 1200, 2, FrequencyScale::kLog},
               {1000, 1200, 2, FrequencyScale::kLinear}, {0, 400, 2, FrequencyScale::kLinear}};
  LumaImage flat{16, 8, std::vector<float>(128, 0.8f)}, white_top{16, 8, std::vector<float>(128, 0.0f)};
  std::fill(white_top.luma.begin(), white_top.luma.begin() + 64, 1.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.low << " ... " << c.high << (c.scale == FrequencyScale::kLog ? " log" : " linear"));
    PictureSoundOptions options;
    options.low_hz = c.low;
    options.high_hz = c.high;
    options.duration_s = c.duration;
    options.scale = c.scale;
    options.sample_rate = 8000;
    options.sample_format = SampleFormat::kFloat;
    SF_INFO info{};
    const std::vector<float> x = decode_wav(render_picture_sound(flat, options), info);
    EXPECT_GT(band_share(x, 8000, c.low, c.high), 0.95);
    // A flat picture spreads evenly over the band on its own scale (equal
    // power per octave on a log one, per Hz on a linear one): a quarter in
    // its top quarter.
    const double top_quarter = c.scale == FrequencyScale::kLog ? c.high * std::pow(c.low / c.high, 0.25)
                                                               : c.high - (c.high - c.low) / 4;
    EXPECT_NEAR(band_share(x, 8000, top_quarter, c.high), 0.25, 0.04);
    // The picture's white top half is drawn in the band's upper half (on the
    // picture's own scale), not lost.
    const std::vector<float> y = decode_wav(render_picture_sound(white_top, options), info);
    const double middle = c.scale == FrequencyScale::kLog ? std::sqrt(c.low * c.high) : (c.low + c.high) / 2;
    EXPECT_GT(band_share(y, 8000, middle, c.high), 0.75);
    EXPECT_GT(band_share(y, 8000, c.low, c.high), 0.95);
  }
}

TEST(PictureSound, OptionsThatCannotDrawARowAreRefusedSayingWhy) {
  const struct {
    double low, high, duration;
    FrequencyScale scale;
    std::optional<int> rows;
    const char* words;  // nullptr: accepted
  } cases[] = {
      {1000, 1000.05, 10, FrequencyScale::kLog, {}, "too narrow to draw a row"},
      {1000, 1000.5, 1, FrequencyScale::kLinear, {}, "too narrow to draw a row"},
      {1000, 1040, 10, FrequencyScale::kLog, 401, "at most 400 rows fit"},
      {1000, 1040, 10, FrequencyScale::kLog, 400, nullptr},
      {0, 1000, 1, FrequencyScale::kLog, {}, "above 0 Hz on a log scale"},
      {0, 1000, 1, FrequencyScale::kLinear, {}, nullptr},
      {20, 45, 1, FrequencyScale::kLog, {}, nullptr},
      {500, 400, 1, FrequencyScale::kLinear, {}, "must be below the highest"},
      {500, 22050, 1, FrequencyScale::kLinear, {}, "below half the sample rate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.low << " ... " << c.high);
    PictureSoundOptions options;
    options.low_hz = c.low;
    options.high_hz = c.high;
    options.duration_s = c.duration;
    options.scale = c.scale;
    options.rows = c.rows;
    if (!c.words) {
      EXPECT_NO_THROW(check_picture_sound_options(options));
      continue;
    }
    try {
      check_picture_sound_options(options);
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(default_high_hz(44100), 10000);
  EXPECT_EQ(default_high_hz(8000), 3960);
}

TEST(PictureSound, MostlyBrightMeansMoreThanHalfThePixelsBright) {
  EXPECT_TRUE(mostly_bright(LumaImage{3, 1, {1.0f, 0.75f, 0.0f}}));
  EXPECT_FALSE(mostly_bright(LumaImage{4, 1, {1.0f, 0.75f, 0.0f, 0.7f}}));
  EXPECT_FALSE(mostly_bright(LumaImage{2, 2, std::vector<float>(4, 0.6f)}));
}

}  // namespace
}  // namespace gridwave::tools
