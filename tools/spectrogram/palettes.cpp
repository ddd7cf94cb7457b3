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

ColourTable::ColourTable(const Palette& palette) : rgb_(static_cast<std::size_t>(kSteps + 1) * 3) {
  for (int i = 0; i <= kSteps; ++i) {
    const Rgb c = palette.colour(static_cast<double>(i) / kSteps);
    std::copy(c.begin(), c.end(), rgb_.begin() + 3 * i);
  }
}

void ColourTable::paint(const float* levels, std::size_t count, double top, double range_db, std::uint8_t* rgb) const {
  // The level's position in steps: ((level - top) / range_db + 1) * kSteps.
  const double per_db = kSteps / range_db;
  const double offset = kSteps - top * per_db;
  const std::uint8_t* table = rgb_.data();
  for (std::size_t n = 0; n < count; ++n) {
    const double x = levels[n] * per_db + offset;
    // Clamped before conversion (NaN and below the floor to step 0), then
    // rounded half up to the nearest step.
    const int i = x > 0 ? (x < kSteps ? static_cast<int>(x + 0.5) : kSteps) : 0;
    const std::uint8_t* c = table + 3 * i;
    rgb[3 * n] = c[0];
    rgb[3 * n + 1] = c[1];
    rgb[3 * n + 2] = c[2];
  }
}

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
