/*
 * Keeps the named views in one static table built on first use, and finds a view by exact name,
 * returning a pointer into that table or nullptr.
 */
#include "spectrogram/presets.h"

#include "common/defaults.h"

namespace gridwave::tools {

const std::vector<ViewPreset>& view_presets() {
  static const std::vector<ViewPreset> kPresets = {
      {"gridwave", "gridwave's five octaves: log scale, 312.5 Hz to 10 kHz", FrequencyScale::kLog, kGridwaveLowHz,
       kGridwaveHighHz},
  };
  return kPresets;
}

const ViewPreset* find_preset(const std::string& name) {
  for (const ViewPreset& p : view_presets())
    if (name == p.name) return &p;
  return nullptr;
}

}  // namespace gridwave::tools
