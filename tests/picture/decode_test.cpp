// Picture decoding and resampling by area.
#include <gtest/gtest.h>
#include <spng.h>

#include <cmath>
#include <cstring>

#include "constants.h"
#include "picture/decode.h"
#include "picture/resample.h"
#include "spectrogram/png.h"
#include "tone.h"
#include "spectrogram/analysis.h"
#include "common/tool_error.h"
#include "tool_fixtures.h"

namespace gridwave::tools {
namespace {

using testing::Bytes;

// Lays 16-bit samples out as raw bytes, two per value, for encode_png's 16-bit layouts.
std::vector<std::uint8_t> words16(std::initializer_list<std::uint16_t> values) {
  std::vector<std::uint8_t> raw(values.size() * 2);
  std::memcpy(raw.data(), std::data(values), raw.size());  // host-endian, as libspng expects
  return raw;
}

// Alpha blends over black: grey 255 at alpha 51 gives 0.2, and grey 102 opaque gives 0.4.
// Saturated red or blue is lifted to 0.5, and green keeps its luma 0.587. In the 1-bit row 0x80
// the high bit is the first pixel.
TEST(DecodeImage, EveryPngLayoutGivesLumaOverBlack) {
  struct Case {
    const char* name;
    testing::PngLayout layout;
    std::vector<std::uint8_t> raw;  // one row of two pixels
    float first, second;
  };
  const std::vector<Case> cases = {
      {"grey 1-bit", {SPNG_COLOR_TYPE_GRAYSCALE, 1}, {0x80}, 1.0f, 0.0f},
      {"grey 8-bit", {SPNG_COLOR_TYPE_GRAYSCALE, 8}, {0, 255}, 0.0f, 1.0f},
      {"grey 16-bit", {SPNG_COLOR_TYPE_GRAYSCALE, 16}, words16({0x8000, 0xffff}), 32768 / 65535.0f, 1.0f},
      {"grey+alpha 8-bit", {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8}, {255, 51, 102, 255}, 0.2f, 0.4f},
      {"RGB 8-bit", {SPNG_COLOR_TYPE_TRUECOLOR, 8}, {255, 0, 0, 0, 0, 255}, 0.5f, 0.5f},  // saturated: half
      {"RGBA 16-bit",
       {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16},
       words16({0xffff, 0xffff, 0xffff, 0, 0, 0xffff, 0, 0xffff}),
       0.0f,
       0.587f},
      {"palette with transparency",
       {SPNG_COLOR_TYPE_INDEXED, 8},
       {0, 1},
       0.587f,
       0.0f},
  };
  // Green, and white made fully transparent.
  const std::vector<std::uint8_t> palette = {0, 255, 0, 255, 255, 255, 255, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool indexed = c.layout.colour_type == SPNG_COLOR_TYPE_INDEXED;
    // Only indexed layouts need the palette; the others pass an empty one.
    const LumaImage image =
        decode_image(testing::encode_png(2, 1, c.layout, c.raw, indexed ? palette : std::vector<std::uint8_t>{}), "x.png");
    ASSERT_EQ(image.width, 2);
    ASSERT_EQ(image.height, 1);
    EXPECT_NEAR(image.luma[0], c.first, 1e-4);
    EXPECT_NEAR(image.luma[1], c.second, 1e-4);
  }
}

TEST(DecodeImage, BinaryPgmAndPpm) {
  // Samples are divided by the header's maximum value, so 100 of 200 gives 0.5.
  const LumaImage grey = decode_image(testing::encode_pnm(3, 1, 1, 200, {0, 100, 200}), "x.pgm");
  EXPECT_EQ(grey.luma, (std::vector<float>{0.0f, 0.5f, 1.0f}));

  // A maximum value of 65535 means two bytes per sample.
  const LumaImage deep = decode_image(testing::encode_pnm(1, 2, 1, 65535, {65535, 257}), "x.pgm");
  EXPECT_EQ(deep.height, 2);
  EXPECT_NEAR(deep.luma[0], 1.0f, 1e-6);
  EXPECT_NEAR(deep.luma[1], 257 / 65535.0f, 1e-6);

  // Pure green in a PPM gives 0.587, as it does in a PNG.
  const LumaImage colour = decode_image(testing::encode_pnm(1, 1, 3, 255, {0, 255, 0}), "x.ppm");
  EXPECT_NEAR(colour.luma[0], 0.587f, 1e-6);
}

// A valid PNG with enough pixel data that cutting it or flipping a byte
// hits the compressed image.
Bytes noisy_png() {
  std::vector<std::uint8_t> raw(64 * 64);
  std::uint32_t state = 12345;
  // The top byte of the generator state gives noisy pixels, so the compressed data stays long and
  // a cut or flip lands inside it.
  for (auto& v : raw) v = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  return testing::encode_png(64, 64, {SPNG_COLOR_TYPE_GRAYSCALE, 8}, raw);
}

TEST(DecodeImage, RejectsBrokenAndUnsupportedFiles) {
  const Bytes png = noisy_png();
  // Half the file ends inside the compressed image.
  Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  Bytes flipped = png;
  flipped[png.size() / 2] ^= 0x40;
  // The 8-byte PNG signature with no chunks after it.
  Bytes header_only(png.begin(), png.begin() + 8);
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };

