#include "spectrogram/png.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/files.h"
#include "common/tool_error.h"
#include "common/workers.h"

namespace gridwave::tools {

namespace {

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// One PNG chunk: length, type, data, and the CRC of type and data.
void put_chunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data, std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(size + 4))));
}

// Rows per piece of the compressed stream: about 256 kB of filtered rows,
// whatever the thread count, so the file is the same on any.
constexpr std::size_t kPieceBytes = std::size_t{1} << 18;
constexpr std::size_t kWindowBytes = 32768;  // what deflate can refer back to

// The deflate stream (raw, no zlib header) of filtered[first, last), primed
// with up to 32 kB before `first`; ends at a byte boundary with no final
// block unless it is the last piece.
std::vector<unsigned char> deflate_piece(const std::vector<unsigned char>& filtered, std::size_t first, std::size_t last) {
  z_stream z{};
  // zlib's fastest level: a spectrogram's noise hardly compresses, and it
  // takes a fraction of the time of the default for files a little larger.
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&z, deflateEnd);
  if (first > 0) {
    const std::size_t from = first - std::min(first, kWindowBytes);
    deflateSetDictionary(&z, filtered.data() + from, static_cast<uInt>(first - from));
  }
  const bool final = last == filtered.size();
  std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(last - first)) + 16);
  z.next_in = const_cast<unsigned char*>(filtered.data() + first);
  z.avail_in = static_cast<uInt>(last - first);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, final ? Z_FINISH : Z_SYNC_FLUSH);
  if (result != (final ? Z_STREAM_END : Z_OK) || z.avail_in != 0)
    throw ToolError("cannot encode the PNG picture: deflate failed");
  out.resize(out.size() - z.avail_out);
  return out;
}

}  // namespace

std::vector<unsigned char> encode_rgb_png(int width, int height, const std::vector<std::uint8_t>& rgb) {
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  if (width < 1 || height < 1 || rgb.size() != stride * static_cast<std::size_t>(height))
    throw ToolError("cannot encode the PNG picture: its size does not match its pixels");
  // Rows left unfiltered: a spectrogram's colours come from a table, so the
  // same three bytes recur along and across the rows, which deflate finds
  // as they are; differences from the row above hide them (unfiltered,
  // every spectrogram we tried came out 5 to 30 % smaller and deflated
  // faster than with the "up" filter).
  std::vector<unsigned char> filtered((stride + 1) * static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    unsigned char* to = filtered.data() + y * (stride + 1);
    to[0] = 0;  // none
    std::copy_n(rgb.data() + y * stride, stride, to + 1);
  }
  // Compressed in pieces side by side (each primed with the 32 kB before
  // it, as one stream would be), joined in order.
  const std::size_t rows_per_piece = std::max<std::size_t>(1, kPieceBytes / (stride + 1));
  const std::size_t pieces = (static_cast<std::size_t>(height) + rows_per_piece - 1) / rows_per_piece;
  std::vector<std::vector<unsigned char>> compressed(pieces);
  std::atomic<std::size_t> next{0};
  run_workers(std::min<int>(worker_count(), static_cast<int>(pieces)), [&] {
    for (std::size_t i; (i = next++) < pieces;)
      compressed[i] = deflate_piece(filtered, i * rows_per_piece * (stride + 1),
                                    std::min(filtered.size(), (i + 1) * rows_per_piece * (stride + 1)));
  }, [&] { next = pieces; });

  std::vector<unsigned char> zlib = {0x78, 0x01};  // deflate, 32 kB window, fastest
  for (const auto& piece : compressed) zlib.insert(zlib.end(), piece.begin(), piece.end());
  std::uint32_t adler = static_cast<std::uint32_t>(adler32(0, nullptr, 0));
  for (std::size_t at = 0; at < filtered.size(); at += kPieceBytes)
    adler = static_cast<std::uint32_t>(
        adler32(adler, filtered.data() + at, static_cast<uInt>(std::min(kPieceBytes, filtered.size() - at))));
  put32(zlib, adler);

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<unsigned char> header;
  put32(header, static_cast<std::uint32_t>(width));
  put32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filtered by row, not interlaced
  put_chunk(png, "IHDR", header.data(), header.size());
  constexpr std::size_t kMostPerChunk = std::size_t{1} << 20;
  for (std::size_t at = 0; at < zlib.size(); at += kMostPerChunk)
    put_chunk(png, "IDAT", zlib.data() + at, std::min(kMostPerChunk, zlib.size() - at));
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

void save_rgb_png(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
  save_output(path, encode_rgb_png(width, height, rgb));
}

Rgb heat_colour(double t) {
  // Our own ramp: evenly spaced stops, each lighter than the one before.
  static constexpr Rgb kStops[] = {
      {0, 0, 4},      {26, 12, 62},   {72, 16, 112},  {120, 28, 120}, {168, 44, 114},
      {214, 68, 92},  {243, 110, 72}, {253, 160, 96}, {254, 210, 140}, {252, 250, 190},
  };
  constexpr int kLast = static_cast<int>(std::size(kStops)) - 1;
  const double position = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0) * kLast;
  const int i = std::min(static_cast<int>(position), kLast - 1);
  const double f = position - i;
  Rgb out{};
  for (int c = 0; c < 3; ++c) {
    // Rounded half up, as std::lround does for these values (0 ... 255), but
    // inline: this runs for every pixel.
    const double v = kStops[i][c] + f * (kStops[i + 1][c] - kStops[i][c]);
    const double whole = std::trunc(v);
    out[c] = static_cast<std::uint8_t>(v - whole >= 0.5 ? whole + 1 : whole);
  }
  return out;
}

}  // namespace gridwave::tools
