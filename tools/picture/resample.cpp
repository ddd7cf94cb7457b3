#include "picture/resample.h"

#include <algorithm>
#include <cstdint>

namespace gridwave::tools {

namespace {

// How n source values fall into `count` equal parts. Positions are kept in
// units of 1 / (n * count) of the source's width, so every boundary is an
// exact integer: source value j spans [j * count, (j + 1) * count) and part
// i spans [i * n, (i + 1) * n). Part i covers the source values first ...
// last, every one by the same share except the two ends, so a part is a few
// numbers however many values it covers.
class Overlaps {
 public:
  Overlaps(std::int64_t n, std::int64_t count) : n_(n), count_(count) {}

  std::int64_t first(std::int64_t i) const { return i * n_ / count_; }
  std::int64_t last(std::int64_t i) const { return std::min(n_, ((i + 1) * n_ + count_ - 1) / count_) - 1; }
  // The share of part i that source value j covers.
  double weight(std::int64_t i, std::int64_t j) const {
    const std::int64_t overlap = std::min((i + 1) * n_, (j + 1) * count_) - std::max(i * n_, j * count_);
    return static_cast<double>(overlap) / static_cast<double>(n_);
  }

  // Calls visit(j, weight) for the source values of part i, in order.
  template <typename Visit>
  void each(std::int64_t i, Visit&& visit) const {
    const std::int64_t a = first(i), b = last(i);
    const double inner = static_cast<double>(count_) / static_cast<double>(n_);
    for (std::int64_t j = a; j <= b; ++j) visit(j, j == a || j == b ? weight(i, j) : inner);
  }

 private:
  std::int64_t n_, count_;
};

}  // namespace

std::vector<double> area_resample(const std::vector<double>& source, int count) {
  std::vector<double> out(count, 0.0);
  const Overlaps parts(static_cast<std::int64_t>(source.size()), count);
  for (int i = 0; i < count; ++i) parts.each(i, [&](std::int64_t j, double w) { out[i] += w * source[j]; });
  return out;
}

std::vector<double> resample_brightness(const LumaImage& image, int rows, int columns) {
  // Down first, then across: each output row sums its picture rows into one
  // line of the picture's width, which is then resampled across. The work is
  // about one operation a pixel whatever the picture's shape (a picture one
  // pixel wide and millions high costs no more than a square one), and the
  // memory one line besides the output.
  const std::int64_t width = image.width;
  const Overlaps down(image.height, rows), across(width, columns);
  std::vector<double> brightness(std::size_t(rows) * columns, 0.0);
  std::vector<double> line(static_cast<std::size_t>(width));
  for (int r = 0; r < rows; ++r) {
    std::fill(line.begin(), line.end(), 0.0);
    down.each(r, [&](std::int64_t y, double w) {
      const float* pixels = image.luma.data() + y * width;
      for (std::int64_t x = 0; x < width; ++x) line[x] += w * pixels[x];
    });
    double* out = &brightness[std::size_t(r) * columns];
    for (int k = 0; k < columns; ++k) across.each(k, [&](std::int64_t x, double w) { out[k] += w * line[x]; });
  }
  return brightness;
}

}  // namespace gridwave::tools
