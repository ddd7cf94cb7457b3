/*
 * Keeps a grid as one flat row-by-row vector and serialises it: at() indexes that vector,
 * encode_grid writes the row count and then each cell as four little-endian bytes, and save_grid
 * saves those bytes.
 */
#include "grid/grid_file.h"

#include "constants.h"
#include "common/files.h"

namespace gridwave::tools {

std::int32_t& Grid::at(std::int32_t row, int column) {
  // The row is widened to size_t before the multiply, so the offset is computed in size_t rather
  // than int.
  return cells[static_cast<std::size_t>(row) * kCellsPerRow + column];
}

std::int32_t Grid::at(std::int32_t row, int column) const {
  return cells[static_cast<std::size_t>(row) * kCellsPerRow + column];
}

std::vector<unsigned char> encode_grid(const Grid& grid) {
  std::vector<unsigned char> bytes;
  bytes.reserve(kCellBytes * (1 + grid.cells.size()));
  auto put = [&bytes](std::int32_t value) {
    // Negative cells keep their two's-complement bits, lowest byte first: 258 becomes 02 01 00 00.
    const auto u = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(u >> shift));
  };
  put(grid.rows);
  for (std::int32_t cell : grid.cells) put(cell);
  return bytes;
}

void save_grid(const std::string& path, const Grid& grid) { save_output(path, encode_grid(grid)); }

}  // namespace gridwave::tools
