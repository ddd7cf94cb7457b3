// Named views: a frequency axis chosen in one word (--preset).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/frequency_scale.h"

namespace gridwave::tools {

struct ViewPreset {
  const char* name;
  const char* description;
  FrequencyScale scale;
  double low_hz;
  double high_hz;
};

const std::vector<ViewPreset>& view_presets();

// The preset of this name; nullptr when there is none.
const ViewPreset* find_preset(const std::string& name);

}  // namespace gridwave::tools
