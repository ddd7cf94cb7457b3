// The ring the analysis keeps its signals in: whatever is written at a
// place reads back the same through any run that reaches it, across the
// ring's end too, and nothing moves when the ring is passed on.
#include "spectrogram/mirrored_ring.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace gridwave::tools {
namespace {

TEST(MirroredRing, RunsAcrossTheEndAreContiguousAndNothingMoves) {
  MirroredRing ring(1000);  // rounded up to whole pages
  const std::size_t page_floats = static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / sizeof(float);
  const std::size_t capacity = ring.capacity();
  ASSERT_GE(capacity, 1000u);
  EXPECT_EQ(capacity % page_floats, 0u);
  // A signal written block by block, three times round the ring, each block
  // through one pointer; every run of `capacity` samples ending at the
  // newest reads back whole through one pointer.
  const std::size_t block = capacity / 3 + 7;  // blocks that straddle the end
  std::uint64_t written = 0;
  for (int round = 0; round < 9; ++round) {
    float* to = ring.at(written);
    for (std::size_t i = 0; i < block; ++i) to[i] = static_cast<float>(written + i);
    written += block;
    const std::uint64_t first = written > capacity ? written - capacity : 0;
    const float* run = ring.at(first);
    for (std::uint64_t i = first; i < written; ++i) ASSERT_EQ(run[i - first], static_cast<float>(i)) << round << " " << i;
  }
  // Passed on, the same memory with the same contents.
  const float* before = ring.at(written - 1);
  MirroredRing moved(std::move(ring));
  EXPECT_EQ(moved.at(written - 1), before);
  EXPECT_EQ(*moved.at(written - 1), static_cast<float>(written - 1));
  EXPECT_EQ(ring.capacity(), 0u);
  MirroredRing other(10);
  other = std::move(moved);
  EXPECT_EQ(other.at(written - 1), before);
}

}  // namespace
}  // namespace gridwave::tools
