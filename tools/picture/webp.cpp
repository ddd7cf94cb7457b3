// WebP through libwebp: still pictures, lossy or lossless, with alpha;
// the EXIF orientation from the container's EXIF chunk (libwebpdemux).
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "picture/decoders.h"

namespace gridwave::tools {

namespace {

// Reads the orientation from the container's EXIF chunk, falling back to 1 (no turn) when the
// demuxer cannot parse the data, when the format flags show no EXIF, or when no first EXIF chunk
// is found. The unique_ptr frees the demuxer on every return.
int webp_orientation(const Bytes& bytes) {
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data), WebPDemuxDelete);
  if (!demux || !(WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG)) return 1;
  WebPChunkIterator chunk;
  if (!WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) return 1;
  const int orientation = exif_orientation(chunk.chunk.bytes, chunk.chunk.size);
  // exif_orientation has finished reading the chunk's bytes, so the iterator is released only now.
  WebPDemuxReleaseChunkIterator(&chunk);
  return orientation;
}

}  // namespace

// The header is read before any allocation, so that damaged, animated or oversized pictures are
// refused without decoding. The pixels are then decoded into one tightly packed buffer and passed
// to PictureOut, each byte scaled through kByteScale.
LumaImage decode_webp(const Bytes& bytes, const std::string& name, PixelDepth depth) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    refuse_picture(name, "WebP", "its header is damaged or cut short");
  if (features.has_animation) refuse_picture(name, "WebP", "animated WebP is not supported");
  check_image_size(features.width, features.height, name);
  // RGBA only where there is alpha: RGB costs a byte a pixel less.
  const bool alpha = features.has_alpha != 0;
  const int channels = alpha ? 4 : 3;
  // The multiplication is done in std::size_t rather than in int.
  const std::size_t count = std::size_t(features.width) * features.height;
  std::vector<unsigned char> pixels(count * channels);
  // The stride is the packed row length, so the buffer holds exactly width × height × channels
  // bytes. For example, 100 × 50 RGB gives a stride of 300 and 15000 bytes.
  const int stride = features.width * channels;
  if ((alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), pixels.data(), pixels.size(), stride)
             : WebPDecodeRGBInto(bytes.data(), bytes.size(), pixels.data(), pixels.size(), stride)) == nullptr)
    refuse_picture(name, "WebP", "its picture data is damaged or cut short");
  PictureOut out(features.width, features.height, depth);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* p = &pixels[channels * i];
    if (alpha)
      out.rgba(i, kByteScale[p[0]], kByteScale[p[1]], kByteScale[p[2]], kByteScale[p[3]]);
    else
      out.rgb(i, kByteScale[p[0]], kByteScale[p[1]], kByteScale[p[2]]);
  }
  // The decoded bytes are released before out.take, since only `out` is needed from here on.
  pixels = {};
  return out.take(webp_orientation(bytes));
}

}  // namespace gridwave::tools
