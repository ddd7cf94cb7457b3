// Pictures made to cost or to mislead: scan bombs, files cut inside their
// last checksum, palette indices past the palette, interlaced rows, devices
// as pictures, pictures of extreme shapes.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstring>

#include "common/tool_error.h"
#include "picture/codecs.h"
#include "picture/decode.h"
#include "picture/resample.h"
#include "png_writer.h"
#include "tool_fixtures.h"

namespace gridwave::tools {
namespace {

using testing::Bytes;
namespace png = testing::png;

// A progressive grey JPEG of two scans, DC then all of AC at full
// precision, its AC scan (with the Huffman table before it) then repeated
// `repeats` more times: each repeat is legal (it sets the same coefficients
// again) and costs a pass over the picture.
Bytes progressive_jpeg(int width, int height, int repeats) {
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = width, c.image_height = height, c.input_components = 1, c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  static const jpeg_scan_info kScans[2] = {{1, {0, 0, 0, 0}, 0, 0, 0, 0}, {1, {0, 0, 0, 0}, 1, 63, 0, 0}};
  c.scan_info = kScans;
  c.num_scans = 2;
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(width);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) row[x] = static_cast<JSAMPLE>((x * 7 + y * 13) & 0xff);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes jpeg(out, out + size);
  std::free(out);
  // The last scan: from the last DHT before the last SOS to EOI.
  std::size_t sos = 0, dht = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda) sos = i;
  for (std::size_t i = 0; i + 1 < sos; ++i)
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc4) dht = i;
  const Bytes scan(jpeg.begin() + static_cast<std::ptrdiff_t>(dht), jpeg.end() - 2);
  for (int i = 0; i < repeats; ++i) jpeg.insert(jpeg.end() - 2, scan.begin(), scan.end());
  return jpeg;
}

TEST(HostilePictures, ProgressiveJpegScanBombsAreRefused) {
  const LumaImage plain = decode_image(progressive_jpeg(64, 48, 0), "pic");
  // Many scans, but fewer than 500: the same picture.
  const LumaImage many = decode_image(progressive_jpeg(64, 48, 400), "pic");
  EXPECT_EQ(many.luma, plain.luma);
  testing::expect_picture_refused(progressive_jpeg(64, 48, 600), {"is not a readable JPEG image", "602 scans", "500"});
  // The bound is the scans' cost: 102 scans of a picture that claims 8192 x
  // 4096 pixels (its frame header changed) are refused before decoding.
  Bytes large = progressive_jpeg(64, 48, 100);
  std::size_t sof = 2;
  while (!(large[sof] == 0xff && large[sof + 1] == 0xc2)) ++sof;
  large[sof + 5] = 4096 >> 8, large[sof + 6] = 0, large[sof + 7] = 8192 >> 8, large[sof + 8] = 0;
  testing::expect_picture_refused(large, {"is not a readable JPEG image", "102 scans", "more than the 64"});
}

// 10 x 9: enough for every Adam7 pass to hold pixels.
constexpr std::uint32_t kW = 10, kH = 9;

TEST(HostilePictures, InterlacedAndPlainPngsGiveTheSamePixels) {
  std::vector<unsigned> grey, indices;
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) grey.push_back(3 * x + 25 * y), indices.push_back((x + 2 * y) % 4);
  // Four greys: 0, 85, 170, 255.
  const Bytes plte = {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255};
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    const png::Layout grey_layout{kW, kH, 8, 0, interlaced}, palette_layout{kW, kH, 2, 3, interlaced};
    const LumaImage g = decode_image(png::file(grey_layout, png::scanlines(grey_layout, 1, grey)), "pic");
    const LumaImage p = decode_image(
        png::file(palette_layout, png::scanlines(palette_layout, 1, indices), {png::chunk("PLTE", plte)}), "pic");
    ASSERT_EQ(g.luma.size(), grey.size());
    ASSERT_EQ(p.luma.size(), indices.size());
    for (std::size_t i = 0; i < grey.size(); ++i) {
      EXPECT_NEAR(g.luma[i], grey[i] / 255.0f, 1e-6f) << i;
      EXPECT_NEAR(p.luma[i], indices[i] * 85 / 255.0f, 1e-6f) << i;
    }
  }
}

