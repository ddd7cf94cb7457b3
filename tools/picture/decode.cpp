/*
 * Reads a picture file into memory and decodes it into a LumaImage. load_image refuses directories
 * and oversized regular files, then reads the first kCodecMagicBytes to reject unknown formats
 * before reading the rest. decode_image then picks the decoder by those leading bytes. Decoders
 * fill a PictureOut, whose take() hands back the image, turned upright when given an orientation
 * that exif_orientation read. check_image_size and refuse_picture give every decoder the same
 * limits and error wording.
 */
#include "picture/decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/tool_error.h"
#include "picture/codecs.h"
#include "picture/decoders.h"

namespace gridwave::tools {

namespace {

// The largest file read: a PNG of kMaxPixels 16-bit RGBA pixels stored
// without compression, and some room for its chunks.
constexpr std::size_t kMaxFileBytes = kMaxPixels * 8 + (std::size_t{1} << 20);

[[noreturn]] void fail_reading(const std::string& path, int error) {
  throw ToolError("cannot read " + quoted(path) + ": " + std::strerror(error));
}

[[noreturn]] void refuse_format(const std::string& name) {
  throw ToolError(quoted(name) + " is not a supported image (not a picture format the tools read: " +
                  picture_format_list() + ")");
}

// Closes the descriptor when it leaves scope, so every throw out of load_image still releases it.
// A negative fd, from a failed open, is left alone.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Reads up to `want` more bytes onto the end of bytes; false at the file's end.
bool read_more(int fd, const std::string& path, std::vector<unsigned char>& bytes, std::size_t want) {
  const std::size_t old = bytes.size();
  // The vector grows first so read() can write straight into it, and is then trimmed to what
  // arrived.
  bytes.resize(old + want);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = read(fd, bytes.data() + old + got, want - got);
    // A read interrupted by a signal is retried rather than reported as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_reading(path, errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(old + got);
  return got == want;
}

}  // namespace

void check_image_size(std::uint64_t width, std::uint64_t height, const std::string& name) {
  if (width == 0 || height == 0) throw ToolError(quoted(name) + " has no pixels (zero width or height)");
  // Either side alone, or their product, above kMaxPixels is refused. For example, 1 x (kMaxPixels
  // + 1) fails on its height alone.
  if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels)
    throw ToolError(quoted(name) + " is too large (" + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels; at most " + std::to_string(kMaxPixels) +
                    " pixels)");
}

void refuse_picture(const std::string& name, const char* kind, const std::string& why) {
  throw ToolError(quoted(name) + " is not a readable " + kind + " image: " + why);
}

// Entry v holds v / 255, so byte 0 maps to 0 and byte 255 maps to 1. Each GRIDWAVE_BYTE adds four
// entries and each GRIDWAVE_BYTES16 adds sixteen, so sixteen groups make 256.
const float kByteScale[256] = {
#define GRIDWAVE_BYTE(v) (v) / 255.0f, (v + 1) / 255.0f, (v + 2) / 255.0f, (v + 3) / 255.0f
#define GRIDWAVE_BYTES16(v) GRIDWAVE_BYTE(v), GRIDWAVE_BYTE(v + 4), GRIDWAVE_BYTE(v + 8), GRIDWAVE_BYTE(v + 12)
    GRIDWAVE_BYTES16(0),   GRIDWAVE_BYTES16(16),  GRIDWAVE_BYTES16(32),  GRIDWAVE_BYTES16(48),
    GRIDWAVE_BYTES16(64),  GRIDWAVE_BYTES16(80),  GRIDWAVE_BYTES16(96),  GRIDWAVE_BYTES16(112),
    GRIDWAVE_BYTES16(128), GRIDWAVE_BYTES16(144), GRIDWAVE_BYTES16(160), GRIDWAVE_BYTES16(176),
    GRIDWAVE_BYTES16(192), GRIDWAVE_BYTES16(208), GRIDWAVE_BYTES16(224), GRIDWAVE_BYTES16(240),
#undef GRIDWAVE_BYTES16
#undef GRIDWAVE_BYTE
};

PictureOut::PictureOut(std::uint64_t width, std::uint64_t height, PixelDepth depth)
    : colour_(depth == PixelDepth::kColour) {
  image_.width = static_cast<int>(width);
  image_.height = static_cast<int>(height);
  const std::size_t pixels = width * height;
  image_.luma.resize(pixels);
  // The colour planes are sized only for PixelDepth::kColour. Otherwise they stay empty, and
  // take() passes them on empty.
  if (colour_) image_.red.resize(pixels), image_.green.resize(pixels), image_.blue.resize(pixels);
}

namespace {

// The plane turned upright: output pixel (x, y) comes from the stored
// pixel the EXIF orientation says is shown there.
std::vector<float> orient(const std::vector<float>& stored, std::size_t w, std::size_t h, int orientation) {
  // Planes that were never allocated, such as the colour planes of a grey picture, come back
  // empty.
  if (stored.empty()) return {};
  const bool swap = orientation >= 5;
  const std::size_t out_w = swap ? h : w, out_h = swap ? w : h;
  std::vector<float> out(stored.size());
  for (std::size_t y = 0; y < out_h; ++y)
    for (std::size_t x = 0; x < out_w; ++x) {
      std::size_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;                      // mirrored left to right
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;      // turned half round
        case 4: sy = h - 1 - y; break;                      // mirrored top to bottom
        case 5: sx = y, sy = x; break;                      // transposed
        // Example with w 4 and h 3: the output is 3 wide and 4 high, and output (0, 0) takes
        // stored (0, 2), the bottom-left pixel.
        case 6: sx = y, sy = h - 1 - x; break;              // to be turned a quarter clockwise
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;      // transversed
        case 8: sx = w - 1 - y, sy = x; break;              // to be turned a quarter anticlockwise
        default: break;
      }
      out[y * out_w + x] = stored[sy * w + sx];
    }
  return out;
}

