#include "synthesis/picture_sound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/byte_store.h"
#include "common/command_line.h"
#include "common/defaults.h"
#include "common/tool_error.h"
#include "common/workers.h"
#include "render_pipeline.h"
#include "sound/formats.h"
#include "sound/song.h"
#include "sound/write.h"
#include "synthesis/band_level.h"
#include "synthesis/plan.h"

namespace gridwave::tools {

// The rows the view tells apart: see row_layout (synthesis/views.cpp).
int default_row_count(const PictureSoundOptions& options) {
  PictureSoundOptions o = options;
  o.rows.reset();
  return std::max(1, row_layout(o).rows());
}

double default_high_hz(int sample_rate) { return std::min(kGridwaveHighHz, full_band_high_hz(sample_rate)); }

void choose_output_format(const std::string& path, PictureSoundOptions& options) {
  options.container = check_output_format(path, options.sample_format);
}

namespace {

std::string hz(double value) { return shown_number(value) + " Hz"; }

}  // namespace

void check_picture_sound_options(const PictureSoundOptions& o) {
  auto fail = [](const std::string& why) { throw ToolError(why); };
  if (!(o.duration_s > 0 && o.duration_s <= kMaxDurationSeconds))
    fail("the duration must be more than 0 and at most " + std::to_string(int(kMaxDurationSeconds)) + " seconds");
  if (o.sample_rate < kMinOutputRate || o.sample_rate > kMaxOutputRate)
    fail("the sample rate must be " + std::to_string(kMinOutputRate) + " to " + std::to_string(kMaxOutputRate) + " Hz");
  if (std::llround(o.duration_s * o.sample_rate) < 1) fail("the duration is shorter than one sample");
  if (o.scale == FrequencyScale::kLog && !(o.low_hz > 0))
    fail("the lowest frequency must be above 0 Hz on a log scale (0 is allowed on a linear one)");
  if (!(o.low_hz >= 0)) fail("the lowest frequency must not be below 0 Hz");
  if (!(o.low_hz < o.high_hz))
    fail("the lowest frequency (" + hz(o.low_hz) + ") must be below the highest (" + hz(o.high_hz) + ")");
  if (!(o.high_hz < o.sample_rate / 2.0))
    fail("the highest frequency (" + hz(o.high_hz) + ") must be below half the sample rate (" +
         hz(o.sample_rate / 2.0) + ")");
  // A tone lasting D seconds is 1/D Hz wide in any analysis of it: rows
  // closer than that merge into one, and a band narrower than that holds none.
  const double band = o.high_hz - o.low_hz, resolution = 1.0 / o.duration_s;
  if (band < resolution)
    fail("the band " + shown_number(o.low_hz) + " ... " + hz(o.high_hz) + " is too narrow to draw a row: a tone of " +
         shown_number(o.duration_s) + " s is " + hz(resolution) +
         " wide, so the band must be at least that wide (or the sound longer)");
  if (o.rows && (*o.rows < 1 || *o.rows > kMaxRows))
    fail("the row count must be 1 to " + std::to_string(kMaxRows));
  if (o.rows && *o.rows > band / resolution + 1e-9)
    fail(std::to_string(*o.rows) + " rows in " + hz(band) + " would be " + hz(band / *o.rows) +
         " apart, closer than the " + hz(resolution) + " that a sound of this duration tells apart: at most " +
         std::to_string(static_cast<long long>(std::floor(band / resolution + 1e-9))) + " rows fit");
  if (!o.rows && o.view.window > 0 && o.scale == FrequencyScale::kLinear && row_layout(o).rows() == 0)
    fail("the band " + shown_number(o.low_hz) + " ... " + hz(o.high_hz) + " holds no bin of the view's " +
         std::to_string(o.view.window) + "-point window (" + hz(static_cast<double>(o.sample_rate) / o.view.window) +
         " each at " + hz(o.sample_rate) + "): widen the band, or give --rows");
  if (!(o.range_db >= 1 && o.range_db <= 200)) fail("the decibel range must be 1 to 200");
  if (!(o.peak_db >= -100 && o.peak_db <= 0)) fail("the peak must be -100 to 0 dB");
}

bool mostly_bright(const LumaImage& image) {
  std::size_t bright = 0;
  for (float v : image.luma) bright += v >= 0.75f;
  return bright * 2 > image.luma.size();
}

LumaImage channel_picture(const LumaImage& image, int channels, int channel) {
  LumaImage plane{image.width, image.height};
  const bool colour = channels >= 2 && !image.red.empty() && image.red.size() == image.luma.size() &&
                      image.green.size() == image.luma.size() && image.blue.size() == image.luma.size();
  if (!colour) {
    plane.luma = image.luma;
    return plane;
  }
  const std::vector<float>& side = channel == 0 ? image.red : image.green;
  plane.luma.resize(image.luma.size());
  for (std::size_t i = 0; i < plane.luma.size(); ++i) plane.luma[i] = std::max(side[i], image.blue[i]);
  return plane;
}

namespace {

// Samples rendered by one task. Fixed, so the same options give the same
// bytes whatever the thread count.
constexpr std::int64_t kChunkFrames = 1 << 16;

// Renders every chunk into `samples` (floats at their place), on the
// options' threads; returns the largest magnitude.
float render_all(const SynthesisPlan& plan, const PictureSoundOptions& options, ByteStore& samples,
                 const std::function<void(double)>& progress) {
  const std::int64_t chunks = (plan.frames + kChunkFrames - 1) / kChunkFrames;
  std::atomic<std::int64_t> next{0}, done{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  float peak = 0.0f;
  const std::thread::id reporter = std::this_thread::get_id();
  auto work = [&] {
    const bool report = std::this_thread::get_id() == reporter;
    std::vector<float> buffer(kChunkFrames + kGroupSamples);
    float my_peak = 0.0f;
    for (std::int64_t c; !failed && (c = next++) < chunks;) {
      const std::int64_t begin = c * kChunkFrames, end = std::min(plan.frames, begin + kChunkFrames);
      render_fast(plan, begin, end, buffer.data());
      apply_fades(plan, begin, end, buffer.data());
      for (std::int64_t i = 0; i < end - begin; ++i) my_peak = std::max(my_peak, std::fabs(buffer[i]));
      samples.write_at(static_cast<std::uint64_t>(begin) * sizeof(float), buffer.data(), (end - begin) * sizeof(float));
      ++done;
      // Only the calling thread reports, between its chunks.
      if (report && progress) progress(static_cast<double>(done) / chunks);
    }
    std::lock_guard lock(mutex);
    peak = std::max(peak, my_peak);
  };
  run_workers(worker_count(options.threads, kMaxRenderThreads), work, [&] { failed = true; });
  if (progress) progress(static_cast<double>(done) / chunks);
  return peak;
}

float gain_for_peak(float peak, double peak_db) {
  return peak > 0.0f ? static_cast<float>(std::pow(10.0, peak_db / 20.0) / peak) : 0.0f;
}

// Progress from `from` to `from + width` of the whole.
std::function<void(double)> share(const PictureSoundOptions& options, double from, double width) {
  if (!options.progress) return {};
  return [&options, from, width](double x) { options.progress(from + width * x); };
}

// Renders each channel's picture into its store (floats, before any gain);
// the first `render_share` of the progress. Returns the largest magnitude.
// loudest_row (when given) gets the largest amplitude of any row (before
// the gain).
float render_channels(const LumaImage& image, const PictureSoundOptions& options, int channels,
                      std::vector<ByteStore*> stores, double render_share, double* loudest_row = nullptr) {
  float peak = 0.0f;
  const double each = render_share / channels;
  for (int c = 0; c < channels; ++c) {
    const SynthesisPlan plan = make_plan(channels == 1 ? image : channel_picture(image, channels, c), options);
    if (loudest_row) {
      float most = 0.0f;
      for (float a : plan.amplitude) most = std::max(most, a);
      // With --noise a row is several partials sharing its power.
      const double row = options.noise ? most * std::sqrt(8.0) : most;
      *loudest_row = std::max(*loudest_row, row);
    }
    peak = std::max(peak, render_all(plan, options, *stores[c], share(options, each * c, each)));
  }
  return peak;
}

// Reads frames [first, first + count) of every channel's store into
// interleaved (channels values a frame; channels without a store silent).
void read_interleaved(const std::vector<ByteStore*>& stores, int channels, std::int64_t first, std::int64_t count,
                      std::vector<float>& line, float* interleaved) {
  line.resize(static_cast<std::size_t>(count));
  std::fill(interleaved, interleaved + count * channels, 0.0f);
  for (std::size_t c = 0; c < stores.size() && static_cast<int>(c) < channels; ++c) {
    stores[c]->read_at(static_cast<std::uint64_t>(first) * sizeof(float), line.data(), count * sizeof(float));
    for (std::int64_t i = 0; i < count; ++i) interleaved[i * channels + c] = line[i];
  }
}

constexpr std::int64_t kBlockFrames = 1 << 16;

// Renders and encodes into `out`: 90 % of the progress is the rendering.
template <typename MakeStore>
PictureSoundReport make_sound(const LumaImage& image, const PictureSoundOptions& options, MakeStore make_store,
                              ByteStore& out) {
  const int channels = options.stereo ? 2 : 1;
  const std::int64_t frames = std::llround(options.duration_s * options.sample_rate);
  std::vector<std::unique_ptr<ByteStore>> owned;
  std::vector<ByteStore*> stores;
  for (int c = 0; c < channels; ++c) stores.push_back((owned.emplace_back(make_store())).get());
  double loudest_row = 0;
  const float gain =
      gain_for_peak(render_channels(image, options, channels, stores, 0.9, &loudest_row), options.peak_db);
  PictureSoundReport report;
  report.rows = row_layout(options).rows();
  report.loudest_row_dbfs = loudest_row * gain > 0 ? 20 * std::log10(loudest_row * gain) : -INFINITY;
  SoundEncoder encoder(SoundFormat{options.container, options.sample_format, options.sample_rate, channels}, out, 0,
                       layout_comment(options, report.rows));
  std::vector<float> block(kBlockFrames * channels), line;
  const auto progress = share(options, 0.9, 0.1);
  for (std::int64_t done = 0; done < frames;) {
    const std::int64_t n = std::min(kBlockFrames, frames - done);
    read_interleaved(stores, channels, done, n, line, block.data());
    for (std::int64_t i = 0; i < n * channels; ++i) block[i] *= gain;
    encoder.write(block.data(), n);
    done += n;
    if (progress) progress(static_cast<double>(done) / frames);
  }
  encoder.finish();
  return report;
}

}  // namespace

std::vector<unsigned char> render_picture_sound(const LumaImage& image, const PictureSoundOptions& options) {
  check_picture_sound_options(options);
  const std::size_t bytes = static_cast<std::size_t>(std::llround(options.duration_s * options.sample_rate)) * sizeof(float);
  MemoryStore out;
  make_sound(image, options, [bytes] { return std::make_unique<MemoryStore>(bytes); }, out);
  return std::move(out.bytes());
}

PictureSoundReport write_picture_sound(const LumaImage& image, const PictureSoundOptions& checked, SoundOutput& out) {
  const PictureSoundReport report =
      make_sound(image, checked, [&out] { return std::make_unique<ScratchFile>(out.path()); }, out.store());
  out.publish();
  return report;
}

void save_picture_sound(const LumaImage& image, const PictureSoundOptions& options, const std::string& path) {
  PictureSoundOptions checked = options;
  choose_output_format(path, checked);
  check_picture_sound_options(checked);
  SoundOutput out(path);
  write_picture_sound(image, checked, out);
}

namespace {

// The largest magnitude a sample may reach without clipping: the top step
// of an integer format (the bottom one is a step further, unused so both
// signs are alike), 1 for float.
double ceiling_of(SampleFormat sample) {
  switch (sample) {
    case SampleFormat::kInt16: return 32767.0 / 32768.0;
    case SampleFormat::kInt24: return 8388607.0 / 8388608.0;
    case SampleFormat::kFloat: break;
  }
  return 1.0;
}

// The most the picture is turned down to keep the sum from clipping: 20 dB.
constexpr double kMaxTurnDown = 0.1;

std::string seconds(double s) {
  char text[40];
  std::snprintf(text, sizeof text, "%.3f s", s);
  return text;
}

}  // namespace

SongMixReport hide_in_song(const LumaImage& image, const PictureSoundOptions& options, const SongPlacement& placement,
                           Song& song, SoundOutput& out) {
  const SoundFormat format{options.container, song.format().sample, song.format().sample_rate, song.format().channels};
  const int channels = format.channels, rate = format.sample_rate;
  const std::int64_t first = std::llround(placement.at_s * rate);
  const std::int64_t span = std::llround(options.duration_s * rate);
  if (!(placement.at_s >= 0)) throw ToolError("the picture cannot start before the song");
  if (first + span > song.frames())
    throw ToolError("the picture would run past the song's end: it ends at " +
                    seconds(static_cast<double>(first + span) / rate) + ", the song at " +
                    seconds(static_cast<double>(song.frames()) / rate) + " (an earlier --at or a shorter --duration)");

  // The picture, rendered at its own scale, one store per channel it draws.
  const int picture_channels = channels == 1 ? 1 : 2;
  std::vector<std::unique_ptr<ByteStore>> owned;
  std::vector<ByteStore*> stores;
  for (int c = 0; c < picture_channels; ++c) stores.push_back(owned.emplace_back(std::make_unique<ScratchFile>(out.path())).get());
  render_channels(image, options, picture_channels, stores, 0.6);

  // First pass over the span: the song's power in the band and as a whole,
  // the picture's power, and the largest gain at which no sample clips. The
  // filters settle on up to 250 ms before the span.
  std::vector<BandPower> band(channels, BandPower(options.low_hz, options.high_hz, rate));
  const double ceiling = ceiling_of(format.sample);
  double song_sum = 0, picture_sum = 0, limit = INFINITY;
  std::vector<float> song_block(kBlockFrames * channels), picture_block(kBlockFrames * channels), line;
  const std::int64_t preroll = std::min<std::int64_t>(first, rate / 4);
  song.seek(first - preroll);
  for (std::int64_t done = 0; done < preroll;) {
    const std::int64_t n = std::min(kBlockFrames, preroll - done);
    song.read(song_block.data(), n);
    for (std::int64_t i = 0; i < n * channels; ++i) band[i % channels].add(song_block[i], false);
    done += n;
  }
  const auto measuring = share(options, 0.6, 0.1);
  for (std::int64_t done = 0; done < span;) {
    const std::int64_t n = std::min(kBlockFrames, span - done);
    song.read(song_block.data(), n);
    read_interleaved(stores, channels, done, n, line, picture_block.data());
    for (std::int64_t i = 0; i < n * channels; ++i) {
      const double x = song_block[i], p = picture_block[i];
      band[i % channels].add(song_block[i]);
      song_sum += x * x;
      picture_sum += p * p;
      // A song sample already at full scale (a loud master's) stays as it
      // is where the picture would push it further; elsewhere the gain is
      // held to what keeps every sum within full scale.
      if (p != 0 && !(x * p > 0 && std::fabs(x) >= ceiling))
        limit = std::min(limit, (x * p >= 0 ? ceiling - std::fabs(x) : ceiling + std::fabs(x)) / std::fabs(p));
    }
    done += n;
    if (measuring) measuring(static_cast<double>(done) / span);
  }
  const double values = static_cast<double>(span) * channels;
  double band_power = 0;
  for (const BandPower& b : band) band_power += b.power() / channels;
  const double song_power = song_sum / values, picture_power = picture_sum / values;

  // The reference: the song's power in the band, but not below 60 dB under
  // the song's whole power there, nor below -90 dBFS, so that a band the
  // song leaves (nearly) empty still gets a picture that shows.
  SongMixReport report;
  const double reference = std::max({band_power, song_power * 1e-6, 1e-9});
  report.band_floor = reference > band_power;
  float gain = 0.0f;
  if (picture_power <= 0) {
    report.silent_picture = true;
  } else {
    const double wanted = std::pow(10.0, placement.level_db / 20.0) * std::sqrt(reference / picture_power);
    const double allowed = limit * (1 - 1e-6);  // a margin for the float sums' rounding
    // Turned down as far as needed, but by no more than kMaxTurnDown: a song
    // within a hair of full scale (a loud master, a full-scale sine) would
    // otherwise hide the picture altogether. Beyond that, the few samples
    // whose sum would clip keep the song's own value (below).
    const double g = std::min(wanted, std::max(allowed, wanted * kMaxTurnDown));
    report.turned_down_db = 20 * std::log10(wanted / g);
    gain = static_cast<float>(g);
    const double reached = gain * static_cast<double>(gain) * picture_power;
    report.band_level_db = 10 * std::log10(reached / reference);
    report.overall_level_db = song_power > 0 ? 10 * std::log10(reached / song_power) : INFINITY;
  }

  // Second pass, the whole song: its samples as they are, the picture
  // added within the span.
  // The song's own kind of file when SOUND's extension names its container.
  SoundEncoder encoder(format, out.store(), options.container == song.format().container ? song.sndfile_major() : 0);
  std::int64_t left_out = 0;
  const auto mixing = share(options, 0.7, 0.3);
  song.seek(0);
  for (std::int64_t done = 0; done < song.frames();) {
    const std::int64_t n = std::min(kBlockFrames, song.frames() - done);
    song.read(song_block.data(), n);
    const std::int64_t from = std::max(done, first), to = std::min(done + n, first + span);
    if (from < to && gain > 0) {
      read_interleaved(stores, channels, from - first, to - from, line, picture_block.data());
      float* at = song_block.data() + (from - done) * channels;
      for (std::int64_t i = 0; i < (to - from) * channels; ++i) {
        const float sum = at[i] + gain * picture_block[i];
        if (std::fabs(sum) <= std::max(static_cast<float>(ceiling), std::fabs(at[i]))) {
          at[i] = sum;
        } else if (picture_block[i] != 0) {
          ++left_out;
        }
      }
    }
    encoder.write(song_block.data(), n);
    done += n;
    if (mixing) mixing(static_cast<double>(done) / song.frames());
  }
  encoder.finish();
  out.publish();
  report.left_out_share = static_cast<double>(left_out) / values;
  return report;
}

}  // namespace gridwave::tools
