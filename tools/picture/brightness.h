// How bright a pixel is, and how loud a brightness sounds.
#pragma once

namespace gridwave::tools {

// Luma of gamma-encoded R'G'B' values in 0..1 (ITU-R BT.601 weights, as
// most grey-scale conversions use).
float luma_of(float red, float green, float blue);

// The brightness a pixel is drawn with: its luma, but at least half its
// strongest channel. Luma alone puts pure blue 0.114 (53 dB down in a 60 dB
// range) and pure red 0.299 (42 dB down), nearly lost; the floor keeps every
// saturated colour at half brightness or more (30 dB down), plainly visible,
// while greys and ordinary colours, whose luma is above the floor, keep their
// luma.
float brightness_of(float red, float green, float blue);

// Gain (0 ... 1) for a brightness in 0 ... 1. Black is always silent (0);
// in decibels, brightness b sounds (1 - b) * range_db below full level.
double gain_for_brightness(double brightness, bool linear, double range_db, bool invert);

}  // namespace gridwave::tools
