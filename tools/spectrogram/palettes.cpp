#include "spectrogram/palettes.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace gridwave::tools {

namespace {

double clamped(double t) { return std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0); }

// Grey linear in dB: the level is the lightness, so a picture in this palette
// can be read back as levels.
Rgb grey(double t) {
  const auto v = static_cast<std::uint8_t>(std::lround(clamped(t) * 255.0));
  return {v, v, v};
}

// Evenly spaced stops of viridis (from matplotlib's published table, CC0):
// blue to yellow, lightness rising throughout, told apart by every common
// kind of colour blindness.
Rgb viridis(double t) {
  static constexpr Rgb kStops[] = {
      {68, 1, 84},    {72, 36, 117},  {65, 68, 135},  {53, 95, 141},  {42, 120, 142}, {33, 145, 140},
      {34, 168, 132}, {68, 191, 112}, {122, 209, 81}, {189, 223, 38}, {253, 231, 37},
  };
  constexpr int kLast = static_cast<int>(std::size(kStops)) - 1;
  const double position = clamped(t) * kLast;
  const int i = std::min(static_cast<int>(position), kLast - 1);
  const double f = position - i;
  Rgb out{};
  for (int c = 0; c < 3; ++c)
    out[c] = static_cast<std::uint8_t>(std::lround(kStops[i][c] + f * (kStops[i + 1][c] - kStops[i][c])));
  return out;
}

}  // namespace

const std::vector<Palette>& palettes() {
  static const std::vector<Palette> kPalettes = {
      {"heat", "black through violet, red and orange to pale yellow (the default)", heat_colour},
      {"grey", "black to white, lightness linear in dB (a picture that can be turned back into sound)", grey},
      {"viridis", "dark blue through green to yellow, safe for colour-blind eyes", viridis},
  };
  return kPalettes;
}

const Palette* find_palette(const std::string& name) {
  for (const Palette& p : palettes())
    if (name == p.name) return &p;
  return nullptr;
}

}  // namespace gridwave::tools
