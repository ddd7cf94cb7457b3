// EXIF orientation: a picture stored turned or mirrored, with the tag that
// says so, decodes upright in every format that carries EXIF.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <webp/mux.h>

#include <cmath>
#include <cstring>

#include "picture/decode.h"
#include "png_writer.h"
#include "tool_fixtures.h"

namespace gridwave::tools {
namespace {

using testing::Bytes;
namespace png = testing::png;

// The upright picture, 3 x 2 cells: a b c / d e f.
constexpr unsigned kA = 0, kB = 50, kC = 100, kD = 150, kE = 200, kF = 250;
const std::vector<unsigned> kUpright = {kA, kB, kC, kD, kE, kF};

// How each orientation stores it, worked out by hand from what the tag
// means (2: mirrored left to right, 3: turned half round, 4: mirrored top
// to bottom, 5: transposed, 6: shown turned a quarter clockwise, 7:
// transversed, 8: shown turned a quarter anticlockwise).
struct Stored {
  int orientation, width, height;
  std::vector<unsigned> cells;
};
const Stored kStored[] = {
    {1, 3, 2, {kA, kB, kC, kD, kE, kF}}, {2, 3, 2, {kC, kB, kA, kF, kE, kD}},
    {3, 3, 2, {kF, kE, kD, kC, kB, kA}}, {4, 3, 2, {kD, kE, kF, kA, kB, kC}},
    {5, 2, 3, {kA, kD, kB, kE, kC, kF}}, {6, 2, 3, {kC, kF, kB, kE, kA, kD}},
    {7, 2, 3, {kF, kC, kE, kB, kD, kA}}, {8, 2, 3, {kD, kA, kE, kB, kF, kC}},
};

constexpr int kCell = 8;  // pixels a cell, so JPEG keeps each cell's grey

// The cells as grey pixels, kCell x kCell each.
std::vector<std::uint8_t> pixels(const Stored& s) {
  std::vector<std::uint8_t> out(std::size_t(s.width) * kCell * s.height * kCell);
  for (int y = 0; y < s.height * kCell; ++y)
    for (int x = 0; x < s.width * kCell; ++x)
      out[std::size_t(y) * s.width * kCell + x] = static_cast<std::uint8_t>(s.cells[(y / kCell) * s.width + x / kCell]);
  return out;
}

// A TIFF-structured EXIF block holding one IFD entry: orientation.
Bytes exif(int orientation, bool big_endian) {
  auto n16 = [big_endian](unsigned v) {
    return big_endian ? Bytes{static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}
                      : Bytes{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  };
  auto n32 = [&n16, big_endian](unsigned v) {
    Bytes hi = n16(v >> 16), lo = n16(v & 0xffff);
    Bytes out = big_endian ? hi : lo;
    const Bytes& rest = big_endian ? lo : hi;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  Bytes b = big_endian ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
  for (const Bytes& part : {n32(8), n16(1), n16(0x0112), n16(3), n32(1), n16(static_cast<unsigned>(orientation)),
                            n16(0), n32(0)})
    b.insert(b.end(), part.begin(), part.end());
  return b;
}

Bytes png_with(const Stored& s, const Bytes& exif_block) {
  const png::Layout l{static_cast<std::uint32_t>(s.width * kCell), static_cast<std::uint32_t>(s.height * kCell), 8, 0};
  const std::vector<std::uint8_t> grey = pixels(s);
  return png::file(l, png::scanlines(l, 1, std::vector<unsigned>(grey.begin(), grey.end())),
                   {png::chunk("eXIf", exif_block)});
}

Bytes jpeg_with(const Stored& s, const Bytes& exif_block) {
  tjhandle tj = tjInitCompress();
  const std::vector<std::uint8_t> grey = pixels(s);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, grey.data(), s.width * kCell, 0, s.height * kCell, TJPF_GRAY, &out, &size, TJSAMP_GRAY, 100, 0);
  Bytes jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  // APP1 right after SOI: marker, length (itself included), "Exif\0\0", block.
  const std::size_t length = 2 + 6 + exif_block.size();
  Bytes app1 = {0xff, 0xe1, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length),
                'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), exif_block.begin(), exif_block.end());
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

Bytes webp_with(const Stored& s, const Bytes& exif_block) {
  std::vector<std::uint8_t> rgb;
  for (std::uint8_t v : pixels(s)) rgb.insert(rgb.end(), {v, v, v});
  const Bytes plain = testing::encode_webp(s.width * kCell, s.height * kCell, rgb);
  const WebPData image{plain.data(), plain.size()}, chunk{exif_block.data(), exif_block.size()};
  WebPMux* mux = WebPMuxCreate(&image, 1);
  WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
  WebPData assembled{};
  WebPMuxAssemble(mux, &assembled);
  Bytes out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}

// Each cell's grey, read at its centre.
std::vector<unsigned> cells_of(const LumaImage& image, int width, int height) {
  std::vector<unsigned> out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      out.push_back(static_cast<unsigned>(
          std::lround(255 * image.luma[std::size_t(y * kCell + kCell / 2) * image.width + x * kCell + kCell / 2])));
  return out;
}

TEST(Orientation, EveryOrientationOfEveryFormatDecodesUpright) {
  const struct {
    const char* name;
    Bytes (*make)(const Stored&, const Bytes&);
    bool big_endian;
  } formats[] = {{"PNG", png_with, true}, {"JPEG", jpeg_with, false}, {"WebP", webp_with, true}};
  for (const auto& f : formats)
    for (const Stored& s : kStored) {
      SCOPED_TRACE(std::string(f.name) + " orientation " + std::to_string(s.orientation));
      const LumaImage image = decode_image(f.make(s, exif(s.orientation, f.big_endian)), "pic", PixelDepth::kColour);
      ASSERT_EQ(image.width, 3 * kCell);
      ASSERT_EQ(image.height, 2 * kCell);
      const std::vector<unsigned> cells = cells_of(image, 3, 2);
      for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_NEAR(cells[i], kUpright[i], 2.0) << i;
      ASSERT_EQ(image.red.size(), image.luma.size());
      for (std::size_t i = 0; i < image.luma.size(); i += 5)  // grey: the colour planes turned alike
        ASSERT_NEAR(image.red[i], image.luma[i], 1e-6f) << i;
    }
}

TEST(Orientation, MissingOrBrokenTagsLeaveThePictureAsStored) {
  const Stored& turned = kStored[5];  // stored for orientation 6
  Bytes cut = exif(6, true);
  cut.resize(12);  // the entry is cut off
  Bytes far = exif(6, false);
  far[4] = 0xf0;  // the first IFD past the end
  Bytes wrong_type = exif(6, true);
  wrong_type[13] = 4;  // LONG, not SHORT
  for (const Bytes& block : {exif(0, true), exif(9, false), cut, far, wrong_type, Bytes{'M', 'M'}}) {
    const LumaImage image = decode_image(png_with(turned, block), "pic");
    ASSERT_EQ(image.width, 2 * kCell);
    EXPECT_EQ(cells_of(image, 2, 3), turned.cells);
  }
}

}  // namespace
}  // namespace gridwave::tools
