// Layouts for a view: a flat picture measures flat and thin lines keep
// their level in the view drawn for, measured by a direct DFT of the sound
// (sharing nothing with the synthesis); the layout named in the file's
// comment and read back; the views' names.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "common/tool_error.h"
#include "synthesis/picture_sound.h"
#include "synthesis/views.h"
#include "tool_fixtures.h"

namespace gridwave::tools {
namespace {

namespace fs = std::filesystem;

std::vector<float> samples_of(const std::vector<unsigned char>& bytes) {
  const fs::path path = fs::temp_directory_path() / ("views_test_" + std::to_string(getpid()) + ".wav");
  testing::write_bytes(path, bytes);
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr);
  std::vector<float> x(file ? info.frames : 0);
  if (file) sf_readf_float(file, x.data(), info.frames), sf_close(file);
  fs::remove(path);
  return x;
}

// The power in every DFT bin of the whole sound, bin k at k rate / n Hz, by
// the Goertzel recurrence (a direct DFT, bin by bin).
struct Spectrum {
  std::vector<double> power;
  double bin_hz;
  // Decibels of the power summed over the bins in [low, high).
  double band_db(double low, double high) const {
    double sum = 0;
    for (std::size_t k = 0; k < power.size(); ++k)
      if (k * bin_hz >= low && k * bin_hz < high) sum += power[k];
    return 10 * std::log10(sum + 1e-300);
  }
};

Spectrum spectrum_of(const std::vector<float>& x, int rate, double up_to_hz) {
  Spectrum s{{}, double(rate) / x.size()};
  const auto bins = static_cast<std::size_t>(up_to_hz / s.bin_hz) + 1;
  s.power.resize(std::min(bins, x.size() / 2));
  for (std::size_t k = 1; k < s.power.size(); ++k) {
    const double w = 2 * std::cos(2 * std::numbers::pi * double(k) / x.size());
    double s1 = 0, s2 = 0;
    for (float v : x) {
      const double s0 = v + w * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    s.power[k] = s1 * s1 + s2 * s2 - w * s1 * s2;
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

PictureSoundOptions view_options(const char* view, double low, double high, double duration) {
  PictureSoundOptions o;
  o.view = find_view(view);
  o.scale = o.view.scale;
  o.low_hz = low;
  o.high_hz = high;
  o.duration_s = duration;
  o.sample_rate = 8000;
  o.sample_format = SampleFormat::kFloat;
  return o;
}

TEST(Views, AFlatPictureIsFlatInTheViewItIsDrawnFor) {
  // On a log view (ours): the same power in every octave and every tenth
  // of one, as a constant-Q view shows a flat picture. For 2 s at 8 kHz all
  // of 100 ... 3200 Hz has rows 1.5 of the view's bins apart (46.9, 23.4
  // and 11.7 Hz, each carrying its band's power) but never wider than a
  // twelfth of an octave: the octaves within 1.5 dB, no tenth of an octave
  // 3 dB below their median. On a linear view: the same for tenths and
  // thirtieths of the band in Hz. Rows spaced evenly in Hz (ours, linear)
  // rise 3 dB an octave measured in octaves: the measurement tells the two
  // apart.
  const struct {
    const char* view;
    FrequencyScale scale;
    double low, high;
    bool flat;
  } cases[] = {
      {"ours", FrequencyScale::kLog, 100, 3200, true},
      {"linear:256", FrequencyScale::kLinear, 0, 3960, true},
      {"sox", FrequencyScale::kLinear, 0, 3960, true},
      {"ours", FrequencyScale::kLinear, 100, 3200, false},  // even in Hz, measured by octaves
  };
  const LumaImage flat{8, 60, std::vector<float>(480, 0.7f)};
  auto spread_and_weakest = [](const std::vector<double>& coarse, const std::vector<double>& fine) {
    return std::pair{*std::max_element(coarse.begin(), coarse.end()) - *std::min_element(coarse.begin(), coarse.end()),
                     median(fine) - *std::min_element(fine.begin(), fine.end())};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.view << (c.scale == FrequencyScale::kLog ? " log" : " linear"));
    PictureSoundOptions o = view_options(c.view, c.low, c.high, 2.0);
    o.scale = c.scale;
    const Spectrum s = spectrum_of(samples_of(render_picture_sound(flat, o)), o.sample_rate, c.high);
    std::vector<double> coarse, fine;
    if (c.scale == FrequencyScale::kLog) {  // octaves, and tenths of an octave
      for (int k = 0; k < 5; ++k) coarse.push_back(s.band_db(c.low * std::exp2(k), c.low * std::exp2(k + 1)));
      for (int k = 0; k < 50; ++k) fine.push_back(s.band_db(c.low * std::exp2(k / 10.0), c.low * std::exp2((k + 1) / 10.0)));
    } else if (c.view == std::string("ours")) {  // measured in octaves: 5 of them
      for (int k = 0; k < 5; ++k) coarse.push_back(s.band_db(c.low * std::exp2(k), c.low * std::exp2(k + 1)));
      fine = coarse;
    } else {  // in Hz, from the first row's band (the bottom bin is at one bin's width)
      const double bottom = row_layout(o).bottom_hz, top = row_layout(o).top_hz, step = (top - bottom) / 30;
      for (int k = 0; k < 10; ++k) coarse.push_back(s.band_db(bottom + 3 * k * step, bottom + 3 * (k + 1) * step));
      for (int k = 0; k < 30; ++k) fine.push_back(s.band_db(bottom + k * step, bottom + (k + 1) * step));
    }
    const auto [spread, weakest] = spread_and_weakest(coarse, fine);
    if (c.flat) {
      EXPECT_LT(spread, 1.5);
      EXPECT_LT(weakest, 3.0);
    } else {
      EXPECT_GT(coarse.back() - coarse.front(), 10.0);  // about 3 dB an octave over 4 octaves
    }
  }
}

TEST(Views, AOnePixelLineKeepsItsLevelAtAnyHeight) {
  // A tall picture (600 pixel rows) over fewer layout rows (a 1 s sound
  // holds 185 on 100 ... 3200 Hz): each row's band spans about three pixel
  // rows. Averaged as brightness, a 1-pixel white line on black would fall
  // by tens of dB depending on where it lands in a band; taken as power it
  // keeps its energy. Each line's power is summed over its own pixel row's
  // band on the picture's axis widened by twelve pixel rows either side
  // (more than a layout row: the line sounds at its row's centre), and on
  // ours by at least a row either side: for 1 s at 8 kHz its rows are
  // 1.5 of the view's bins apart, 23.4 Hz below 1 kHz (windows of an eighth
  // of the sound), 46.9 Hz above (32 ms), a line in such a row sounding at
  // the row's centre.
  const int height = 600;
  const std::vector<int> lines = {2, 67, 133, 200, 301, 377, 448, 520, 597};
  const struct {
    const char* view;
    double low, high;
  } cases[] = {{"ours", 100, 3200}, {"linear:128", 0, 3960}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    LumaImage picture{4, height, std::vector<float>(4 * height, 0.0f)};
    for (int y : lines) std::fill_n(picture.luma.begin() + 4 * y, 4, 1.0f);
    const PictureSoundOptions o = view_options(c.view, c.low, c.high, 1.0);
    const RowLayout layout = row_layout(o);
    ASSERT_LT(layout.rows(), height / 2);
    const Spectrum s = spectrum_of(samples_of(render_picture_sound(picture, o)), o.sample_rate, c.high);
    const bool log = o.scale == FrequencyScale::kLog;
    const double top = log ? c.high : layout.top_hz, bottom = log ? c.low : layout.bottom_hz;
    auto edge = [&](double y) {
      y = std::clamp(y, 0.0, double(height));
      return log ? top * std::pow(bottom / top, y / height) : top - (top - bottom) * y / height;
    };
    std::vector<double> level;
    for (int y : lines) {
      const double f = edge(y + 0.5);
      const double reach = c.view == std::string("ours") ? (f < 1000 ? 24.0 : 48.0) : 0.0;
      level.push_back(s.band_db(std::min(edge(y + 13.0), f - reach), std::max(edge(y - 12.0), f + reach)));
    }
    // The aim is 6 dB; taken as power the lines measure within 0.2 dB, and
    // brightness averaged over the band spread them over 4.3 dB here.
    EXPECT_LT(*std::max_element(level.begin(), level.end()) - *std::min_element(level.begin(), level.end()), 1.5);
  }
}

TEST(Views, TheSoundNamesItsLayoutInWavAndFlac) {
  const LumaImage picture{4, 4, std::vector<float>(16, 0.5f)};
  for (const char* name : {"named.wav", "named.flac"}) {
    SCOPED_TRACE(name);
    testing::ScratchDir dir;
    PictureSoundOptions o = view_options("sox", 0, 3960, 0.5);
    o.sample_format = SampleFormat::kInt16;
    o.rows = 50;
    save_picture_sound(picture, o, (dir / name).string());
    SF_INFO info{};
    SNDFILE* file = sf_open((dir / name).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    const char* stored = sf_get_string(file, SF_STR_COMMENT);
    ASSERT_NE(stored, nullptr);
    const std::string comment = stored;  // libsndfile's copy goes with the file
    EXPECT_EQ(comment, "gridwave-layout: view=sox scale=linear low=0 high=3960 rows=50");
    const auto note = parse_layout_comment(comment);
    sf_close(file);
    // The tools' own reader gives the same comment (spectrogram takes its
    // default axis from it).
    EXPECT_EQ(open_sound((dir / name).string())->comment(), comment);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->view, "sox");
    EXPECT_EQ(note->scale, FrequencyScale::kLinear);
    EXPECT_EQ(note->low_hz, 0);
    EXPECT_EQ(note->high_hz, 3960);
    EXPECT_EQ(note->rows, 50);
  }
  // Lines that are not a layout, or name an axis that cannot be drawn.
  for (const char* text : {"", "made with something else", "gridwave-layout: view=ours scale=log low=0 high=100",
                           "gridwave-layout: scale=linear low=500 high=400", "gridwave-layout: scale=odd low=1 high=2"})
    EXPECT_FALSE(parse_layout_comment(text).has_value()) << text;
}

TEST(Views, NamesAndWindows) {
  EXPECT_EQ(find_view("ours").scale, FrequencyScale::kLog);
  EXPECT_EQ(find_view("sox").window, 1024);
  EXPECT_EQ(find_view("ffmpeg").window, 4096);
  EXPECT_EQ(find_view("linear:512").window, 512);
  EXPECT_EQ(view_high_hz(find_view("audacity"), 44100), 8000);
  EXPECT_EQ(view_high_hz(find_view("audacity"), 8000), 3960);
  EXPECT_EQ(view_high_hz(find_view("spek"), 48000), 23760);
  for (const char* bad : {"fancy", "linear:8", "linear:", "linear:1e3", "linear:70000", "Sox"}) {
    try {
      find_view(bad);
      ADD_FAILURE() << bad << " accepted";
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
  try {
    find_view("fancy");
  } catch (const ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("ours, linear:N, sox, ffmpeg, audacity, spek, sonic-visualiser"),
              std::string::npos)
        << e.what();
  }
  // --rows overrides the view's count, spread evenly over the band.
  PictureSoundOptions o = view_options("sox", 0, 3960, 1.0);
  o.rows = 7;
  const RowLayout layout = row_layout(o);
  ASSERT_EQ(layout.rows(), 7);
  EXPECT_DOUBLE_EQ(layout.bottom_hz, 0);
}

}  // namespace
}  // namespace gridwave::tools
