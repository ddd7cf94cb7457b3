#include "spectrogram/png.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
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

// Rows per piece of the compressed stream: about 256 kB of rows, whatever
// the thread count, so the file is the same on any.
constexpr std::size_t kPieceBytes = std::size_t{1} << 18;
constexpr std::size_t kWindowBytes = 32768;  // what deflate can refer back to

// The deflate stream (raw, no zlib header) of rows[first, last), primed
// with up to 32 kB before `first`; ends at a byte boundary with no final
// block unless it is the last piece. Intel's ISA-L (igzip) at its level 3:
// four times zlib's fastest level on a spectrogram, in a file a little
// smaller.
std::vector<unsigned char> deflate_piece(const std::vector<unsigned char>& rows, std::size_t first, std::size_t last) {
  thread_local std::vector<std::uint8_t> level_buffer(ISAL_DEF_LVL3_DEFAULT);
  isal_zstream z;
  isal_deflate_init(&z);
  z.level = 3;
  z.level_buf = level_buffer.data();
  z.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
  z.gzip_flag = IGZIP_DEFLATE;
  if (first > 0) {
    const std::size_t from = first - std::min(first, kWindowBytes);
    if (isal_deflate_set_dict(&z, const_cast<std::uint8_t*>(rows.data() + from), static_cast<std::uint32_t>(first - from)) != COMP_OK)
      throw ToolError("cannot encode the PNG picture: deflate failed");
  }
  const bool final = last == rows.size();
  // (Incompressible rows grow by a few bytes per 64 kB stored block.)
  std::vector<unsigned char> out(last - first + (last - first) / 1024 + 1024);
  z.next_in = const_cast<std::uint8_t*>(rows.data() + first);
  z.avail_in = static_cast<std::uint32_t>(last - first);
  z.next_out = out.data();
  z.avail_out = static_cast<std::uint32_t>(out.size());
  z.end_of_stream = final ? 1 : 0;
  z.flush = final ? NO_FLUSH : SYNC_FLUSH;
  if (isal_deflate(&z) != COMP_OK || z.avail_in != 0 || (final && z.internal_state.state != ZSTATE_END))
    throw ToolError("cannot encode the PNG picture: deflate failed");
  out.resize(out.size() - z.avail_out);
  return out;
}

}  // namespace

std::vector<unsigned char> encode_rgb_png(int width, int height, const std::vector<std::uint8_t>& rgb) {
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  if (width < 1 || height < 1 || rgb.size() != stride * static_cast<std::size_t>(height))
    throw ToolError("cannot encode the PNG picture: its size does not match its pixels");
  // Each row, after its filter byte, left unfiltered: a spectrogram's
  // colours come from a table, so the same three bytes recur along and
  // across the rows, which deflate finds as they are; differences from the
  // row above hide them (unfiltered, every spectrogram we tried came out 5
  // to 30 % smaller and deflated faster than with the "up" filter).
  std::vector<unsigned char> rows((stride + 1) * static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    unsigned char* to = rows.data() + y * (stride + 1);
    to[0] = 0;  // none
    std::copy_n(rgb.data() + y * stride, stride, to + 1);
  }
  // Compressed in pieces side by side (each primed with the 32 kB before
  // it, as one stream would be), joined in order.
  const std::size_t rows_per_piece = std::max<std::size_t>(1, kPieceBytes / (stride + 1));
  const std::size_t pieces = (static_cast<std::size_t>(height) + rows_per_piece - 1) / rows_per_piece;
  std::vector<std::vector<unsigned char>> compressed(pieces);
  run_shares(worker_count(), pieces, [&](std::size_t i) {
    compressed[i] = deflate_piece(rows, i * rows_per_piece * (stride + 1),
                                  std::min(rows.size(), (i + 1) * rows_per_piece * (stride + 1)));
  });

  std::vector<unsigned char> zlib = {0x78, 0x01};  // deflate, 32 kB window, fast
  for (const auto& piece : compressed) zlib.insert(zlib.end(), piece.begin(), piece.end());
  std::uint32_t adler = static_cast<std::uint32_t>(adler32(0, nullptr, 0));
  for (std::size_t at = 0; at < rows.size(); at += kPieceBytes)
    adler = static_cast<std::uint32_t>(
        adler32(adler, rows.data() + at, static_cast<uInt>(std::min(kPieceBytes, rows.size() - at))));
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
