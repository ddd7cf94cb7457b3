// Resampling a picture's brightness by area: every source pixel counts by
// the share of an output cell it covers.
#pragma once

#include <vector>

#include "picture/decode.h"

namespace gridwave::tools {

// Averages source values into `count` equal parts: output i is the mean of
// the source over [i * n / count, (i + 1) * n / count), partial pixels
// weighted by how much of them falls inside.
std::vector<double> area_resample(const std::vector<double>& source, int count);

// The picture's brightness resampled to rows x columns by area averaging,
// row by row from the top.
std::vector<double> resample_brightness(const LumaImage& image, int rows, int columns);

}  // namespace gridwave::tools
