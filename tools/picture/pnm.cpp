// Binary PGM (P5) and PPM (P6), read by our own decoder: a short text header
// and a raster, every length checked against the file's size.
#include "common/tool_error.h"
#include "picture/decoders.h"

namespace gridwave::tools {

namespace {

// Reads the header fields of a binary PGM/PPM: numbers separated by white
// space, with comments from '#' to the end of a line.
class PnmHeader {
 public:
  PnmHeader(const Bytes& bytes, const std::string& name) : bytes_(bytes), name_(name) {}

  std::uint64_t number() {
    skip_space_and_comments();
    std::uint64_t value = 0;
    int digits = 0;
    while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
      value = value * 10 + (bytes_[pos_++] - '0');
      if (++digits > 9) fail("a header number is too large");
    }
    if (digits == 0) fail(pos_ < bytes_.size() ? "its header is malformed" : "it ends inside its header");
    return value;
  }

  // The single white-space byte that ends the header.
  std::size_t raster_start() {
    if (pos_ >= bytes_.size()) fail("it ends inside its header");
    if (!is_space(bytes_[pos_])) fail("its header is malformed");
    return pos_ + 1;
  }

  [[noreturn]] void fail(const std::string& why) const { refuse_picture(name_, "PGM/PPM", why); }

 private:
  static bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  void skip_space_and_comments() {
    while (pos_ < bytes_.size()) {
      if (is_space(bytes_[pos_])) {
        ++pos_;
      } else if (bytes_[pos_] == '#') {
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n' && bytes_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }

  const Bytes& bytes_;
  const std::string& name_;
  std::size_t pos_ = 2;  // past the magic number
};

}  // namespace

LumaImage decode_pnm(const Bytes& bytes, const std::string& name, PixelDepth depth) {
  if (bytes.size() < 2 || (bytes[1] != '5' && bytes[1] != '6'))
    throw ToolError(quoted(name) +
                    " is a kind of PNM image that is not supported (only binary PGM 'P5' and PPM 'P6')");
  const int channels = bytes[1] == '5' ? 1 : 3;
  PnmHeader header(bytes, name);
  const std::uint64_t width = header.number();
  const std::uint64_t height = header.number();
  const std::uint64_t maxval = header.number();
  if (maxval == 0 || maxval > 65535) header.fail("its maximum value must be 1 to 65535");
  const std::size_t start = header.raster_start();
  check_image_size(width, height, name);

  const int sample_bytes = maxval < 256 ? 1 : 2;
  const std::size_t pixels = width * height;
  if (bytes.size() - start < pixels * channels * sample_bytes) header.fail("it is truncated");

  const unsigned char* p = bytes.data() + start;
  auto sample = [&p, sample_bytes, maxval]() {
    unsigned value = *p++;
    if (sample_bytes == 2) value = (value << 8) | *p++;  // big-endian
    // Values above maxval are out of range; treat them as full brightness.
    return value >= maxval ? 1.0f : static_cast<float>(value) / static_cast<float>(maxval);
  };
  PictureOut out(width, height, depth);
  for (std::size_t i = 0; i < pixels; ++i) {
    if (channels == 1) {
      const float v = sample();
      out.set(i, v, v, v, v);
    } else {
      const float r = sample(), g = sample(), b = sample();
      out.rgb(i, r, g, b);
    }
  }
  return out.take();
}

}  // namespace gridwave::tools
