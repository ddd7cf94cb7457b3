// JPEG through libjpeg-turbo: grey pictures decoded as grey (1 byte a pixel
// before brightness), colour ones as RGB (3 bytes). A scan can be repeated
// without limit in a small file, each repeat costing a pass over the whole
// picture, so the scans are counted before decoding and bounded by their
// cost: at most kMaxScanPixels scans times pixels (64 scans at the pixel
// limit; encoders write about 10), and never more than 500 (libjpeg-turbo's
// own limit, TJFLAG_LIMITSCANS, kept as a second guard).
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "picture/decoders.h"

namespace gridwave::tools {

namespace {

constexpr std::uint64_t kMaxScans = 500;
constexpr std::uint64_t kMaxScanPixels = 64 * std::uint64_t{kMaxPixels};

// The number of scans (SOS markers): segments are skipped by their lengths,
// and the entropy-coded data after each SOS by looking for the next marker
// (0xff not followed by 0x00, a stuffed byte, or 0xd0 ... 0xd7, a restart).
std::uint64_t count_scans(const Bytes& b) {
  std::uint64_t scans = 0;
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xff) return scans;  // damaged: left to the decoder
    const unsigned char marker = b[at + 1];
    if (marker == 0xff) {
      ++at;
      continue;
    }
    if (marker == 0xd9) return scans;
    const std::size_t length = (std::size_t{b[at + 2]} << 8) | b[at + 3];
    at += 2 + length;
    if (marker != 0xda) continue;
    ++scans;
    while (at + 1 < b.size() && !(b[at] == 0xff && b[at + 1] != 0 && (b[at + 1] < 0xd0 || b[at + 1] > 0xd7))) ++at;
  }
  return scans;
}

// The EXIF orientation of the first APP1 "Exif" segment before the first scan.
int jpeg_orientation(const Bytes& b) {
  for (std::size_t at = 2; at + 4 <= b.size();) {
    if (b[at] != 0xff) return 1;
    const unsigned char marker = b[at + 1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xda || marker == 0xd9) return 1;  // start of scan, end of image
    const std::size_t length = (std::size_t{b[at + 2]} << 8) | b[at + 3];
    if (length < 2 || length > b.size() - at - 2) return 1;
    if (marker == 0xe1 && length >= 8 && std::memcmp(&b[at + 4], "Exif\0\0", 6) == 0)
      return exif_orientation(&b[at + 4], length - 2);
    at += 2 + length;
  }
  return 1;
}

}  // namespace

LumaImage decode_jpeg(const Bytes& bytes, const std::string& name, PixelDepth depth) {
  std::unique_ptr<void, decltype(&tjDestroy)> tj(tjInitDecompress(), tjDestroy);
  if (!tj) throw std::bad_alloc();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colourspace) != 0)
    refuse_picture(name, "JPEG", tjGetErrorStr2(tj.get()));
  if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) refuse_picture(name, "JPEG", "CMYK JPEG is not supported");
  check_image_size(width, height, name);
  const std::uint64_t scans = count_scans(bytes), area = std::uint64_t(width) * height;
  if (scans > kMaxScans || scans * area > kMaxScanPixels)
    refuse_picture(name, "JPEG",
                   "it has " + std::to_string(scans) + " scans, more than the " +
                       std::to_string(std::min(kMaxScans, kMaxScanPixels / area)) +
                       " a picture of its size may have (each costs a pass over the whole picture)");

  const bool grey = colourspace == TJCS_GRAY;
  const int channels = grey ? 1 : 3;
  std::vector<unsigned char> pixels(std::size_t(width) * height * channels);
  // A warning (data cut short, a damaged stream) is a broken file here: the
  // picture would come out partly grey.
  if (tjDecompress2(tj.get(), bytes.data(), bytes.size(), pixels.data(), width, 0, height,
                    grey ? TJPF_GRAY : TJPF_RGB, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
    refuse_picture(name, "JPEG", tjGetErrorStr2(tj.get()));

  PictureOut out(width, height, depth);
  const std::size_t count = std::size_t(width) * height;
  if (grey) {
    std::array<float, 256> luma;
    for (int v = 0; v < 256; ++v) luma[v] = brightness_of(kByteScale[v], kByteScale[v], kByteScale[v]);
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned char v = pixels[i];
      out.set(i, luma[v], kByteScale[v], kByteScale[v], kByteScale[v]);
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned char* p = &pixels[3 * i];
      out.rgb(i, kByteScale[p[0]], kByteScale[p[1]], kByteScale[p[2]]);
    }
  }
  pixels = {};
  return out.take(jpeg_orientation(bytes));
}

}  // namespace gridwave::tools
