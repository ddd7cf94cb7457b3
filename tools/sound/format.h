// What kind of sound file is written: container, sample format, rate and
// channels.
#pragma once

namespace gridwave::tools {

enum class SoundContainer { kWav, kFlac };
enum class SampleFormat { kInt16, kInt24, kFloat };

struct SoundFormat {
  SoundContainer container = SoundContainer::kWav;
  SampleFormat sample = SampleFormat::kInt16;
  int sample_rate = 44100;
  int channels = 1;
};

}  // namespace gridwave::tools
