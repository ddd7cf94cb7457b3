// Reading a picture: PNG, JPEG, GIF (its first frame), BMP, WebP and binary
// PGM/PPM (P5/P6), told apart by their first bytes, not their names (the
// table of formats is in picture/codecs.h). Brightness always; the colour
// planes on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/brightness.h"

namespace gridwave::tools {

// What a caller needs of each pixel: its brightness only, or its colour too.
enum class PixelDepth { kBrightness, kColour };

// A decoded picture, row by row from the top, upright (any EXIF orientation
// applied). luma: brightness_of the pixel's colour, 0 (black) to 1 (white),
// with any transparency composited over black. red, green, blue: the
// gamma-encoded channels, 0 ... 1, also composited over black; filled only
// when decoded with PixelDepth::kColour, empty otherwise.
struct LumaImage {
  int width = 0;
  int height = 0;
  std::vector<float> luma = {};  // width * height values
  std::vector<float> red = {}, green = {}, blue = {};
};

// Pictures larger than this are refused rather than risking the memory: at
// 4 bytes of brightness a pixel, 128 MiB (see docs/tools.md for each
// format's worst case).
inline constexpr std::size_t kMaxPixels = std::size_t{1} << 25;

// Refuses pictures with no pixels or more than kMaxPixels (ToolError).
void check_image_size(std::uint64_t width, std::uint64_t height, const std::string& name);

// Decodes an image held in memory; name is only used in messages. Throws
// ToolError for anything that is not a complete, supported image.
LumaImage decode_image(const std::vector<unsigned char>& bytes, const std::string& name,
                       PixelDepth depth = PixelDepth::kBrightness);

// Reads and decodes the image file at path, reading no more of it than its
// format needs.
LumaImage load_image(const std::string& path, PixelDepth depth = PixelDepth::kBrightness);

}  // namespace gridwave::tools
