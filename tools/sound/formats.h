// The sound files the tools write: one table of containers, the names and
// extensions they go by and the sample formats each holds, used to pick the
// container from an output's name, to check the sample format against it,
// and in --help and messages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sound/format.h"

namespace gridwave::tools {

struct OutputFormat {
  SoundContainer container;
  const char* name;                      // "WAV"
  std::vector<std::string> extensions;   // lower case, without the dot: "wav"
  int sndfile_major;                     // SF_FORMAT_WAV
  std::vector<SampleFormat> samples;     // the sample formats it holds
};

// Every container the tools write.
const std::vector<OutputFormat>& output_formats();

// The format whose extension ends path (any case), or nothing.
const OutputFormat* output_format_for_path(const std::string& path);

// The table for --help and messages: "WAV (.wav): 16, 24-bit or float; FLAC (.flac): 16 or 24-bit".
std::string output_format_list();
// ".wav or .flac".
std::string output_extension_list();

// "16-bit", "24-bit", "float".
std::string sample_format_name(SampleFormat sample);

// libsndfile's format code for a container and sample format.
int sndfile_format(const SoundFormat& format);

// The sample format of a libsndfile format code, when it is one the tools
// write (16- or 24-bit integers, 32-bit float), otherwise nothing.
std::optional<SampleFormat> sample_format_of(int sndfile_format_code);

// The container of a libsndfile format code, when the tools write it
// (a WAV of the extensible kind counts as WAV).
std::optional<SoundContainer> container_of(int sndfile_format_code);

// Throws ToolError naming the path when it has no known extension, or when
// the container cannot hold the sample format; returns the container.
SoundContainer check_output_format(const std::string& path, SampleFormat sample);

}  // namespace gridwave::tools
