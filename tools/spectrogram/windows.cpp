#include "spectrogram/windows.h"

#include <cmath>
#include <numbers>

namespace gridwave::tools {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Sums of cosines: a0 - a1 cos(2 pi x) + a2 cos(4 pi x) - a3 cos(6 pi x).
double cosines(double x, double a0, double a1, double a2, double a3) {
  return a0 - a1 * std::cos(kTwoPi * x) + a2 * std::cos(2 * kTwoPi * x) - a3 * std::cos(3 * kTwoPi * x);
}

double hann(double x) { return cosines(x, 0.5, 0.5, 0, 0); }
double hamming(double x) { return cosines(x, 0.54, 0.46, 0, 0); }
double blackman(double x) { return cosines(x, 0.42, 0.5, 0.08, 0); }
double blackman_harris(double x) { return cosines(x, 0.35875, 0.48829, 0.14128, 0.01168); }

// Kaiser with beta 9: sidelobes near -67 dB, a main lobe between Blackman's
// and Blackman-Harris's.
constexpr double kKaiserBeta = 9.0;
double kaiser(double x) {
  const double r = 2.0 * x - 1.0;
  return std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) /
         std::cyl_bessel_i(0.0, kKaiserBeta);
}

// Gaussian with a standard deviation of 0.15 of the window: 0.004 at its edges.
double gauss(double x) {
  const double z = (x - 0.5) / 0.15;
  return std::exp(-0.5 * z * z);
}

double rectangular(double) { return 1.0; }

}  // namespace

const std::vector<AnalysisWindow>& analysis_windows() {
  static const std::vector<AnalysisWindow> kWindows = {
      {"hann", "sidelobes -31 dB, main lobe +-2 bins (the default)", hann},
      {"hamming", "sidelobes -43 dB, main lobe +-2 bins", hamming},
      {"blackman", "sidelobes -58 dB, main lobe +-3 bins", blackman},
      {"blackman-harris", "sidelobes -92 dB, main lobe +-4 bins", blackman_harris},
      {"kaiser", "beta 9: sidelobes -67 dB, main lobe +-3 bins", kaiser},
      {"gauss", "sigma 0.15 of the window: sidelobes -64 dB, main lobe +-4 bins", gauss},
      {"rectangular", "sidelobes -13 dB, main lobe +-1 bin: the sharpest, the leakiest", rectangular},
  };
  return kWindows;
}

const AnalysisWindow* find_window(const std::string& name) {
  for (const AnalysisWindow& w : analysis_windows())
    if (name == w.name) return &w;
  return nullptr;
}

std::vector<double> window_values(const AnalysisWindow& window, int length) {
  std::vector<double> values(static_cast<std::size_t>(length));
  for (int n = 0; n < length; ++n) values[n] = window.value((n + 0.5) / length);
  return values;
}

}  // namespace gridwave::tools
