// Encoding float samples as WAV or FLAC through libsndfile, into a ByteStore.
#pragma once

#include <cstdint>
#include <functional>

#include "common/byte_store.h"
#include "sound/format.h"

namespace gridwave::tools {

// Encodes `frames` frames of interleaved float samples (format.channels
// each) read from `samples` (native floats, from offset 0), each multiplied
// by gain, in the given format. progress(share done) may be empty.
void encode_sound(const ByteStore& samples, std::int64_t frames, float gain, const SoundFormat& format,
                  ByteStore& out, const std::function<void(double)>& progress);

}  // namespace gridwave::tools