std::uint32_t exif_number(const unsigned char* p, bool big_endian, int size) {
  std::uint32_t v = 0;
  // Big-endian reads p[0] as the highest byte: bytes 01 02 give 0x0102, or 0x0201 when
  // little-endian.
  for (int i = 0; i < size; ++i) v |= std::uint32_t{p[big_endian ? i : size - 1 - i]} << (8 * (size - 1 - i));
  return v;
}

}  // namespace

LumaImage PictureOut::take(int orientation) {
  // Orientation 1 (shown as stored) and any value outside 2 ... 8 move the image out unchanged.
  if (orientation < 2 || orientation > 8) return std::move(image_);
  const std::size_t w = width(), h = std::size_t(image_.height);
  LumaImage upright;
  upright.width = static_cast<int>(orientation >= 5 ? h : w);
  upright.height = static_cast<int>(orientation >= 5 ? w : h);
  // One plane at a time, so the turn costs one plane's memory at most.
  for (auto plane : {&LumaImage::luma, &LumaImage::red, &LumaImage::green, &LumaImage::blue}) {
    // Member pointers let the one loop handle all four planes.
    upright.*plane = orient(image_.*plane, w, h, orientation);
    (image_.*plane).clear();
    (image_.*plane).shrink_to_fit();
  }
  return upright;
}

int exif_orientation(const unsigned char* exif, std::size_t size) {
  // A leading Exif identifier, as a JPEG APP1 segment carries it, is skipped so that the TIFF
  // header comes first.
  if (size >= 6 && std::memcmp(exif, "Exif\0\0", 6) == 0) exif += 6, size -= 6;
  // Anything shorter than the 8-byte TIFF header holds no orientation. A result of 1 means the
  // picture is shown as stored.
  if (size < 8) return 1;
  bool big_endian;
  if (std::memcmp(exif, "II*\0", 4) == 0) {
    big_endian = false;
  } else if (std::memcmp(exif, "MM\0*", 4) == 0) {
    big_endian = true;
  } else {
    return 1;
  }
  // Bytes 4 ... 7 give the first IFD's offset. It must lie past the header and leave room for the
  // 2-byte entry count.
  const std::uint32_t ifd = exif_number(exif + 4, big_endian, 4);
  if (ifd > size - 2 || ifd < 8) return 1;
  const std::uint32_t entries = exif_number(exif + ifd, big_endian, 2);
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Each entry is 12 bytes: tag, type, count and a 4-byte value field.
    const std::size_t at = std::size_t{ifd} + 2 + 12 * std::size_t{i};
    if (at + 12 > size) return 1;
    const unsigned char* entry = exif + at;
    // Tag 0x0112, a SHORT, one value, held in the entry itself.
    if (exif_number(entry, big_endian, 2) != 0x0112) continue;
    // Type 3 with count 1 keeps the value in the first two bytes of the value field. Any other
    // shape gives 1.
    if (exif_number(entry + 2, big_endian, 2) != 3 || exif_number(entry + 4, big_endian, 4) != 1) return 1;
    const std::uint32_t value = exif_number(entry + 8, big_endian, 2);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

LumaImage decode_image(const std::vector<unsigned char>& bytes, const std::string& name, PixelDepth depth) {
  if (bytes.empty()) throw ToolError(quoted(name) + " is empty");
  const Codec* codec = codec_for(bytes.data(), bytes.size());
  if (codec == nullptr) refuse_format(name);
  // The decoder is chosen only by the leading bytes, never by the file name.
  return codec->decode(bytes, name, depth);
}

LumaImage load_image(const std::string& path, PixelDepth depth) {
  Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) fail_reading(path, errno);
  struct stat st;
  if (fstat(file.fd, &st) != 0) fail_reading(path, errno);
  // Opening a directory read-only succeeds, so it is refused here with EISDIR's message.
  if (S_ISDIR(st.st_mode)) fail_reading(path, EISDIR);
  auto too_large = [&path] {
    throw ToolError(quoted(path) + " is too large (more than " + std::to_string(kMaxFileBytes) + " bytes)");
  };
  // Only regular files report a size; pipes and devices are held to the limit while being read
  // below.
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) too_large();

  // The first bytes decide the format: anything else (a device, a stream of
  // zeros, a text) is refused before more is read.
  std::vector<unsigned char> bytes;
  // A file shorter than kCodecMagicBytes skips the loop, and decode_image judges what was read.
  if (read_more(file.fd, path, bytes, kCodecMagicBytes)) {
    if (codec_for(bytes.data(), bytes.size()) == nullptr) refuse_format(path);
    if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
    const std::size_t file_size = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
    for (std::size_t step = std::size_t{1} << 16;; step = std::min(step * 2, std::size_t{1} << 24)) {
      // A file of known size in one read, one byte more to see its end.
      const std::size_t want = bytes.size() <= file_size ? file_size + 1 - bytes.size() : step;
      // Each read is capped one byte past kMaxFileBytes, so an oversized input is caught by the
      // next check without reading further.
      const bool more = read_more(file.fd, path, bytes, std::min(want, kMaxFileBytes + 1 - bytes.size()));
      if (bytes.size() > kMaxFileBytes) too_large();
      if (!more) break;
    }
  }
  return decode_image(bytes, path, depth);
}

}  // namespace gridwave::tools
