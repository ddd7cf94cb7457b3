#include "synthesis/band_level.h"

#include <cmath>
#include <numbers>

#include "common/defaults.h"

namespace gridwave::tools {

namespace {

// The Q of each second-order section of an 8th-order Butterworth filter:
// 1 / (2 cos((2k - 1) pi / 16)), k = 1 ... 4.
constexpr std::array<double, 4> kButterworthQ = {0.50979557910415916, 0.60134488693504528, 0.89997622313641570,
                                                 2.5629154477415055};

}  // namespace

BandPower::BandPower(double low_hz, double high_hz, int sample_rate) {
  // The audio EQ cookbook's sections (bilinear transform, prewarped at the edge).
  auto add_sections = [&](double edge_hz, bool high_pass) {
    const double w = 2 * std::numbers::pi * edge_hz / sample_rate, c = std::cos(w), s = std::sin(w);
    for (double q : kButterworthQ) {
      const double alpha = s / (2 * q), a0 = 1 + alpha;
      const double b0 = high_pass ? (1 + c) / 2 : (1 - c) / 2, b1 = high_pass ? -(1 + c) : 1 - c;
      sections_.push_back(Biquad{b0 / a0, b1 / a0, b0 / a0, -2 * c / a0, (1 - alpha) / a0});
    }
  };
  if (low_hz > 0) add_sections(low_hz, true);
  if (high_hz < full_band_high_hz(sample_rate)) add_sections(high_hz, false);
}

void BandPower::add(float sample, bool counted) {
  double x = sample;
  for (Biquad& section : sections_) x = section.run(x);
  if (counted) {
    sum_ += x * x;
    ++count_;
  }
}

}  // namespace gridwave::tools
