// Reading the sounds libsndfile has no decoder for (AAC in M4A/MP4, ADTS)
// through FFmpeg's libraries.
#pragma once

#include <memory>
#include <string>

#include "sound/read.h"

namespace gridwave::tools {

// The file at `path` (called `name` in messages) decoded by FFmpeg, when it
// is one of the containers let through (MP4/M4A/MOV, ADTS AAC); nullptr when
// it is not one of those. Throws ToolError for such a file that cannot be
// decoded, holds no samples, or has a sample rate outside kMinSampleRate ...
// kMaxSampleRate. Read in order; reading backwards decodes again from the
// start.
std::unique_ptr<SoundSource> open_with_ffmpeg(const std::string& path, const std::string& name);

}  // namespace gridwave::tools
