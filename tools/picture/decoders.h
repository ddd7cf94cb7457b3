// The decoders of the picture formats, one file each (png.cpp, pnm.cpp,
// jpeg.cpp, gif.cpp, webp.cpp, bmp.cpp), and what they share. Each throws
// ToolError for anything but a complete picture within the size limits;
// picture/codecs.cpp lists them with the first bytes that pick each one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/decode.h"

namespace gridwave::tools {

using Bytes = std::vector<unsigned char>;

LumaImage decode_png(const Bytes& bytes, const std::string& name, PixelDepth depth);   // libspng
LumaImage decode_pnm(const Bytes& bytes, const std::string& name, PixelDepth depth);   // our own: P5, P6
LumaImage decode_jpeg(const Bytes& bytes, const std::string& name, PixelDepth depth);  // libjpeg-turbo
LumaImage decode_gif(const Bytes& bytes, const std::string& name, PixelDepth depth);   // giflib: first frame
LumaImage decode_webp(const Bytes& bytes, const std::string& name, PixelDepth depth);  // libwebp: still pictures
LumaImage decode_bmp(const Bytes& bytes, const std::string& name, PixelDepth depth);   // our own

// "'name' is not a readable KIND image: why".
[[noreturn]] void refuse_picture(const std::string& name, const char* kind, const std::string& why);

// The picture a decoder fills pixel by pixel: brightness always, the colour
// planes only when they were asked for, so a brightness-only decode costs 4
// bytes a pixel.
class PictureOut {
 public:
  PictureOut(std::uint64_t width, std::uint64_t height, PixelDepth depth);

  bool colour() const { return colour_; }
  std::size_t width() const { return std::size_t(image_.width); }

  // Pixel i from gamma-encoded red, green, blue and alpha in 0 ... 1:
  // brightness_of(r, g, b) * alpha, channels times alpha.
  void rgba(std::size_t i, float r, float g, float b, float a) {
    image_.luma[i] = brightness_of(r, g, b) * a;
    if (colour_) image_.red[i] = r * a, image_.green[i] = g * a, image_.blue[i] = b * a;
  }
  void rgb(std::size_t i, float r, float g, float b) {
    image_.luma[i] = brightness_of(r, g, b);
    if (colour_) image_.red[i] = r, image_.green[i] = g, image_.blue[i] = b;
  }
  // A pixel whose brightness is already known (a palette entry, a grey).
  void set(std::size_t i, float luma, float r, float g, float b) {
    image_.luma[i] = luma;
    if (colour_) image_.red[i] = r, image_.green[i] = g, image_.blue[i] = b;
  }

  // The finished picture, turned upright by EXIF orientation (1 ... 8;
  // anything else is taken as upright).
  LumaImage take(int orientation = 1);

 private:
  LumaImage image_;
  bool colour_;
};

// 8-bit samples as 0 ... 1, the same float as value / 255.0f.
extern const float kByteScale[256];

// The EXIF orientation (0x0112) in a TIFF-structured EXIF block (starting
// at its "II"/"MM" byte order mark, with or without the "Exif\0\0" that
// JPEG puts first); 1 (upright) when absent or unreadable.
int exif_orientation(const unsigned char* exif, std::size_t size);

}  // namespace gridwave::tools
