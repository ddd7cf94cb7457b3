/*
 * Lists the readable picture formats in one table and identifies a file by its leading bytes. Each
 * entry's matches function checks a fixed signature, and codec_for returns the first entry in
 * table order that matches. picture_format_list joins the entries' names for messages.
 */
#include "picture/codecs.h"

#include <cstring>

#include "picture/decoders.h"

namespace gridwave::tools {

namespace {

bool starts_with(const unsigned char* bytes, std::size_t size, const char* magic, std::size_t length,
                 std::size_t at = 0) {
  // The length test comes first, so a short buffer is never read past its size. The `at` offset
  // lets the WebP test look past the four-byte RIFF size field, at byte 8.
  return size >= at + length && std::memcmp(bytes + at, magic, length) == 0;
}

bool is_png(const unsigned char* b, std::size_t n) { return starts_with(b, n, "\x89PNG\r\n\x1a\n", 8); }
bool is_jpeg(const unsigned char* b, std::size_t n) { return starts_with(b, n, "\xff\xd8\xff", 3); }
bool is_gif(const unsigned char* b, std::size_t n) {
  return starts_with(b, n, "GIF87a", 6) || starts_with(b, n, "GIF89a", 6);
}
bool is_bmp(const unsigned char* b, std::size_t n) { return starts_with(b, n, "BM", 2); }
bool is_webp(const unsigned char* b, std::size_t n) {
  return starts_with(b, n, "RIFF", 4) && starts_with(b, n, "WEBP", 4, 8);
}
// Every PNM kind, so that the ones not read (ASCII, bitmaps, PAM) are
// refused by name.
bool is_pnm(const unsigned char* b, std::size_t n) { return n >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7'; }

}  // namespace

const std::vector<Codec>& picture_codecs() {
  // The table is built once, on the first call, and every later call shares it.
  static const std::vector<Codec> codecs = {
      {"PNG", ".png", is_png, decode_png},
      {"JPEG", ".jpg .jpeg", is_jpeg, decode_jpeg},
      {"GIF", ".gif", is_gif, decode_gif},
      {"BMP", ".bmp", is_bmp, decode_bmp},
      {"WebP", ".webp", is_webp, decode_webp},
      {"PGM/PPM", ".pgm .ppm .pnm", is_pnm, decode_pnm},
  };
  return codecs;
}

const Codec* codec_for(const unsigned char* bytes, std::size_t size) {
  for (const Codec& codec : picture_codecs())
    if (codec.matches(bytes, size)) return &codec;
  return nullptr;
}

std::string picture_format_list() {
  std::string list;
  // The separator goes only between names, never before the first.
  for (const Codec& codec : picture_codecs()) list += (list.empty() ? "" : ", ") + std::string(codec.name);
  return list;
}

}  // namespace gridwave::tools
