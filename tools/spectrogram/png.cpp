#include "spectrogram/png.h"

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/files.h"
#include "common/tool_error.h"

namespace gridwave::tools {

std::vector<unsigned char> encode_rgb_png(int width, int height, const std::vector<std::uint8_t>& rgb) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) throw std::bad_alloc();
  auto check = [](int error) {
    if (error != 0) throw ToolError(std::string("cannot encode the PNG picture: ") + spng_strerror(error));
  };
  check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1));
  // A spectrogram's noise hardly compresses: zlib's fastest level makes files
  // a little larger in a fraction of the time of its default.
  check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1));
  // Rows of a spectrogram resemble the row above them: the "up" filter alone
  // makes files within 1 % of trying all five filters on every row (the
  // library's default), which took a quarter of the whole run on a short
  // sound.
  check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP));
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(width);
  ihdr.height = static_cast<std::uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  check(spng_set_ihdr(ctx.get(), &ihdr));
  check(spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE));
  std::size_t size = 0;
  int error = 0;
  std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
      static_cast<unsigned char*>(spng_get_png_buffer(ctx.get(), &size, &error)), std::free);
  check(error);
  if (!buffer) throw std::bad_alloc();
  return std::vector<unsigned char>(buffer.get(), buffer.get() + size);
}

void save_rgb_png(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
  save_output(path, encode_rgb_png(width, height, rgb));
}

Rgb heat_colour(double t) {
  // Our own ramp: evenly spaced stops, each lighter than the one before.
  static constexpr Rgb kStops[] = {
      {0, 0, 4},      {26, 12, 62},   {72, 16, 112},  {120, 28, 120}, {168, 44, 114},
      {214, 68, 92},  {243, 110, 72}, {253, 160, 96}, {254, 210, 140}, {252, 250, 190},
  };
  constexpr int kLast = static_cast<int>(std::size(kStops)) - 1;
  const double position = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0) * kLast;
  const int i = std::min(static_cast<int>(position), kLast - 1);
  const double f = position - i;
  Rgb out{};
  for (int c = 0; c < 3; ++c) {
    // Rounded half up, as std::lround does for these values (0 ... 255), but
    // inline: this runs for every pixel.
    const double v = kStops[i][c] + f * (kStops[i + 1][c] - kStops[i][c]);
    const double whole = std::trunc(v);
    out[c] = static_cast<std::uint8_t>(v - whole >= 0.5 ? whole + 1 : whole);
  }
  return out;
}

}  // namespace gridwave::tools
