// Pictures as grid cells: levels for brightness, rows from the top down.
#include <gtest/gtest.h>

#include <cmath>

#include "constants.h"
#include "grid/picture_to_grid.h"
#include "tool_fixtures.h"

namespace gridwave::tools {
namespace {

TEST(CellForBrightness, DecibelsLinearAndInverted) {
  const CellMapping db;  // 60 dB, largest cell 1000
  // The fields as the cases use them: linear flag, decibel range, largest cell, inversion.
  const CellMapping narrow{false, 20.0, 500, false};
  const CellMapping linear{true, 60.0, 200, false};
  const CellMapping inverted{true, 60.0, 200, true};
  // In decibel mode brightness maps linearly onto decibels below the top of the range: 0.5 of 60
  // dB is -30 dB, 1000 × 10^(-30/20) ≈ 31.6, rounded to 32. Black is 0 rather than the bottom of
  // the range.
  const struct {
    const char* name;
    const CellMapping& mapping;
    double brightness;
    std::int32_t cell;
  } cases[] = {
      {"full", db, 1.0, 1000},
      {"half: 30 dB down", db, 0.5, 32},
      {"the darkest grey still sounds", db, 1 / 255.0, 1},
      {"black is silent", db, 0.0, 0},
      {"above white is white", db, 1.5, 1000},
      {"20 dB range", narrow, 0.5, 158},  // 500 * 10^-0.5
      {"linear", linear, 0.25, 50},
      {"inverted black", inverted, 0.0, 200},
      {"inverted white", inverted, 1.0, 0},
  };
  // The name labels each failing case.
  for (const auto& c : cases) EXPECT_EQ(cell_for_brightness(c.brightness, c.mapping), c.cell) << c.name;
}

TEST(PictureToGrid, TopRowSoundsHighestAndRowZeroIsSilent) {
  // 2 x 3 picture: rows from the top 1.0, 0.5, 0.0; right column half as bright.
  const LumaImage image{2, 3, {1.0f, 0.5f, 0.5f, 0.25f, 0.0f, 0.0f}};
  const CellMapping linear{true, 60.0, 100, false};
  // Without a height, the grid takes the default row count plus the silent row 0.
  EXPECT_EQ(picture_to_grid(image, std::nullopt, linear).rows, kDefaultPictureRows + 1);
  // Height 3 gives four rows: row 0 silent, then the picture rows from the top. The two pixel
  // columns are spread across kCellsPerRow cells, half each.
  const Grid grid = picture_to_grid(image, 3, linear);
  ASSERT_EQ(grid.rows, 4);
  ASSERT_EQ(grid.cells.size(), 4u * kCellsPerRow);
  for (int k = 0; k < kCellsPerRow; ++k) {
    const bool left = k < kCellsPerRow / 2;
    EXPECT_EQ(grid.at(0, k), 0);
    EXPECT_EQ(grid.at(1, k), left ? 100 : 50);
    EXPECT_EQ(grid.at(2, k), left ? 50 : 25);
    EXPECT_EQ(grid.at(3, k), 0);
  }

  // Height 6 stretches each picture row over two grid rows, so rows 1 and 2 both hold the top
  // row's 100.
  const Grid taller = picture_to_grid(image, 6, linear);
  ASSERT_EQ(taller.rows, 7);
  EXPECT_EQ(taller.at(1, 0), 100);
  EXPECT_EQ(taller.at(2, 0), 100);
  EXPECT_EQ(taller.at(3, 0), 50);
  EXPECT_EQ(taller.at(6, 0), 0);

  // Height 1 averages the whole left column into one row.
  const Grid shorter = picture_to_grid(image, 1, linear);
  ASSERT_EQ(shorter.rows, 2);
  EXPECT_EQ(shorter.at(1, 0), 50);  // (1 + 0.5 + 0) / 3
}

}  // namespace
}  // namespace gridwave::tools
