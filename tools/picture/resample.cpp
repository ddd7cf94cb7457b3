#include "picture/resample.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace gridwave::tools {

namespace {

// Calls visit(i, j, weight) for every output part i and source value j that
// overlap, weight being the share of part i that j covers.
void for_each_overlap(std::int64_t n, std::int64_t count,
                      const std::function<void(std::int64_t, std::int64_t, double)>& visit) {
  // Positions are kept in units of 1 / (n * count) of the source's width, so
  // every boundary is an exact integer: source pixel j spans
  // [j * count, (j + 1) * count) and output part i spans [i * n, (i + 1) * n).
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t begin = i * n, end = (i + 1) * n;
    for (std::int64_t j = begin / count; j < n && j * count < end; ++j) {
      const std::int64_t overlap = std::min(end, (j + 1) * count) - std::max(begin, j * count);
      visit(i, j, static_cast<double>(overlap) / static_cast<double>(n));
    }
  }
}

}  // namespace

std::vector<double> area_resample(const std::vector<double>& source, int count) {
  std::vector<double> out(count, 0.0);
  for_each_overlap(static_cast<std::int64_t>(source.size()), count,
                   [&](std::int64_t i, std::int64_t j, double weight) { out[i] += weight * source[j]; });
  return out;
}

std::vector<double> resample_brightness(const LumaImage& image, int rows, int columns) {
  // Down then across would need the whole picture resampled across first;
  // instead each picture row is resampled across when the pass down first
  // needs it, so memory stays at one output.
  std::vector<double> brightness(std::size_t(rows) * columns, 0.0);
  std::vector<double> line(image.width), across;
  std::int64_t resampled_row = -1;
  for_each_overlap(image.height, rows, [&](std::int64_t r, std::int64_t y, double weight) {
    if (y != resampled_row) {
      const float* pixels = image.luma.data() + y * image.width;
      line.assign(pixels, pixels + image.width);
      across = area_resample(line, columns);
      resampled_row = y;
    }
    for (int k = 0; k < columns; ++k) brightness[r * columns + k] += weight * across[k];
  });
  return brightness;
}

}  // namespace gridwave::tools
