// GIF through giflib: the first frame, painted row by row onto the
// picture's canvas (black where the frame does not reach or is transparent).
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "picture/decoders.h"

namespace gridwave::tools {

namespace {

// A read cursor over the caller's bytes for giflib; decode_gif declares it before the GifFileType,
// so it outlives the handle that reads through it.
struct GifSource {
  const Bytes* bytes;
  std::size_t position = 0;
};

int read_gif_bytes(GifFileType* gif, GifByteType* out, int count) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  // Returns fewer bytes than requested once the data runs out, e.g. 4 of 10 with 4 left, so a file
  // cut short appears to giflib as a short read.
  const std::size_t n = std::min<std::size_t>(count, source->bytes->size() - source->position);
  std::memcpy(out, source->bytes->data() + source->position, n);
  source->position += n;
  return static_cast<int>(n);
}

// Gives unique_ptr a one-argument deleter; the error code DGifCloseFile reports is discarded.
void close_gif(GifFileType* gif) {
  int error = 0;
  DGifCloseFile(gif, &error);
}

}  // namespace

LumaImage decode_gif(const Bytes& bytes, const std::string& name, PixelDepth depth) {
  GifSource source{&bytes};
  int error = 0;
  std::unique_ptr<GifFileType, decltype(&close_gif)> gif(DGifOpen(&source, read_gif_bytes, &error), close_gif);
  if (!gif) refuse_picture(name, "GIF", GifErrorString(error));
  auto fail = [&] {
    refuse_picture(name, "GIF", GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "it is damaged");
  };
  check_image_size(gif->SWidth, gif->SHeight, name);

  int transparent = -1;  // from the graphic control extension before the frame
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) fail();
    if (record == TERMINATE_RECORD_TYPE) refuse_picture(name, "GIF", "it holds no picture");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) fail();
      // block[0] is the block length, bit 0 of block[1] the transparency flag and block[4] the
      // transparent index.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
      // All sub-blocks are read so the next record type starts at a record boundary.
      while (block != nullptr)
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) fail();
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) fail();
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr) refuse_picture(name, "GIF", "it has no colour table");
    if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 ||
        frame.Left + frame.Width > gif->SWidth || frame.Top + frame.Height > gif->SHeight)
      refuse_picture(name, "GIF", "its first frame lies outside the picture");

    // Each colour's brightness and channels; the transparent one and those
    // past the table's end are black.
    float luma[256] = {}, red[256] = {}, green[256] = {}, blue[256] = {};
    // Only the first 256 entries can matter, as an 8-bit index names no more; entries past
    // ColorCount and the transparent one stay zero, so pixels naming them come out black.
    for (int i = 0; i < std::min(colours->ColorCount, 256); ++i) {
      if (i == transparent) continue;
      const GifColorType& c = colours->Colors[i];
      red[i] = kByteScale[c.Red], green[i] = kByteScale[c.Green], blue[i] = kByteScale[c.Blue];
      luma[i] = brightness_of(red[i], green[i], blue[i]);
    }

    PictureOut out(gif->SWidth, gif->SHeight, depth);
    // One frame-wide row buffer is reused for every row, so decoding costs one row besides the
    // picture.
    std::vector<GifPixelType> line(frame.Width);
    // Interlaced frames come in four passes of rows.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass)
      for (int y = frame.Interlace ? kStart[pass] : 0; y < frame.Height; y += frame.Interlace ? kStep[pass] : 1) {
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) fail();
        // Row y of the frame lands at canvas row Top + y from column Left: with canvas width 10,
        // Top 2 and Left 3, row 0 starts at pixel 23.
        const std::size_t base = std::size_t(frame.Top + y) * gif->SWidth + frame.Left;
        for (int x = 0; x < frame.Width; ++x) {
          const GifPixelType i = line[x];
          out.set(base + x, luma[i], red[i], green[i], blue[i]);
        }
      }
    // The first frame ends the decode; later records are never read, and the default orientation
    // keeps the picture as stored.
    return out.take();
  }
}

}  // namespace gridwave::tools
