/*
 * Works out a pixel's brightness from gamma-encoded channels, and the gain a brightness maps to on
 * a linear or decibel scale.
 */
#include "picture/brightness.h"

#include <algorithm>
#include <cmath>

namespace gridwave::tools {

float luma_of(float red, float green, float blue) {
  return 0.299f * red + 0.587f * green + 0.114f * blue;
}

float brightness_of(float red, float green, float blue) {
  return std::max(luma_of(red, green, blue), 0.5f * std::max({red, green, blue}));
}

double gain_for_brightness(double brightness, bool linear, double range_db, bool invert) {
  double b = std::clamp(brightness, 0.0, 1.0);
  // Inverting comes before the black test, so inverted white is silent.
  if (invert) b = 1.0 - b;
  if (b <= 0.0) return 0.0;
  // Example: b 0.75 with range 60 is 15 dB down, a gain of about 0.178.
  return linear ? b : std::pow(10.0, (b - 1.0) * range_db / 20.0);
}

}  // namespace gridwave::tools
