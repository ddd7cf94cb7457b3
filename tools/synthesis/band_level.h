// The power of a sound within a band of frequencies, measured as it streams
// by: an 8th-order Butterworth high-pass at the band's bottom edge and an
// 8th-order low-pass at its top (48 dB an octave beyond each edge), then
// the mean square. Used to set a picture's level against a song's level
// in the picture's band.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace gridwave::tools {

class BandPower {
 public:
  // low_hz 0: no high-pass. high_hz at or above 99 % of half the rate: no
  // low-pass.
  BandPower(double low_hz, double high_hz, int sample_rate);

  // Filters one sample; counts it in the mean when `counted` (samples
  // before the span only settle the filters).
  void add(float sample, bool counted = true);
  // Mean square of the counted samples after filtering (0 when none).
  double power() const { return count_ ? sum_ / static_cast<double>(count_) : 0.0; }

 private:
  struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
    double run(double x) {
      const double y = b0 * x + z1;
      z1 = b1 * x - a1 * y + z2;
      z2 = b2 * x - a2 * y;
      return y;
    }
  };
  std::vector<Biquad> sections_;
  double sum_ = 0;
  std::int64_t count_ = 0;
};

}  // namespace gridwave::tools
