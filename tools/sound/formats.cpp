/*
 * Keeps one static table of the containers the tools write and derives everything else from it:
 * the container for a file extension, the libsndfile code for a container and sample format, the
 * mapping back from a code, and the lists quoted in --help and messages. check_output_format ties
 * these together, refusing an output path whose extension or sample format the table does not
 * allow.
 */
#include "sound/formats.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>

#include "common/tool_error.h"

namespace gridwave::tools {

const std::vector<OutputFormat>& output_formats() {
  // Built once, on the first call, and never changed, so pointers into it, such as those
  // output_format_for_path returns, stay valid for the rest of the program.
  static const std::vector<OutputFormat> formats = {
      {SoundContainer::kWav, "WAV", {"wav"}, SF_FORMAT_WAV,
       {SampleFormat::kInt16, SampleFormat::kInt24, SampleFormat::kFloat}},
      {SoundContainer::kFlac, "FLAC", {"flac"}, SF_FORMAT_FLAC, {SampleFormat::kInt16, SampleFormat::kInt24}},
  };
  return formats;
}

const OutputFormat* output_format_for_path(const std::string& path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder, so "out.d/sound" has no extension; "a.WAV" is
  // lowered to "wav" and matches WAV.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const OutputFormat& format : output_formats())
    if (std::find(format.extensions.begin(), format.extensions.end(), extension) != format.extensions.end())
      return &format;
  return nullptr;
}

std::string sample_format_name(SampleFormat sample) {
  switch (sample) {
    case SampleFormat::kInt24: return "24-bit";
    case SampleFormat::kFloat: return "float";
    case SampleFormat::kInt16: break;
  }
  // Reached by kInt16 and by any value outside the enum.
  return "16-bit";
}

namespace {

std::string samples_list(const std::vector<SampleFormat>& samples) {
  std::string list;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::string name = sample_format_name(samples[i]);
    // Adjacent "-bit" names share one suffix, so 16-bit, 24-bit and float give "16, 24-bit or
    // float".
    if (name.ends_with("-bit") && i + 1 < samples.size() && sample_format_name(samples[i + 1]).ends_with("-bit"))
      name.resize(name.size() - 4);  // "16, 24-bit"
    // The last item is joined with " or " and the others with ", ".
    list += (i == 0 ? "" : i + 1 == samples.size() ? " or " : ", ") + name;
  }
  return list;
}

std::string extensions_list(const OutputFormat& format) {
  std::string list;
  for (const std::string& e : format.extensions) list += (list.empty() ? "." : ", .") + e;
  return list;
}

}  // namespace

std::string output_format_list() {
  std::string list;
  for (const OutputFormat& f : output_formats())
    list += std::string(list.empty() ? "" : "; ") + f.name + " (" + extensions_list(f) + "): " + samples_list(f.samples);
  return list;
}

std::string output_extension_list() {
  std::string list;
  const auto& formats = output_formats();
  for (std::size_t i = 0; i < formats.size(); ++i)
    list += std::string(i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") + extensions_list(formats[i]);
  return list;
}

int sndfile_format(const SoundFormat& format) {
  // A container missing from the table falls back to WAV.
  int major = SF_FORMAT_WAV;
  for (const OutputFormat& f : output_formats())
    if (f.container == format.container) major = f.sndfile_major;
  switch (format.sample) {
    case SampleFormat::kInt24: return major | SF_FORMAT_PCM_24;
    case SampleFormat::kFloat: return major | SF_FORMAT_FLOAT;
    case SampleFormat::kInt16: break;
  }
  return major | SF_FORMAT_PCM_16;
}

std::optional<SampleFormat> sample_format_of(int code) {
  // Only the subtype bits are compared, so WAV and FLAC codes with the same subtype give the same
  // sample format.
  switch (code & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: return SampleFormat::kInt16;
    case SF_FORMAT_PCM_24: return SampleFormat::kInt24;
    case SF_FORMAT_FLOAT: return SampleFormat::kFloat;
    default: return std::nullopt;
  }
}

std::optional<SoundContainer> container_of(int code) {
  // WAVE_FORMAT_EXTENSIBLE, as SoX and ffmpeg write 24-bit WAV: a WAV file.
  if ((code & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX) return SoundContainer::kWav;
  // A major type that is not in the table, such as AIFF, gives nothing.
  for (const OutputFormat& f : output_formats())
    if ((code & SF_FORMAT_TYPEMASK) == f.sndfile_major) return f.container;
  return std::nullopt;
}

SoundContainer check_output_format(const std::string& path, SampleFormat sample) {
  const OutputFormat* format = output_format_for_path(path);
  if (!format)
    throw ToolError("cannot tell the sound format from " + quoted(path) + ": give it a " + output_extension_list() +
                    " extension (" + output_format_list() + ")");
  // The extension is checked first; a float request for "a.flac" fails here, since FLAC's list
  // holds only 16- and 24-bit.
  if (std::find(format->samples.begin(), format->samples.end(), sample) == format->samples.end())
    throw ToolError(std::string(format->name) + " holds " + samples_list(format->samples) + " samples only, not " +
                    sample_format_name(sample) + " (" + output_format_list() + ")");
  return format->container;
}

}  // namespace gridwave::tools
