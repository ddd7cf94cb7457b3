// A small PNG writer of our own for the picture tests: any layout, Adam7
// interlacing, chunks of any kind anywhere (eXIf), scanlines exactly as
// given, so broken files can be made too. Filter type 0 (none) throughout.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gridwave::testing::png {

using Bytes = std::vector<unsigned char>;

inline void put32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
}

// One chunk: length, type, data, CRC of type and data.
inline Bytes chunk(const std::string& type, const Bytes& data) {
  Bytes b(8 + data.size());
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(data.size() >> (24 - 8 * i));
  std::memcpy(&b[4], type.data(), 4);
  if (!data.empty()) std::memcpy(&b[8], data.data(), data.size());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));  // a null buffer restarts it
  put32(b, static_cast<std::uint32_t>(crc));
  return b;
}

struct Layout {
  std::uint32_t width, height;
  int bit_depth, colour_type;
  bool interlaced = false;
};

// Samples (one per pixel and channel, rows from the top) packed into the
// scanlines PNG stores, each led by filter byte 0, in Adam7 pass order when
// interlaced.
inline Bytes scanlines(const Layout& l, int channels, const std::vector<unsigned>& samples) {
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  const std::vector<Pass> passes = l.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                                : std::vector<Pass>{{0, 0, 1, 1}};
  Bytes out;
  for (const Pass& p : passes) {
    if (p.x0 >= l.width) continue;  // a pass with no pixels has no rows
    for (std::uint32_t y = p.y0; y < l.height; y += p.dy) {
      out.push_back(0);
      unsigned bits = 0, acc = 0;
      for (std::uint32_t x = p.x0; x < l.width; x += p.dx)
        for (int c = 0; c < channels; ++c) {
          const unsigned v = samples[(std::size_t(y) * l.width + x) * channels + c];
          if (l.bit_depth == 16) {
            out.push_back(static_cast<unsigned char>(v >> 8));
            out.push_back(static_cast<unsigned char>(v));
          } else {
            acc = (acc << l.bit_depth) | v;
            bits += l.bit_depth;
            if (bits == 8) out.push_back(static_cast<unsigned char>(acc)), bits = 0, acc = 0;
          }
        }
      if (bits > 0) out.push_back(static_cast<unsigned char>(acc << (8 - bits)));
    }
  }
  return out;
}

// A whole file: signature, IHDR, the chunks before (PLTE, tRNS, eXIf...),
// one IDAT of the scanlines, the chunks after, IEND.
inline Bytes file(const Layout& l, const Bytes& raw, const std::vector<Bytes>& before = {},
                  const std::vector<Bytes>& after = {}) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(ihdr, l.width);
  put32(ihdr, l.height);
  ihdr.insert(ihdr.end(), {static_cast<unsigned char>(l.bit_depth), static_cast<unsigned char>(l.colour_type), 0, 0,
                           static_cast<unsigned char>(l.interlaced ? 1 : 0)});
  auto append = [&b](const Bytes& c) { b.insert(b.end(), c.begin(), c.end()); };
  append(chunk("IHDR", ihdr));
  for (const Bytes& c : before) append(c);
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(size);
  compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(size);
  append(chunk("IDAT", packed));
  for (const Bytes& c : after) append(c);
  append(chunk("IEND", {}));
  return b;
}

}  // namespace gridwave::testing::png