  // Each case's words are handed to expect_picture_refused with the quoted name 'pic'. The PGM
  // cases show the rules: maximum values outside 1 to 65535 are refused, and a maximum of 1000
  // needs two bytes per pixel, so one byte is truncated. An oversized PPM header is refused as too
  // large before any pixel count.
  const struct {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"empty", {}, "is empty"},
      {"truncated PNG", truncated, "is not a readable PNG image"},
      {"PNG with a flipped byte", flipped, "is not a readable PNG image"},
      {"PNG signature only", header_only, "is not a readable PNG image"},
      {"text", text("hello"), "is not a supported image"},
      {"GIF cut in its header", text("GIF89a\x01\x00\x01\x00"), "is not a readable GIF image"},
      {"TIFF", text("II*\x00\x08\x00\x00\x00"), "is not a supported image"},
      {"plain PGM", text("P2\n1 1\n255\n0\n"), "not supported"},
      {"zero-width PGM", text("P5\n0 4\n255\n"), "has no pixels"},
      {"zero-height PPM", text("P6 4 0 255\n"), "has no pixels"},
      {"PGM maxval 0", text("P5 1 1 0\n\x01"), "maximum value"},
      {"PGM maxval 65536", text("P5 1 1 65536\n\x01\x01"), "maximum value"},
      {"PGM cut in its header", text("P5 1 1"), "ends inside its header"},
      {"PGM cut in its pixels", text("P5 2 2 255\n\x01\x02\x03"), "truncated"},
      {"16-bit PGM cut in its pixels", text("P5 1 1 1000\n\x01"), "truncated"},
      {"PPM too large", text("P6 100000 100000 255\n"), "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::expect_picture_refused(c.bytes, {c.message, "'pic'"});
  }
}

// Each output covers in.size() / count input pixels and averages them by overlap. For {0, 3, 6}
// into 2, each output covers 1.5: (0 + 0.5 × 3) / 1.5 = 1 and (0.5 × 3 + 6) / 1.5 = 5. For {0, 6}
// into 3, the middle covers a third of each: 3.
TEST(AreaResample, AveragesByCoveredArea) {
  const struct {
    std::vector<double> in;
    int count;
    std::vector<double> out;
  } cases[] = {
      {{1, 2, 3, 4}, 2, {1.5, 3.5}},
      {{1, 3}, 4, {1, 1, 3, 3}},
      {{0, 3, 6}, 2, {1, 5}},  // the middle pixel is split in half
      {{2, 4, 8}, 3, {2, 4, 8}},
      {{0, 6}, 3, {0, 3, 6}},
  };
  for (const auto& c : cases) {
    // An equal count returns the input unchanged, as the {2, 4, 8} case expects.
    const std::vector<double> out = area_resample(c.in, c.count);
    ASSERT_EQ(out.size(), c.out.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], 1e-12) << i;
  }
}

}  // namespace
}  // namespace gridwave::tools
