// The colours a spectrogram can draw its levels in, by name: what --palette
// offers and --help lists.
#pragma once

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

// Every palette, the default (heat) first.
const std::vector<Palette>& palettes();

// The palette of this name; nullptr when there is none.
const Palette* find_palette(const std::string& name);

}  // namespace gridwave::tools
