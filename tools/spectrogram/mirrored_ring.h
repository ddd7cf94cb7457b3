// Memory mapped twice, end to end: a ring buffer whose contents never move,
// yet any run of up to its capacity starting anywhere in it is contiguous
// (a run that passes the end goes on in the second mapping, which is the
// start again). The analysis keeps each signal in one, so that forgetting
// old samples and taking new ones never copies what is kept.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gridwave::tools {

class MirroredRing {
 public:
  MirroredRing() = default;
  // Room for at least `floats` floats (rounded up to whole pages). Throws
  // std::bad_alloc when the memory cannot be had.
  explicit MirroredRing(std::size_t floats);
  ~MirroredRing();
  MirroredRing(MirroredRing&& other) noexcept;
  MirroredRing& operator=(MirroredRing&& other) noexcept;
  MirroredRing(const MirroredRing&) = delete;
  MirroredRing& operator=(const MirroredRing&) = delete;

  std::size_t capacity() const { return capacity_; }
  // Where the float at `position` (counted on and on, round the ring, from
  // any starting point, below 0 too) lies; up to capacity() floats from
  // there are contiguous.
  float* at(std::int64_t position) const {
    const std::int64_t c = static_cast<std::int64_t>(capacity_);
    return base_ + ((position % c) + c) % c;
  }

 private:
  float* base_ = nullptr;
  std::size_t capacity_ = 0;  // floats
};

}  // namespace gridwave::tools
