/*
 * Builds a grid from a picture. The image is resampled to rows_out by kCellsPerRow brightness
 * values, and each value is mapped through gain_for_brightness and max_cell to a cell. Each result
 * is placed one grid row lower, so row 0 stays silent.
 */
#include "grid/picture_to_grid.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "constants.h"
#include "common/tool_error.h"

namespace gridwave::tools {

std::int32_t cell_for_brightness(double brightness, const CellMapping& mapping) {
  const double gain = gain_for_brightness(brightness, mapping.linear, mapping.range_db, mapping.invert);
  // Example in decibel mode: range 60, brightness 0.5 and max_cell 1000 give gain 10^-1.5 ≈
  // 0.0316, so the cell is 32.
  return static_cast<std::int32_t>(std::lround(gain * mapping.max_cell));
}

Grid picture_to_grid(const LumaImage& image, std::optional<int> height, const CellMapping& mapping) {
  const int rows_out = height.value_or(kDefaultPictureRows);
  // The grid has one more row than the picture (the silent row 0), so the picture may have at most
  // kMaxGridRows - 1 rows.
  if (rows_out < 1 || rows_out + 1 > kMaxGridRows)
    throw ToolError("the picture is " + std::to_string(rows_out) + " rows high; choose at most " +
                    std::to_string(kMaxGridRows - 1) + " with --height");

  const std::vector<double> brightness = resample_brightness(image, rows_out, kCellsPerRow);
  // Every cell starts at 0, and only rows 1 and up are filled below.
  Grid grid{rows_out + 1, std::vector<std::int32_t>(std::size_t(rows_out + 1) * kCellsPerRow, 0)};
  for (int r = 0; r < rows_out; ++r)
    for (int k = 0; k < kCellsPerRow; ++k)
      grid.at(r + 1, k) = cell_for_brightness(brightness[std::size_t(r) * kCellsPerRow + k], mapping);
  return grid;
}

}  // namespace gridwave::tools