TEST(HostilePictures, PngPaletteIndicesPastThePaletteAreRefused) {
  // Three entries, 2-bit indices: index 3 names none.
  const Bytes plte = {0, 0, 0, 255, 255, 255, 9, 9, 9};
  for (const bool interlaced : {false, true}) {
    const png::Layout l{kW, kH, 2, 3, interlaced};
    std::vector<unsigned> indices(kW * kH, 1);
    EXPECT_NO_THROW(decode_image(png::file(l, png::scanlines(l, 1, indices), {png::chunk("PLTE", plte)}), "pic"));
    indices[kW * kH - 1] = 3;  // the very last pixel
    testing::expect_picture_refused(png::file(l, png::scanlines(l, 1, indices), {png::chunk("PLTE", plte)}),
                                    {"is not a readable PNG image", "palette"});
  }
}

TEST(HostilePictures, PngsCutInsideTheirLastChunkAreRefused) {
  const png::Layout l{kW, kH, 8, 0};
  const Bytes whole = png::file(l, png::scanlines(l, 1, std::vector<unsigned>(kW * kH, 200)));
  ASSERT_NO_THROW(decode_image(whole, "pic"));
  for (std::size_t cut = 1; cut <= 12; ++cut) {  // inside IEND's CRC, its type, its length
    SCOPED_TRACE(cut);
    testing::expect_picture_refused(Bytes(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut)),
                                    {"is not a readable PNG image"});
  }
  // Bytes after IEND are not part of the picture: read as before.
  Bytes trailing = whole;
  trailing.insert(trailing.end(), {1, 2, 3});
  EXPECT_NO_THROW(decode_image(trailing, "pic"));
}

TEST(HostilePictures, DevicesAndOtherFilesAreRefusedByTheirFirstBytes) {
  // An endless stream of zeros is no format: refused at once, not read to
  // the file size limit first.
  try {
    load_image("/dev/zero");
    ADD_FAILURE() << "accepted /dev/zero";
  } catch (const ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("not a picture format the tools read: " + picture_format_list()),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(picture_format_list(), "PNG, JPEG, GIF, BMP, WebP, PGM/PPM");
}

TEST(HostilePictures, PicturesOfExtremeShapesResampleByArea) {
  // 1 x 6 to 4 rows of 2 columns: row r averages source rows [1.5 r, 1.5 (r + 1)).
  const LumaImage tall{1, 6, {0, 1, 2, 3, 4, 5}};
  const std::vector<double> rows = resample_brightness(tall, 4, 2);
  const double expected[4] = {0.5 / 1.5, 2.5 / 1.5, 5.0 / 1.5, 7.0 / 1.5};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(rows[r * 2 + k], expected[r], 1e-12) << r << " " << k;
  // 6 x 1 to 1 row of 4 columns: the same sums across.
  const LumaImage wide{6, 1, {0, 1, 2, 3, 4, 5}};
  const std::vector<double> columns = resample_brightness(wide, 1, 4);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(columns[k], expected[k], 1e-12) << k;
  // 3 x 2 to 2 x 3 (one pixel each way is split): by hand.
  const LumaImage small{3, 2, {0, 3, 6, 9, 12, 15}};
  const std::vector<double> mixed = resample_brightness(small, 3, 2);
  // Columns: [0, 1.5) and [1.5, 3); rows: [0, 2/3), [2/3, 4/3), [4/3, 2).
  const double top[2] = {(0 + 0.5 * 3) / 1.5, (0.5 * 3 + 6) / 1.5}, bottom[2] = {(9 + 0.5 * 12) / 1.5, (0.5 * 12 + 15) / 1.5};
  const double expected_mixed[6] = {top[0], top[1], (top[0] + bottom[0]) / 2, (top[1] + bottom[1]) / 2, bottom[0], bottom[1]};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(mixed[i], expected_mixed[i], 1e-12) << i;
}

}  // namespace
}  // namespace gridwave::tools
