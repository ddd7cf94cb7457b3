// Reading the sounds libsndfile has no decoder for (AAC in M4A/MP4, ADTS)
// through FFmpeg's libraries. Those libraries and the hundred more they
// pull in take about 25 ms to load, longer than drawing a short sound, so
// they live in a module of their own (gridwave-ffmpeg-reader.so) loaded
// only when a file needs them.
#pragma once

#include <memory>
#include <string>

#include "sound/read.h"

namespace gridwave::tools {

// The file at `path` (called `name` in messages) decoded by FFmpeg, when it
// is one of the containers let through (MP4/M4A/MOV, ADTS AAC); nullptr when
// it is not one of those. Throws ToolError for such a file that cannot be
// decoded, holds no samples, or has a sample rate outside kMinSampleRate ...
// kMaxSampleRate, and when the module cannot be loaded. Read in order;
// reading backwards decodes again from the start.
std::unique_ptr<SoundSource> open_with_ffmpeg(const std::string& path, const std::string& name);

// What the module exports: the same, with the sound handed over as a plain
// pointer (the caller owns it).
using FfmpegOpener = SoundSource* (*)(const char* path, const char* name);
inline constexpr const char* kFfmpegOpenerSymbol = "gridwave_open_with_ffmpeg";

// Uses `opener` instead of loading the module: for programs that link the
// reader in (the fuzzer, which must see its code to explore it).
void use_ffmpeg_opener(FfmpegOpener opener);

}  // namespace gridwave::tools

extern "C" gridwave::tools::SoundSource* gridwave_open_with_ffmpeg(const char* path, const char* name);
