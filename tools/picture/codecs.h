// The picture formats the tools read, one entry each: its name, the file
// name endings it usually has, the first bytes that identify it, and its
// decoder. decode_image picks the decoder by the first bytes only; adding a
// format is one decoder file and one line of the table in codecs.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "picture/decode.h"

namespace gridwave::tools {

struct Codec {
  const char* name;        // as the list of formats shows it: "PNG"
  const char* extensions;  // usual file name endings, for documentation: ".png"
  // Whether a file starting with these bytes (size of them, possibly fewer
  // than the whole file) is of this format.
  bool (*matches)(const unsigned char* bytes, std::size_t size);
  LumaImage (*decode)(const std::vector<unsigned char>& bytes, const std::string& name, PixelDepth depth);
};

// Every format, in the order they are listed.
const std::vector<Codec>& picture_codecs();

// The format whose first bytes these are, or nullptr.
const Codec* codec_for(const unsigned char* bytes, std::size_t size);

// The bytes codec_for needs to tell every format apart.
inline constexpr std::size_t kCodecMagicBytes = 16;

// "PNG, JPEG, GIF, BMP, WebP, PGM/PPM": the formats the tools read, for
// --help texts and messages.
std::string picture_format_list();

}  // namespace gridwave::tools
