// The colours a spectrogram can draw its levels in, by name: what --palette
// offers and --help lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "spectrogram/png.h"

namespace gridwave::tools {

struct Palette {
  const char* name;
  const char* description;
  // Colour for a level t in 0 (the floor) ... 1 (the top); t outside is clamped.
  Rgb (*colour)(double t);
};

// A palette's colours looked up rather than computed: the colour of
// kSteps + 1 evenly spaced levels from 0 to 1, each level drawn in the
// colour of the nearest. Each channel is the palette's own to the 8-bit
// value, or 1 away where the level falls between two steps near a rounding
// boundary. The table (12 kB) stays in the nearest cache.
class ColourTable {
 public:
  static constexpr int kSteps = 4096;
  explicit ColourTable(const Palette& palette);
  // levels[i] in dB drawn as the palette's colour of (level - top) / range_db + 1
  // (NaN as the floor), three bytes each into rgb.
  void paint(const float* levels, std::size_t count, double top, double range_db, std::uint8_t* rgb) const;

 private:
  std::vector<std::uint8_t> rgb_;  // (kSteps + 1) * 3
};

// Every palette, the default (heat) first.
const std::vector<Palette>& palettes();

// The palette of this name; nullptr when there is none.
const Palette* find_palette(const std::string& name);

}  // namespace gridwave::tools
