// PNG through libspng, decoded row by row into the picture, so a picture
// costs its brightness (and colour planes) and one row, whatever its layout.
// Palette pictures are expanded here rather than by libspng, so that an
// index past the end of the palette is refused, not drawn black.
#include <spng.h>

#include <cstring>
#include <memory>

#include "common/tool_error.h"
#include "picture/decoders.h"

namespace gridwave::tools {

namespace {

// Bounds the memory libspng may spend on ancillary chunks (text, profiles).
constexpr std::size_t kMaxChunkBytes = std::size_t{1} << 24;

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Whether every chunk up to and including IEND lies wholly inside the file:
// a file cut short anywhere, even inside IEND's checksum, is refused.
bool complete_to_iend(const Bytes& bytes) {
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = be32(&bytes[at]);
    if (length > bytes.size() - at - 12) return false;
    if (std::memcmp(&bytes[at + 4], "IEND", 4) == 0) return true;
    at += 12 + std::size_t{length};
  }
  return false;
}

// Where the pixels of a row of each Adam7 pass lie: from x_start, every x_step.
constexpr std::uint32_t kPassStart[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::uint32_t kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};

// The orientation of the eXIf chunk, once the chunks are read.
int png_orientation(spng_ctx* ctx) {
  spng_exif exif{};
  if (spng_get_exif(ctx, &exif) != 0 || exif.data == nullptr) return 1;
  return exif_orientation(reinterpret_cast<const unsigned char*>(exif.data), exif.length);
}

}  // namespace

LumaImage decode_png(const Bytes& bytes, const std::string& name, PixelDepth depth) {
  auto refuse = [&name](const std::string& why) { refuse_picture(name, "PNG", why); };
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) throw std::bad_alloc();
  auto check = [&refuse](int error) {
    if (error != 0) refuse(spng_strerror(error));
  };
  check(spng_set_chunk_limits(ctx.get(), kMaxChunkBytes, kMaxChunkBytes));
  // A bad checksum on any chunk, ancillary ones (tRNS) included, is a
  // corrupt file, not something to drop silently.
  check(spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR));
  check(spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()));
  spng_ihdr ihdr{};
  check(spng_get_ihdr(ctx.get(), &ihdr));
  check_image_size(ihdr.width, ihdr.height, name);
  if (!complete_to_iend(bytes)) refuse("it is cut short (it does not end with a whole IEND chunk)");

  const bool indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
  const bool deep = ihdr.bit_depth == 16;
  // Palette pictures as their stored indices; the others as host-endian
  // 8- or 16-bit red, green, blue, alpha, grey levels and tRNS transparency
  // expanded by libspng (8-bit values v / 255 equal 16-bit v * 257 / 65535).
  const int format = indexed ? SPNG_FMT_PNG : deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  std::size_t image_bytes = 0;
  check(spng_decoded_image_size(ctx.get(), format, &image_bytes));
  const std::size_t row_bytes = image_bytes / ihdr.height;

  // The palette: each entry's brightness and colour, its alpha from tRNS.
  struct Entry {
    float luma, r, g, b;
  };
  std::vector<Entry> palette;
  if (indexed) {
    spng_plte plte{};
    check(spng_get_plte(ctx.get(), &plte));
    spng_trns trns{};
    const bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
      const float a = has_trns && i < trns.n_type3_entries ? kByteScale[trns.type3_alpha[i]] : 1.0f;
      const float r = kByteScale[plte.entries[i].red], g = kByteScale[plte.entries[i].green],
                  b = kByteScale[plte.entries[i].blue];
      palette.push_back({brightness_of(r, g, b) * a, r * a, g * a, b * a});
    }
  }

  // Grey pictures of up to 8 bits without transparency in one call, as one
  // byte a pixel: a row at a time costs a call into zlib per row, which
  // dominates for narrow pictures (one pixel wide, millions high).
  spng_trns grey_trns{};
  if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && !deep && spng_get_trns(ctx.get(), &grey_trns) != 0) {
    std::vector<unsigned char> grey(std::size_t{ihdr.width} * ihdr.height);
    check(spng_decode_image(ctx.get(), grey.data(), grey.size(), SPNG_FMT_G8, 0));
    check(spng_decode_chunks(ctx.get()));
    float luma[256];
    for (int v = 0; v < 256; ++v) luma[v] = brightness_of(kByteScale[v], kByteScale[v], kByteScale[v]);
    PictureOut out(ihdr.width, ihdr.height, depth);
    for (std::size_t i = 0; i < grey.size(); ++i) out.set(i, luma[grey[i]], kByteScale[grey[i]], kByteScale[grey[i]], kByteScale[grey[i]]);
    grey = {};
    return out.take(png_orientation(ctx.get()));
  }

  check(spng_decode_image(ctx.get(), nullptr, 0, format,
                          SPNG_DECODE_PROGRESSIVE | (indexed ? 0 : SPNG_DECODE_TRNS)));
  PictureOut out(ihdr.width, ihdr.height, depth);
  std::vector<unsigned char> row(row_bytes);
  const unsigned bits = ihdr.bit_depth;
  int error = 0;
  for (;;) {
    spng_row_info info{};
    if ((error = spng_get_row_info(ctx.get(), &info)) != 0) break;
    if ((error = spng_decode_row(ctx.get(), row.data(), row.size())) != 0 && error != SPNG_EOI) break;
    const std::uint32_t pass = ihdr.interlace_method != 0 && info.pass >= 0 && info.pass < 7 ? info.pass : 6;
    const std::size_t base = std::size_t{info.row_num} * ihdr.width;
    for (std::uint32_t x = kPassStart[pass]; x < ihdr.width; x += kPassStep[pass]) {
      if (indexed) {
        const std::size_t bit = std::size_t{x} * bits;
        const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= palette.size()) refuse("a pixel names a colour its palette does not have");
        const Entry& e = palette[index];
        out.set(base + x, e.luma, e.r, e.g, e.b);
      } else if (deep) {
        std::uint16_t p[4];
        std::memcpy(p, &row[std::size_t{x} * 8], 8);
        out.rgba(base + x, p[0] / 65535.0f, p[1] / 65535.0f, p[2] / 65535.0f, p[3] / 65535.0f);
      } else {
        const unsigned char* p = &row[std::size_t{x} * 4];
        out.rgba(base + x, kByteScale[p[0]], kByteScale[p[1]], kByteScale[p[2]], kByteScale[p[3]]);
      }
    }
    if (error == SPNG_EOI) break;
  }
  if (error != SPNG_EOI) check(error);
  // Read on to IEND: the rest of the last IDAT (its CRC, the zlib checksum)
  // and every chunk after it must be intact too.
  check(spng_decode_chunks(ctx.get()));

  return out.take(png_orientation(ctx.get()));
}

}  // namespace gridwave::tools
